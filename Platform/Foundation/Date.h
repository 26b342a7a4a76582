#pragma once

#include <compare>
#include <string>

// Seconds.
using TimeInterval = double;

// A point in time: seconds since 2001-01-01 00:00:00 UTC, as the data file
// stores it. The current time comes from the main run loop's wall clock.
class Date {
public:
    // Seconds between 1970-01-01 and 2001-01-01.
    static constexpr TimeInterval timeIntervalBetween1970AndReferenceDate = 978307200.0;

    constexpr Date() = default;
    constexpr explicit Date(TimeInterval timeIntervalSinceReferenceDate) : t_(timeIntervalSinceReferenceDate) {}

    static Date now();
    static constexpr Date fromTimeIntervalSince1970(TimeInterval t) {
        return Date(t - timeIntervalBetween1970AndReferenceDate);
    }
    static Date distantPast() { return Date(-63114076800.0); }
    static Date distantFuture() { return Date(63113904000.0); }

    constexpr TimeInterval timeIntervalSinceReferenceDate() const { return t_; }
    constexpr TimeInterval timeIntervalSince1970() const { return t_ + timeIntervalBetween1970AndReferenceDate; }
    constexpr TimeInterval timeIntervalSince(Date other) const { return t_ - other.t_; }
    TimeInterval timeIntervalSinceNow() const;
    constexpr Date addingTimeInterval(TimeInterval seconds) const { return Date(t_ + seconds); }

    // The platform's default description: "2026-01-05 09:00:00 +0000" (UTC).
    std::string description() const;

    constexpr auto operator<=>(const Date&) const = default;
    constexpr bool operator==(const Date&) const = default;

private:
    TimeInterval t_ = 0;
};

inline Date operator+(Date d, TimeInterval t) { return d.addingTimeInterval(t); }
inline Date operator-(Date d, TimeInterval t) { return d.addingTimeInterval(-t); }
