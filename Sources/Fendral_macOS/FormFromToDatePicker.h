#pragma once

#include <memory>
#include <optional>
#include <string>

#include "FormBase.h"
#include "FormElementDatePicker.h"
#include "FormElementFromToDatePicker.h"
#include "NSStackView.h"
#include "NSTextField.h"

// Two date picker elements with a short text between them. A change the
// user makes at one end moves the other so that both are set or both are
// empty and the from date is never after the to date; in time mode only
// the times of day are compared, so the day a picker happens to carry
// never makes a window look inverted or ordered. Values written by code
// are taken as they are.
// Made with FormBase::make<FormFromToDatePicker>(); the pickers' handlers
// hold it weakly. Main thread only.
class FormFromToDatePicker : public FormBase, public FormElementFromToDatePicker {
public:
    FormFromToDatePicker();

    DatePickerMode mode() const override { return mode_; }
    void setMode(DatePickerMode mode) override;
    bool showsClearButton() const override { return showsClearButton_; }
    void setShowsClearButton(bool showsClearButton) override;
    std::optional<Date> fromValue() const override { return fromPicker_->value(); }
    void setFromValue(std::optional<Date> value) override { fromPicker_->setValue(value); }
    std::optional<Date> toValue() const override { return toPicker_->value(); }
    void setToValue(std::optional<Date> value) override { toPicker_->setValue(value); }
    Date fromPromptValue() const override { return fromPicker_->promptValue(); }
    void setFromPromptValue(Date value) override { fromPicker_->setPromptValue(value); }
    Date toPromptValue() const override { return toPicker_->promptValue(); }
    void setToPromptValue(Date value) override { toPicker_->setPromptValue(value); }
    const std::string& toText() const override { return toText_; }
    void setToText(std::string toText) override;
    const std::shared_ptr<FormElementDatePicker>& fromPicker() const { return fromPicker_; }
    const std::shared_ptr<FormElementDatePicker>& toPicker() const { return toPicker_; }
    const std::shared_ptr<NSTextField>& toTextField() const { return toTextField_; }
    const std::shared_ptr<NSStackView>& container() const { return container_; }

    // Either picker enabled; writing reaches both.
    bool enabled() const override;
    void setEnabled(bool enabled) override;
    // Either picker changed; writing reaches both.
    bool hasChanges() const override;
    void setHasChanges(bool hasChanges) override;
    std::shared_ptr<NSView> view() override { return container_; }
    std::vector<std::shared_ptr<NSView>> keyViews() override;
    void setup() override;

private:
    void fromChanged();
    void toChanged();
    // Whether `from` lies after `to`: by the whole date, or in time mode by
    // the time of day alone.
    bool isAfter(Date from, Date to) const;
    void report();

    DatePickerMode mode_ = DatePickerMode::date;
    bool showsClearButton_ = false;
    std::string toText_ = "-";
    const std::shared_ptr<FormElementDatePicker> fromPicker_;
    const std::shared_ptr<FormElementDatePicker> toPicker_;
    const std::shared_ptr<NSTextField> toTextField_;
    const std::shared_ptr<NSStackView> container_;
};
