/*
 * Formats metre values as kilometres or miles, following whether the current locale is metric, and
 * parses distance text back. Parsing goes through a second formatter whose locale is reset on
 * every call.
 */
#include "DistanceFormatter.h"

#include <cmath>
#include <cstdint>

#include "LocaleExtensions.h"

// Values of any other type give no number, which string(any) formats as 0.
std::optional<double> numberValue(const std::any& objectValue) {
    if (auto* v = std::any_cast<double>(&objectValue)) return *v;
    if (auto* v = std::any_cast<float>(&objectValue)) return *v;
    if (auto* v = std::any_cast<int>(&objectValue)) return *v;
    if (auto* v = std::any_cast<long>(&objectValue)) return static_cast<double>(*v);
    if (auto* v = std::any_cast<long long>(&objectValue)) return static_cast<double>(*v);
    if (auto* v = std::any_cast<unsigned>(&objectValue)) return *v;
    if (auto* v = std::any_cast<bool>(&objectValue)) return *v ? 1 : 0;
    return std::nullopt;
}

DistanceFormatter::DistanceFormatter() {
    // No grouping and at most two fraction digits: 1500 m is "1.5 km", or about 0.93 miles outside
    // metric locales.
    newFormatter.numberFormatter().setUsesGroupingSeparator(false);
    newFormatter.numberFormatter().setMaximumFractionDigits(2);
}

std::string DistanceFormatter::string(double fromMeters) {
    double km = fromMeters / 1000;
    if (isMetric(Locale::current())) return newFormatter.string(km, LengthFormatter::Unit::kilometer);
    return newFormatter.string(km * 0.621371192, LengthFormatter::Unit::mile);
}

double DistanceFormatter::distance(const std::string& from) {
    bool metric = isMetric(Locale::current());
    // Non-metric locales parse with en_US rules.
    oldFormatter.setLocale(metric ? Locale::current() : Locale("en_US"));
    // NaN, infinities and numbers beyond the double range are no distance.
    auto finite = [](double d) { return std::isfinite(d) ? d : -1; };
    double d = finite(oldFormatter.distance(from));
    // A negative or non-finite first result leads to a second parse with the locale's unit
    // appended. That result is returned, with a non-finite value turned into -1.
    if (d >= 0) return d;
    return finite(oldFormatter.distance(from + (metric ? "km" : "mi")));
}

std::optional<std::string> DistanceFormatter::string(const std::any& objectValue) const {
    return const_cast<DistanceFormatter*>(this)->string(numberValue(objectValue).value_or(0));
}
