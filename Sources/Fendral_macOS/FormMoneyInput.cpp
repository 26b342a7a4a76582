/*
 * Edits a money amount in a text field formatted by its own currency formatter. The element is the
 * field's delegate: each keystroke reports a user change, and the end of editing reads the value
 * and writes it back in the formatter's style. value() parses the text leniently and falls back to
 * the last finite amount when the text is refused.
 */
#include "FormMoneyInput.h"

#include <cmath>

#include "NumberConversions.h"

FormMoneyInput::FormMoneyInput()
    : moneyFormatter_(std::make_shared<NumberFormatter>()), textInput_(std::make_shared<NSTextField>()) {
    moneyFormatter_->setNumberStyle(NumberFormatter::Style::currency);
    // The formatter starts with the same code as the currencyCode_ default.
    moneyFormatter_->setCurrencyCode("EUR");
    textInput_->setEditable(true);
    textInput_->setBezelStyle(NSTextField::BezelStyle::roundedBezel);
}

void FormMoneyInput::setup() {
    std::shared_ptr<NSTextFieldDelegate> self = sharedSelf<FormMoneyInput>();
    textInput_->setDelegate(self);
    // The initial text is zero in the formatter's style. This runs in setup() because the delegate
    // needs the element to be owned already.
    textInput_->setStringValue(stringFromDouble(*moneyFormatter_, 0));
}

void FormMoneyInput::setCurrencyCode(std::string currencyCode) {
    currencyCode_ = std::move(currencyCode);
    moneyFormatter_->setCurrencyCode(currencyCode_);
    // An empty code switches the formatter to plain decimal style.
    moneyFormatter_->setNumberStyle(currencyCode_.empty() ? NumberFormatter::Style::decimal
                                                          : NumberFormatter::Style::currency);
}

double FormMoneyInput::value() const {
    return keepingLastGood(readNumberLeniently(*moneyFormatter_, textInput_->stringValue()), lastGoodValue_);
}

void FormMoneyInput::setValue(double value) {
    // A non-finite value is still shown but does not replace the last good amount.
    if (std::isfinite(value)) lastGoodValue_ = value;
    textInput_->setStringValue(stringFromDouble(*moneyFormatter_, value));
}

void FormMoneyInput::setEnabled(bool enabled) {
    FormBase::setEnabled(enabled);
    textInput_->setEnabled(enabled);
}

void FormMoneyInput::controlTextDidChange(const NSControlTextNotification&) { reportUserChange(); }

// Reading and then writing normalises the text. For example, "12,5" typed with the EUR code is
// rewritten in the currency format.
void FormMoneyInput::controlTextDidEndEditing(const NSControlTextNotification&) { setValue(value()); }
