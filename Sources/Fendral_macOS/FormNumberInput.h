#pragma once

#include "FormBase.h"
#include "FormElementNumberInput.h"
#include "NSTextField.h"
#include "NumberConversions.h"

// A number in a text field; the owner's number formatter reads and writes
// it, and the field's text is the state. With a percent formatter a bare
// number reads as a percentage too ("35" as 35 %). Text naming NaN, an
// infinity or an overflowing value reads as the last good value. Every
// keystroke reports at once. Made with FormBase::make<FormNumberInput>(); the field holds it
// weakly as its delegate. Main thread only.
class FormNumberInput : public FormBase, public FormElementNumberInput, public NSTextFieldDelegate {
public:
    FormNumberInput();

    const std::shared_ptr<NSTextField>& textInput() const { return textInput_; }
    double value() const override;
    std::optional<double> typedValue() const override;
    // "0" without a number formatter or when it gives no text.
    void setValue(double value) override;
    // The field's formatter when it is a number formatter.
    std::shared_ptr<NumberFormatter> formatter() const override;
    void setFormatter(std::shared_ptr<NumberFormatter> formatter) override;

    std::shared_ptr<NSView> view() override { return textInput_; }
    std::vector<std::shared_ptr<NSView>> keyViews() override { return {textInput_}; }
    void setEnabled(bool enabled) override;
    void setup() override;

    void controlTextDidChange(const NSControlTextNotification& obj) override;

private:
    TypedNumber read() const;

    std::shared_ptr<NSTextField> textInput_;
    // The last value written or read; kept while the text is refused.
    mutable double lastGoodValue_ = 0;
};
