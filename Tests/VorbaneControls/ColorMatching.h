/*
 * Compares a colour read back from drawing with an expected one: a missing colour never matches,
 * and each of red, green, blue and alpha must lie within the tolerance, 0.03 by default.
 */
#pragma once

#include <cmath>
#include <optional>

#include "NSColor.h"

// Whether a drawn pixel has the expected colour, within rounding.
inline bool near(const std::optional<NSColor>& c, const NSColor& expected, double tolerance = 0.03) {
    if (!c) return false;
    return std::fabs(c->redComponent() - expected.redComponent()) <= tolerance &&
           std::fabs(c->greenComponent() - expected.greenComponent()) <= tolerance &&
           std::fabs(c->blueComponent() - expected.blueComponent()) <= tolerance &&
           std::fabs(c->alphaComponent() - expected.alphaComponent()) <= tolerance;
}
