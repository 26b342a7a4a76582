/*
 * Keeps a distance as the text of an editable field, read and written through the formatter, and
 * reports each keystroke as a user change.
 */
#include "FormDistanceInput.h"

FormDistanceInput::FormDistanceInput()
    : formatter_(std::make_shared<DistanceFormatter>()), textInput_(std::make_shared<NSTextField>()) {
    textInput_->setEditable(true);
    textInput_->setBezelStyle(NSTextField::BezelStyle::roundedBezel);
}

void FormDistanceInput::setup() {
    std::shared_ptr<NSTextFieldDelegate> self = sharedSelf<FormDistanceInput>();
    textInput_->setDelegate(self);
    // The field starts with the formatter's text for 0, so a formatted value is shown before any
    // setValue.
    textInput_->setStringValue(formatter_->string(0.0));
}

double FormDistanceInput::value() const { return formatter_->distance(textInput_->stringValue()); }

void FormDistanceInput::setValue(double value) { textInput_->setStringValue(formatter_->string(value)); }

void FormDistanceInput::setEnabled(bool enabled) {
    FormBase::setEnabled(enabled);
    textInput_->setEnabled(enabled);
}

void FormDistanceInput::controlTextDidChange(const NSControlTextNotification&) { reportUserChange(); }

void FormDistanceInput::controlTextDidEndEditing(const NSControlTextNotification&) {
    // The typed text is read and written back, so it takes the formatter's spelling of the same
    // distance; this reports nothing.
    textInput_->setStringValue(formatter_->string(value()));
}
