#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>

// A range of UTF-16 code units, as the platform counts text.
struct NSRange {
    std::size_t location = 0;
    std::size_t length = 0;

    constexpr std::size_t max() const { return location + length; }
    constexpr bool contains(std::size_t index) const { return index >= location && index < location + length; }
    constexpr bool operator==(const NSRange&) const = default;
};
inline constexpr std::size_t NSNotFound = std::numeric_limits<std::size_t>::max();
inline constexpr NSRange NSMakeRange(std::size_t location, std::size_t length) { return {location, length}; }
// Overlap of two ranges; {0, 0} when they share nothing.
inline NSRange NSIntersectionRange(NSRange a, NSRange b) {
    std::size_t lo = std::max(a.location, b.location);
    std::size_t hi = std::min(a.max(), b.max());
    if (hi <= lo) return {0, 0};
    return {lo, hi - lo};
}
