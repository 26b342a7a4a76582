/*
 * Tests the date element, whose DatePickerView joins a clear-date check box with separate date and
 * time pickers inside a rounded field. With no value both pickers are greyed and the box is off;
 * checking the box takes the prompt value, unchecking clears it. An edit in either picker joins
 * the date of the date picker with the time of the time picker, cut to what the mode shows, and
 * reports through the recorder, while program setters report nothing.
 */
#include "Calendar.h"
#include "ElementTestSupport.h"
#include "FormDatePicker.h"

namespace {

using C = Calendar::Component;

class FormDatePickerTest : public ElementTest {
protected:
    std::shared_ptr<FormDatePicker> picker = FormBase::make<FormDatePicker>();
    ChangeRecorder changes;
    DatePickerView& view() { return *picker->datePicker(); }

    FormDatePickerTest() { changes.attach(*picker); }

    // Builds a local date through the current calendar; the dereference needs components that form
    // a valid date.
    static Date at(int year, int month, int day, int hour, int minute, int second = 0) {
        DateComponents c;
        c.year = year;
        c.month = month;
        c.day = day;
        c.hour = hour;
        c.minute = minute;
        c.second = second;
        return *Calendar::current().date(c);
    }
};

TEST_F(FormDatePickerTest, NewElementShowsGreyedPickersWithoutValue) {
    EXPECT_EQ(picker->mode(), DatePickerMode::dateTime);
    EXPECT_EQ(picker->value(), std::nullopt);
    EXPECT_FALSE(view().datePicker().isEnabled());
    EXPECT_FALSE(view().timePicker().isEnabled());
    EXPECT_EQ(view().clearDateButton()->state(), NSControlStateValueOff);
    // With no value the date picker shows Date::now().
    EXPECT_EQ(view().datePicker().dateValue(), Date::now());
    // In dateTime mode both pickers are key views.
    EXPECT_EQ(picker->keyViews().size(), 2u);
}

TEST_F(FormDatePickerTest, CheckingTheBoxTakesThePromptValueExactly) {
    Date prompt = at(2026, 3, 4, 7, 30, 42);
    picker->setPromptValue(prompt);
    show(picker->view());
    click(window, *view().clearDateButton());
    // The prompt is taken with its 42 seconds kept.
    EXPECT_EQ(picker->value(), prompt);
    EXPECT_TRUE(view().datePicker().isEnabled());
    EXPECT_TRUE(picker->hasChanges());
    EXPECT_EQ(changes.calls, 1);
    click(window, *view().clearDateButton());
    EXPECT_EQ(picker->value(), std::nullopt);
    EXPECT_EQ(changes.calls, 2);
}

TEST_F(FormDatePickerTest, EditingJoinsTheDateOfOnePickerAndTheTimeOfTheOther) {
    picker->setValue(at(2026, 3, 4, 7, 30, 42));
    view().timePicker().setDateValue(at(1999, 1, 1, 18, 5, 33));
    view().timePicker().sendAction();
    // 2026-03-04 from the date picker plus 18:05 from the time picker; the time picker's 33
    // seconds become 0 and its 1999 date is ignored.
    EXPECT_EQ(picker->value(), at(2026, 3, 4, 18, 5, 0));
    EXPECT_TRUE(picker->hasChanges());
    EXPECT_EQ(changes.calls, 1);
    // lastChanged records when the edit happened.
    EXPECT_EQ(view().lastChanged(), Date::now());
}

// A time alone keeps the day it is shown on: a date in the calendar's first
// year would be read in that era's local mean time, minutes off the clock.
TEST_F(FormDatePickerTest, TimeModeValueKeepsTheDayItIsShownOn) {
    picker->setMode(DatePickerMode::time);
    // Time mode leaves only the time picker as a key view.
    EXPECT_EQ(picker->keyViews().size(), 1u);
    EXPECT_EQ(picker->keyViews().front(), view().timePickerContainer()->picker());
    picker->setValue(at(2026, 3, 4, 7, 30));
    view().timePicker().sendAction();
    auto components = Calendar::current().dateComponents({C::year, C::month, C::day, C::hour, C::minute},
                                                          *picker->value());
    EXPECT_EQ(components.year, 2026);
    EXPECT_EQ(components.month, 3);
    EXPECT_EQ(components.day, 4);
    EXPECT_EQ(components.hour, 7);
    EXPECT_EQ(components.minute, 30);
}

TEST_F(FormDatePickerTest, DateModeValueIsTheStartOfTheDay) {
    picker->setMode(DatePickerMode::date);
    picker->setValue(at(2026, 3, 4, 7, 30));
    view().datePicker().sendAction();
    // Date mode drops the 07:30 to midnight.
    EXPECT_EQ(picker->value(), at(2026, 3, 4, 0, 0));
}

TEST_F(FormDatePickerTest, WithoutClearButtonOnlyTheProgramGivesAValue) {
    picker->setShowsClearButton(false);
    EXPECT_TRUE(view().clearDateButton()->isHidden());
    EXPECT_FALSE(view().datePicker().isEnabled());
    picker->setValue(at(2026, 1, 1, 0, 0));
    // Without the box the user has no way to give a value; a program value enables the pickers and
    // still reports nothing.
    EXPECT_TRUE(view().datePicker().isEnabled());
    EXPECT_FALSE(picker->hasChanges());
    EXPECT_EQ(changes.calls, 0);
}

TEST_F(FormDatePickerTest, EnablingGivesThePickersBackOnlyWithAValue) {
    picker->setEnabled(false);
    EXPECT_FALSE(view().clearDateButton()->isEnabled());
    EXPECT_FALSE(view().datePicker().isEnabled());
    picker->setEnabled(true);
    EXPECT_TRUE(view().clearDateButton()->isEnabled());
    // Re-enabling gives the box back, but the pickers stay greyed while there is no value.
    EXPECT_FALSE(view().datePicker().isEnabled());
    picker->setValue(at(2026, 1, 1, 0, 0));
    picker->setEnabled(false);
    picker->setEnabled(true);
    EXPECT_TRUE(view().timePicker().isEnabled());
}

TEST_F(FormDatePickerTest, PromptValueIsHiddenWhileAValueIsShown) {
    Date value = at(2026, 5, 6, 8, 0);
    picker->setValue(value);
    picker->setPromptValue(at(2020, 1, 1, 0, 0));
    // The prompt replaces a shown value in neither picker.
    EXPECT_EQ(view().datePicker().dateValue(), value);
    EXPECT_EQ(view().timePicker().dateValue(), value);
}

TEST_F(FormDatePickerTest, TheRoundedFieldFramesThePickersAndTheBoxStaysOutside) {
    show(picker->view(), 260);
    CGRect field = windowFrame(*view().backgroundTextField());
    CGRect date = windowFrame(*view().datePickerContainer());
    CGRect time = windowFrame(*view().timePickerContainer());
    CGRect box = windowFrame(*view().clearDateButton());
    // The field reaches 7 points past the date picker on the left and the time picker on the
    // right, and the box ends before the field begins.
    EXPECT_NEAR(field.minX(), date.minX() - 7, 0.5);
    EXPECT_NEAR(field.maxX(), time.maxX() + 7, 0.5);
    EXPECT_LE(box.maxX(), field.minX());
    // The whole row is 22 points tall.
    EXPECT_NEAR(view().frame().height(), 22, 0.5);
}

}  // namespace
