/*
 * Serves the application's modal requests on a desktop. Alerts and synchronous open panels are
 * answered at once with abort or cancel and a log line. A begun open panel becomes a portal
 * file-chooser request. When the portal reports unavailable, a folder-only panel falls back to a
 * folder browser shown over its owning window, and every other case is answered cancel. Portal and
 * browser callbacks capture the responder weakly, and browser_ keeps the shown browser alive until
 * it is hidden.
 */
#include "DesktopModalResponder.h"

#include <cstdio>

#include "DispatchQueue.h"
#include "NSApplication.h"
#include "NSOpenPanel.h"

namespace {

void logPanel(const std::string& text) { std::fprintf(stderr, "open panel: %s\n", text.c_str()); }

}  // namespace

DesktopModalResponder::DesktopModalResponder(std::shared_ptr<dbus::Bus> sessionBus)
    : portal_(std::make_shared<PortalFileChooser>(std::move(sessionBus))) {}

NSModalResponder::Answer DesktopModalResponder::runModal(NSAlert&) {
    logPanel("no modal alerts on this desktop; answering abort");
    return {NSModalResponse::abort, {}};
}

NSModalResponder::Answer DesktopModalResponder::runModal(NSOpenPanel&) {
    logPanel("a chooser answers later; use begin(). Answering cancel");
    return {NSModalResponse::cancel, {}};
}

void DesktopModalResponder::begin(NSAlert&, NSWindow*, Completion) {
    logPanel("no alert sheets on this desktop; it stays unanswered");
}

void DesktopModalResponder::begin(NSOpenPanel& panel, NSWindow* window, Completion completion) {
    PortalFileChooser::Request request;
    request.title = panel.message();
    // True only for a folder-only panel; a panel that may pick both files and folders is sent as a
    // file request.
    request.directory = panel.canChooseDirectories() && !panel.canChooseFiles();
    request.multiple = panel.allowsMultipleSelection();
    if (panel.directoryURL()) request.currentFolder = panel.directoryURL()->path();
    // The browser's start folder is the panel's folder, else $HOME, else "/". It is copied into
    // the callback, which does not keep the panel.
    const std::string start = request.currentFolder.value_or(std::getenv("HOME") ? std::getenv("HOME") : "/");
    std::weak_ptr<DesktopModalResponder> weak = weak_from_this();
    const bool directory = request.directory;
    const std::string title = request.title;
    // The browser shows over the panel's window, if it is still there then:
    // a panel begun without one belongs to the window that was key, where
    // the user asked for it.
    if (!window) window = NSApplication::shared().keyWindow();
    // Held weakly: if the window is gone by the time the browser is shown, owner.lock() gives null
    // and the browser has no parent.
    std::weak_ptr<NSWindow> owner =
        window ? std::static_pointer_cast<NSWindow>(window->weak_from_this().lock()) : nullptr;
    portal_->open(request, [weak, completion, directory, start, title, owner](PortalFileChooser::Answer answer) {
        switch (answer.outcome) {
            case PortalFileChooser::Outcome::chosen:
                completion({NSModalResponse::OK, std::move(answer.urls)});
                return;
            case PortalFileChooser::Outcome::cancelled:
                completion({NSModalResponse::cancel, {}});
                return;
            case PortalFileChooser::Outcome::unavailable:
                break;
        }
        auto self = weak.lock();
        // Only the unavailable outcome gets here. A responder already destroyed, or a file panel,
        // has no fallback and is answered cancel.
        if (!self || !directory) {
            logPanel("no portal answers file panels here; answering cancel");
            completion({NSModalResponse::cancel, {}});
            return;
        }
        self->showBrowser(start, title, completion, owner.lock());
    });
}

void DesktopModalResponder::showBrowser(const std::string& folder, const std::string& title, Completion completion,
                                        const std::shared_ptr<NSWindow>& parent) {
    // One browser at a time: a new panel cancels the one still shown.
    if (auto old = browser_) old->cancel();
    std::weak_ptr<DesktopModalResponder> weak = weak_from_this();
    // The completion runs inside the browser's callback, so resetting browser_ there could destroy
    // the browser mid-call. The reset is deferred and skipped when browser_ is visible, which
    // keeps a browser that the completion itself opened.
    browser_ = FolderBrowserPanel::show(folder, title, [weak, completion](const Answer& answer) {
        // The browser is inside its own call here: let it go afterwards.
        DispatchQueue::main().async([weak] {
            auto self = weak.lock();
            if (self && self->browser_ && !self->browser_->isVisible()) self->browser_.reset();
        });
        completion(answer);
    }, parent);
}

// A hidden browser reads as null even before the deferred reset clears browser_.
std::shared_ptr<FolderBrowserPanel> DesktopModalResponder::browser() const {
    return browser_ && browser_->isVisible() ? browser_ : nullptr;
}
