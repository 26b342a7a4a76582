/*
 * Checks the Calendar, TimeZone, Locale and DateComponents API against fixed instants in known
 * zones. It covers splitting a Date into fields, building a Date from fields with carrying and
 * daylight-saving gaps, adding, wrapping and differencing fields, and ranges. It also checks that
 * out-of-range or non-finite input gives empty results. Most tests use the CalendarTest fixture,
 * whose pinned helper sets the process-wide current zone and locale and returns
 * Calendar::current(), so each test reads its own settings. ScopedCalendarSettings and
 * ScopedEnvironment hold that shared state and put it back when the test ends. Tests walk a local
 * Case array, and each failure message carries the case's zone, locale or name.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "Calendar.h"
#include "DateSupport.h"
#include "RunLoop.h"

namespace {

using C = Calendar::Component;

// Extreme 64-bit values that push a field or an added amount past any date the calendar can place;
// every case using them expects no result.
constexpr auto big = std::numeric_limits<std::int64_t>::max();
constexpr auto small = std::numeric_limits<std::int64_t>::min();

// Pins the current time zone, locale and first weekday and puts them back.
class CalendarTest : public ::testing::Test {
protected:
    // pin changes process-wide settings before current() is read, so the returned calendar uses
    // them. current() takes a fixed copy that later setCurrent calls do not change, as the
    // autoupdating test shows.
    static Calendar pinned(const char* timeZone, const char* locale) {
        ScopedCalendarSettings::pin(timeZone, locale);
        return Calendar::current();
    }

    ScopedCalendarSettings settings;
    TestRunLoop loop;
};

// Sets environment variables for one test and restores them.
class ScopedEnvironment {
public:
    // Only the first set of a name records its old value, so a case loop that sets the same
    // variable repeatedly still restores what was there before the test. A null value unsets the
    // variable, and an absent variable is saved as nullopt so it is unset again on restore.
    void set(const char* name, const char* value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Besides the variables, clears any injected zone and locale, so later readers of
    // TimeZone::current() and Locale::current() go back to the restored environment instead of a
    // value set during the test.
    ~ScopedEnvironment() {
        for (auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        TimeZone::setCurrent(std::nullopt);
        Locale::setCurrent(std::nullopt);
    }

private:
    // Keyed by variable name; nullopt records that the variable did not exist.
    std::map<std::string, std::optional<std::string>> saved_;
};

// MARK: - Time zones and locales

TEST(TimeZoneTest, UnknownIdentifiersGiveNoZone) {
    // Each identifier is a near miss: an unknown area, empty, a trailing space, a valid name
    // followed by an embedded NUL, non-ASCII bytes, and lowercase. The explicit length 15 keeps
    // the NUL and the byte after it (13 + 2), and none may give a partial match.
    for (std::string identifier :
         {std::string("Mars/Olympus"), std::string(""), std::string("Etc/Unknown"), std::string("Europe/Berlin "),
          std::string("Europe/Berlin\0x", 15), std::string("\xff\xfe"), std::string("europe/nowhere")}) {
        EXPECT_FALSE(TimeZone::withIdentifier(identifier)) << identifier;
    }
    // A valid name comes back unchanged, and gmt() is named GMT.
    EXPECT_EQ(TimeZone::withIdentifier("Europe/Berlin")->identifier(), "Europe/Berlin");
    EXPECT_EQ(TimeZone::gmt().identifier(), "GMT");
}

// Each row holds a zone, a UTC instant, the expected offset in seconds and whether daylight saving
// applies. The Berlin rows bracket both changes one second apart, at 00:59:59 and 01:00 UTC, so
// the switch instant itself is checked.
TEST(TimeZoneTest, OffsetsFollowDaylightSaving) {
    struct Case {
        const char* zone;
        Date date;
        int seconds;
        bool daylight;
    } cases[] = {
        {"Europe/Berlin", utcDate(2026, 1, 15), 3600, false},
        {"Europe/Berlin", utcDate(2026, 7, 15), 7200, true},
        {"Europe/Berlin", utcDate(2026, 3, 29, 0, 59, 59), 3600, false},
        {"Europe/Berlin", utcDate(2026, 3, 29, 1), 7200, true},
        {"Europe/Berlin", utcDate(2026, 10, 25, 0, 59, 59), 7200, true},
        {"Europe/Berlin", utcDate(2026, 10, 25, 1), 3600, false},
        {"America/New_York", utcDate(2026, 1, 15), -18000, false},
        {"America/New_York", utcDate(2026, 7, 15), -14400, true},
        {"UTC", utcDate(2026, 7, 15), 0, false},
    };
    for (const auto& c : cases) {
        TimeZone tz = zoneNamed(c.zone);
        EXPECT_EQ(tz.secondsFromGMT(c.date), c.seconds) << c.zone << " " << c.date.description();
        EXPECT_EQ(tz.isDaylightSavingTime(c.date), c.daylight) << c.zone << " " << c.date.description();
    }
    // The extra summer offset is the difference 7200 - 3600 = 3600 seconds, returned as a double.
    EXPECT_EQ(zoneNamed("Europe/Berlin").daylightSavingTimeOffset(utcDate(2026, 7, 1)), 3600.0);
    // A date that is not finite falls back to the standard offset.
    EXPECT_EQ(zoneNamed("Europe/Berlin").secondsFromGMT(Date(NAN)), 3600);
}

// The identifier spells the offset as sign, hours and minutes, with seconds appended only when not
// whole minutes. 3208 s is 53 min 28 s, so GMT+005328, and -34200 s is 9 h 30 min, so GMT-0930.
TEST(TimeZoneTest, AFixedOffsetKeepsItThroughTheYearAndBuildsDatesInIt) {
    for (auto [seconds, name] : {std::pair{7200, "GMT+0200"}, std::pair{-34200, "GMT-0930"}, std::pair{0, "GMT+0000"},
                                 std::pair{3208, "GMT+005328"}}) {
        std::optional<TimeZone> zone = TimeZone::withSecondsFromGMT(seconds);
        ASSERT_TRUE(zone) << name;
        EXPECT_EQ(zone->identifier(), name);
        for (Date date : {utcDate(2026, 1, 15), utcDate(2026, 7, 15)}) {
            EXPECT_EQ(zone->secondsFromGMT(date), seconds) << name;
            EXPECT_FALSE(zone->isDaylightSavingTime(date)) << name;
        }
    }
    // Accepted offsets stop at 18 hours either way; one second beyond gives no zone.
    for (int seconds : {18 * 3600 + 1, -18 * 3600 - 1}) EXPECT_FALSE(TimeZone::withSecondsFromGMT(seconds)) << seconds;

    // Minutes past the end of the hour count on in the zone's own time: in
    // summer time's offset, 02:75 on the night summer time ends is 02:15 of
    // the repeated hour, which Berlin's own zone cannot name.
    DateComponents components;
    components.year = 2026;
    components.month = 10;
    components.day = 25;
    components.hour = 2;
    components.minute = 75;
    // The components carry their own fixed +2 h zone, so they are read in it rather than in the
    // calendar's zone. 75 minutes carry one hour, so 02:75 becomes 03:15 at +2, which is 03:15 - 2
    // h = 01:15 UTC.
    components.timeZone = TimeZone::withSecondsFromGMT(7200);
    EXPECT_EQ(Calendar().date(components), utcDate(2026, 10, 25, 1, 15));
}

// An injected zone wins over TZ: setting TZ after setCurrent leaves current() at the injected
// zone.
TEST(TimeZoneTest, CurrentIsInjectedOrReadFromTheEnvironment) {
    ScopedEnvironment environment;
    TimeZone::setCurrent(zoneNamed("Asia/Tokyo"));
    environment.set("TZ", "Europe/Berlin");
    EXPECT_EQ(TimeZone::current().identifier(), "Asia/Tokyo");

    struct Case {
        const char* tz;
        const char* expected;
    } cases[] = {
        {"Europe/Berlin", "Europe/Berlin"},
        {":America/New_York", "America/New_York"},
        {"/usr/share/zoneinfo/Europe/Berlin", "Europe/Berlin"},
        {"", "GMT"},
    };
    // Each TZ is only read after setCurrent(nullopt) drops the injected zone. The rows show a
    // leading colon and a zoneinfo path prefix being stripped, and an empty TZ giving GMT.
    for (const auto& c : cases) {
        environment.set("TZ", c.tz);
        TimeZone::setCurrent(std::nullopt);
        EXPECT_EQ(TimeZone::current().identifier(), c.expected) << c.tz;
    }
    // A TZ the zone database does not know falls back to the system's files.
    environment.set("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    TimeZone::setCurrent(std::nullopt);
    // Only checks that the fallback names a zone the database knows, since which zone depends on
    // the host.
    EXPECT_TRUE(TimeZone::withIdentifier(TimeZone::current().identifier()));
}

// Underscore and hyphen both split language from region; a bare language has no region, and an
// empty identifier has neither.
TEST(LocaleTest, LanguageAndRegionCodes) {
    struct Case {
        const char* identifier;
        std::optional<std::string> language;
        std::optional<std::string> region;
    } cases[] = {
        {"de_DE", "de", "DE"},
        {"en-US", "en", "US"},
        {"fr", "fr", std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        Locale locale(c.identifier);
        EXPECT_EQ(locale.languageCode(), c.language) << c.identifier;
        EXPECT_EQ(locale.regionCode(), c.region) << c.identifier;
    }
}

// Each row gives LC_ALL, LANG (null means unset) and the expected identifier. A non-empty LC_ALL
// wins over LANG and an empty one is passed over. The encoding after the dot and a modifier after
// @ are dropped, and C, C.UTF-8 or no variable at all give en_US_POSIX.
TEST(LocaleTest, CurrentIsInjectedOrReadFromTheEnvironment) {
    ScopedEnvironment environment;
    struct Case {
        const char* lcAll;
        const char* lang;
        const char* expected;
    } cases[] = {
        {nullptr, "de_DE.UTF-8", "de_DE"},   {"en_GB.UTF-8", "de_DE.UTF-8", "en_GB"}, {"", "sr_RS@latin", "sr_RS"},
        {"C", "de_DE.UTF-8", "en_US_POSIX"}, {nullptr, "C.UTF-8", "en_US_POSIX"},     {nullptr, nullptr, "en_US_POSIX"},
    };
    for (const auto& c : cases) {
        environment.set("LC_ALL", c.lcAll);
        environment.set("LANG", c.lang);
        Locale::setCurrent(std::nullopt);
        EXPECT_EQ(Locale::current().identifier(), c.expected)
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lang ? c.lang : "-");
    }
    // An injected locale is returned as is, whatever the variables say.
    Locale::setCurrent(Locale("de_DE"));
    EXPECT_EQ(Locale::current().identifier(), "de_DE");
}

// MARK: - Splitting dates

TEST_F(CalendarTest, ComponentsOfADateFillExactlyTheAskedFields) {
    // At 15:42:10.25 UTC, Berlin is at +1 h, so the hour is 16. The second is truncated to 10, and
    // the quarter second shows up only as nanosecond 250000000. weekday 4 is Wednesday counting
    // Sunday as 1, and weekdayOrdinal 1 marks the month's first Wednesday.
    Calendar calendar = pinned("Europe/Berlin", "de_DE");
    Date date = utcDate(2026, 3, 4, 15, 42, 10.25);  // Wednesday, 16:42 in Berlin
    auto c = calendar.dateComponents(
        {C::year, C::month, C::day, C::hour, C::minute, C::second, C::weekday, C::weekdayOrdinal, C::weekOfYear}, date);
    // The whole struct is compared so that fields not asked for must stay empty.
    DateComponents expected;
    expected.year = 2026;
    expected.month = 3;
    expected.day = 4;
    expected.hour = 16;
    expected.minute = 42;
    expected.second = 10;
    expected.weekday = 4;
    expected.weekdayOrdinal = 1;
    expected.weekOfYear = 10;
    EXPECT_EQ(c, expected);

    // The remaining fields are asked for separately; timeZone comes back as the calendar's zone.
    auto rest = calendar.dateComponents(
        {C::era, C::quarter, C::nanosecond, C::weekOfMonth, C::yearForWeekOfYear, C::timeZone}, date);
    EXPECT_EQ(rest.era, 1);
    EXPECT_EQ(rest.quarter, 1);
    EXPECT_EQ(rest.nanosecond, 250'000'000);
    EXPECT_EQ(rest.weekOfMonth, 1);
    EXPECT_EQ(rest.yearForWeekOfYear, 2026);
    EXPECT_EQ(rest.timeZone, zoneNamed("Europe/Berlin"));
    EXPECT_EQ(calendar.component(C::hour, date), 16);
}

// Day 4 plus i walks Sunday to Saturday, so weekday must be i + 1 in both locales even though
// de_DE starts its weeks on Monday.
TEST_F(CalendarTest, WeekdayRunsFromSundayToSaturdayWhateverTheFirstWeekday) {
    for (const char* locale : {"en_US", "de_DE"}) {
        Calendar calendar = pinned("UTC", locale);
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(calendar.component(C::weekday, utcDate(2026, 1, 4 + i, 12)), i + 1) << locale << " +" << i;
        }
    }
}

// The same instants fall in different weeks per locale, and yearForWeekOfYear can differ from the
// calendar year when a week straddles New Year.
TEST_F(CalendarTest, WeekNumbersFollowTheLocale) {
    struct Case {
        const char* locale;
        Date date;
        int week;
        int yearForWeek;
    } cases[] = {
        {"de_DE", utcDate(2026, 1, 4, 12), 1, 2026},   // Sunday ends the first ISO week
        {"en_US", utcDate(2026, 1, 4, 12), 2, 2026},   // Sunday starts the second US week
        {"de_DE", utcDate(2027, 1, 1, 12), 53, 2026},  // Friday in the last ISO week of 2026
        {"en_US", utcDate(2027, 1, 1, 12), 1, 2027},
    };
    for (const auto& c : cases) {
        Calendar calendar = pinned("UTC", c.locale);
        auto comps = calendar.dateComponents({C::weekOfYear, C::yearForWeekOfYear}, c.date);
        EXPECT_EQ(comps.weekOfYear, c.week) << c.locale << " " << c.date.description();
        EXPECT_EQ(comps.yearForWeekOfYear, c.yearForWeek) << c.locale << " " << c.date.description();
    }
}

// MARK: - Building dates

TEST_F(CalendarTest, RebuildingAfterChangingFieldsCarriesAndIgnoresStaleWeekFields) {
    // The base keeps weekday, weekdayOrdinal and weekOfYear from the Thursday, and each case
    // changes only year, month, day or time fields. Out-of-range values carry: day 0 is the last
    // day of the month before, month 0 is December of the year before, and hour 26 is 02:00 the
    // next day.
    Calendar calendar = pinned("Europe/Berlin", "de_DE");
    // Thursday 2026-01-29 10:15:30 in Berlin; every result stays in winter time.
    auto base = calendar.dateComponents(
        {C::year, C::month, C::day, C::hour, C::minute, C::second, C::weekday, C::weekdayOrdinal, C::weekOfYear},
        wallDate(1, 2026, 1, 29, 10, 15, 30));
    struct Case {
        const char* name;
        void (*change)(DateComponents&);
        Date expected;
    } cases[] = {
        {"unchanged", [](DateComponents&) {}, wallDate(1, 2026, 1, 29, 10, 15, 30)},
        {"next day", [](DateComponents& c) { *c.day += 1; }, wallDate(1, 2026, 1, 30, 10, 15, 30)},
        {"a week on", [](DateComponents& c) { *c.day += 7; }, wallDate(1, 2026, 2, 5, 10, 15, 30)},
        {"day 32", [](DateComponents& c) { c.day = 32; }, wallDate(1, 2026, 2, 1, 10, 15, 30)},
        {"day 0", [](DateComponents& c) { c.day = 0; }, wallDate(1, 2025, 12, 31, 10, 15, 30)},
        {"month 13",
         [](DateComponents& c) {
             c.month = 13;
             c.day = 2;
         },
         wallDate(1, 2027, 1, 2, 10, 15, 30)},
        {"month 0", [](DateComponents& c) { c.month = 0; }, wallDate(1, 2025, 12, 29, 10, 15, 30)},
        {"hour 26", [](DateComponents& c) { c.hour = 26; }, wallDate(1, 2026, 1, 30, 2, 15, 30)},
        {"minute 75", [](DateComponents& c) { c.minute = 75; }, wallDate(1, 2026, 1, 29, 11, 15, 30)},
        {"second -1", [](DateComponents& c) { c.second = -1; }, wallDate(1, 2026, 1, 29, 10, 14, 59)},
        {"new year, old weekday", [](DateComponents& c) { c.year = 2027; }, wallDate(1, 2027, 1, 29, 10, 15, 30)},
    };
    // Each case edits a copy, so base keeps its values for the next case and for the checks after
    // the loop.
    for (const auto& c : cases) {
        DateComponents changed = base;
        c.change(changed);
        EXPECT_EQ(calendar.date(changed), c.expected) << c.name;
    }
    // The week fields were still those of the Thursday in week 5.
    EXPECT_EQ(base.weekday, 5);
    EXPECT_EQ(base.weekOfYear, 5);
}

// Unset day and time fields default to the start of their unit, so year and month alone give
// midnight on the 1st.
TEST_F(CalendarTest, MissingFieldsCountAsTheStartOfTheirUnit) {
    Calendar calendar = pinned("Europe/Berlin", "de_DE");
    DateComponents monthOnly;
    monthOnly.year = 2026;
    monthOnly.month = 3;
    EXPECT_EQ(calendar.date(monthOnly), wallDate(1, 2026, 3, 1));

    DateComponents withFraction;
    withFraction.year = 2026;
    withFraction.month = 1;
    withFraction.day = 5;
    withFraction.hour = 10;
    // nanosecond adds a fraction of a second: 500000000 ns is 0.5 s.
    withFraction.nanosecond = 500'000'000;
    EXPECT_EQ(calendar.date(withFraction), wallDate(1, 2026, 1, 5, 10, 0, 0.5));

    // Components that carry their own time zone are read in it.
    withFraction.timeZone = zoneNamed("America/New_York");
    EXPECT_EQ(calendar.date(withFraction), wallDate(-5, 2026, 1, 5, 10, 0, 0.5));
    // With a calendar attached, DateComponents::date() builds the instant on its own. An empty
    // struct has no calendar and no fields, so it gives no date.
    withFraction.calendar = calendar;
    EXPECT_EQ(withFraction.date(), wallDate(-5, 2026, 1, 5, 10, 0, 0.5));
    EXPECT_FALSE(DateComponents{}.date());
}

// Each case sets the current zone, locale and optional user first weekday, then builds a date from
// only yearForWeekOfYear and weekOfYear. With no weekday given, the result is midnight on the
// week's first day, which moves with the first weekday. In the last row, first weekday 2 puts the
// Sunday in the week starting the Monday before.
TEST_F(CalendarTest, StartOfWeekFromWeekFieldsFollowsTheFirstWeekday) {
    struct Case {
        const char* locale;
        std::optional<int> userFirstWeekday;
        Date date;
        Date expectedStart;
    } cases[] = {
        {"de_DE", std::nullopt, utcDate(2026, 1, 4, 12), wallDate(1, 2025, 12, 29)},  // Sunday -> the Monday before
        {"de_DE", std::nullopt, utcDate(2026, 1, 7, 12), wallDate(1, 2026, 1, 5)},
        {"en_US", std::nullopt, utcDate(2026, 1, 4, 12), wallDate(1, 2026, 1, 4)},  // Sunday -> the same Sunday
        {"en_US", std::nullopt, utcDate(2026, 1, 10, 12), wallDate(1, 2026, 1, 4)},
        {"en_US", 2, utcDate(2026, 1, 4, 12), wallDate(1, 2025, 12, 29)},
    };
    for (const auto& c : cases) {
        TimeZone::setCurrent(zoneNamed("Europe/Berlin"));
        Locale::setCurrent(Locale(c.locale));
        Calendar::setCurrentFirstWeekday(c.userFirstWeekday);
        Calendar calendar = Calendar::autoupdatingCurrent();
        auto week = calendar.dateComponents({C::yearForWeekOfYear, C::weekOfYear}, c.date);
        auto start = calendar.date(week);
        ASSERT_TRUE(start) << c.locale;
        EXPECT_EQ(*start, c.expectedStart) << c.locale << " " << c.date.description();

        // Seven days from that start must give weekdays first, first + 1 and so on, wrapping past
        // 7. With first 2 and i = 6: (2 - 1 + 6) % 7 + 1 = 1, Sunday.
        int first = calendar.firstWeekday();
        for (int i = 0; i < 7; ++i) {
            auto day = calendar.date(C::day, i, *start);
            ASSERT_TRUE(day);
            EXPECT_EQ(calendar.component(C::weekday, *day), (first - 1 + i) % 7 + 1) << c.locale << " +" << i;
        }
    }
}

// Adding a day keeps the wall-clock hour across the 23-hour day. Adding 24 hours is elapsed time,
// so 12:00 at +1 plus 24 h lands at 13:00 at +2.
TEST_F(CalendarTest, DaylightSavingChangesKeepWallTimeForDaysAndMoveForwardOverGaps) {
    Calendar calendar = pinned("Europe/Berlin", "de_DE");
    // Spring forward: the day has 23 hours.
    EXPECT_EQ(calendar.date(C::day, 1, wallDate(1, 2026, 3, 28, 12)), wallDate(2, 2026, 3, 29, 12));
    EXPECT_EQ(calendar.date(C::hour, 24, wallDate(1, 2026, 3, 28, 12)), wallDate(2, 2026, 3, 29, 13));
    // Fall back: the day has 25 hours.
    EXPECT_EQ(calendar.date(C::day, 1, wallDate(2, 2026, 10, 24, 12)), wallDate(1, 2026, 10, 25, 12));
    EXPECT_EQ(calendar.date(C::day, -1, wallDate(1, 2026, 10, 25, 12)), wallDate(2, 2026, 10, 24, 12));

    // On the spring-forward night 02:30 does not exist, and the result moves forward by the length
    // of the gap instead of failing.
    DateComponents skipped;
    skipped.year = 2026;
    skipped.month = 3;
    skipped.day = 29;
    skipped.hour = 2;
    skipped.minute = 30;
    EXPECT_EQ(calendar.date(skipped), utcDate(2026, 3, 29, 1, 30));  // 03:30 summer time

    // On the fall-back night 02:30 happens twice. Building picks the earlier one at +2 (00:30
    // UTC), while the later one at +1 is 01:30 UTC and still splits to hour 2.
    DateComponents repeated = skipped;
    repeated.month = 10;
    repeated.day = 25;
    EXPECT_EQ(calendar.date(repeated), utcDate(2026, 10, 25, 0, 30));         // the first 02:30
    EXPECT_EQ(calendar.component(C::hour, utcDate(2026, 10, 25, 1, 30)), 2);  // the second 02:30

    // The spring day starts at midnight at +1, which is 23:00 UTC the day before. The next day's
    // start is only 23 hours later because one hour was skipped.
    Date springDay = calendar.startOfDay(utcDate(2026, 3, 29, 13));
    EXPECT_EQ(springDay, utcDate(2026, 3, 28, 23));
    EXPECT_EQ(calendar.startOfDay(utcDate(2026, 3, 30, 13)).timeIntervalSince(springDay), 23 * 3600.0);
}

// Each row pins its own zone. 23:30 UTC is already 00:30 the next day in Berlin. In the Santiago
// row, 04:00 UTC is 01:00 local at -3 h.
TEST_F(CalendarTest, StartOfDay) {
    struct Case {
        const char* zone;
        Date date;
        Date expected;
    } cases[] = {
        {"Europe/Berlin", wallDate(1, 2026, 1, 5, 15, 42, 10.25), wallDate(1, 2026, 1, 5)},
        {"Europe/Berlin", utcDate(2026, 1, 5, 23, 30), wallDate(1, 2026, 1, 6)},  // already the next local day
        {"America/New_York", utcDate(2026, 1, 6, 3), wallDate(-5, 2026, 1, 5)},
        {"UTC", utcDate(2026, 1, 5), utcDate(2026, 1, 5)},
        // Midnight is skipped there: the day starts at 01:00 after the gap.
        {"America/Santiago", utcDate(2026, 9, 6, 15), utcDate(2026, 9, 6, 4)},
    };
    for (const auto& c : cases) {
        Calendar calendar = pinned(c.zone, "en_US");
        EXPECT_EQ(calendar.startOfDay(c.date), c.expected) << c.zone << " " << c.date.description();
    }
}

// MARK: - Arithmetic

TEST_F(CalendarTest, AddingFieldsCarriesAndClampsToMonthEnds) {
    // Adding months keeps the day when it exists and clamps it to the month's last day otherwise:
    // the 31st plus one month gives the 28th, or the 29th in a leap year. A quarter is three
    // months and weekOfYear adds whole weeks. Where a step crosses a daylight-saving change, wall
    // time stays at 10:00 while the offset changes.
    Calendar calendar = pinned("Europe/Berlin", "de_DE");
    struct Case {
        Date start;
        C component;
        std::int64_t value;
        Date expected;
    } cases[] = {
        {wallDate(1, 2026, 1, 31, 10), C::month, 1, wallDate(1, 2026, 2, 28, 10)},
        {wallDate(1, 2028, 1, 31, 10), C::month, 1, wallDate(1, 2028, 2, 29, 10)},
        {wallDate(2, 2026, 3, 31, 10), C::month, -1, wallDate(1, 2026, 2, 28, 10)},
        {wallDate(1, 2026, 1, 31, 10), C::quarter, 1, wallDate(2, 2026, 4, 30, 10)},
        {wallDate(1, 2028, 2, 29, 10), C::year, 1, wallDate(1, 2029, 2, 28, 10)},
        {wallDate(1, 2025, 12, 31, 10), C::day, 1, wallDate(1, 2026, 1, 1, 10)},
        {wallDate(1, 2026, 1, 5, 10), C::weekOfYear, 2, wallDate(1, 2026, 1, 19, 10)},
        {wallDate(1, 2026, 1, 5, 10, 15, 42.75), C::day, 3, wallDate(1, 2026, 1, 8, 10, 15, 42.75)},
        {wallDate(1, 2026, 1, 5, 10), C::nanosecond, 250'000'000, wallDate(1, 2026, 1, 5, 10, 0, 0.25)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(calendar.date(c.component, c.value, c.start), c.expected)
            << c.start.description() << " + " << c.value;
    }
}

// With wrap true the field rolls within its range without carrying: day 31 plus one gives day 1 of
// the same month, and hour 23 plus 2 gives hour 1 of the same day. With false the hour step
// carries into the next day. The fraction wraps too: 0.5 s plus 0.75 s is 1.25 s, kept as 0.25 s.
TEST_F(CalendarTest, WrappingKeepsLargerFields) {
    Calendar calendar = pinned("UTC", "en_US");
    EXPECT_EQ(calendar.date(C::day, 1, utcDate(2026, 1, 31, 10), true), utcDate(2026, 1, 1, 10));
    EXPECT_EQ(calendar.date(C::hour, 2, utcDate(2026, 1, 5, 23), true), utcDate(2026, 1, 5, 1));
    EXPECT_EQ(calendar.date(C::hour, 2, utcDate(2026, 1, 5, 23), false), utcDate(2026, 1, 6, 1));
    EXPECT_EQ(calendar.date(C::nanosecond, 750'000'000, utcDate(2026, 1, 5, 0, 0, 0.5), true), utcDate(2026, 1, 5, 0, 0, 0.25));
}

// Differences are taken in the asked units from largest to smallest, each a whole count truncated
// toward zero. So 40 s gives all zeros, 90 min gives 1 h 30 min, and a later from gives negative
// fields. now is read once, so from and to are exact offsets of each other.
TEST_F(CalendarTest, DifferencesTakeLargerFieldsFirst) {
    Calendar calendar = pinned("Europe/Berlin", "de_DE");
    Date now = Date::now();
    struct Case {
        const char* name;
        Date from;
        Date to;
        std::int64_t year, month, day, hour, minute;
    } cases[] = {
        {"40 s ago", now - 40, now, 0, 0, 0, 0, 0},
        {"same moment", now, now, 0, 0, 0, 0, 0},
        {"90 s ago", now - 90, now, 0, 0, 0, 0, 1},
        {"90 min ago", now - 5400, now, 0, 0, 0, 1, 30},
        {"2 h 10 min ahead", now + 7800, now, 0, 0, 0, -2, -10},
        {"7 days ago", now - 7 * 86400, now, 0, 0, 7, 0, 0},
        {"8 days ahead", now + 8 * 86400, now, 0, 0, -8, 0, 0},
        {"1 month 5 days", wallDate(1, 2025, 12, 1, 9), wallDate(1, 2026, 1, 6, 9), 0, 1, 5, 0, 0},
        {"1 year 11 months", wallDate(1, 2024, 2, 5, 9), wallDate(1, 2026, 1, 5, 9), 1, 11, 0, 0, 0},
        {"past a month end", wallDate(1, 2026, 1, 31), wallDate(1, 2026, 3, 1), 0, 1, 1, 0, 0},
        {"over spring forward", wallDate(1, 2026, 3, 28, 12), wallDate(2, 2026, 3, 29, 12), 0, 0, 1, 0, 0},
    };
    // The month-end row is 1 month 1 day because the 31st plus a month clamps to the 28th, and one
    // more day reaches the 1st. The 23-hour span over spring forward still counts as one day
    // because the wall times match.
    for (const auto& c : cases) {
        auto d = calendar.dateComponents({C::year, C::month, C::day, C::hour, C::minute}, c.from, c.to);
        EXPECT_EQ(d.year, c.year) << c.name;
        EXPECT_EQ(d.month, c.month) << c.name;
        EXPECT_EQ(d.day, c.day) << c.name;
        EXPECT_EQ(d.hour, c.hour) << c.name;
        EXPECT_EQ(d.minute, c.minute) << c.name;
        EXPECT_FALSE(d.second) << c.name;
    }
    // A 1.25 s difference splits into 1 second and 250000000 nanoseconds.
    auto fine = calendar.dateComponents({C::second, C::nanosecond}, now, now + 1.25);
    EXPECT_EQ(fine.second, 1);
    EXPECT_EQ(fine.nanosecond, 250'000'000);
}

// MARK: - Ranges and questions

TEST_F(CalendarTest, RangesOfFields) {
    // Each row counts the days of the month containing the instant in Berlin. 23:30 UTC on the
    // 31st of January is already February there, hence 28.
    Calendar calendar = pinned("Europe/Berlin", "de_DE");
    struct Case {
        Date date;
        std::int64_t days;
    } months[] = {
        {utcDate(2026, 2, 10), 28},
        {utcDate(2028, 2, 10), 29},
        {utcDate(2026, 1, 31, 23, 30), 28},
        {utcDate(2026, 4, 1), 30},
    };
    for (const auto& m : months) {
        auto range = calendar.range(C::day, C::month, m.date);
        ASSERT_TRUE(range);
        EXPECT_EQ(range->lowerBound, 1);
        EXPECT_EQ(range->count(), m.days) << m.date.description();
    }
    // Ranges are half-open: {1, 8} holds weekdays 1 to 7.
    EXPECT_EQ(calendar.maximumRange(C::weekday), (Calendar::Range{1, 8}));
    EXPECT_EQ(calendar.maximumRange(C::month), (Calendar::Range{1, 13}));
    // The spring-forward day still reports hours {0, 24} though it has 23. Year within day, and
    // any timeZone range, give nothing.
    EXPECT_EQ(calendar.range(C::hour, C::day, utcDate(2026, 3, 29)), (Calendar::Range{0, 24}));
    EXPECT_FALSE(calendar.range(C::year, C::day, utcDate(2026, 1, 1)));
    EXPECT_FALSE(calendar.maximumRange(C::timeZone));
}

TEST_F(CalendarTest, TodayWeekendAndSameDayAreLocal) {
    // The test clock stands at Monday 2026-01-05 09:00 UTC.
    Calendar calendar = pinned("Europe/Berlin", "de_DE");
    // Today in Berlin runs from 23:00 UTC the day before, so 22:59 UTC still counts, while 23:00
    // UTC is already tomorrow there.
    EXPECT_TRUE(calendar.isDateInToday(utcDate(2026, 1, 5, 22, 59)));
    EXPECT_FALSE(calendar.isDateInToday(utcDate(2026, 1, 5, 23, 0)));
    EXPECT_FALSE(calendar.isDateInToday(utcDate(2026, 1, 4, 22, 59)));

    // Days 5 to 11 are Monday to Sunday, and only 10 and 11 are weekend days.
    for (int day = 5; day <= 11; ++day) {
        bool weekend = day >= 10;
        EXPECT_EQ(calendar.isDateInWeekend(wallDate(1, 2026, 1, day, 12)), weekend) << day;
    }
    // 22:30 and 23:30 UTC are different Berlin days (23:30 and 00:30 local) but the same UTC day.
    EXPECT_FALSE(calendar.isDate(utcDate(2026, 1, 5, 22, 30), utcDate(2026, 1, 5, 23, 30)));
    EXPECT_TRUE(pinned("UTC", "de_DE").isDate(utcDate(2026, 1, 5, 22, 30), utcDate(2026, 1, 5, 23, 30)));
}

// fixed is a snapshot of the pinned settings, while following reads the current zone, locale and
// first weekday on each call. Noon UTC is therefore 13 in Berlin and later 7 in New York, and
// setCurrentFirstWeekday overrides the locale's value.
TEST_F(CalendarTest, AutoupdatingCalendarFollowsLaterChangesAndCurrentDoesNot) {
    Calendar fixed = pinned("Europe/Berlin", "de_DE");
    Calendar following = Calendar::autoupdatingCurrent();
    Date date = utcDate(2026, 1, 5, 12);
    EXPECT_EQ(following.component(C::hour, date), 13);
    EXPECT_EQ(following.firstWeekday(), 2);

    TimeZone::setCurrent(zoneNamed("America/New_York"));
    Locale::setCurrent(Locale("en_US"));
    EXPECT_EQ(following.component(C::hour, date), 7);
    EXPECT_EQ(following.firstWeekday(), 1);
    Calendar::setCurrentFirstWeekday(3);
    EXPECT_EQ(following.firstWeekday(), 3);

    EXPECT_EQ(fixed.component(C::hour, date), 13);
    EXPECT_EQ(fixed.firstWeekday(), 2);
    EXPECT_EQ(fixed.timeZone(), zoneNamed("Europe/Berlin"));
}

// A copy has its own settings, so changing them leaves the original untouched. Noon UTC is 21:00
// in Tokyo, and with Monday first and four minimum days the Sunday moves from week 2 to week 1.
TEST_F(CalendarTest, SettingsOnACopyDoNotLeakIntoOthers) {
    Calendar calendar = pinned("UTC", "en_US");
    Calendar copy = calendar;
    copy.setTimeZone(zoneNamed("Asia/Tokyo"));
    copy.setFirstWeekday(2);
    // 9 is outside weekdays 1 to 7, so firstWeekday stays 2.
    copy.setFirstWeekday(9);  // ignored
    copy.setMinimumDaysInFirstWeek(4);
    Date date = utcDate(2026, 1, 4, 12);
    EXPECT_EQ(calendar.component(C::hour, date), 12);
    EXPECT_EQ(copy.component(C::hour, date), 21);
    EXPECT_EQ(calendar.component(C::weekOfYear, date), 2);
    EXPECT_EQ(copy.component(C::weekOfYear, date), 1);
    EXPECT_EQ(copy.firstWeekday(), 2);
    EXPECT_EQ(copy.minimumDaysInFirstWeek(), 4);
    EXPECT_FALSE(copy == calendar);
}

// MARK: - Bad input

TEST_F(CalendarTest, ValuesBeyondTheCalendarGiveNoDate) {
    // Each case starts from year 2026 and sets one or more fields to values no date can hold. Era
    // 7 and weekday 9 are outside their ranges, and the last case's fields together lie beyond the
    // calendar.
    Calendar calendar = pinned("Europe/Berlin", "de_DE");
    struct Case {
        const char* name;
        void (*set)(DateComponents&);
    } cases[] = {
        {"year", [](DateComponents& c) { c.year = big; }},
        {"month", [](DateComponents& c) { c.month = small; }},
        {"day", [](DateComponents& c) { c.day = big; }},
        {"hour", [](DateComponents& c) { c.hour = big; }},
        {"second", [](DateComponents& c) { c.second = small; }},
        {"era", [](DateComponents& c) { c.era = 7; }},
        {"week", [](DateComponents& c) { c.weekOfYear = big; }},
        {"weekday",
         [](DateComponents& c) {
             c.weekOfYear = 2;
             c.weekday = 9;
         }},
        {"all at their limits",
         [](DateComponents& c) {
             c.year = 1'000'000;
             c.month = 12'000'000;
             c.day = 366'000'000;
             c.hour = std::numeric_limits<std::int32_t>::max();
         }},
    };
    for (const auto& c : cases) {
        DateComponents comps;
        comps.year = 2026;
        c.set(comps);
        EXPECT_FALSE(calendar.date(comps)) << c.name;
    }
    // A far past date built from a large negative year and day is still placed.
    DateComponents farButPlaceable;
    farButPlaceable.year = -1'000'000;
    farButPlaceable.day = -366'000'000;
    EXPECT_TRUE(calendar.date(farButPlaceable));

    // Adding obeys the same limits: a year step of big or a quarter step of small gives nothing,
    // and timeZone cannot be added. INT32_MAX seconds (about 68 years) is in range.
    EXPECT_FALSE(calendar.date(C::year, big, utcDate(2026, 1, 1)));
    EXPECT_FALSE(calendar.date(C::quarter, small, utcDate(2026, 1, 1)));
    EXPECT_FALSE(calendar.date(C::timeZone, 1, utcDate(2026, 1, 1)));
    EXPECT_TRUE(calendar.date(C::second, std::numeric_limits<std::int32_t>::max(), utcDate(2026, 1, 1)));
}

// Each value is NaN, infinite, or too many seconds from the reference date to split. Every query
// must give its empty result: no fields, 0 for one component, no date, no range, false for
// questions, and startOfDay hands the input back unchanged.
TEST_F(CalendarTest, DatesThatAreNotFiniteOrTooFarHaveNoFields) {
    Calendar calendar = pinned("Europe/Berlin", "de_DE");
    for (double t : {double(NAN), double(INFINITY), -1e300, 1e15}) {
        Date date(t);
        EXPECT_EQ(calendar.dateComponents({C::year, C::day, C::weekday}, date), DateComponents{}) << t;
        EXPECT_EQ(calendar.component(C::year, date), 0) << t;
        EXPECT_FALSE(calendar.date(C::day, 1, date)) << t;
        EXPECT_FALSE(calendar.range(C::day, C::month, date)) << t;
        EXPECT_FALSE(calendar.isDateInWeekend(date)) << t;
        EXPECT_FALSE(calendar.isDate(date, date)) << t;
        EXPECT_EQ(calendar.dateComponents({C::day}, date, utcDate(2026, 1, 1)), DateComponents{}) << t;
        // NaN never equals itself, so that case is matched with isnan.
        Date start = calendar.startOfDay(date);
        EXPECT_TRUE(start.timeIntervalSinceReferenceDate() == t ||
                    (std::isnan(t) && std::isnan(start.timeIntervalSinceReferenceDate())));
    }
}

}  // namespace
