#include "SunCalculator.h"

#include <libnova/precession.h>
#include <libnova/sidereal_time.h>
#include <libnova/solar.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kHorizon = LN_SOLAR_STANDART_HORIZON;
constexpr double kHour = 3600;
constexpr double kPi = 3.14159265358979323846;
// How far a first guess may be from the crossing it stands for.
constexpr double kSearch = 0.75 * kHour;
// Grid step of the searches. Where the sun barely dips below the horizon
// (or barely rises), rise and set lie close together; a dip shorter than
// this may go unseen.
constexpr double kStep = 300;
// Two crossings closer than this are one.
constexpr double kSameEvent = 60;
// Spacing of the sun positions taken from libnova; in between they are
// interpolated (the sun moves about a degree a day, smoothly enough that the
// error stays far below a second of time).
constexpr double kTrackSpacing = 3 * kHour;

double julianDay(Date date) { return date.timeIntervalSince1970() / 86400.0 + 2440587.5; }
Date dateOfJulianDay(double jd) { return Date::fromTimeIntervalSince1970((jd - 2440587.5) * 86400.0); }
double radians(double degrees) { return degrees * kPi / 180; }

// The sun's equatorial position over a stretch of time: libnova's position
// (VSOP87, referred to the J2000 equinox) brought to the equinox of date
// with libnova's precession, every few hours, interpolated in between.
class SolarTrack {
public:
    SolarTrack(Date from, Date to, double latitude, double longitude)
        : from_(from), latitude_(latitude), longitude_(longitude) {
        for (Date at = from;; at = at + kTrackSpacing) {
            double jd = julianDay(at);
            ln_equ_posn j2000{};
            ln_get_solar_equ_coords(jd, &j2000);
            ln_equ_posn ofDate{};
            ln_get_equ_prec(&j2000, jd, &ofDate);
            double ra = ofDate.ra;
            // Unwrapped, so interpolation never runs the long way round.
            if (!ra_.empty()) {
                while (ra < ra_.back() - 180) ra += 360;
                while (ra > ra_.back() + 180) ra -= 360;
            }
            ra_.push_back(ra);
            dec_.push_back(ofDate.dec);
            if (at >= to) break;
        }
    }

    bool covers(Date date) const {
        double offset = date.timeIntervalSince(from_);
        return offset >= 0 && offset <= kTrackSpacing * double(ra_.size() - 1);
    }

    // Degrees above the rise-and-set horizon (negative below), at a moment
    // the track covers.
    double heightAboveHorizon(Date date) const {
        double position = date.timeIntervalSince(from_) / kTrackSpacing;
        auto index = std::size_t(std::clamp(position, 0.0, double(ra_.size() - 2)));
        double fraction = position - double(index);
        double ra = ra_[index] + (ra_[index + 1] - ra_[index]) * fraction;
        double dec = dec_[index] + (dec_[index + 1] - dec_[index]) * fraction;
        double hourAngle = ln_get_apparent_sidereal_time(julianDay(date)) * 15 + longitude_ - ra;
        double sine = std::sin(radians(latitude_)) * std::sin(radians(dec)) +
                      std::cos(radians(latitude_)) * std::cos(radians(dec)) * std::cos(radians(hourAngle));
        return std::asin(std::clamp(sine, -1.0, 1.0)) * 180 / kPi - kHorizon;
    }

private:
    Date from_;
    double latitude_;
    double longitude_;
    std::vector<double> ra_;
    std::vector<double> dec_;
};

// The crossing in the given direction between two moments that bracket it,
// by bisection to half a second.
Date narrow(const SolarTrack& track, Date low, Date high, bool rising) {
    while (high.timeIntervalSince(low) > 0.5) {
        Date middle = low + high.timeIntervalSince(low) / 2;
        bool below = track.heightAboveHorizon(middle) < 0;
        // Rising: below the horizon before the crossing; setting: after it.
        if (below == rising) {
            low = middle;
        } else {
            high = middle;
        }
    }
    return low + high.timeIntervalSince(low) / 2;
}

// Every crossing in the given direction between `from` and `to`.
std::vector<Date> crossings(const SolarTrack& track, Date from, Date to, bool rising) {
    std::vector<Date> found;
    Date previous = from;
    double previousHeight = track.heightAboveHorizon(from);
    while (previous < to) {
        Date next = std::min(previous + kStep, to);
        double nextHeight = track.heightAboveHorizon(next);
        bool crossed = rising ? (previousHeight < 0 && nextHeight >= 0) : (previousHeight >= 0 && nextHeight < 0);
        if (crossed) found.push_back(narrow(track, previous, next, rising));
        previous = next;
        previousHeight = nextHeight;
    }
    return found;
}

void addUnique(std::vector<Date>& events, Date event) {
    for (Date known : events) {
        if (std::fabs(known.timeIntervalSince(event)) < kSameEvent) return;
    }
    events.push_back(event);
}

// The crossing nearest to libnova's guess.
void refine(const SolarTrack& track, Date guess, bool rising, std::vector<Date>& events) {
    Date from = guess - kSearch;
    Date to = guess + kSearch;
    if (!track.covers(from) || !track.covers(to)) return;
    std::vector<Date> found = crossings(track, from, to, rising);
    if (found.empty()) return;
    addUnique(events, *std::min_element(found.begin(), found.end(), [guess](Date a, Date b) {
        return std::fabs(a.timeIntervalSince(guess)) < std::fabs(b.timeIntervalSince(guess));
    }));
}

std::optional<Date> firstWithin(std::vector<Date> events, Date start, Date end) {
    std::sort(events.begin(), events.end());
    for (Date event : events) {
        if (event >= start && event < end) return event;
    }
    return std::nullopt;
}

}  // namespace

std::optional<SunCalculator> SunCalculator::make(Date date, double latitude, double longitude,
                                                 const Calendar& calendar) {
    if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::fabs(latitude) > 90 ||
        std::fabs(longitude) > 180 || !std::isfinite(date.timeIntervalSinceReferenceDate()))
        return std::nullopt;
    Date dayStart = calendar.startOfDay(date);
    std::optional<Date> dayEnd = calendar.date(Calendar::Component::day, 1, dayStart);
    if (!dayEnd || *dayEnd <= dayStart) return std::nullopt;

    SolarTrack track(dayStart - 3 * kHour, *dayEnd + 3 * kHour, latitude, longitude);
    ln_lnlat_posn observer{longitude, latitude};
    std::vector<Date> rises;
    std::vector<Date> sets;
    std::vector<Date> riseGuesses;
    std::vector<Date> setGuesses;
    bool polar = false;
    // libnova gives the next rise and set after the moment it is asked for;
    // asking every six hours from before the day's start finds every
    // crossing of the day, also where the local day spans two UT days.
    for (double probe = -2 * kHour; probe < dayEnd->timeIntervalSince(dayStart); probe += 6 * kHour) {
        ln_rst_time rst{};
        if (ln_get_solar_rst_horizon(julianDay(dayStart + probe), &observer, kHorizon, &rst) != 0) {
            polar = true;
            continue;
        }
        addUnique(riseGuesses, dateOfJulianDay(rst.rise));
        addUnique(setGuesses, dateOfJulianDay(rst.set));
    }
    for (Date guess : riseGuesses) refine(track, guess, true, rises);
    for (Date guess : setGuesses) refine(track, guess, false, sets);
    // Near polar day or night libnova's day-long view misses a sun that
    // only just crosses the horizon; the day itself is searched then.
    if (polar) {
        for (Date rise : crossings(track, dayStart, *dayEnd, true)) addUnique(rises, rise);
        for (Date set : crossings(track, dayStart, *dayEnd, false)) addUnique(sets, set);
    }

    SunCalculator calculator;
    calculator.sunrise_ = firstWithin(rises, dayStart, *dayEnd);
    calculator.sunset_ = firstWithin(sets, dayStart, *dayEnd);
    return calculator;
}
