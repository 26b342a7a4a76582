#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "FormBase.h"
#include "FormElementDatePicker.h"
#include "NSButton.h"
#include "NSDatePicker.h"
#include "NSStackView.h"
#include "NSTextField.h"

// An NSDatePicker in text-field style without stepper or bezel, framed by
// the row's one rounded field.
class CustomDatePicker : public NSDatePicker {
public:
    CustomDatePicker();
};

// Holds its picker 2 points below its own top edge.
class DatePickerContainer : public NSView {
public:
    DatePickerContainer();
    const std::shared_ptr<CustomDatePicker>& picker() const { return picker_; }

private:
    const std::shared_ptr<CustomDatePicker> picker_;
};

// The row of the date element: an optional check box that switches between
// no value and a value, then a date and/or a time picker framed as one
// rounded text field. Both pickers always show `value` when there is one,
// else `promptValue`, and are enabled only while there is a value. A time
// edited alone keeps the day it is shown on.
// Owned through std::shared_ptr; main thread only.
class DatePickerView : public NSStackView {
public:
    using ValueChanged = std::function<void(DatePickerView& view)>;

    DatePickerView();
    // Wires the actions; needs the view to be owned by a std::shared_ptr.
    static std::shared_ptr<DatePickerView> make();

    const std::shared_ptr<NSTextField>& backgroundTextField() const { return backgroundTextField_; }
    const std::shared_ptr<DatePickerContainer>& datePickerContainer() const { return datePickerContainer_; }
    const std::shared_ptr<DatePickerContainer>& timePickerContainer() const { return timePickerContainer_; }
    const std::shared_ptr<NSButton>& clearDateButton() const { return clearDateButton_; }
    CustomDatePicker& datePicker() const { return *datePickerContainer_->picker(); }
    CustomDatePicker& timePicker() const { return *timePickerContainer_->picker(); }

    const std::optional<Date>& value() const { return value_; }
    void setValue(std::optional<Date> value);
    Date promptValue() const { return promptValue_; }
    void setPromptValue(Date promptValue);
    bool isEnabled() const { return isEnabled_; }
    void setIsEnabled(bool isEnabled) { isEnabled_ = isEnabled; }
    bool showsClearButton() const { return showsClearButton_; }
    void setShowsClearButton(bool shows) { showsClearButton_ = shows; }
    const ValueChanged& valueChanged() const { return valueChanged_; }
    void setValueChanged(ValueChanged valueChanged) { valueChanged_ = std::move(valueChanged); }
    DatePickerMode mode() const { return mode_; }
    void setMode(DatePickerMode mode) { mode_ = mode; }
    Date lastChanged() const { return lastChanged_; }
    void setLastChanged(Date lastChanged) { lastChanged_ = lastChanged; }

    // Arranges the row for the mode and the check box.
    virtual void setupView();
    virtual void clearButtonClicked(NSButton* button);
    virtual void datePickerChanged(NSDatePicker* picker);
    virtual void timePickerChanged(NSDatePicker* picker);
    // Rebuilds the value from the two pickers (seconds dropped).
    virtual void updateValue();
    virtual void updateState();

    CGFloat firstBaselineOffsetFromTop() const override { return 16; }
    NSView* viewForFirstBaselineLayout() override { return this; }
    CGSize intrinsicContentSize() const override;

private:
    void updatePickers();
    void report();

    std::shared_ptr<NSTextField> backgroundTextField_;
    const std::shared_ptr<DatePickerContainer> datePickerContainer_;
    const std::shared_ptr<DatePickerContainer> timePickerContainer_;
    std::shared_ptr<NSButton> clearDateButton_;
    std::optional<Date> value_;
    Date promptValue_;
    bool isEnabled_ = true;
    bool showsClearButton_ = true;
    ValueChanged valueChanged_;
    DatePickerMode mode_ = DatePickerMode::dateTime;
    Date lastChanged_;
};

// The form element for a date, a time of day or both, whose value may be
// absent. Made with FormBase::make<FormDatePicker>(). Main thread only.
class FormDatePicker : public FormBase, public FormElementDatePicker {
public:
    FormDatePicker();

    Date lastChanged() const override { return lastChanged_; }
    void setLastChanged(Date lastChanged) override;
    const std::shared_ptr<DatePickerView>& datePicker() const { return datePicker_; }
    DatePickerMode mode() const override { return mode_; }
    void setMode(DatePickerMode mode) override;
    bool showsClearButton() const override { return showsClearButton_; }
    void setShowsClearButton(bool showsClearButton) override;
    Date promptValue() const override { return datePicker_->promptValue(); }
    void setPromptValue(Date promptValue) override { datePicker_->setPromptValue(promptValue); }
    std::optional<Date> value() const override { return datePicker_->value(); }
    void setValue(std::optional<Date> value) override { datePicker_->setValue(value); }

    void setEnabled(bool enabled) override;
    std::shared_ptr<NSView> view() override { return datePicker_; }
    std::vector<std::shared_ptr<NSView>> keyViews() override;
    void setup() override;

private:
    Date lastChanged_;
    const std::shared_ptr<DatePickerView> datePicker_;
    DatePickerMode mode_ = DatePickerMode::dateTime;
    bool showsClearButton_ = true;
};
