#include "SunCalculator.h"

#include <libnova/julian_day.h>
#include <libnova/precession.h>
#include <libnova/solar.h>
#include <libnova/transform.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kHorizon = LN_SOLAR_STANDART_HORIZON;
constexpr double kHour = 3600;
// How far a first guess may be from the crossing it stands for.
constexpr double kSearch = 0.75 * kHour;
// Two crossings closer than this are one.
constexpr double kSameEvent = 60;

double julianDay(Date date) { return date.timeIntervalSince1970() / 86400.0 + 2440587.5; }
Date dateOfJulianDay(double jd) { return Date::fromTimeIntervalSince1970((jd - 2440587.5) * 86400.0); }

double heightAboveHorizon(Date date, ln_lnlat_posn observer) {
    return SunCalculator::solarAltitude(date, observer.lat, observer.lng) - kHorizon;
}

// The crossing near `guess` in the given direction, by bisection to half a
// second; absent when there is none within the search window.
std::optional<Date> refine(Date guess, bool rising, ln_lnlat_posn observer) {
    Date low = guess - kSearch;
    Date high = guess + kSearch;
    double lowHeight = heightAboveHorizon(low, observer);
    double highHeight = heightAboveHorizon(high, observer);
    bool bracketed = rising ? (lowHeight < 0 && highHeight >= 0) : (lowHeight >= 0 && highHeight < 0);
    if (!bracketed) return std::nullopt;
    while (high.timeIntervalSince(low) > 0.5) {
        Date middle = low + high.timeIntervalSince(low) / 2;
        double height = heightAboveHorizon(middle, observer);
        bool belowSide = height < 0;
        // Rising: below the horizon before the crossing; setting: after it.
        if (belowSide == rising) {
            low = middle;
        } else {
            high = middle;
        }
    }
    return low + high.timeIntervalSince(low) / 2;
}

std::optional<Date> firstWithin(std::vector<Date> events, Date start, Date end) {
    std::sort(events.begin(), events.end());
    for (Date event : events) {
        if (event >= start && event < end) return event;
    }
    return std::nullopt;
}

void addUnique(std::vector<Date>& events, Date event) {
    for (Date known : events) {
        if (std::fabs(known.timeIntervalSince(event)) < kSameEvent) return;
    }
    events.push_back(event);
}

}  // namespace

double SunCalculator::solarAltitude(Date date, double latitude, double longitude) {
    double jd = julianDay(date);
    ln_equ_posn j2000{};
    ln_get_solar_equ_coords(jd, &j2000);
    ln_equ_posn ofDate{};
    ln_get_equ_prec(&j2000, jd, &ofDate);
    ln_lnlat_posn observer{longitude, latitude};
    ln_hrz_posn horizontal{};
    ln_get_hrz_from_equ(&ofDate, &observer, jd, &horizontal);
    return horizontal.alt;
}

std::optional<SunCalculator> SunCalculator::make(Date date, double latitude, double longitude,
                                                 const Calendar& calendar) {
    if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::fabs(latitude) > 90 ||
        std::fabs(longitude) > 180 || !std::isfinite(date.timeIntervalSinceReferenceDate()))
        return std::nullopt;
    Date dayStart = calendar.startOfDay(date);
    std::optional<Date> dayEnd = calendar.date(Calendar::Component::day, 1, dayStart);
    if (!dayEnd || *dayEnd <= dayStart) return std::nullopt;

    ln_lnlat_posn observer{longitude, latitude};
    std::vector<Date> rises;
    std::vector<Date> sets;
    // libnova gives the next rise and set after the moment it is asked for;
    // asking every six hours from before the day's start finds every
    // crossing of the day, also where the local day spans two UT days.
    for (double probe = -3 * kHour; probe < dayEnd->timeIntervalSince(dayStart); probe += 6 * kHour) {
        ln_rst_time rst{};
        if (ln_get_solar_rst_horizon(julianDay(dayStart + probe), &observer, kHorizon, &rst) != 0) continue;
        if (auto rise = refine(dateOfJulianDay(rst.rise), true, observer)) addUnique(rises, *rise);
        if (auto set = refine(dateOfJulianDay(rst.set), false, observer)) addUnique(sets, *set);
    }

    SunCalculator calculator;
    calculator.sunrise_ = firstWithin(rises, dayStart, *dayEnd);
    calculator.sunset_ = firstWithin(sets, dayStart, *dayEnd);
    return calculator;
}
