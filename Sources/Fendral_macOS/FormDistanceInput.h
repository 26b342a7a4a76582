#pragma once

#include <memory>

#include "DistanceFormatter.h"
#include "FormBase.h"
#include "FormElementDistanceInput.h"
#include "NSTextField.h"

// A distance in a text field, converted both ways by the distance
// formatter; the field's text is the only state. Every keystroke reports at
// once; leaving the field rewrites the text as the formatter writes it.
// Made with FormBase::make<FormDistanceInput>(); the field holds it weakly
// as its delegate. Main thread only.
class FormDistanceInput : public FormBase, public FormElementDistanceInput, public NSTextFieldDelegate {
public:
    FormDistanceInput();

    const std::shared_ptr<DistanceFormatter>& formatter() const { return formatter_; }
    void setFormatter(std::shared_ptr<DistanceFormatter> formatter) { formatter_ = std::move(formatter); }
    const std::shared_ptr<NSTextField>& textInput() const { return textInput_; }
    // Metres, as the formatter reads the current text.
    double value() const override;
    void setValue(double value) override;

    std::shared_ptr<NSView> view() override { return textInput_; }
    std::vector<std::shared_ptr<NSView>> keyViews() override { return {textInput_}; }
    void setEnabled(bool enabled) override;
    void setup() override;

    void controlTextDidChange(const NSControlTextNotification& obj) override;
    void controlTextDidEndEditing(const NSControlTextNotification& obj) override;

private:
    std::shared_ptr<DistanceFormatter> formatter_;
    const std::shared_ptr<NSTextField> textInput_;
};
