/*
 * Holds a number as the text of an editable field and converts it through the field's number
 * formatter in both directions. read parses the text, with a second decimal pass for percent
 * formatters. value hands that result and lastGoodValue_ to keepingLastGood, typedValue gives none
 * for unusable text, and setValue writes formatted text. Typing is reported only once setup has
 * made the element the field's delegate.
 */
#include "FormNumberInput.h"

#include <cmath>


FormNumberInput::FormNumberInput() : textInput_(std::make_shared<NSTextField>()) {
    textInput_->setEditable(true);
    textInput_->setBezelStyle(NSTextField::BezelStyle::roundedBezel);
}

void FormNumberInput::setup() {
    std::shared_ptr<NSTextFieldDelegate> self = sharedSelf<FormNumberInput>();
    textInput_->setDelegate(self);
}

std::shared_ptr<NumberFormatter> FormNumberInput::formatter() const {
    // A formatter of another kind casts to null, and the element then acts as if it had none.
    return std::dynamic_pointer_cast<NumberFormatter>(textInput_->formatter());
}

void FormNumberInput::setFormatter(std::shared_ptr<NumberFormatter> formatter) {
    textInput_->setFormatter(std::move(formatter));
}

TypedNumber FormNumberInput::read() const {
    auto numbers = formatter();
    if (!numbers) return {};
    const std::string text = textInput_->stringValue();
    TypedNumber typed = readNumber(*numbers, text);
    // The decimal fallback runs only when the percent parse gave no value and did not refuse the
    // text.
    if (typed.value || typed.refused || numbers->numberStyle() != NumberFormatter::Style::percent) return typed;
    // People type a level without its sign; the number is the percentage.
    NumberFormatter decimal;
    decimal.setNumberStyle(NumberFormatter::Style::decimal);
    // The same locale keeps the decimal separator the percent formatter expects.
    decimal.setLocale(numbers->localeValue());
    typed = readNumber(decimal, text);
    // Example: "35" fails the percent parse, the decimal pass reads 35, and dividing gives 0.35.
    if (typed.value) *typed.value /= 100;
    return typed;
}

double FormNumberInput::value() const {
    // Without a number formatter the value is 0, and lastGoodValue_ is not consulted.
    if (!formatter()) return 0;
    return keepingLastGood(read(), lastGoodValue_);
}

std::optional<double> FormNumberInput::typedValue() const {
    TypedNumber typed = read();
    // Refused, empty or non-finite text gives none here, while value substitutes the last good
    // value.
    if (typed.refused || !typed.value || !std::isfinite(*typed.value)) return std::nullopt;
    return typed.value;
}

void FormNumberInput::setValue(double value) {
    if (std::isfinite(value)) lastGoodValue_ = value;
    std::optional<std::string> text;
    if (auto numbers = formatter()) text = numbers->stringFromNumber(value);
    // With no formatter, or no text from it, the field shows "0" whatever value was passed.
    textInput_->setStringValue(text.value_or("0"));
}

void FormNumberInput::setEnabled(bool enabled) {
    FormBase::setEnabled(enabled);
    textInput_->setEnabled(enabled);
}

void FormNumberInput::controlTextDidChange(const NSControlTextNotification&) { reportUserChange(); }
