/*
 * Checks the date helpers built on the shared calendar: reading components, adding intervals,
 * rebuilding times of day, week, month and quarter bounds, day counts, day enumeration and
 * comparisons. Each DatesTest case starts in Berlin time with the de_DE locale, Monday as first
 * weekday and a test clock at Monday 10:00. Results therefore depend on that zone's daylight
 * saving changes at the end of March and October. Expected dates come from wallDate, whose first
 * argument is the hour offset from UTC (0 is UTC, as the weekday case below shows). A case whose
 * offset moves between 1 and 2 therefore steps across a change. Several cases feed NaN, infinite
 * or out-of-range input to pin down what comes back then.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "DateTestSupport.h"

namespace {

using Interval = CustomDateInterval;

// MARK: - Interval and shared calendar

TEST(CustomDateIntervalTest, RawValuesRoundTripAndOutsideValuesGiveNone) {
    // The enum has exactly ten cases, and the all-cases list holds them in raw-value order, so
    // index and raw value coincide; the loop below relies on that.
    ASSERT_EQ(customDateIntervalAllCases.size(), 10u);
    for (int raw = 0; raw < 10; ++raw) {
        EXPECT_EQ(int(customDateIntervalAllCases[raw]), raw);
        EXPECT_EQ(customDateIntervalFromRawValue(raw), customDateIntervalAllCases[raw]);
    }
    // Spot checks tie two cases to fixed raw values, so reordering the enum makes this test fail.
    EXPECT_EQ(int(Interval::day), 4);
    EXPECT_EQ(int(Interval::custom), 9);
    // Anything outside 0 through 9, the int extremes included, must give an empty optional rather
    // than wrapping or clamping into range.
    for (int raw : {-1, 10, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()})
        EXPECT_FALSE(customDateIntervalFromRawValue(raw)) << raw;
}

TEST_F(DatesTest, SharedCalendarFollowsTheUserAndCanBeReplaced) {
    Date now = Date::now();
    // Being autoupdating is what lets the later change of the current zone show up without
    // replacing the calendar.
    EXPECT_TRUE(sharedCalendar().isAutoupdating());
    EXPECT_EQ(dateComponents(now).hour, 10);
    // The same instant reads 10:00 in Berlin and 04:00 in New York, six hours apart.
    TimeZone::setCurrent(*TimeZone::withIdentifier("America/New_York"));
    EXPECT_EQ(dateComponents(now).hour, 4);

    Calendar tokyo;
    tokyo.setTimeZone(*TimeZone::withIdentifier("Asia/Tokyo"));
    // From here on the shared calendar keeps the Tokyo zone instead of following the current one;
    // TearDown puts the autoupdating calendar back so later tests are unaffected.
    setSharedCalendar(tokyo);
    EXPECT_EQ(dateComponents(now).hour, 18);
    // Now is 09:00 UTC, so 18:00 in Tokyo the same day, and that day's start is midnight at offset
    // 9, which is 15:00 UTC the evening before.
    EXPECT_EQ(startOfDay(now), wallDate(9, 2026, 1, 5));
}

// MARK: - Component sets

TEST_F(DatesTest, ComponentSetHoldsExactlyTheNineFields) {
    // The 10.75 seconds come back as second 10: the fraction is dropped, not rounded, and no
    // nanosecond is requested.
    DateComponents components = dateComponents(wallDate(1, 2026, 1, 4, 15, 42, 10.75));
    EXPECT_EQ(components.year, 2026);
    EXPECT_EQ(components.month, 1);
    EXPECT_EQ(components.day, 4);
    EXPECT_EQ(components.hour, 15);
    EXPECT_EQ(components.minute, 42);
    EXPECT_EQ(components.second, 10);
    EXPECT_EQ(components.weekday, 1);
    // January 4 is the month's first Sunday, so its weekday ordinal is 1.
    EXPECT_EQ(components.weekdayOrdinal, 1);
    EXPECT_EQ(components.weekOfYear, 1);  // Monday-first: the week of December 29
    // Fields outside the requested set stay unset, so these components carry no era, quarter,
    // calendar or zone of their own.
    EXPECT_FALSE(components.era || components.nanosecond || components.quarter || components.weekOfMonth ||
                 components.yearForWeekOfYear || components.calendar || components.timeZone);

    // Weekdays run from Sunday (1) to Saturday (7), in the calendar's zone:
    // 23:30 UTC on Sunday is already Monday in Berlin.
    struct Case {
        Date date;
        std::int64_t weekday;
    } cases[] = {
        {wallDate(1, 2026, 1, 4, 12), 1},
        {wallDate(1, 2026, 1, 5, 12), 2},
        {wallDate(1, 2026, 1, 10, 12), 7},
        {wallDate(0, 2026, 1, 4, 23, 30), 2},
    };
    for (const auto& c : cases) EXPECT_EQ(dateComponents(c.date).weekday, c.weekday) << c.date.description();

    // A NaN date yields an all-empty component set rather than arbitrary numbers.
    EXPECT_EQ(dateComponents(Date(NAN)), DateComponents{});
}

// The components still hold the source date's weekday, weekday ordinal and week of year, yet the
// calendar must follow the changed day. A day past the month's end rolls over: day 32 of January
// gives February 1, and day 0 of March gives February 28.
TEST_F(DatesTest, ChangedDayIsRebuiltDespiteTheOldWeekFields) {
    struct Case {
        Date from;
        std::int64_t dayChange;
        Date expected;
    } cases[] = {
        {wallDate(1, 2026, 1, 5, 10, 0, 0.5), 1, wallDate(1, 2026, 1, 6, 10)},
        {wallDate(1, 2026, 1, 31, 8, 15), 1, wallDate(1, 2026, 2, 1, 8, 15)},
        {wallDate(1, 2026, 3, 1, 8), -1, wallDate(1, 2026, 2, 28, 8)},
        {wallDate(1, 2026, 12, 31, 23, 59, 59), 1, wallDate(1, 2027, 1, 1, 23, 59, 59)},
        // Across the spring and autumn changes the wall time stays.
        {wallDate(1, 2026, 3, 28, 10), 1, wallDate(2, 2026, 3, 29, 10)},
        {wallDate(2, 2026, 10, 24, 10), 1, wallDate(1, 2026, 10, 25, 10)},
    };
    for (const auto& c : cases) {
        DateComponents components = dateComponents(c.from);
        *components.day += c.dayChange;
        // Rebuilding keeps hour, minute and second as wall values, so a case stepping into summer
        // time lands at offset 2 with the same clock reading.
        EXPECT_EQ(sharedCalendar().date(components), c.expected) << c.from.description();
    }
}

// MARK: - Adding

TEST_F(DatesTest, AddingMovesByCalendarUnitsKeepingTheWallTime) {
    Date monday = wallDate(1, 2026, 1, 5, 10, 30);
    struct Case {
        Date from;
        Interval interval;
        std::int64_t value;
        Date expected;
    } cases[] = {
        {monday, Interval::week, 2, wallDate(1, 2026, 1, 19, 10, 30)},
        {monday, Interval::week, -1, wallDate(1, 2025, 12, 29, 10, 30)},
        {monday, Interval::quarter, 1, wallDate(2, 2026, 4, 5, 10, 30)},
        {monday, Interval::quarter, -2, wallDate(2, 2025, 7, 5, 10, 30)},
        {monday, Interval::month, 1, wallDate(1, 2026, 2, 5, 10, 30)},
        {monday, Interval::year, 1, wallDate(1, 2027, 1, 5, 10, 30)},
        {monday, Interval::day, -3, wallDate(1, 2026, 1, 2, 10, 30)},
        {wallDate(1, 2026, 1, 31, 9), Interval::month, 1, wallDate(1, 2026, 2, 28, 9)},
        {wallDate(1, 2028, 1, 31, 9), Interval::month, 1, wallDate(1, 2028, 2, 29, 9)},
        {wallDate(1, 2028, 2, 29, 9), Interval::year, 1, wallDate(1, 2029, 2, 28, 9)},
        {wallDate(1, 2026, 1, 30, 9), Interval::day, 3, wallDate(1, 2026, 2, 2, 9)},
        // 23 and 25 hours across the daylight saving changes.
        {wallDate(1, 2026, 3, 28, 12), Interval::day, 1, wallDate(2, 2026, 3, 29, 12)},
        {wallDate(2, 2026, 10, 24, 12), Interval::day, 1, wallDate(1, 2026, 10, 25, 12)},
        {wallDate(1, 2026, 3, 25, 2, 30), Interval::week, 1, wallDate(2, 2026, 4, 1, 2, 30)},
    };
    // Month and year steps clamp to the last valid day: January 31 plus a month is February 28, or
    // 29 in 2028, and February 29 plus a year is February 28. A quarter moves three months, so
    // January 5 plus one quarter is April 5, at offset 2. A day or week step keeps the wall time,
    // so one day across the March change is 23 hours and across the October change 25.
    for (const auto& c : cases)
        EXPECT_EQ(adding(c.from, c.interval, c.value), c.expected)
            << c.from.description() << " + " << c.value << " of " << int(c.interval);
}

TEST_F(DatesTest, AddingLeavesTheDateForZeroAndForTheThisIntervals) {
    Date date = wallDate(1, 2026, 1, 5, 10, 30, 12.25);
    // Zero of every interval, custom and the this-style ones included, returns the date unchanged
    // down to its fraction of a second.
    for (Interval interval : customDateIntervalAllCases) EXPECT_EQ(adding(date, interval, 0), date) << int(interval);
    // These five intervals ignore the value entirely, so even 5 of them leaves the date as it is.
    for (Interval interval :
         {Interval::thisWeek, Interval::thisMonth, Interval::thisQuarter, Interval::thisYear, Interval::custom})
        EXPECT_EQ(adding(date, interval, 5), date) << int(interval);
    // A plain day step keeps the 12.25 seconds, so adding does not round to whole seconds.
    EXPECT_EQ(adding(date, Interval::day, 1), wallDate(1, 2026, 1, 6, 10, 30, 12.25));
}

TEST_F(DatesTest, AddingFallsBackToNowWhenTheCalendarGivesNoDate) {
    constexpr auto huge = std::numeric_limits<std::int64_t>::max();
    Date date = wallDate(1, 2026, 1, 5, 10);
    // Moving the test clock off its start by an odd amount shows the fallback really returns the
    // current time and not a fixed value.
    loop->setWallTime(TestRunLoop::defaultWallStart + 1234.5);
    // When the calendar cannot produce a date, whether from NaN input or from a step too large to
    // place, adding returns Date::now() instead of an invalid date.
    EXPECT_EQ(adding(Date(NAN), Interval::day, 1), Date::now());
    // The int64 maximum in weeks, the int64 minimum in quarters and a billion years all end in the
    // same fallback.
    EXPECT_EQ(adding(date, Interval::week, huge), Date::now());
    EXPECT_EQ(adding(date, Interval::quarter, std::numeric_limits<std::int64_t>::min()), Date::now());
    EXPECT_EQ(adding(date, Interval::year, 1'000'000'000), Date::now());
}

// MARK: - Setting the time

TEST_F(DatesTest, SettingTheTimeUsesTheMinuteForTheSecondToo) {
    Date date = wallDate(1, 2026, 1, 5, 15, 42, 10.25);
    struct Case {
        std::int64_t hour;
        std::int64_t minute;
        Date expected;
    } cases[] = {
        {0, 0, wallDate(1, 2026, 1, 5)},
        {12, 0, wallDate(1, 2026, 1, 5, 12)},
        {23, 59, wallDate(1, 2026, 1, 5, 23, 59, 59)},
        {9, 30, wallDate(1, 2026, 1, 5, 9, 30, 30)},
        {24, 0, wallDate(1, 2026, 1, 6)},
    };
    // The seconds are set equal to the minute, so 9:30 gives 09:30:30 and 23:59 gives 23:59:59,
    // while the 0.25 s fraction of the source is gone in every case. Hour 24 rolls over to
    // midnight of the next day.
    for (const auto& c : cases) EXPECT_EQ(setting(date, c.hour, c.minute), c.expected) << c.hour << ":" << c.minute;

    // The named times are 00:00, 09:00, 12:00 and 18:00, and end of day is 23:59:59, all with no
    // fraction.
    EXPECT_EQ(startOfDay(date), wallDate(1, 2026, 1, 5));
    EXPECT_EQ(noon(date), wallDate(1, 2026, 1, 5, 12));
    EXPECT_EQ(morning(date), wallDate(1, 2026, 1, 5, 9));
    EXPECT_EQ(evening(date), wallDate(1, 2026, 1, 5, 18));
    EXPECT_EQ(endOfDay(date), wallDate(1, 2026, 1, 5, 23, 59, 59));
    // With 2, 29, 8 and 0, the February 29 that 2026 lacks rolls over to March 1 at 08:00.
    EXPECT_EQ(setting(date, 2, 29, 8, 0), wallDate(1, 2026, 3, 1, 8));
    EXPECT_EQ(startOfYear(date), wallDate(1, 2026, 1, 1));
    // End of year is the last whole second, 23:59:59 on December 31, so it shares no instant with
    // the next year's start.
    EXPECT_EQ(endOfYear(date), wallDate(1, 2026, 12, 31, 23, 59, 59));
}

TEST_F(DatesTest, RebuiltTimesAcrossDaylightSavingChanges) {
    Date spring = wallDate(2, 2026, 3, 29, 15);
    Date autumn = wallDate(1, 2026, 10, 25, 15);
    // Midnight in the zone's offset of that moment, not 24 h back.
    EXPECT_EQ(startOfDay(spring), wallDate(1, 2026, 3, 29));
    // On the autumn day, midnight is still summer time at offset 2, though the afternoon is
    // already at offset 1.
    EXPECT_EQ(startOfDay(autumn), wallDate(2, 2026, 10, 25));
    // End of the spring day is at offset 2 while its start was at offset 1, so that day has only
    // 23 hours.
    EXPECT_EQ(endOfDay(spring), wallDate(2, 2026, 3, 29, 23, 59, 59));
    // 02:30 does not exist in spring: the gap moves it to 03:30.
    EXPECT_EQ(setting(spring, 2, 30), wallDate(2, 2026, 3, 29, 3, 30, 30));
    // 02:30 happens twice in autumn: the one with the date's own offset.
    EXPECT_EQ(setting(wallDate(2, 2026, 10, 25, 1), 2, 30), wallDate(2, 2026, 10, 25, 2, 30, 30));
    // From the afternoon, already at offset 1, the later of the two 02:30 readings is chosen.
    EXPECT_EQ(setting(autumn, 2, 30), wallDate(1, 2026, 10, 25, 2, 30, 30));
    // So the start of a minute in the repeated hour stays in that hour.
    EXPECT_EQ(startOfMinute(wallDate(2, 2026, 10, 25, 2, 30, 42)), wallDate(2, 2026, 10, 25, 2, 30));
    EXPECT_EQ(startOfMinute(wallDate(1, 2026, 10, 25, 2, 30, 42)), wallDate(1, 2026, 10, 25, 2, 30));
}

TEST_F(DatesTest, StartOfMinuteDropsSecondsAndFraction) {
    EXPECT_EQ(startOfMinute(wallDate(1, 2026, 1, 5, 10, 15, 42.75)), wallDate(1, 2026, 1, 5, 10, 15));
    // Half a second into the minute also goes down, so this is truncation, not rounding to the
    // nearest minute.
    EXPECT_EQ(startOfMinute(wallDate(1, 2026, 1, 5, 10, 15, 0.5)), wallDate(1, 2026, 1, 5, 10, 15));
    Date startOfDayWithFraction = startOfDay(wallDate(1, 2026, 1, 5, 15, 42, 10.25));
    // Start of day drops the source's 10.25 seconds too, leaving a whole number of seconds since
    // the reference date.
    EXPECT_EQ(std::fmod(startOfDayWithFraction.timeIntervalSinceReferenceDate(), 1.0), 0.0);
}

TEST_F(DatesTest, DatesTheCalendarCannotSplitComeBackUnchanged) {
    Date date = wallDate(1, 2026, 1, 5, 10);
    // NaN stays NaN; since NaN is unequal to itself, the check uses isnan instead of EXPECT_EQ.
    EXPECT_TRUE(std::isnan(startOfDay(Date(NAN)).timeIntervalSinceReferenceDate()));
    EXPECT_EQ(startOfMinute(Date(INFINITY)), Date(INFINITY));
    // 1e300 seconds is finite but too large for the calendar to split into components, so the date
    // is returned as is, like the infinities.
    EXPECT_EQ(startOfWeek(Date(1e300)), Date(1e300));
    EXPECT_EQ(endOfMonth(Date(-INFINITY)), Date(-INFINITY));
    EXPECT_EQ(nearestMinute(Date(INFINITY)), Date(INFINITY));
    // Values the calendar cannot place leave the date as it is.
    EXPECT_EQ(setting(date, std::numeric_limits<std::int64_t>::max(), 0), date);
    // The int64 minimum in the second field is rejected the same way, leaving the date unchanged
    // rather than wrapping.
    EXPECT_EQ(setting(date, 1, std::numeric_limits<std::int64_t>::min(), 0, 0), date);
    // Helpers that return numbers give 0 for NaN, and isFirstWeekday gives false.
    EXPECT_EQ(weekNumber(Date(NAN)), 0);
    EXPECT_EQ(quarterIndex(Date(NAN)), 0);
    EXPECT_FALSE(isFirstWeekday(Date(NAN)));
    // Years before the common era stay there.
    TimeZone::setCurrent(TimeZone::gmt());
    Date ancient = wallDate(0, -99, 6, 15, 10, 20, 30);
    // Year -99 lies before the common era; start of minute removes only the 30 seconds and keeps
    // the era, so the result is exactly 30 s earlier.
    EXPECT_EQ(startOfMinute(ancient), ancient - 30.0);
}

// MARK: - Weeks

TEST_F(DatesTest, StartOfWeekFollowsTheFirstWeekday) {
    // Monday first, a Sunday belongs to the week that began six days earlier, and Friday January 1
    // 2027 to the week of December 28. Sunday first, a Sunday starts its own week. The last case's
    // week starts on the autumn change day, whose midnight is still at offset 2.
    struct Case {
        bool sundayFirst;
        Date date;
        Date expected;
    } cases[] = {
        {false, wallDate(1, 2026, 1, 11, 15), wallDate(1, 2026, 1, 5)},  // Sunday: the Monday before
        {false, wallDate(1, 2026, 1, 5, 0), wallDate(1, 2026, 1, 5)},
        {false, wallDate(1, 2027, 1, 1, 9), wallDate(1, 2026, 12, 28)},  // Friday in the old year's week
        {false, wallDate(2, 2026, 3, 29, 20), wallDate(1, 2026, 3, 23)},
        {true, wallDate(1, 2026, 1, 11, 15), wallDate(1, 2026, 1, 11)},  // Sunday: the same day
        {true, wallDate(1, 2026, 1, 10, 23, 59), wallDate(1, 2026, 1, 4)},
        {true, wallDate(1, 2027, 1, 1, 9), wallDate(1, 2026, 12, 27)},
        {true, wallDate(1, 2026, 10, 31, 23, 30), wallDate(2, 2026, 10, 25)},
    };
    for (const auto& c : cases) {
        // Each case pins its own locale and first weekday before the call; both pins keep Berlin
        // time.
        c.sundayFirst ? pinAmerican() : pinGerman();
        EXPECT_EQ(startOfWeek(c.date), c.expected) << c.date.description() << (c.sundayFirst ? " Sunday" : " Monday");
    }
}

TEST_F(DatesTest, WeekStartPlusZeroToSixDaysGivesTheSevenWeekdays) {
    struct Case {
        bool sundayFirst;
        Date now;
        Date firstDay;
        std::vector<std::int64_t> weekdays;
    } cases[] = {
        {false, wallDate(1, 2026, 1, 7, 10), wallDate(1, 2026, 1, 5), {2, 3, 4, 5, 6, 7, 1}},
        {true, wallDate(1, 2026, 1, 7, 10), wallDate(1, 2026, 1, 4), {1, 2, 3, 4, 5, 6, 7}},
        // The week of the spring change: Sunday's midnight is still CET.
        {false, wallDate(2, 2026, 3, 29, 10), wallDate(1, 2026, 3, 23), {2, 3, 4, 5, 6, 7, 1}},
    };
    for (const auto& c : cases) {
        c.sundayFirst ? pinAmerican() : pinGerman();
        // The week starts at midnight, and whole-day steps from it must stay at hour 0 and give
        // day counts 0 to 6, even in the week whose Sunday changes offset.
        Date first = startOfWeek(c.now);
        EXPECT_EQ(first, c.firstDay);
        std::vector<std::int64_t> weekdays;
        for (std::int64_t i = 0; i < 7; ++i) {
            Date day = adding(first, Interval::day, i);
            EXPECT_EQ(dateComponents(day).hour, 0);
            EXPECT_EQ(days(first, day), i);
            // Weekday numbers run from 1 for Sunday to 7 for Saturday whatever the first weekday,
            // so a Monday-first week reads 2 through 7 and then 1.
            weekdays.push_back(*dateComponents(day).weekday);
        }
        EXPECT_EQ(weekdays, c.weekdays);
    }
}

// Friday January 1 2027: Monday first, its week ends Sunday January 3 and is week 53 of the old
// year; Sunday first, it ends Saturday January 2 and counts as week 1.
TEST_F(DatesTest, EndOfWeekAndWeekNumbers) {
    Date friday = wallDate(1, 2027, 1, 1, 9);
    EXPECT_EQ(endOfWeek(friday), wallDate(1, 2027, 1, 3, 23, 59, 59));
    EXPECT_EQ(weekNumber(friday), 53);
    pinAmerican();
    EXPECT_EQ(endOfWeek(friday), wallDate(1, 2027, 1, 2, 23, 59, 59));
    EXPECT_EQ(weekNumber(friday), 1);
}

// MARK: - Months, quarters, counts

TEST_F(DatesTest, MonthAndQuarterBounds) {
    struct Case {
        Date date;
        Date startOfMonth;
        Date endOfMonth;
        std::int64_t quarter;
        Date startOfQuarter;
        Date endOfQuarter;
    } cases[] = {
        {wallDate(1, 2026, 1, 31, 22), wallDate(1, 2026, 1, 1), wallDate(1, 2026, 1, 31, 23, 59, 59), 0, wallDate(1, 2026, 1, 1),
         wallDate(2, 2026, 3, 31, 23, 59, 59)},
        {wallDate(1, 2026, 2, 14, 12), wallDate(1, 2026, 2, 1), wallDate(1, 2026, 2, 28, 23, 59, 59), 0, wallDate(1, 2026, 1, 1),
         wallDate(2, 2026, 3, 31, 23, 59, 59)},
        {wallDate(1, 2028, 2, 14, 12), wallDate(1, 2028, 2, 1), wallDate(1, 2028, 2, 29, 23, 59, 59), 0, wallDate(1, 2028, 1, 1),
         wallDate(2, 2028, 3, 31, 23, 59, 59)},
        {wallDate(2, 2026, 4, 1, 0), wallDate(2, 2026, 4, 1), wallDate(2, 2026, 4, 30, 23, 59, 59), 1, wallDate(2, 2026, 4, 1),
         wallDate(2, 2026, 6, 30, 23, 59, 59)},
        {wallDate(2, 2026, 9, 30, 8), wallDate(2, 2026, 9, 1), wallDate(2, 2026, 9, 30, 23, 59, 59), 2, wallDate(2, 2026, 7, 1),
         wallDate(2, 2026, 9, 30, 23, 59, 59)},
        {wallDate(1, 2026, 11, 15, 8), wallDate(1, 2026, 11, 1), wallDate(1, 2026, 11, 30, 23, 59, 59), 3, wallDate(2, 2026, 10, 1),
         wallDate(1, 2026, 12, 31, 23, 59, 59)},
        {wallDate(1, 2026, 12, 31, 23), wallDate(1, 2026, 12, 1), wallDate(1, 2026, 12, 31, 23, 59, 59), 3, wallDate(2, 2026, 10, 1),
         wallDate(1, 2026, 12, 31, 23, 59, 59)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date.description());
        EXPECT_EQ(startOfMonth(c.date), c.startOfMonth);
        EXPECT_EQ(endOfMonth(c.date), c.endOfMonth);
        // The quarter index is zero-based, 0 for January to March up to 3 for October to December.
        EXPECT_EQ(quarterIndex(c.date), c.quarter);
        EXPECT_EQ(startOfQuarter(c.date), c.startOfQuarter);
        // Quarter bounds can have a different offset from the date itself: the first quarter ends
        // in summer time, and the last one starts in it.
        EXPECT_EQ(endOfQuarter(c.date), c.endOfQuarter);
    }
    // For each month the index equals (month - 1) / 3, for example 0 for March and 1 for April.
    for (int month = 1; month <= 12; ++month)
        EXPECT_EQ(quarterIndex(wallDate(1, 2026, month, 10, 12)), (month - 1) / 3) << month;
}

// days counts calendar midnights crossed, not 24-hour spans: 23:00 to 01:00 the next morning is 1,
// and the reverse is -1. numberOfDays is one more than days, so it is 0 for that reverse pair.
// Weeks and months count the calendar weeks and months the range touches: Saturday January 31 to
// Saturday February 28 touches five Monday-first weeks and two months.
TEST_F(DatesTest, DayWeekAndMonthCounts) {
    struct Case {
        Date from;
        Date to;
        std::int64_t days;
        std::int64_t numberOfDays;
        std::int64_t numberOfWeeks;
        std::int64_t numberOfMonths;
    } cases[] = {
        {wallDate(1, 2026, 1, 5, 23), wallDate(1, 2026, 1, 5, 1), 0, 1, 1, 1},
        {wallDate(1, 2026, 1, 5, 23), wallDate(1, 2026, 1, 6, 1), 1, 2, 1, 1},
        {wallDate(1, 2026, 1, 6, 1), wallDate(1, 2026, 1, 5, 23), -1, 0, 1, 1},
        {wallDate(1, 2026, 1, 5, 8), wallDate(1, 2026, 1, 12, 8), 7, 8, 2, 1},
        {wallDate(1, 2026, 1, 31, 8), wallDate(1, 2026, 2, 28, 20), 28, 29, 5, 2},  // January 31 + 1 month
        {wallDate(1, 2026, 1, 15, 8), wallDate(1, 2026, 3, 15, 8), 59, 60, 9, 3},
        // 23 hours of the spring change still make a whole day.
        {wallDate(1, 2026, 3, 28, 0, 30), wallDate(2, 2026, 3, 30, 0, 30), 2, 3, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from.description() + " to " + c.to.description());
        EXPECT_EQ(days(c.from, c.to), c.days);
        EXPECT_EQ(numberOfDays(c.from, c.to), c.numberOfDays);
        EXPECT_EQ(numberOfWeeks(c.from, c.to), c.numberOfWeeks);
        EXPECT_EQ(numberOfMonths(c.from, c.to), c.numberOfMonths);
    }
}

TEST_F(DatesTest, EnumerateDaysCallsNoonOfEachDayUpToTheLastDay) {
    struct Case {
        Date from;
        Date until;
        std::vector<Date> expected;
    } cases[] = {
        {wallDate(1, 2026, 3, 27, 22),
         wallDate(2, 2026, 3, 30, 8),
         {wallDate(1, 2026, 3, 27, 12), wallDate(1, 2026, 3, 28, 12), wallDate(2, 2026, 3, 29, 12), wallDate(2, 2026, 3, 30, 12)}},
        {wallDate(1, 2026, 1, 5, 23), wallDate(1, 2026, 1, 5, 1), {wallDate(1, 2026, 1, 5, 12)}},
        {wallDate(1, 2026, 1, 6, 8), wallDate(1, 2026, 1, 5, 23), {}},
        {Date(NAN), wallDate(1, 2026, 1, 5, 23), {}},
        {wallDate(1, 2026, 1, 5, 8), Date(NAN), {}},
    };
    for (const auto& c : cases) {
        std::vector<Date> called;
        // The callback gets noon of each calendar day from the first day through the last,
        // inclusive, whatever the clock times; the March 29 noon is at offset 2. An end before the
        // start, or NaN at either end, produces no calls.
        enumerateDays(c.from, c.until, [&](Date day) { called.push_back(day); });
        EXPECT_EQ(called, c.expected) << c.from.description() << " until " << c.until.description();
    }
}

// MARK: - Tests on one or two dates

TEST_F(DatesTest, TodayWeekendAndWeekdayEnds) {
    Date now = Date::now();  // Monday 10:00
    // Today covers the whole local day up to 23:59:59 and nothing of the days on either side.
    EXPECT_TRUE(isToday(now));
    EXPECT_TRUE(isToday(wallDate(1, 2026, 1, 5, 23, 59, 59)));
    EXPECT_FALSE(isToday(wallDate(1, 2026, 1, 6)));
    EXPECT_FALSE(isToday(wallDate(1, 2026, 1, 4, 23, 59, 59)));

    struct Case {
        Date date;
        bool weekend;
        bool first;
        bool last;
    } cases[] = {
        {wallDate(1, 2026, 1, 4, 12), true, true, false},    // Sunday
        {wallDate(1, 2026, 1, 5, 12), false, false, false},  // Monday, the German first weekday
        {wallDate(1, 2026, 1, 9, 12), false, false, false},
        {wallDate(1, 2026, 1, 10, 12), true, false, true},  // Saturday
    };
    // The flags come out the same under both locales: Sunday counts as the first weekday and
    // Saturday as the last even when Monday starts the week.
    for (bool american : {false, true}) {
        american ? pinAmerican() : pinGerman();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.date.description() + (american ? " en_US" : " de_DE"));
            EXPECT_EQ(isInWeekend(c.date), c.weekend);
            EXPECT_EQ(isFirstWeekday(c.date), c.first);
            EXPECT_EQ(isLastWeekday(c.date), c.last);
        }
    }
}

TEST_F(DatesTest, SameDayWeekMonthAndYear) {
    struct Case {
        Date a;
        Date b;
        bool day;
        bool week;
        bool month;
        bool year;
    } cases[] = {
        {wallDate(1, 2026, 1, 5, 0), wallDate(1, 2026, 1, 5, 23, 59, 59), true, true, true, true},
        {wallDate(1, 2026, 1, 5, 12), wallDate(1, 2026, 1, 11, 12), false, true, true, true},
        {wallDate(1, 2026, 1, 11, 12), wallDate(1, 2026, 1, 12, 12), false, false, true, true},
        {wallDate(1, 2026, 1, 31, 12), wallDate(1, 2026, 2, 1, 12), false, true, false, true},
        {wallDate(1, 2025, 12, 31, 12), wallDate(1, 2026, 1, 1, 12), false, true, false, false},
        // The week number alone decides; the year is not compared.
        {wallDate(1, 2026, 1, 14, 12), wallDate(1, 2025, 1, 15, 12), false, true, false, false},
        {wallDate(1, 2026, 1, 5, 12), wallDate(1, 2026, 1, 20, 12), false, false, true, true},
        {Date(NAN), Date(INFINITY), true, true, true, true},
    };
    // December 31 and January 1 share a week but not a month or year, and Sunday January 11 and
    // Monday January 12 fall in different Monday-first weeks. NaN and infinity give equal results
    // on every check.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a.description() + " / " + c.b.description());
        EXPECT_EQ(isSameDay(c.a, c.b), c.day);
        EXPECT_EQ(isSameWeek(c.a, c.b), c.week);
        EXPECT_EQ(isSameMonth(c.a, c.b), c.month);
        EXPECT_EQ(isSameYear(c.a, c.b), c.year);
    }
}

TEST_F(DatesTest, PastSecondsAndRounding) {
    Date now = Date::now();
    // isInPast is strict: the current instant itself is not past, a millisecond earlier is.
    EXPECT_TRUE(isInPast(now - 0.001));
    EXPECT_FALSE(isInPast(now));
    EXPECT_FALSE(isInPast(now + 1));

    EXPECT_FALSE(hasSeconds(wallDate(1, 2026, 1, 5, 10, 15)));
    EXPECT_FALSE(hasSeconds(wallDate(1, 2026, 1, 5, 10, 15, 0.5)));  // fractions do not count
    EXPECT_TRUE(hasSeconds(wallDate(1, 2026, 1, 5, 10, 15, 1)));
    // NaN counts as having seconds.
    EXPECT_TRUE(hasSeconds(Date(NAN)));

    struct Case {
        Date date;
        Date minute;
        Date hour;
    } cases[] = {
        {wallDate(1, 2026, 1, 5, 10, 15, 29.9), wallDate(1, 2026, 1, 5, 10, 15), wallDate(1, 2026, 1, 5, 10)},
        {wallDate(1, 2026, 1, 5, 10, 15, 30), wallDate(1, 2026, 1, 5, 10, 16), wallDate(1, 2026, 1, 5, 10)},
        {wallDate(1, 2026, 1, 5, 10, 29, 59), wallDate(1, 2026, 1, 5, 10, 30), wallDate(1, 2026, 1, 5, 10)},
        {wallDate(1, 2026, 1, 5, 10, 30, 0), wallDate(1, 2026, 1, 5, 10, 30), wallDate(1, 2026, 1, 5, 11)},
        {wallDate(1, 2026, 1, 31, 23, 59, 45), wallDate(1, 2026, 2, 1), wallDate(1, 2026, 2, 1)},
        // The hour after 01:45 on the spring day is 03:00.
        {wallDate(1, 2026, 3, 29, 1, 45), wallDate(1, 2026, 3, 29, 1, 45), wallDate(2, 2026, 3, 29, 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date.description());
        // nearestMinute rounds up from 30 s and can carry into the next day, as 23:59:45 on
        // January 31 goes to February 1; nearestHour rounds up from 30 minutes.
        EXPECT_EQ(nearestMinute(c.date), c.minute);
        EXPECT_EQ(nearestHour(c.date), c.hour);
    }
}

TEST_F(DatesTest, HourClockOfTheCurrentLocale) {
    struct Case {
        const char* locale;
        bool twelveHours;
        const char* symbol;
    } cases[] = {
        {"en_US", true, "h"},
        {"de_DE", false, "H"},
        {"ja_JP", false, "H"},
        {"en_GB", false, "H"},
    };
    for (const auto& c : cases) {
        Locale::setCurrent(Locale(c.locale));
        // Both helpers read the current locale and agree, with h for the 12-hour en_US clock and H
        // for the others; en_GB shows English alone does not mean a 12-hour clock.
        EXPECT_EQ(uses12HourClock(), c.twelveHours) << c.locale;
        EXPECT_EQ(hourFormatSymbol(), c.symbol) << c.locale;
    }
}

}  // namespace
