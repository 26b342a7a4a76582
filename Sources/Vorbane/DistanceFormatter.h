#pragma once

#include <string>

#include "Formatter.h"
#include "LengthFormatter.h"

// Distances in metres shown in kilometres or miles, by the current locale's
// measurement system, and read back from typed text. Main thread.
class DistanceFormatter : public Formatter {
public:
    DistanceFormatter();

    // Metres; negative when the text cannot be read or names no finite
    // number (NaN, an infinity, "1e400").
    virtual double distance(const std::string& from);
    virtual std::string string(double fromMeters);
    // The object as metres (a number; anything else counts as 0).
    std::optional<std::string> string(const std::any& objectValue) const override;

private:
    // Reads typed distances.
    mutable MKDistanceFormatter oldFormatter;
    // Prints: no thousands separators, at most 2 fraction digits.
    mutable LengthFormatter newFormatter;
};

// A number held in an object value as a double; absent for anything else.
std::optional<double> numberValue(const std::any& objectValue);
