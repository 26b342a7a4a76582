/*
 * Backs one text element with three fields (plain, secure and search) and routes each read, write
 * and enable to the one the type picks. Each keystroke marks the element changed and restarts a
 * delayed report on the main queue; reportPendingChange runs a waiting report at once. Return or
 * Enter first flushes pending reports, through the form when there is one, and only the Return key
 * then calls enterPressed.
 */
#include "FormTextInput.h"

#include "NSApplication.h"
#include "NSWindow.h"

namespace {
// The key code checked against the current event, so that enterPressed fires for this key only.
constexpr std::uint16_t kReturnKeyCode = 36;
}

FormTextInput::FormTextInput()
    : textInput_(std::make_shared<NSTextField>()),
      secureTextInput_(std::make_shared<NSSecureTextField>()),
      searchTextInput_(std::make_shared<NSSearchField>()) {
    for (const std::shared_ptr<NSTextField>& field :
         {textInput_, std::shared_ptr<NSTextField>(secureTextInput_), std::shared_ptr<NSTextField>(searchTextInput_)}) {
        field->setEditable(true);
        field->setBezelStyle(NSTextField::BezelStyle::roundedBezel);
    }
}

void FormTextInput::setup() {
    std::shared_ptr<NSTextFieldDelegate> self = sharedSelf<FormTextInput>();
    textInput_->setDelegate(self);
    secureTextInput_->setDelegate(self);
    searchTextInput_->setDelegate(self);
}

std::shared_ptr<NSTextField> FormTextInput::activeField() const {
    switch (type_) {
        case TextInputType::secure:
            return secureTextInput_;
        case TextInputType::search:
            return searchTextInput_;
        case TextInputType::text:
        case TextInputType::email:
            break;
    }
    return textInput_;
}

void FormTextInput::setPlaceholder(std::string placeholder) {
    placeholder_ = std::move(placeholder);
    // An empty placeholder clears the field's placeholder instead of setting an empty string.
    activeField()->setPlaceholderString(placeholder_.empty() ? std::nullopt : std::optional(placeholder_));
}

std::string FormTextInput::value() const { return activeField()->stringValue(); }

void FormTextInput::setValue(std::string value) { activeField()->setStringValue(std::move(value)); }

void FormTextInput::endEditing() {
    // Clearing the key window's first responder ends editing in whichever field has focus. Without
    // a key window nothing happens.
    if (NSWindow* window = NSApplication::shared().keyWindow()) window->makeFirstResponder(nullptr);
}

void FormTextInput::setEnabled(bool enabled) {
    FormBase::setEnabled(enabled);
    activeField()->setEnabled(enabled);
}

void FormTextInput::controlTextDidChange(const NSControlTextNotification&) {
    setHasChanges(true);
    // Cancelling the waiting report restarts the delay, so a burst of typing gives a single report
    // 0.3 s after the last key.
    if (delayedWorker_) delayedWorker_->cancel();
    std::weak_ptr<FormTextInput> weak = weakSelf<FormTextInput>();
    // The item holds the element weakly; if the element is gone when the delay ends, nothing is
    // reported.
    auto item = std::make_shared<DispatchWorkItem>([weak] {
        if (auto self = weak.lock()) self->reportChange();
    });
    delayedWorker_ = item;
    DispatchQueue::main().asyncAfter(reportDelay, item);
}

void FormTextInput::reportPendingChange() {
    // With no report waiting there is nothing to flush, and the handler is not called.
    if (!delayedWorker_) return;
    delayedWorker_->cancel();
    reportChange();
}

void FormTextInput::reportChange() {
    // Cleared first, so a later reportPendingChange finds nothing waiting and does not report
    // twice.
    delayedWorker_.reset();
    // Keeps the element alive while the handler runs, even if the handler drops every other
    // reference.
    auto keep = sharedSelf<FormTextInput>();
    // The handler may replace itself.
    if (auto handler = valueChanged()) handler(*this);
}

bool FormTextInput::control(NSControl&, NSTextView&, const Selector& doCommandBy) {
    // Return and Enter go on to the window's default button, which acts on
    // the form as typed.
    if (doCommandBy == "insertNewline:") {
        if (auto form = this->form()) {
            form->reportPendingChanges();
        } else {
            reportPendingChange();
        }
    }
    const auto& event = NSApplication::shared().currentEvent();
    // Without a current event the key cannot be identified, so enterPressed is skipped.
    if (!event) return false;
    if (event->keyCode() == kReturnKeyCode && enterPressed_) {
        auto handler = enterPressed_;
        handler(*this);
    }
    // False leaves the command to the field's default handling, so Return still reaches the
    // default button.
    return false;
}
