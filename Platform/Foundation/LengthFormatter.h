#pragma once

#include <string>

#include "NumberFormatter.h"

// Prints a length with its unit's short symbol ("12.34 km") using its own
// number formatter (decimal style, current locale). Main thread.
class LengthFormatter {
public:
    enum class Unit { millimeter, centimeter, meter, kilometer, inch, foot, yard, mile };

    LengthFormatter();
    LengthFormatter(const LengthFormatter&) = delete;
    LengthFormatter& operator=(const LengthFormatter&) = delete;

    NumberFormatter& numberFormatter() { return numberFormatter_; }

    std::string string(double fromValue, Unit unit) const;
    static std::string unitSymbol(Unit unit);

private:
    NumberFormatter numberFormatter_;
};

// Reads typed distances such as "5 km", "800m" or "2,5 mi" in its locale.
// Main thread.
class MKDistanceFormatter {
public:
    Locale locale() const { return locale_; }
    void setLocale(Locale locale) { locale_ = std::move(locale); }

    // Metres; negative when the text is not a number followed by a known
    // unit (the unit is required).
    double distance(const std::string& fromString) const;

private:
    Locale locale_ = Locale::current();
};
