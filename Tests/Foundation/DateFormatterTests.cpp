/*
 * Tests DateFormatter and NumberFormatter: dates written by pattern or by locale style, text read
 * back into dates, week numbering, patterns made from templates, one formatter shared by threads,
 * and whole numbers grouped by locale. The fixture starts each test in UTC and en_US, and pin
 * switches the current zone and locale partway through. Each of these tests relies on a formatter
 * with no zone or locale of its own reading the current ones each time it formats, not when it is
 * made.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "DateFormatter.h"
#include "DateSupport.h"
#include "NumberFormatter.h"

namespace {

// Pins the current time zone and locale and puts them back.
class FormatterTest : public ::testing::Test {
protected:
    static void pin(const char* timeZone, const char* locale) { ScopedCalendarSettings::pin(timeZone, locale); }
    // Tests that never pin see UTC and en_US; the member puts the earlier settings back when the
    // test ends.
    ScopedCalendarSettings settings{"UTC", "en_US"};
};

// Worked cases: 23:30 UTC on Jan 5 is 00:30 on Jan 6 in Berlin (UTC+1 in winter), 22:59 UTC is
// still Jan 5 there, and 03:00 UTC on Jan 6 is 22:00 on Jan 5 in New York (UTC-5).
TEST_F(FormatterTest, UnsetTimeZoneIsReadAtEachUse) {
    // Made once and kept, like a day-file name formatter.
    DateFormatter formatter;
    formatter.setDateFormat("yyyy-MM-dd");
    struct Case {
        const char* zone;
        Date date;
        const char* expected;
    } cases[] = {
        {"UTC", utcDate(2026, 1, 5, 23, 30), "2026-01-05"},
        {"Europe/Berlin", utcDate(2026, 1, 5, 23, 30), "2026-01-06"},
        {"America/New_York", utcDate(2026, 1, 6, 3), "2026-01-05"},
        {"Europe/Berlin", utcDate(2026, 1, 5, 22, 59), "2026-01-05"},
    };
    for (const auto& c : cases) {
        pin(c.zone, "de_DE");
        EXPECT_EQ(formatter.string(c.date), c.expected) << c.zone;
        // With no zone set, timeZone() reports whichever zone is current now.
        EXPECT_EQ(formatter.timeZone(), zoneNamed(c.zone));
    }
}

TEST_F(FormatterTest, SetTimeZoneAndLocaleWinOverCurrent) {
    DateFormatter formatter;
    formatter.setDateFormat("yyyy-MM-dd HH:mm");
    formatter.setTimeZone(zoneNamed("Asia/Tokyo"));
    pin("Europe/Berlin", "de_DE");
    // Tokyo is UTC+9, so 23:30 UTC becomes 08:30 the next day, and the pinned Berlin zone is
    // ignored.
    EXPECT_EQ(formatter.string(utcDate(2026, 1, 5, 23, 30)), "2026-01-06 08:30");
    formatter.setTimeZone(std::nullopt);
    // Clearing the zone falls back to the pinned Berlin zone: 23:30 UTC is 00:30.
    EXPECT_EQ(formatter.string(utcDate(2026, 1, 5, 23, 30)), "2026-01-06 00:30");

    formatter.setDateFormat("EEEE");
    formatter.setLocale(Locale("en_US"));
    EXPECT_EQ(formatter.string(utcDate(2026, 1, 5, 12)), "Monday");
    formatter.setLocale(std::nullopt);
    // Clearing the locale falls back to the pinned de_DE, so the weekday comes out in German.
    EXPECT_EQ(formatter.string(utcDate(2026, 1, 5, 12)), "Montag");
}

TEST_F(FormatterTest, StylesGiveTheLocalesPattern) {
    struct Case {
        const char* locale;
        DateFormatter::Style style;
        const char* expected;
    } cases[] = {
        {"en_US", DateFormatter::Style::shortStyle, "1/5/26"},
        {"en_US", DateFormatter::Style::mediumStyle, "Jan 5, 2026"},
        {"de_DE", DateFormatter::Style::shortStyle, "05.01.26"},
        {"de_DE", DateFormatter::Style::mediumStyle, "05.01.2026"},
        {"de_DE", DateFormatter::Style::none, ""},
    };
    for (const auto& c : cases) {
        DateFormatter formatter;
        formatter.setLocale(Locale(c.locale));
        formatter.setDateFormat("HH:mm");  // a style replaces it
        // Setting a style after a pattern replaces the pattern; Style::none gives empty text, not
        // the earlier pattern.
        formatter.setDateStyle(c.style);
        EXPECT_EQ(formatter.string(utcDate(2026, 1, 5, 12)), c.expected) << c.locale;
    }
    DateFormatter plain;
    // A new formatter has an empty pattern and formats every date to empty text.
    EXPECT_EQ(plain.dateFormat(), "");
    EXPECT_EQ(plain.string(utcDate(2026, 1, 5)), "");
}

TEST_F(FormatterTest, ReadingNeedsTheWholeTextAndAValidDate) {
    pin("Europe/Berlin", "en_US");
    DateFormatter formatter;
    formatter.setDateFormat("yyyy-MM-dd");
    struct Case {
        const char* text;
        std::optional<Date> expected;
    } cases[] = {
        {"2026-01-05", utcDate(2026, 1, 4, 23)}, {"2026-07-05", utcDate(2026, 7, 4, 22)}, {"2026-02-30", std::nullopt},
        {"2026-01-05x", std::nullopt},       {"2026-01", std::nullopt},           {"", std::nullopt},
        {"\xff\xfe", std::nullopt},
    };
    // Midnight in Berlin is 23:00 UTC the day before in winter and 22:00 in summer time. An
    // impossible day, trailing or missing text, empty text and malformed bytes all give no date.
    for (const auto& c : cases) EXPECT_EQ(formatter.date(c.text), c.expected) << c.text;

    formatter.setDateFormat("yyyy-MM-dd HH:mm:ss");
    Date date = utcDate(2026, 10, 25, 14, 5, 9);
    // Writing a date with seconds and reading it back gives the same instant.
    EXPECT_EQ(formatter.date(formatter.string(date)), date);
}

TEST_F(FormatterTest, DatesBeyondTheCalendarGiveEmptyText) {
    DateFormatter formatter;
    formatter.setDateFormat("yyyy-MM-dd");
    // NaN, infinity and timestamps far outside the calendar give empty text, yet distantFuture
    // still formats.
    for (double t : {double(NAN), double(INFINITY), 1e300, -1e15}) EXPECT_EQ(formatter.string(Date(t)), "") << t;
    EXPECT_EQ(formatter.string(Date::distantFuture()), "4001-01-01");
}

TEST_F(FormatterTest, WeekNumbersFollowTheCalendarsWeekRules) {
    DateFormatter formatter;
    // YYYY is the week-based year and ww is the week of that year, so both follow the calendar's
    // week rules.
    formatter.setDateFormat("YYYY-'W'ww");
    Date sunday = utcDate(2026, 1, 4, 12);

    pin("UTC", "de_DE");
    // Jan 4 2026 is a Sunday. In de_DE, weeks start on Monday, so it closes week 1; in en_US,
    // weeks start on Sunday, so it opens week 2.
    EXPECT_EQ(formatter.string(sunday), "2026-W01");
    pin("UTC", "en_US");
    EXPECT_EQ(formatter.string(sunday), "2026-W02");
    Calendar::setCurrentFirstWeekday(2);
    EXPECT_EQ(formatter.string(sunday), "2026-W01");

    // Clears the first-weekday override so the calendar copied next starts from the locale's own
    // rules.
    Calendar::setCurrentFirstWeekday(std::nullopt);
    Calendar iso = Calendar::current();
    iso.setFirstWeekday(2);
    iso.setMinimumDaysInFirstWeek(4);
    formatter.setCalendar(iso);
    // With ISO rules, Friday Jan 1 2027 falls in the last week of 2026, which is its 53rd.
    EXPECT_EQ(formatter.string(utcDate(2027, 1, 1, 12)), "2026-W53");
}

TEST_F(FormatterTest, PatternsFromTemplates) {
    // The "j" template asks for the locale's usual hour: 12-hour with a day-period marker for
    // en_US, 24-hour H for de_DE.
    auto us = DateFormatter::dateFormat("j", 0, Locale("en_US"));
    auto de = DateFormatter::dateFormat("j", 0, Locale("de_DE"));
    ASSERT_TRUE(us);
    ASSERT_TRUE(de);
    EXPECT_NE(us->find('a'), std::string::npos) << *us;
    EXPECT_EQ(de->find('a'), std::string::npos) << *de;
    EXPECT_NE(de->find('H'), std::string::npos) << *de;

    pin("UTC", "de_DE");
    // A missing locale means the current one, so the result matches the explicit de_DE pattern.
    EXPECT_EQ(DateFormatter::dateFormat("j", 0, std::nullopt), de);
    auto full = DateFormatter::dateFormat("EEE yyyyMMdd HH:mm", 0, Locale("en_US"));
    ASSERT_TRUE(full);
    EXPECT_NE(full->find("HH:mm"), std::string::npos) << *full;
    EXPECT_NE(full->find("EEE"), std::string::npos) << *full;
    // An empty template yields no pattern.
    EXPECT_FALSE(DateFormatter::dateFormat("", 0, Locale("en_US")));
}

TEST_F(FormatterTest, OneFormatterServesManyThreads) {
    DateFormatter formatter;
    formatter.setDateFormat("yyyy-MM-dd HH:mm:ss");
    formatter.setTimeZone(zoneNamed("Europe/Berlin"));
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Berlin is UTC+1 from January to March, so 12:xx UTC shows as 13:xx. Thread 3
                // formats April dates, in summer time, so its expected hour is 14.
                Date date = utcDate(2026, 1 + t, 1 + i % 28, 12, i % 60);
                char expected[32];
                std::snprintf(expected, sizeof expected, "2026-%02d-%02d 13:%02d:00", 1 + t, 1 + i % 28, i % 60);
                if (t == 3) std::snprintf(expected, sizeof expected, "2026-04-%02d 14:%02d:00", 1 + i % 28, i % 60);
                if (formatter.string(date) != expected) ++mismatches[t];
                // Threads change the locale while others format, alternating between en_US (i of 0
                // and 100) and de_DE (i of 50 and 150). The numeric pattern reads the same in
                // either locale, so any mismatch comes from the concurrent use. Each thread counts
                // only into its own slot.
                if (i % 50 == 0) formatter.setLocale(Locale(i % 100 ? "de_DE" : "en_US"));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST_F(FormatterTest, WholeNumbersInTheLocale) {
    struct Case {
        const char* locale;
        NumberFormatter::Style style;
        std::int64_t value;
        const char* expected;
    } cases[] = {
        {"en_US", NumberFormatter::Style::decimal, 1234567, "1,234,567"},
        {"de_DE", NumberFormatter::Style::decimal, 1234567, "1.234.567"},
        {"de_DE", NumberFormatter::Style::none, 1234567, "1234567"},
        {"en_US", NumberFormatter::Style::decimal, -42, "-42"},
        {"en_US", NumberFormatter::Style::decimal, std::numeric_limits<std::int64_t>::min(),
         "-9,223,372,036,854,775,808"},
    };
    for (const auto& c : cases) {
        NumberFormatter formatter;
        formatter.setNumberStyle(c.style);
        formatter.setLocale(Locale(c.locale));
        EXPECT_EQ(formatter.string(c.value), c.expected) << c.locale << " " << c.value;
    }
    pin("UTC", "de_DE");
    EXPECT_EQ(NumberFormatter::localizedString(1234, NumberFormatter::Style::decimal), "1.234");
    NumberFormatter current;
    // Made while de_DE is current but formatted after en_US is pinned, so the locale is read when
    // formatting.
    current.setNumberStyle(NumberFormatter::Style::decimal);
    pin("UTC", "en_US");
    EXPECT_EQ(current.string(1234), "1,234");
}

}  // namespace
