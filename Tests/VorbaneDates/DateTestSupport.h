#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <ostream>

#include "Bundle.h"
#include "Calendar.h"
#include "DateExtensions.h"
#include "DateSupport.h"
#include "Locale.h"
#include "RunLoop.h"
#include "TimeZone.h"

// Pins time zone (Europe/Berlin), locale and first weekday, runs on a test
// clock, and puts everything back afterwards.
class DatesTest : public ::testing::Test {
protected:
    void SetUp() override { pinGerman(); }
    void TearDown() override {
        Bundle::setPreferredLanguages(std::nullopt);
        setSharedCalendar(Calendar::autoupdatingCurrent());
    }

    static void pin(const char* locale, int firstWeekday, const char* language) {
        ScopedCalendarSettings::pin("Europe/Berlin", locale, firstWeekday);
        Bundle::setPreferredLanguages(std::vector<std::string>{language});
    }
    // Monday first.
    static void pinGerman() { pin("de_DE", 2, "de"); }
    // Sunday first.
    static void pinAmerican() { pin("en_US", 1, "en"); }

    // 2026-01-05 09:00:00 UTC, a Monday: 10:00 in Berlin.
    ScopedCalendarSettings settings;
    TestRunLoop loop;
};
