#include "FormNumberInput.h"

#include <cmath>

#include "NumberConversions.h"

FormNumberInput::FormNumberInput() : textInput_(std::make_shared<NSTextField>()) {
    textInput_->setEditable(true);
    textInput_->setBezelStyle(NSTextField::BezelStyle::roundedBezel);
}

void FormNumberInput::setup() {
    std::shared_ptr<NSTextFieldDelegate> self = sharedSelf<FormNumberInput>();
    textInput_->setDelegate(self);
}

std::shared_ptr<NumberFormatter> FormNumberInput::formatter() const {
    return std::dynamic_pointer_cast<NumberFormatter>(textInput_->formatter());
}

void FormNumberInput::setFormatter(std::shared_ptr<NumberFormatter> formatter) {
    textInput_->setFormatter(std::move(formatter));
}

double FormNumberInput::value() const {
    auto numbers = formatter();
    if (!numbers) return 0;
    return keepingLastGood(readNumber(*numbers, textInput_->stringValue()), lastGoodValue_);
}

void FormNumberInput::setValue(double value) {
    if (std::isfinite(value)) lastGoodValue_ = value;
    std::optional<std::string> text;
    if (auto numbers = formatter()) text = numbers->stringFromNumber(value);
    textInput_->setStringValue(text.value_or("0"));
}

void FormNumberInput::setEnabled(bool enabled) {
    FormBase::setEnabled(enabled);
    textInput_->setEnabled(enabled);
}

void FormNumberInput::controlTextDidChange(const NSControlTextNotification&) { reportUserChange(); }
