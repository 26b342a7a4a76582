#pragma once

#include <cmath>
#include <optional>

#include "Calendar.h"
#include "Date.h"

// An independent sunrise and sunset reference for the tests: the solar
// position of NOAA's solar calculator (Meeus' low-precision formulas for
// declination and the equation of time), with its own search for the
// horizon crossings of a local day. It shares nothing with the code under
// test but the calendar that says where the day begins and ends.
namespace sunreference {

constexpr double kPi = 3.14159265358979323846;
inline double rad(double degrees) { return degrees * kPi / 180; }
inline double deg(double radians) { return radians * 180 / kPi; }

// The sun's altitude in degrees at `date`, without refraction.
inline double altitude(Date date, double latitude, double longitude) {
    double unix = date.timeIntervalSince1970();
    double jd = unix / 86400.0 + 2440587.5;
    double t = (jd - 2451545.0) / 36525.0;
    double l0 = std::fmod(280.46646 + t * (36000.76983 + t * 0.0003032), 360.0);
    double m = 357.52911 + t * (35999.05029 - 0.0001537 * t);
    double e = 0.016708634 - t * (0.000042037 + 0.0000001267 * t);
    double c = std::sin(rad(m)) * (1.914602 - t * (0.004817 + 0.000014 * t)) +
               std::sin(rad(2 * m)) * (0.019993 - 0.000101 * t) + std::sin(rad(3 * m)) * 0.000289;
    double omega = 125.04 - 1934.136 * t;
    double lambda = l0 + c - 0.00569 - 0.00478 * std::sin(rad(omega));
    double epsilon0 = 23 + (26 + (21.448 - t * (46.815 + t * (0.00059 - t * 0.001813))) / 60) / 60;
    double epsilon = epsilon0 + 0.00256 * std::cos(rad(omega));
    double declination = deg(std::asin(std::sin(rad(epsilon)) * std::sin(rad(lambda))));
    double y = std::pow(std::tan(rad(epsilon / 2)), 2);
    double equationOfTime =
        4 * deg(y * std::sin(2 * rad(l0)) - 2 * e * std::sin(rad(m)) +
                4 * e * y * std::sin(rad(m)) * std::cos(2 * rad(l0)) - 0.5 * y * y * std::sin(4 * rad(l0)) -
                1.25 * e * e * std::sin(2 * rad(m)));
    double minutesOfDay = std::fmod(unix, 86400.0) / 60.0;
    if (minutesOfDay < 0) minutesOfDay += 1440;
    double trueSolarTime = std::fmod(minutesOfDay + equationOfTime + 4 * longitude, 1440.0);
    double hourAngle = trueSolarTime / 4 - 180;
    double cosZenith = std::sin(rad(latitude)) * std::sin(rad(declination)) +
                       std::cos(rad(latitude)) * std::cos(rad(declination)) * std::cos(rad(hourAngle));
    cosZenith = std::fmax(-1.0, std::fmin(1.0, cosZenith));
    return 90 - deg(std::acos(cosZenith));
}

struct Times {
    std::optional<Date> sunrise;
    std::optional<Date> sunset;
};

// The first upward and downward crossings of -0.833° within the local day
// of `date`, found on a ten-minute grid and narrowed to a second.
inline Times sunTimes(Date date, double latitude, double longitude, const Calendar& calendar) {
    Date start = calendar.startOfDay(date);
    Date end = *calendar.date(Calendar::Component::day, 1, start);
    auto height = [&](Date d) { return altitude(d, latitude, longitude) + 0.833; };
    Times times;
    Date previous = start;
    double previousHeight = height(start);
    for (Date at = start + 600; previous < end; at = at + 600) {
        Date step = at < end ? at : end;
        double stepHeight = height(step);
        bool rising = previousHeight < 0 && stepHeight >= 0;
        bool setting = previousHeight >= 0 && stepHeight < 0;
        if ((rising && !times.sunrise) || (setting && !times.sunset)) {
            Date low = previous, high = step;
            while (high.timeIntervalSince(low) > 1) {
                Date middle = low + high.timeIntervalSince(low) / 2;
                bool below = height(middle) < 0;
                if (below == rising) {
                    low = middle;
                } else {
                    high = middle;
                }
            }
            Date crossing = low + high.timeIntervalSince(low) / 2;
            if (crossing < end) (rising ? times.sunrise : times.sunset) = crossing;
        }
        previous = step;
        previousHeight = stepHeight;
    }
    return times;
}

}  // namespace sunreference
