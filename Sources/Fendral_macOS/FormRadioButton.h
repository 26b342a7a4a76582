#pragma once

#include "FormBase.h"
#include "NSButton.h"

// One radio button in a row. A click reports through valueChanged only (it
// does not mark the element changed); disabling the element only stores
// the flag, the button stays clickable. Made with
// FormBase::make<FormRadioButton>(). Main thread only.
class FormRadioButton : public FormBase {
public:
    FormRadioButton();

    const std::shared_ptr<NSButton>& button() const { return button_; }
    virtual void setButton(std::shared_ptr<NSButton> button) { button_ = std::move(button); }
    // Whether the button is on; set by the program it reports nothing.
    bool value() const { return button_->state() == NSControlStateValueOn; }
    void setValue(bool value) { button_->setState(value ? NSControlStateValueOn : NSControlStateValueOff); }
    const std::string& title() const { return button_->title(); }
    void setTitle(std::string title) { button_->setTitle(std::move(title)); }

    std::shared_ptr<NSView> view() override { return button_; }
    void setup() override;

    // The button's action.
    void buttonClicked(NSButton* button);

private:
    std::shared_ptr<NSButton> button_;
};
