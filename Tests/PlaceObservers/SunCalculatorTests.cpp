/*
 * Checks SunCalculator's sunrise and sunset against the NOAA-based reference in SunReference.h,
 * which computes them separately. Each case builds a Calendar in a place's own zone and asks both
 * with local noon of a day. The calculator's optional times must then lie within 60 seconds of the
 * reference's, or both must be empty. Further cases check that any moment of a local day gives
 * identical times and that polar day and night give none. They also check that days near the
 * midnight sun match except where the sun grazes the horizon, and that out-of-range or non-finite
 * input yields no calculator.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "DateSupport.h"
#include "SunCalculator.h"
#include "SunReference.h"

namespace {

// Coordinates in degrees, north and east positive (Sydney and Los Angeles carry the minus signs);
// `zone` is the IANA zone whose local day is checked.
struct City {
    const char* name;
    double latitude;
    double longitude;
    const char* zone;
};

const City kBerlinCity{"Berlin", 52.52, 13.405, "Europe/Berlin"};
const City kSydneyCity{"Sydney", -33.8688, 151.2093, "Australia/Sydney"};
const City kLosAngelesCity{"Los Angeles", 34.0522, -118.2437, "America/Los_Angeles"};
const City kTokyoCity{"Tokyo", 35.6762, 139.6503, "Asia/Tokyo"};
// Quito lies almost on the equator and Reykjavik just south of the Arctic Circle; Tromsø and
// McMurdo lie inside the polar circles, where the sun can stay up or down for days.
const City kQuitoCity{"Quito", -0.1807, -78.4678, "America/Guayaquil"};
const City kReykjavikCity{"Reykjavik", 64.1466, -21.9426, "Atlantic/Reykjavik"};
const City kTromsoCity{"Tromsø", 69.6496, 18.9560, "Europe/Oslo"};
const City kMcMurdoCity{"McMurdo", -77.846, 166.676, "Antarctica/McMurdo"};

// Both the calculator and the reference take this calendar, so they agree on where the local day
// begins and ends.
Calendar calendarIn(const char* zone) {
    Calendar calendar;
    calendar.setTimeZone(zoneNamed(zone));
    return calendar;
}

// Noon of a local day: the calculator is asked with any moment of the day.
Date localNoon(const Calendar& calendar, int year, int month, int day) {
    // Hour 12 keeps the moment far from both day boundaries, so a one-hour DST shift cannot move
    // it into a neighbouring day.
    DateComponents components;
    components.year = year;
    components.month = month;
    components.day = day;
    components.hour = 12;
    return *calendar.date(components);
}

// Both empty passes; exactly one empty fails. Otherwise the times may differ by up to 60 s either
// way: 06:12:30 against 06:13:20 is 50 s apart and passes.
void expectClose(const std::optional<Date>& actual, const std::optional<Date>& reference, const std::string& what) {
    ASSERT_EQ(actual.has_value(), reference.has_value()) << what;
    if (!actual) return;
    EXPECT_LE(std::fabs(actual->timeIntervalSince(*reference)), 60.0)
        << what << ": " << actual->description() << " against " << reference->description();
}

}  // namespace

// Reference: the NOAA solar position with a search of its own
// (SunReference.h), for the local day in each place's own zone, DST change
// days included.
TEST(SunCalculatorTest, AgreesWithTheNOAAReferenceWithinAMinute) {
    struct Day {
        City place;
        int year, month, day;
    };
    // Besides solstices, equinoxes and the DST change days, the leap day of 2040 and a day in 2030
    // check that the formulas hold for years beyond 2026.
    const std::vector<Day> days{
        {kBerlinCity, 2026, 6, 21},     {kBerlinCity, 2026, 12, 21},    {kBerlinCity, 2026, 3, 29},  {kBerlinCity, 2026, 10, 25},
        {kSydneyCity, 2026, 1, 15},     {kSydneyCity, 2026, 4, 5},      {kSydneyCity, 2026, 10, 4},  {kLosAngelesCity, 2026, 3, 8},
        {kLosAngelesCity, 2026, 7, 4},  {kTokyoCity, 2026, 9, 22},      {kQuitoCity, 2026, 3, 20},   {kReykjavikCity, 2026, 6, 21},
        {kReykjavikCity, 2026, 12, 21}, {kLosAngelesCity, 2030, 11, 3}, {kBerlinCity, 2040, 2, 29},
    };
    for (const auto& [place, year, month, day] : days) {
        std::string what = std::string(place.name) + " " + std::to_string(year) + "-" + std::to_string(month) + "-" +
                           std::to_string(day);
        Calendar calendar = calendarIn(place.zone);
        Date noon = localNoon(calendar, year, month, day);
        auto calculator = SunCalculator::make(noon, place.latitude, place.longitude, calendar);
        ASSERT_TRUE(calculator) << what;
        auto reference = sunreference::sunTimes(noon, place.latitude, place.longitude, calendar);
        // Every listed day has both events in the reference, so an empty result from the
        // calculator shows up as a failure in expectClose rather than passing as "both none".
        ASSERT_TRUE(reference.sunrise && reference.sunset) << what << ": the reference has both";
        expectClose(calculator->sunrise(), reference.sunrise, what + " sunrise");
        expectClose(calculator->sunset(), reference.sunset, what + " sunset");
        // Inside the asked-for local day.
        Date start = calendar.startOfDay(noon);
        EXPECT_TRUE(calendar.isDate(*calculator->sunrise(), start)) << what;
        EXPECT_TRUE(calendar.isDate(*calculator->sunset(), start)) << what;
    }
}

// The shifts reach 00:00:01, 06:00, 18:00 and 23:59:59 local time on 21 June. EXPECT_EQ demands
// exactly equal results, not a tolerance, so the times must depend only on the local day.
TEST(SunCalculatorTest, AnyMomentOfTheDayGivesThatDaysTimes) {
    Calendar calendar = calendarIn(kBerlinCity.zone);
    Date noon = localNoon(calendar, 2026, 6, 21);
    auto atNoon = SunCalculator::make(noon, kBerlinCity.latitude, kBerlinCity.longitude, calendar);
    for (double shift : {-12 * 3600.0 + 1, -6 * 3600.0, 6 * 3600.0, 12 * 3600.0 - 1}) {
        auto other = SunCalculator::make(noon + shift, kBerlinCity.latitude, kBerlinCity.longitude, calendar);
        ASSERT_TRUE(other);
        EXPECT_EQ(other->sunrise(), atNoon->sunrise()) << shift;
        EXPECT_EQ(other->sunset(), atNoon->sunset()) << shift;
    }
}

TEST(SunCalculatorTest, PolarDayAndPolarNightHaveNeither) {
    struct Case {
        City place;
        int month, day;
    };
    // On 21 June Tromsø has midnight sun and McMurdo polar night; on 21 December the roles swap.
    // All four cases must give neither event.
    for (const auto& [place, month, day] : std::vector<Case>{
             {kTromsoCity, 6, 21}, {kTromsoCity, 12, 21}, {kMcMurdoCity, 12, 21}, {kMcMurdoCity, 6, 21}}) {
        Calendar calendar = calendarIn(place.zone);
        auto calculator = SunCalculator::make(localNoon(calendar, 2026, month, day), place.latitude, place.longitude,
                                              calendar);
        ASSERT_TRUE(calculator) << place.name;
        EXPECT_EQ(calculator->sunrise(), std::nullopt) << place.name << " " << month;
        EXPECT_EQ(calculator->sunset(), std::nullopt) << place.name << " " << month;
    }
    // The poles themselves.
    Calendar utc = calendarIn("UTC");
    // ±90 are the inclusive ends of the latitude range: a calculator must still be made there. Its
    // times are not checked.
    for (double latitude : {90.0, -90.0}) {
        auto calculator = SunCalculator::make(localNoon(utc, 2026, 3, 1), latitude, 0, utc);
        ASSERT_TRUE(calculator);
    }
}

TEST(SunCalculatorTest, TheDaysAroundThePolarDayFollowTheReference) {
    // Tromsø's last sunsets before the midnight sun and the first after it:
    // each day has a time close to the reference's, or both have none. A
    // day may differ only where the sun just grazes the horizon: its lowest
    // point that day within a quarter of a degree of it. Where it dips less
    // than a degree, it crosses the horizon so slowly that a hundredth of a
    // degree of position moves the crossing by a minute: three are allowed.
    Calendar calendar = calendarIn(kTromsoCity.zone);
    // Scans the day minute by minute from 12 hours before noon to 12 hours after. It returns the
    // sun's lowest height relative to the reference's -0.833° crossing level. Starting at 90 lies
    // above any altitude, so the first sample always replaces it.
    auto lowestHeight = [&](Date noon) {
        double lowest = 90;
        for (double t = -12 * 3600; t <= 12 * 3600; t += 60) {
            lowest = std::fmin(lowest, sunreference::altitude(noon + t, kTromsoCity.latitude, kTromsoCity.longitude) + 0.833);
        }
        return lowest;
    };
    int agreeing = 0;
    for (int month : {5, 7}) {
        // 10–25 May covers the last sunsets before the midnight sun, and 18–31 July the first
        // after it. That gives 16 + 14 = 30 days and 60 event pairs.
        for (int day = month == 5 ? 10 : 18; day <= (month == 5 ? 25 : 31); ++day) {
            std::string what = std::to_string(month) + "-" + std::to_string(day);
            Date noon = localNoon(calendar, 2026, month, day);
            auto calculator = SunCalculator::make(noon, kTromsoCity.latitude, kTromsoCity.longitude, calendar);
            ASSERT_TRUE(calculator);
            auto reference = sunreference::sunTimes(noon, kTromsoCity.latitude, kTromsoCity.longitude, calendar);
            for (auto [mine, theirs] : {std::pair{calculator->sunrise(), reference.sunrise},
                                        std::pair{calculator->sunset(), reference.sunset}}) {
                // A pair where only one side has the event counts as a disagreement. It is
                // accepted only when the day's lowest point lies above -0.25°.
                if (mine.has_value() != theirs.has_value()) {
                    EXPECT_GT(lowestHeight(noon), -0.25) << what << ": only a grazing sun may differ";
                    continue;
                }
                ++agreeing;
                if (mine) {
                    // A lowest height of -0.6° allows 180 s; one of -1.5° allows only 60 s.
                    double allowed = lowestHeight(noon) > -1 ? 180.0 : 60.0;
                    EXPECT_LE(std::fabs(mine->timeIntervalSince(*theirs)), allowed)
                        << what << ": " << mine->description() << " against " << theirs->description();
                }
            }
        }
    }
    // 56 or more of the 60 pairs must agree, so at most four may differ.
    EXPECT_GT(agreeing, 55);
}

// The inputs are a latitude beyond ±90, a longitude beyond ±180, a NaN or infinite coordinate, and
// a NaN date. Each must make `make` return something that tests false.
TEST(SunCalculatorTest, CoordinatesThatAreNoPlaceGiveNoCalculator) {
    Calendar utc = calendarIn("UTC");
    Date noon = localNoon(utc, 2026, 6, 1);
    for (auto [latitude, longitude] : std::vector<std::pair<double, double>>{
             {90.5, 0}, {-91, 0}, {0, 180.5}, {0, -181}, {NAN, 0}, {0, INFINITY}}) {
        EXPECT_FALSE(SunCalculator::make(noon, latitude, longitude, utc)) << latitude << " " << longitude;
    }
    EXPECT_FALSE(SunCalculator::make(Date(NAN), 0, 0, utc));
}
