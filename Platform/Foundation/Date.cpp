/*
 * Takes the current time from the main run loop's wall clock, and prints dates as UTC text in a
 * fixed numeric layout.
 */
#include "Date.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "RunLoop.h"

Date Date::now() { return Date(RunLoop::main().wallNow()); }

TimeInterval Date::timeIntervalSinceNow() const { return t_ - RunLoop::main().wallNow(); }

std::string Date::description() const {
    // Flooring rounds toward the earlier second, so half a second before 1970 prints 1969-12-31
    // 23:59:59, not midnight.
    double unix = std::floor(timeIntervalSince1970());
    if (!std::isfinite(unix)) return "<invalid date>";
    time_t secs = time_t(unix);
    tm parts{};
    gmtime_r(&secs, &parts);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d +0000", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return buf;
}
