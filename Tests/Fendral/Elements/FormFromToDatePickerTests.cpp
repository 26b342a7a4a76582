/*
 * Checks the from–to date range: two date pickers with a text field between them. Picks made by
 * the user keep the range ordered and fill an empty end, while values set by code stay as written
 * and report nothing. pick and pickTime set a sub-picker's date and send its action, the path a
 * user's choice takes, so the range's handlers run. at builds dates in the current calendar. In
 * time mode the ordering looks only at the time of day.
 */
#include "Calendar.h"
#include "ElementTestSupport.h"
#include "FormDatePicker.h"
#include "FormFromToDatePicker.h"
#include "FormViewFactory.h"

namespace {

using C = Calendar::Component;

class FormFromToDatePickerTest : public ElementTest {
protected:
    std::shared_ptr<FormFromToDatePicker> range = FormBase::make<FormFromToDatePicker>();
    ChangeRecorder changes;

    FormFromToDatePickerTest() { changes.attach(*range); }

    // Both views assume the factory made each end as a FormDatePicker; the cast result is
    // dereferenced unchecked.
    DatePickerView& fromView() { return *std::dynamic_pointer_cast<FormDatePicker>(range->fromPicker())->datePicker(); }
    DatePickerView& toView() { return *std::dynamic_pointer_cast<FormDatePicker>(range->toPicker())->datePicker(); }

    static Date at(int year, int month, int day, int hour = 0, int minute = 0) {
        DateComponents c;
        c.year = year;
        c.month = month;
        c.day = day;
        c.hour = hour;
        c.minute = minute;
        return *Calendar::current().date(c);
    }
    // The user picks a date (date mode) in one picker.
    static void pick(DatePickerView& view, Date date) {
        view.datePicker().setDateValue(date);
        view.datePicker().sendAction();
    }
    // The user picks a time of day (time mode) in one picker.
    static void pickTime(DatePickerView& view, Date date) {
        view.timePicker().setDateValue(date);
        view.timePicker().sendAction();
    }
};

TEST_F(FormFromToDatePickerTest, ANewRangeIsEmptyInDateModeWithADashBetween) {
    auto made = std::dynamic_pointer_cast<FormFromToDatePicker>(FormViewFactory::fromToDatePicker());
    ASSERT_TRUE(made);
    EXPECT_EQ(made->mode(), DatePickerMode::date);
    EXPECT_EQ(made->fromValue(), std::nullopt);
    EXPECT_EQ(made->toValue(), std::nullopt);
    EXPECT_EQ(made->toTextField()->stringValue(), "-");
    EXPECT_FALSE(made->showsClearButton());
    EXPECT_EQ(made->fromPicker()->mode(), DatePickerMode::date);
    EXPECT_FALSE(made->fromPicker()->showsClearButton());
    EXPECT_FALSE(made->toPicker()->showsClearButton());
    const auto& arranged = made->container()->arrangedSubviews();
    ASSERT_EQ(arranged.size(), 4u);
    EXPECT_EQ(arranged[0], made->fromPicker()->view());
    EXPECT_EQ(arranged[1], made->toTextField());
    EXPECT_EQ(arranged[2], made->toPicker()->view());
    made->setToText("until");
    EXPECT_EQ(made->toTextField()->stringValue(), "until");
}

TEST_F(FormFromToDatePickerTest, PickingAFromDateFillsAnEmptyToDateWithItsPromptOrTheFromDate) {
    // The from pick fills the empty to end with its prompt value, 10 May. With no prompt set, it
    // takes the from date itself, as the second half shows.
    range->setToPromptValue(at(2026, 5, 10));
    pick(fromView(), at(2026, 5, 1));
    EXPECT_EQ(range->fromValue(), at(2026, 5, 1));
    EXPECT_EQ(range->toValue(), at(2026, 5, 10));
    EXPECT_EQ(changes.calls, 1);
    EXPECT_TRUE(range->hasChanges());

    range->setFromValue(std::nullopt);
    range->setToValue(std::nullopt);
    pick(fromView(), at(2026, 6, 1));
    EXPECT_EQ(range->toValue(), at(2026, 6, 1));
}

TEST_F(FormFromToDatePickerTest, PickingAToDateWhileTheFromDateIsEmptySetsBoth) {
    // With the from end empty, a to pick fills both ends with the same date and reports once.
    pick(toView(), at(2026, 7, 3));
    EXPECT_EQ(range->fromValue(), at(2026, 7, 3));
    EXPECT_EQ(range->toValue(), at(2026, 7, 3));
    EXPECT_EQ(changes.calls, 1);
}

TEST_F(FormFromToDatePickerTest, MovingOneEndPastTheOtherDragsItAlong) {
    struct Case {
        bool movesFrom;
        Date picked;
        Date from;
        Date to;
    };
    // Each case starts from 1–10 May. Picking from 20 May drags the to end along, and picking to
    // 20 Apr drags the from end back. Equal ends stay put, and picks inside the range move only
    // their own end. Five picks give five reports.
    for (const Case& c : {Case{true, at(2026, 5, 20), at(2026, 5, 20), at(2026, 5, 20)},
                          Case{false, at(2026, 4, 20), at(2026, 4, 20), at(2026, 4, 20)},
                          Case{true, at(2026, 5, 10), at(2026, 5, 10), at(2026, 5, 10)},
                          Case{true, at(2026, 5, 5), at(2026, 5, 5), at(2026, 5, 10)},
                          Case{false, at(2026, 5, 2), at(2026, 5, 1), at(2026, 5, 2)}}) {
        range->setFromValue(at(2026, 5, 1));
        range->setToValue(at(2026, 5, 10));
        pick(c.movesFrom ? fromView() : toView(), c.picked);
        EXPECT_EQ(range->fromValue(), c.from);
        EXPECT_EQ(range->toValue(), c.to);
    }
    EXPECT_EQ(changes.calls, 5);
}

TEST_F(FormFromToDatePickerTest, TheClearToggleEmptiesAndRefillsBothEnds) {
    // The toggle shows only on the from picker, which acts for the whole range.
    range->setShowsClearButton(true);
    EXPECT_TRUE(range->fromPicker()->showsClearButton());
    EXPECT_FALSE(range->toPicker()->showsClearButton());
    range->setFromPromptValue(at(2026, 8, 10));
    range->setToPromptValue(at(2026, 8, 1));
    range->setFromValue(at(2026, 8, 2));
    range->setToValue(at(2026, 8, 3));
    show(range->view(), 380);

    click(window, *fromView().clearDateButton());
    EXPECT_EQ(range->fromValue(), std::nullopt);
    EXPECT_EQ(range->toValue(), std::nullopt);
    EXPECT_EQ(changes.calls, 1);

    // Refilling puts each end's prompt in place: from becomes 10 Aug, and to becomes 1 Aug.
    click(window, *fromView().clearDateButton());
    EXPECT_EQ(range->fromValue(), at(2026, 8, 10));
    // The to prompt lies before the from date: the to date follows it.
    EXPECT_EQ(range->toValue(), at(2026, 8, 10));
    EXPECT_EQ(changes.calls, 2);
}

TEST_F(FormFromToDatePickerTest, AnEmptiedToDateClearsTheFromDate) {
    range->setFromValue(at(2026, 8, 2));
    range->setToValue(at(2026, 8, 3));
    // The to picker never shows its toggle; its handler still keeps the rule.
    range->toPicker()->setValue(std::nullopt);
    range->toPicker()->valueChanged()(*range->toPicker());
    EXPECT_EQ(range->fromValue(), std::nullopt);
    EXPECT_EQ(changes.calls, 1);
}

TEST_F(FormFromToDatePickerTest, ValuesWrittenByCodeStayAsWritten) {
    range->setFromValue(at(2026, 9, 9));
    range->setToValue(at(2026, 9, 1));
    EXPECT_EQ(range->fromValue(), at(2026, 9, 9));
    EXPECT_EQ(range->toValue(), at(2026, 9, 1));
    EXPECT_EQ(changes.calls, 0);
    EXPECT_FALSE(range->hasChanges());
}

TEST_F(FormFromToDatePickerTest, TimeModeComparesTimesOfDayNotTheStoredDay) {
    range->setMode(DatePickerMode::time);
    EXPECT_EQ(range->toPicker()->mode(), DatePickerMode::time);
    // Stored from an earlier save: a late evening on a real day.
    range->setFromValue(at(2026, 12, 14, 22, 0));
    range->setToValue(at(2026, 12, 14, 23, 0));
    // The picker's own value carries its default day, long before 2026.
    pickTime(toView(), at(2026, 12, 14, 8, 0));
    // Minutes since midnight, so ends on different stored days compare by time alone.
    auto time = [](std::optional<Date> d) {
        auto parts = Calendar::current().dateComponents({C::hour, C::minute}, *d);
        return *parts.hour * 60 + *parts.minute;
    };
    EXPECT_EQ(time(range->fromValue()), 8 * 60);
    EXPECT_EQ(time(range->toValue()), 8 * 60);

    // 22:00 on a real day to 23:00 on the default day is ordered: the from
    // end stays although its day is later.
    range->setFromValue(at(2026, 12, 14, 22, 0));
    pickTime(toView(), at(2026, 12, 14, 23, 0));
    EXPECT_EQ(range->fromValue(), at(2026, 12, 14, 22, 0));
    EXPECT_EQ(time(range->toValue()), 23 * 60);

    // From 06:00 (default day) to 07:00 on a real day is ordered: nothing moves.
    range->setFromValue(at(2026, 12, 14, 5, 0));
    range->setToValue(at(2026, 12, 14, 7, 0));
    pickTime(fromView(), at(2030, 1, 1, 6, 0));
    EXPECT_EQ(time(range->fromValue()), 6 * 60);
    EXPECT_EQ(range->toValue(), at(2026, 12, 14, 7, 0));

    // From 07:30 (default day) after to 07:00 on a real day: the to end follows.
    pickTime(fromView(), at(2030, 1, 1, 7, 30));
    EXPECT_EQ(time(range->toValue()), 7 * 60 + 30);
}

TEST_F(FormFromToDatePickerTest, ModeReachesBothPickersAndTheirKeyViews) {
    // In date mode each picker has one key view. In date-and-time mode each has two, the date part
    // before the time part, from before to.
    EXPECT_EQ(range->keyViews().size(), 2u);
    range->setMode(DatePickerMode::dateTime);
    auto keys = range->keyViews();
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0], fromView().datePickerContainer()->picker());
    EXPECT_EQ(keys[3], toView().timePickerContainer()->picker());
}

TEST_F(FormFromToDatePickerTest, ChangesAndEnabledReadEitherPickerAndWriteBoth) {
    range->toPicker()->setHasChanges(true);
    EXPECT_TRUE(range->hasChanges());
    range->setHasChanges(false);
    EXPECT_FALSE(range->fromPicker()->hasChanges());
    EXPECT_FALSE(range->toPicker()->hasChanges());
    range->setEnabled(false);
    EXPECT_FALSE(range->enabled());
    EXPECT_FALSE(range->fromPicker()->enabled());
    // Enabled reads true when either picker is enabled, though disabling the range set both off.
    range->toPicker()->setEnabled(true);
    EXPECT_TRUE(range->enabled());
}

TEST_F(FormFromToDatePickerTest, PickersDoNothingOnceTheRangeIsGone) {
    auto from = range->fromPicker();
    range.reset();
    // Once the range is released, a picker's change handler reports nothing and the recorder stays
    // at zero.
    from->setValue(at(2026, 1, 1));
    from->valueChanged()(*from);
    EXPECT_EQ(changes.calls, 0);
}

}  // namespace
