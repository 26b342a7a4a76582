#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <ostream>

#include "Calendar.h"
#include "Date.h"
#include "Locale.h"
#include "TimeZone.h"

// Failures show dates readably.
inline void PrintTo(const Date& date, std::ostream* out) {
    *out << date.description() << " (" << date.timeIntervalSinceReferenceDate() << ")";
}

// A date from UTC fields, computed without the calendar under test.
inline Date utcDate(int year, int month, int day, int hour = 0, int minute = 0, double second = 0) {
    tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    return Date::fromTimeIntervalSince1970(double(timegm(&parts)) + second);
}

// A wall time at a fixed offset from UTC in hours (+1 is CET, +2 CEST).
inline Date wallDate(int offsetHours, int year, int month, int day, int hour = 0, int minute = 0, double second = 0) {
    return utcDate(year, month, day, hour, minute, second) - offsetHours * 3600.0;
}

inline TimeZone zoneNamed(const char* identifier) {
    auto found = TimeZone::withIdentifier(identifier);
    EXPECT_TRUE(found) << identifier;
    return found ? *found : TimeZone::gmt();
}

// Pins the current time zone, locale and first weekday; puts the system's
// back when it goes.
class ScopedCalendarSettings {
public:
    ScopedCalendarSettings() = default;
    ScopedCalendarSettings(const char* timeZone, const char* locale, std::optional<int> firstWeekday = std::nullopt) {
        pin(timeZone, locale, firstWeekday);
    }
    ~ScopedCalendarSettings() {
        TimeZone::setCurrent(std::nullopt);
        Locale::setCurrent(std::nullopt);
        Calendar::setCurrentFirstWeekday(std::nullopt);
    }
    ScopedCalendarSettings(const ScopedCalendarSettings&) = delete;
    ScopedCalendarSettings& operator=(const ScopedCalendarSettings&) = delete;

    static void pin(const char* timeZone, const char* locale, std::optional<int> firstWeekday = std::nullopt) {
        TimeZone::setCurrent(zoneNamed(timeZone));
        Locale::setCurrent(Locale(locale));
        if (firstWeekday) Calendar::setCurrentFirstWeekday(firstWeekday);
    }
};
