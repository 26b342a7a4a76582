/*
 * Wraps one radio button whose action, wired in setup, forwards each click to the valueChanged
 * handler.
 */
#include "FormRadioButton.h"

FormRadioButton::FormRadioButton() : button_(NSButton::radioButtonWithTitle("")) {}

void FormRadioButton::setup() { button_->setAction(sharedSelf<FormRadioButton>(), &FormRadioButton::buttonClicked); }

void FormRadioButton::buttonClicked(NSButton*) {
    // The handler may replace itself.
    if (auto handler = valueChanged()) handler(*this);
}
