#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FormElementButtonSelection.h"
#include "FormElementCheckBox.h"
#include "FormElementDatePicker.h"
#include "FormElementDropDown.h"
#include "FormElementFromToDatePicker.h"
#include "FormElementHintText.h"
#include "FormElementNumberInput.h"
#include "ShortcutConfigureForm.h"

// The form of a time trigger: how it repeats (every n minutes or hours,
// daily, weekly), the time of day, the weekdays, an optional window within
// the day and whether a time missed in sleep fires at wake. Under these it
// lists the next times the engine's time observer has planned for the
// trigger, read once when the form is built.
//
// Made through ShortcutConfigureForm::make; owned like every trigger form.
// Its handlers hold it weakly. Main thread only.
class ShortcutConfigureTimeForm : public ShortcutConfigureForm {
public:
    using RepeatType = ShortcutData::Timed::RepeatType;

    // How many planned times the form lists at most.
    static constexpr std::size_t maximumNextTimes = 10;

    explicit ShortcutConfigureTimeForm(Services services);

    std::string typeHint() const override;
    std::vector<std::string> inputValues() const override;
    std::optional<ShortcutType::Kind> kind() const override { return ShortcutType::Kind::timed; }

    const std::shared_ptr<FormElementDatePicker>& timeElement() const { return timeElement_; }
    const std::shared_ptr<FormElementDropDown>& timeRepeatElement() const { return timeRepeatElement_; }
    const std::shared_ptr<FormElementNumberInput>& timeMultiplierElement() const { return timeMultiplierElement_; }
    const std::shared_ptr<FormElementButtonSelection>& weekdayElement() const { return weekdayElement_; }
    const std::shared_ptr<FormElementFromToDatePicker>& fromToElement() const { return fromToElement_; }
    const std::shared_ptr<FormElementCheckBox>& timeFireIfMissedElement() const { return timeFireIfMissedElement_; }
    const std::shared_ptr<FormElementHintText>& timeFireIfMissedHint() const { return timeFireIfMissedHint_; }
    const std::shared_ptr<FormElementHintText>& nextTimersHint() const { return nextTimersHint_; }

    // Rebuilds the four repeat entries with the current multiplier in the
    // minute and hour names; selects `selecting`, or the entry selected
    // before when none is given.
    virtual void updateRepeatItems(std::optional<RepeatType> selecting);
    // Shows, hides and resets the rows the selected repeat type uses.
    virtual void updateVisibility();

protected:
    void setupElements() override;
    // None when the time or the repeat type is missing or no weekday is
    // chosen; a multiplier the field cannot read is 0.
    std::optional<ShortcutType> readType() override;

private:
    // The multiplier field as a whole number; 0 when it holds none from 1
    // to 1000.
    std::int64_t multiplier() const;
    // The planned times of the edited trigger, one a line, then "…"; empty
    // when none is planned.
    std::string nextTimesText() const;

    std::shared_ptr<FormElementDatePicker> timeElement_;
    std::shared_ptr<FormElementDropDown> timeRepeatElement_;
    std::shared_ptr<FormElementNumberInput> timeMultiplierElement_;
    std::shared_ptr<FormElementButtonSelection> weekdayElement_;
    std::shared_ptr<FormElementFromToDatePicker> fromToElement_;
    std::shared_ptr<FormElementCheckBox> timeFireIfMissedElement_;
    std::shared_ptr<FormElementHintText> timeFireIfMissedHint_;
    std::shared_ptr<FormElementHintText> nextTimersHint_;
};
