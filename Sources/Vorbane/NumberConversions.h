#pragma once

#include <optional>
#include <string>

#include "NumberFormatter.h"

// Tolerant conversions for number and money inputs, on the caller's own
// formatter. Both share one decimal formatter whose locale is set before
// each use: call them from the main thread only.

// Typed text read as a number. `refused` marks text that names NaN, an
// infinity or a value beyond the double range ("NaN", "∞", "inf", "1e400"):
// no caller may take it, an input keeps its last good value instead.
struct TypedNumber {
    std::optional<double> value;
    bool refused = false;
};

// The formatter's reading, also with a leading or trailing minus sign ("-"
// or U+2212) that the formatter does not take itself. No value when the
// formatter cannot read the text.
TypedNumber readNumber(const NumberFormatter& formatter, const std::string& text);

// readNumber of the text; then without white space; then a number with an
// exponent ("1e3") in the "C" convention; then only its digits, "," and "."
// in the shared decimal formatter of the receiver's locale; then as a plain
// "C" decimal number; 0 when nothing reads it. A minus sign before the first
// or after the last digit keeps the reading negative. A value unless refused.
TypedNumber readNumberLeniently(const NumberFormatter& formatter, const std::string& text);

// readNumberLeniently's value; 0 when nothing reads the text or it is refused.
double doubleFrom(const NumberFormatter& formatter, const std::string& text);

// The typed value, stored into `lastGood`; `lastGood` itself when refused.
double keepingLastGood(const TypedNumber& typed, double& lastGood);

// The receiver's text; else the shared decimal formatter's in the
// receiver's locale; else the shortest text that reads back as the value.
std::string stringFromDouble(const NumberFormatter& formatter, double value);
