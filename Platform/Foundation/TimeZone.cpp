/*
 * Wraps ICU zones in TimeZone values and keeps the process's current zone, where an injected zone
 * overrides a cached system zone and one mutex guards both. The system zone is read lazily from
 * TZ, then the folder's localtime link or timezone file, with GMT as the fallback. setCurrent and
 * resetSystemTimeZone drop the cache so that the next use reads it again. Offsets come from ICU at
 * the given date.
 */
#include "TimeZone.h"

#include <unicode/simpletz.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace {

// ICU answers every unknown identifier with this zone instead of failing.
constexpr char16_t unknownZoneID[] = u"Etc/Unknown";

// These are function-local statics, so the mutex and both zone slots are built on first use,
// whatever the order of static initialization across files.
std::mutex& currentZoneMutex() {
    static std::mutex mutex;
    return mutex;
}
std::optional<TimeZone>& injectedZone() {
    static std::optional<TimeZone> zone;
    return zone;
}
std::optional<TimeZone>& systemZone() {
    static std::optional<TimeZone> zone;
    return zone;
}

// "/usr/share/zoneinfo/Europe/Berlin" and ":Europe/Berlin" name a zone too.
std::string zoneNameFromPath(std::string text) {
    // For ":/usr/share/zoneinfo/posix/Europe/Berlin\n", the colon, the text through "zoneinfo/" (9
    // characters), the "posix/" tree and the newline are removed, which leaves "Europe/Berlin".
    if (!text.empty() && text.front() == ':') text.erase(0, 1);
    auto pos = text.find("zoneinfo/");
    if (pos != std::string::npos) text.erase(0, pos + 9);
    // The zone database's alternative trees hold the same zones.
    for (const char* tree : {"posix/", "right/"}) {
        if (text.rfind(tree, 0) == 0) text.erase(0, std::strlen(tree));
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
    return text;
}

TimeZone readEnvironmentZone() {
    const char* tz = std::getenv("TZ");
    return TimeZone::readSystemTimeZone(tz ? std::optional<std::string>(tz) : std::nullopt);
}

}  // namespace

TimeZone::TimeZone(std::shared_ptr<const icu::TimeZone> zone, std::string identifier)
    : zone_(std::move(zone)), identifier_(std::move(identifier)) {}

std::optional<TimeZone> TimeZone::withIdentifier(std::string_view identifier) {
    if (identifier.empty()) return std::nullopt;
    auto name = icu::UnicodeString::fromUTF8(icu::StringPiece(identifier.data(), int32_t(identifier.size())));
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(name));
    if (!zone) return std::nullopt;
    // The stored identifier is the ID of the zone ICU created, not the input text, and equality
    // compares this identifier.
    icu::UnicodeString id;
    zone->getID(id);
    if (id == icu::UnicodeString(unknownZoneID)) return std::nullopt;
    std::string utf8;
    id.toUTF8String(utf8);
    return TimeZone(std::shared_ptr<const icu::TimeZone>(std::move(zone)), std::move(utf8));
}

std::optional<TimeZone> TimeZone::withSecondsFromGMT(int seconds) {
    constexpr int limit = 18 * 3600;
    if (seconds < -limit || seconds > limit) return std::nullopt;
    const int magnitude = std::abs(seconds);
    char name[16];
    // For -19830 seconds the magnitude gives 5 hours and 330 % 60 = 30 minutes, so the name is
    // "GMT-0530"; the leftover 30 seconds append "30" to give "GMT-053030".
    int length = std::snprintf(name, sizeof name, "GMT%c%02d%02d", seconds < 0 ? '-' : '+', magnitude / 3600,
                               magnitude / 60 % 60);
    // Zones compare by name: an offset in odd seconds names them too.
    if (magnitude % 60) std::snprintf(name + length, sizeof name - std::size_t(length), "%02d", magnitude % 60);
    auto zone = std::make_shared<const icu::SimpleTimeZone>(seconds * 1000, icu::UnicodeString::fromUTF8(name));
    return TimeZone(std::move(zone), name);
}

TimeZone TimeZone::gmt() {
    // The zone is built once, under the language's thread-safe static initialization. It is cloned
    // because the shared pointer deletes what it holds, and ICU keeps ownership of the zone getGMT
    // returns.
    static const TimeZone zone = [] {
        std::shared_ptr<const icu::TimeZone> gmt(icu::TimeZone::getGMT()->clone());
        return TimeZone(std::move(gmt), "GMT");
    }();
    return zone;
}

TimeZone TimeZone::current() {
    std::lock_guard lock(currentZoneMutex());
    if (injectedZone()) return *injectedZone();
    if (!systemZone()) systemZone() = readEnvironmentZone();
    return *systemZone();
}

TimeZone TimeZone::systemTimeZone() {
    std::lock_guard lock(currentZoneMutex());
    if (!systemZone()) systemZone() = readEnvironmentZone();
    return *systemZone();
}

void TimeZone::resetSystemTimeZone() {
    std::lock_guard lock(currentZoneMutex());
    systemZone().reset();
}

void TimeZone::setSystemTimeZone(TimeZone zone) {
    std::lock_guard lock(currentZoneMutex());
    systemZone() = std::move(zone);
}

TimeZone TimeZone::readSystemTimeZone(const std::optional<std::string>& tzVariable, const std::string& folder) {
    if (tzVariable) {
        // POSIX: an empty TZ means UTC.
        if (tzVariable->empty()) return gmt();
        // A TZ value that ICU does not know falls through to the folder's files rather than
        // straight to GMT.
        if (auto zone = withIdentifier(zoneNameFromPath(*tzVariable))) return *zone;
    }
    std::error_code error;
    // The error_code overload keeps a missing link, or a localtime that is not a link, from
    // throwing; any error moves on to the timezone file.
    auto target = std::filesystem::read_symlink(folder + "/localtime", error);
    if (!error) {
        if (auto zone = withIdentifier(zoneNameFromPath(target.string()))) return *zone;
    }
    std::ifstream file(folder + "/timezone");
    std::string line;
    if (file && std::getline(file, line)) {
        if (auto zone = withIdentifier(zoneNameFromPath(line))) return *zone;
    }
    return gmt();
}

void TimeZone::setCurrent(std::optional<TimeZone> zone) {
    std::lock_guard lock(currentZoneMutex());
    injectedZone() = std::move(zone);
    systemZone().reset();
}

namespace {
struct Offsets {
    int32_t raw = 0;
    int32_t dst = 0;
};

Offsets offsetsAt(const icu::TimeZone& zone, Date date) {
    Offsets out;
    double seconds = date.timeIntervalSince1970();
    // Infinite or NaN dates are not passed to ICU, so only the standard offset is reported, with
    // no daylight saving.
    if (!std::isfinite(seconds)) {
        out.raw = zone.getRawOffset();
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    // With false, the milliseconds are taken as UTC rather than local time, and both offsets come
    // back in milliseconds.
    zone.getOffset(seconds * 1000.0, false, out.raw, out.dst, status);
    if (U_FAILURE(status)) return Offsets{zone.getRawOffset(), 0};
    return out;
}
}  // namespace

int TimeZone::secondsFromGMT(Date date) const {
    auto offsets = offsetsAt(*zone_, date);
    // For a zone one hour ahead that is in daylight saving, 3600000 + 3600000 ms gives 7200
    // seconds.
    return (offsets.raw + offsets.dst) / 1000;
}

bool TimeZone::isDaylightSavingTime(Date date) const {
    return offsetsAt(*zone_, date).dst != 0;
}

TimeInterval TimeZone::daylightSavingTimeOffset(Date date) const {
    return offsetsAt(*zone_, date).dst / 1000.0;
}
