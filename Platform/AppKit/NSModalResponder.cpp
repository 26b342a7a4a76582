/*
 * Keeps the one installed modal responder in a function-local static that shared() reads and
 * setShared() replaces, and provides a test responder that answers from a queue.
 * ScopedModalResponder saves the current responder before installing its own and reinstalls the
 * saved one when destroyed, so nested scopes must end in reverse order of creation.
 * RecordingModalResponder first appends a Shown description for every alert or panel, then
 * answers. runModal takes the oldest queued answer or a fallback. begin(...) either calls the
 * completion at once with the oldest queued answer or parks it in pending_ for answerPending().
 */
#include "NSModalResponder.h"

#include "AppKitInternal.h"
#include "NSAlert.h"
#include "NSOpenPanel.h"

namespace {

// The static is built on the first call, so reading it before any setShared() yields null.
std::shared_ptr<NSModalResponder>& installed() {
    static std::shared_ptr<NSModalResponder> responder;
    return responder;
}

}  // namespace

std::shared_ptr<NSModalResponder> NSModalResponder::shared() { return installed(); }

void NSModalResponder::setShared(std::shared_ptr<NSModalResponder> responder) { installed() = std::move(responder); }

// previous_ is read before the new responder goes in; reading it after would save the new one and
// restore nothing.
ScopedModalResponder::ScopedModalResponder(std::shared_ptr<NSModalResponder> responder)
    : previous_(NSModalResponder::shared()) {
    NSModalResponder::setShared(std::move(responder));
}

ScopedModalResponder::~ScopedModalResponder() { NSModalResponder::setShared(std::move(previous_)); }

// MARK: RecordingModalResponder

void RecordingModalResponder::enqueue(NSModalResponse response, std::vector<URL> urls) {
    queue_.push_back(Answer{response, std::move(urls)});
}

// The completion is moved out and popped before it runs, so a completion that starts another
// begin(...) with the queue empty is parked behind the others and not answered by this call.
bool RecordingModalResponder::answerPending(NSModalResponse response, std::vector<URL> urls) {
    if (pending_.empty()) return false;
    auto completion = std::move(pending_.front());
    pending_.pop_front();
    completion(Answer{response, std::move(urls)});
    return true;
}

// Answers come first in, first out: after enqueue(OK) and enqueue(cancel), two runModal calls get
// OK and then cancel, and a third gets the fallback with a log line.
RecordingModalResponder::Answer RecordingModalResponder::next(NSModalResponse fallback) {
    if (queue_.empty()) {
        appkit::log("no answer queued for a modal session; answering " + std::to_string(fallback.rawValue));
        return Answer{fallback, {}};
    }
    Answer answer = std::move(queue_.front());
    queue_.pop_front();
    return answer;
}

namespace {

RecordingModalResponder::Shown describe(NSAlert& alert, bool modal, NSWindow* window) {
    RecordingModalResponder::Shown shown;
    shown.kind = RecordingModalResponder::Shown::Kind::alert;
    shown.modal = modal;
    shown.hadWindow = window != nullptr;
    shown.messageText = alert.messageText();
    shown.informativeText = alert.informativeText();
    for (const auto& button : alert.buttons()) shown.buttonTitles.push_back(button->title());
    shown.alertStyle = static_cast<int>(alert.alertStyle());
    return shown;
}

RecordingModalResponder::Shown describe(NSOpenPanel& panel, bool modal, NSWindow* window) {
    RecordingModalResponder::Shown shown;
    shown.kind = RecordingModalResponder::Shown::Kind::openPanel;
    shown.modal = modal;
    shown.hadWindow = window != nullptr;
    shown.messageText = panel.message();
    shown.canChooseFiles = panel.canChooseFiles();
    shown.canChooseDirectories = panel.canChooseDirectories();
    shown.allowsMultipleSelection = panel.allowsMultipleSelection();
    return shown;
}

}  // namespace

// A modal alert never has a parent window, and an unanswered one gets abort.
RecordingModalResponder::Answer RecordingModalResponder::runModal(NSAlert& alert) {
    shown_.push_back(describe(alert, true, nullptr));
    return next(NSModalResponse::abort);
}

RecordingModalResponder::Answer RecordingModalResponder::runModal(NSOpenPanel& panel) {
    shown_.push_back(describe(panel, true, nullptr));
    return next(NSModalResponse::cancel);
}

// With an answer queued, the completion runs before begin returns. With none, it waits:
// enqueue(OK) then begin calls the completion with OK and leaves pendingCount() at 0, while begin
// alone leaves pendingCount() at 1.
void RecordingModalResponder::beginRecorded(Shown shown, Completion completion) {
    shown_.push_back(std::move(shown));
    if (queue_.empty()) {
        pending_.push_back(std::move(completion));
        return;
    }
    Answer answer = std::move(queue_.front());
    queue_.pop_front();
    completion(answer);
}

void RecordingModalResponder::begin(NSAlert& alert, NSWindow* window, Completion completion) {
    beginRecorded(describe(alert, false, window), std::move(completion));
}

void RecordingModalResponder::begin(NSOpenPanel& panel, NSWindow* window, Completion completion) {
    beginRecorded(describe(panel, false, window), std::move(completion));
}
