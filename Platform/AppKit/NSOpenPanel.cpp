/*
 * Turns a responder's answer into the panel's result. runModal and both begin variants get the
 * installed responder and pass its answer through accept, which filters the URLs by the panel's
 * settings and stores them. beginOn wraps the caller's completion so that it runs at most once, on
 * the main queue, with the panel kept alive until then.
 */
#include "NSOpenPanel.h"

#include "AppKitInternal.h"
#include "DispatchQueue.h"

#include <filesystem>

// Responses other than OK pass through and leave urls_ as it was. If the check reports an error,
// the URL counts as a file. With only files allowed and no multiple selection, [folder, a, b]
// drops folder, keeps a and stops, so urls_ becomes [a].
NSModalResponse NSOpenPanel::accept(const NSModalResponder::Answer& answer) {
    if (answer.response != NSModalResponse::OK) return answer.response;
    std::vector<URL> chosen;
    for (const URL& candidate : answer.urls) {
        std::error_code error;
        const bool isDirectory = std::filesystem::is_directory(candidate.path(), error);
        if (isDirectory ? !canChooseDirectories_ : !canChooseFiles_) {
            appkit::log("NSOpenPanel: " + candidate.path() + " may not be chosen here; dropped");
            continue;
        }
        chosen.push_back(candidate);
        if (!allowsMultipleSelection_) break;
    }
    if (chosen.empty()) {
        appkit::log("NSOpenPanel: OK without anything that may be chosen; answering cancel");
        return NSModalResponse::cancel;
    }
    urls_ = std::move(chosen);
    return NSModalResponse::OK;
}

NSModalResponse NSOpenPanel::runModal() {
    auto responder = NSModalResponder::shared();
    if (!responder) {
        appkit::log("NSOpenPanel: nobody answers open panels; answering cancel");
        return NSModalResponse::cancel;
    }
    // weak_from_this yields null, not an exception, for a panel not owned by a shared_ptr.
    auto keep = weak_from_this().lock();
    return accept(responder->runModal(*this));
}

void NSOpenPanel::begin(std::function<void(NSModalResponse)> completionHandler) {
    beginOn(nullptr, std::move(completionHandler));
}

void NSOpenPanel::beginSheetModal(const std::shared_ptr<NSWindow>& forWindow,
                                  std::function<void(NSModalResponse)> completionHandler) {
    beginOn(forWindow.get(), std::move(completionHandler));
}

void NSOpenPanel::beginOn(NSWindow* window, std::function<void(NSModalResponse)> completionHandler) {
    auto responder = NSModalResponder::shared();
    if (!responder) {
        appkit::log("NSOpenPanel: nobody answers open panels; it stays unanswered");
        return;
    }
    // With no responder, the completion is never called.
    auto self = shared_from_this();
    // The flag is shared by every copy of the wrapper, so a responder that calls the completion
    // twice gets through only once.
    auto answered = std::make_shared<bool>(false);
    responder->begin(*this, window, [self, answered, completionHandler](const NSModalResponder::Answer& answer) {
        if (*answered) return;
        *answered = true;
        const NSModalResponse response = self->accept(answer);
        // Posting the result makes the handler run after begin returns, even when the responder
        // answers at once.
        DispatchQueue::main().async([self, response, completionHandler] {
            if (completionHandler) completionHandler(response);
        });
    });
}
