#pragma once

#include <unicode/uversion.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Date.h"

U_NAMESPACE_BEGIN
class TimeZone;
U_NAMESPACE_END

// Posted on the default notification center, on the main loop, when the
// system's time zone changes; the current zone already is the new one.
inline constexpr const char* NSSystemTimeZoneDidChangeNotification = "NSSystemTimeZoneDidChangeNotification";

// A geopolitical time zone from the zone database (IANA identifiers such as
// "Europe/Berlin"), with its daylight saving rules. Cheap to copy: copies
// share one immutable zone.
class TimeZone {
public:
    // Absent for an identifier the zone database does not know.
    static std::optional<TimeZone> withIdentifier(std::string_view identifier);
    // A zone without daylight saving, always `seconds` ahead of GMT, named
    // as "GMT+0200" (or "GMT+020030" for odd seconds). Absent beyond 18
    // hours either way.
    static std::optional<TimeZone> withSecondsFromGMT(int seconds);
    // Greenwich Mean Time, identifier "GMT".
    static TimeZone gmt();

    // The process's current time zone: the injected one, otherwise the
    // system's. Thread-safe.
    static TimeZone current();
    // Injects the current time zone; absent goes back to the system's, read
    // again from the environment.
    static void setCurrent(std::optional<TimeZone> zone);

    // The system's zone: read on first use, then kept until the system
    // time-zone watcher reports a change or it is reset.
    static TimeZone systemTimeZone();
    // Forgets the system's zone; the next use reads it again.
    static void resetSystemTimeZone();
    // Replaces the system's zone with one just read from the system (the
    // watcher's report of a change).
    static void setSystemTimeZone(TimeZone zone);
    // Reads the system's zone: `tzVariable` (the TZ variable's value, when
    // set), then the link target of `folder`/localtime, then the first line
    // of `folder`/timezone, then GMT.
    static TimeZone readSystemTimeZone(const std::optional<std::string>& tzVariable,
                                       const std::string& folder = "/etc");

    const std::string& identifier() const { return identifier_; }
    // Offset from GMT in seconds at `date`, daylight saving included.
    int secondsFromGMT(Date date = Date::now()) const;
    bool isDaylightSavingTime(Date date = Date::now()) const;
    TimeInterval daylightSavingTimeOffset(Date date = Date::now()) const;

    bool operator==(const TimeZone& other) const { return identifier_ == other.identifier_; }

    // For the other ICU-backed stand-ins.
    const icu::TimeZone& icuTimeZone() const { return *zone_; }

private:
    TimeZone(std::shared_ptr<const icu::TimeZone> zone, std::string identifier);

    std::shared_ptr<const icu::TimeZone> zone_;
    std::string identifier_;
};
