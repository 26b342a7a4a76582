#pragma once

#include "FormBase.h"
#include "FormElementMoneyInput.h"
#include "NSTextField.h"
#include "NumberFormatter.h"

// An amount of money in a text field with its own currency formatter. It
// reads what the user typed leniently (without spaces, then only digits,
// commas and points, keeping a minus sign), keeps its last good value for
// text naming NaN, an infinity or an overflowing value, and rewrites it in
// the currency format when the user leaves the field. Every keystroke
// reports at once. Made with FormBase::make<FormMoneyInput>(); the field
// holds it weakly as its delegate. Main thread only.
class FormMoneyInput : public FormBase, public FormElementMoneyInput, public NSTextFieldDelegate {
public:
    FormMoneyInput();

    const std::shared_ptr<NumberFormatter>& moneyFormatter() const { return moneyFormatter_; }
    const std::shared_ptr<NSTextField>& textInput() const { return textInput_; }
    const std::string& currencyCode() const override { return currencyCode_; }
    // The shown text keeps its format until the next write or edit's end.
    void setCurrencyCode(std::string currencyCode) override;
    double value() const override;
    void setValue(double value) override;

    std::shared_ptr<NSView> view() override { return textInput_; }
    std::vector<std::shared_ptr<NSView>> keyViews() override { return {textInput_}; }
    void setEnabled(bool enabled) override;
    void setup() override;

    void controlTextDidChange(const NSControlTextNotification& obj) override;
    void controlTextDidEndEditing(const NSControlTextNotification& obj) override;

private:
    std::shared_ptr<NumberFormatter> moneyFormatter_;
    std::shared_ptr<NSTextField> textInput_;
    std::string currencyCode_ = "EUR";
    // The last amount written or read; kept while the text is refused.
    mutable double lastGoodValue_ = 0;
};
