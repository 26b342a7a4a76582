/*
 * Builds and presents an alert. Buttons get consecutive tags counting up from the first-button
 * response, and window() builds the window once from the message, informative text, accessory view
 * and buttons, stacked vertically. Modal runs and sheets both hand the alert to the shared modal
 * responder, and buttonResponse maps the responder's answer back through the button tags. Without
 * a responder, a modal run answers abort and a sheet stays unanswered.
 */
#include "NSAlert.h"

#include "AppKitInternal.h"
#include "DispatchQueue.h"
#include "NSStackView.h"
#include "NSTextField.h"
#include "NSWindow.h"

std::shared_ptr<NSButton> NSAlert::addButton(std::string withTitle) {
    auto button = NSButton::buttonWithTitle(withTitle);
    // The third button added gets alertFirstButtonReturn + 2; buttonResponse relies on this
    // numbering.
    button->setTag(NSModalResponse::alertFirstButtonReturn.rawValue + long(buttons_.size()));
    // The first button is the default and gets Return; a later button titled exactly "Cancel" gets
    // Escape.
    if (buttons_.empty()) {
        button->setKeyEquivalent("\r");
    } else if (withTitle == "Cancel") {
        button->setKeyEquivalent("\x1b");
    }
    buttons_.push_back(button);
    return button;
}

void NSAlert::setInformativeText(std::string text) {
    informativeText_ = std::move(text);
    // The label exists only once window() has been built with non-empty informative text;
    // otherwise only the stored text changes, and window() uses it when it builds.
    if (auto label = informativeLabel_.lock()) label->setStringValue(informativeText_);
}

const std::shared_ptr<NSWindow>& NSAlert::window() {
    // The window is built only on the first call, so buttons or an accessory view set after that
    // do not appear in it.
    if (window_) return window_;
    window_ = std::make_shared<NSWindow>(CGRect(0, 0, 420, 140), NSWindow::StyleMask::titled);
    auto content = window_->contentView();
    std::vector<std::shared_ptr<NSView>> rows;
    auto message = NSTextField::labelWithString(messageText_);
    message->setFont(NSFont::boldSystemFont(NSFont::systemFontSize));
    rows.push_back(message);
    if (!informativeText_.empty()) {
        auto information = NSTextField::wrappingLabelWithString(informativeText_);
        informativeLabel_ = information;
        rows.push_back(information);
    }
    if (accessoryView_) rows.push_back(accessoryView_);
    if (!buttons_.empty()) {
        // Reading order puts the first (default) button on the right.
        std::vector<std::shared_ptr<NSView>> row(buttons_.rbegin(), buttons_.rend());
        rows.push_back(NSStackView::stackViewWithViews(row));
    }
    auto stack = NSStackView::stackViewWithViews(rows);
    stack->setOrientation(NSLayoutConstraint::Orientation::vertical);
    stack->setAlignment(NSLayoutAttribute::leading);
    stack->setEdgeInsets(NSEdgeInsets{20, 20, 20, 20});
    stack->setTranslatesAutoresizingMaskIntoConstraints(false);
    content->addSubview(stack);
    // The bottom is only held at or above the content's bottom, so the content view may extend
    // below the stack.
    NSLayoutConstraint::activate({stack->topAnchor().constraintEqualTo(content->topAnchor()),
                                  stack->leadingAnchor().constraintEqualTo(content->leadingAnchor()),
                                  stack->trailingAnchor().constraintEqualTo(content->trailingAnchor()),
                                  stack->bottomAnchor().constraintLessThanOrEqualTo(content->bottomAnchor())});
    return window_;
}

NSModalResponse NSAlert::runModal() {
    auto responder = NSModalResponder::shared();
    if (!responder) {
        appkit::log("NSAlert \"" + messageText_ + "\": nobody answers modal alerts; answering abort");
        return NSModalResponse::abort;
    }
    // weak_from_this gives an empty pointer rather than throwing when no shared_ptr owns the
    // alert; when one does, keep holds the alert alive during the run.
    auto keep = weak_from_this().lock();
    return buttonResponse(responder->runModal(*this).response);
}

NSModalResponse NSAlert::buttonResponse(NSModalResponse answer) const {
    const long index = answer.rawValue - NSModalResponse::alertFirstButtonReturn.rawValue;
    // Answers outside the button range, such as abort, pass through unchanged; an answer of
    // alertFirstButtonReturn + 1 becomes the second button's tag.
    if (index < 0 || index >= long(buttons_.size())) return answer;
    return NSModalResponse{buttons_[std::size_t(index)]->tag()};
}

void NSAlert::beginSheetModal(const std::shared_ptr<NSWindow>& forWindow,
                              std::function<void(NSModalResponse)> completionHandler) {
    auto responder = NSModalResponder::shared();
    if (!responder) {
        appkit::log("NSAlert \"" + messageText_ + "\": nobody answers alert sheets; it stays unanswered");
        return;
    }
    // This requires shared_ptr ownership, and the lambda's copy keeps the alert alive until it is
    // answered.
    auto self = shared_from_this();
    window()->setParentWindow(forWindow);
    window()->orderFront();
    // Shared with the callback, so only the first answer is acted on.
    auto answered = std::make_shared<bool>(false);
    responder->begin(*this, forWindow.get(),
                     [self, answered, completionHandler](const NSModalResponder::Answer& answer) {
                         if (*answered) return;
                         *answered = true;
                         // Closed while it waited: ended without an answer.
                         if (!self->window_ || !self->window_->isVisible()) return;
                         self->window_->orderOut();
                         const NSModalResponse response = self->buttonResponse(answer.response);
                         // The handler is queued on the main queue, so it runs after the
                         // responder's callback has returned.
                         DispatchQueue::main().async([self, response, completionHandler] {
                             if (completionHandler) completionHandler(response);
                         });
                     });
}
