#pragma once

#include <optional>

#include "Calendar.h"
#include "Date.h"

// Sunrise and sunset of one day at one place: the moments the sun's upper
// limb crosses the horizon (the standard -0.8333° altitude for refraction
// and the sun's radius) on that calendar day in the calendar's time zone.
// Either is absent on a day without it (polar day or polar night, or the
// day the sun stops or starts setting).
//
// The sun's position is libnova's (VSOP87), brought to the equinox of the
// day; libnova's own rise and set times only serve as first guesses, since
// they leave out the precession since 2000 and run about a minute and a half
// early in the 2020s. A value; any thread.
class SunCalculator {
public:
    // The day of `date` in `calendar`. Absent when the coordinate is no place
    // on Earth (not finite, latitude beyond ±90° or longitude beyond ±180°)
    // or the calendar cannot place the day.
    static std::optional<SunCalculator> make(Date date, double latitude, double longitude,
                                             const Calendar& calendar = Calendar::current());

    std::optional<Date> sunrise() const { return sunrise_; }
    std::optional<Date> sunset() const { return sunset_; }

private:
    SunCalculator() = default;
    std::optional<Date> sunrise_;
    std::optional<Date> sunset_;
};
