#pragma once

#include <string>

#include "NumberFormatter.h"

// Tolerant conversions for number and money inputs, on the caller's own
// formatter. Both share one decimal formatter whose locale is set before
// each use: call them from the main thread only.

// The receiver's reading of the text; then without white space; then only
// its digits, "," and "." in the shared decimal formatter of the receiver's
// locale; then as a plain "C" decimal number. 0 when nothing reads it.
// The last two steps drop a minus sign with the other characters.
double doubleFrom(const NumberFormatter& formatter, const std::string& text);

// The receiver's text; else the shared decimal formatter's in the
// receiver's locale; else the shortest text that reads back as the value.
std::string stringFromDouble(const NumberFormatter& formatter, double value);
