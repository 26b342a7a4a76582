#pragma once

#include "DispatchQueue.h"
#include "FormBase.h"
#include "FormElementTextInput.h"
#include "NSSearchField.h"
#include "NSSecureTextField.h"
#include "NSTextField.h"

// A one-line text input that shows a plain, a secure or a search field as
// its type says. Typing marks it changed at once and reports the value
// 0.3 s after the last keystroke, or at once when asked to
// (reportPendingChange). Return or Enter in it goes on to the window's
// default button: the form's pending reports come first, then Return calls
// enterPressed. Made with FormBase::make<FormTextInput>(). The fields hold
// it weakly as their delegate; the pending report holds it weakly too.
// Main thread only.
class FormTextInput : public FormBase, public FormElementTextInput, public NSTextFieldDelegate {
public:
    static constexpr double reportDelay = 0.3;

    FormTextInput();

    const std::shared_ptr<DispatchWorkItem>& delayedWorker() const { return delayedWorker_; }
    const EnterPressed& enterPressed() const override { return enterPressed_; }
    void setEnterPressed(EnterPressed enterPressed) override { enterPressed_ = std::move(enterPressed); }
    const std::shared_ptr<NSTextField>& textInput() const { return textInput_; }
    const std::shared_ptr<NSSecureTextField>& secureTextInput() const { return secureTextInput_; }
    const std::shared_ptr<NSSearchField>& searchTextInput() const { return searchTextInput_; }
    const std::string& placeholder() const override { return placeholder_; }
    // Reaches only the field that is active now.
    void setPlaceholder(std::string placeholder) override;
    TextInputType type() const override { return type_; }
    // Picks the active field; nothing else changes.
    void setType(TextInputType type) override { type_ = type; }
    std::string value() const override;
    void setValue(std::string value) override;
    void endEditing() override;
    void reportPendingChange() override;

    // The field of the current type.
    std::shared_ptr<NSTextField> activeField() const;

    std::shared_ptr<NSView> view() override { return activeField(); }
    std::vector<std::shared_ptr<NSView>> keyViews() override { return {activeField()}; }
    void setEnabled(bool enabled) override;
    void setup() override;

    void controlTextDidChange(const NSControlTextNotification& obj) override;
    bool control(NSControl& control, NSTextView& textView, const Selector& doCommandBy) override;

private:
    void reportChange();

    std::shared_ptr<DispatchWorkItem> delayedWorker_;
    EnterPressed enterPressed_;
    std::shared_ptr<NSTextField> textInput_;
    std::shared_ptr<NSSecureTextField> secureTextInput_;
    std::shared_ptr<NSSearchField> searchTextInput_;
    std::string placeholder_;
    TextInputType type_ = TextInputType::text;
};
