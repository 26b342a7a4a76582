#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <ostream>

#include "Bundle.h"
#include "Calendar.h"
#include "DateExtensions.h"
#include "Locale.h"
#include "RunLoop.h"
#include "TimeZone.h"

// Failures show dates readably.
inline void PrintTo(const Date& date, std::ostream* out) {
    *out << date.description() << " (" << date.timeIntervalSinceReferenceDate() << ")";
}

// A wall time at a fixed offset from UTC in hours, computed without the
// calendar under test: +1 is CET, +2 CEST.
inline Date wall(int offsetHours, int year, int month, int day, int hour = 0, int minute = 0, double second = 0) {
    tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    return Date::fromTimeIntervalSince1970(double(timegm(&parts)) + second - offsetHours * 3600.0);
}

// Pins time zone (Europe/Berlin), locale and first weekday, runs on a test
// clock, and puts everything back afterwards.
class DatesTest : public ::testing::Test {
protected:
    void SetUp() override { pinGerman(); }
    void TearDown() override {
        TimeZone::setCurrent(std::nullopt);
        Locale::setCurrent(std::nullopt);
        Calendar::setCurrentFirstWeekday(std::nullopt);
        Bundle::setPreferredLanguages(std::nullopt);
        setSharedCalendar(Calendar::autoupdatingCurrent());
    }

    static void pin(const char* locale, int firstWeekday, const char* language) {
        TimeZone::setCurrent(*TimeZone::withIdentifier("Europe/Berlin"));
        Locale::setCurrent(Locale(locale));
        Calendar::setCurrentFirstWeekday(firstWeekday);
        Bundle::setPreferredLanguages(std::vector<std::string>{language});
    }
    // Monday first.
    static void pinGerman() { pin("de_DE", 2, "de"); }
    // Sunday first.
    static void pinAmerican() { pin("en_US", 1, "en"); }

    // 2026-01-05 09:00:00 UTC, a Monday: 10:00 in Berlin.
    TestRunLoop loop;
};
