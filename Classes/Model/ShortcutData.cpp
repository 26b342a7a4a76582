/*
 * Equality and hashing for trigger records, plus the table of kind names. Text fields compare
 * through canonicallyEqual and hash through canonicalHash, while other fields compare directly.
 * Hashes are built by a Hasher that folds each value into one 64-bit state, so the order in which
 * fields are fed is part of the result.
 */
#include "ShortcutData.h"

#include <cstring>

#include "CanonicalText.h"
#include "StringExtensions.h"

namespace {

// Feeds values into one running hash, in the order given.
class Hasher {
public:
    // Each step mixes the previous state into the new value and then scrambles it, so feeding the
    // same values in another order gives a different hash.
    Hasher& combine(std::size_t h) {
        // 64-bit mix (splitmix64 finaliser) so nearby inputs spread out.
        std::uint64_t x = state_ ^ (std::uint64_t(h) + 0x9e3779b97f4a7c15ULL + (state_ << 6) + (state_ >> 2));
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9ULL;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebULL;
        x ^= x >> 31;
        state_ = x;
        return *this;
    }
    Hasher& text(std::string_view s) { return combine(canonicalHash(s)); }
    Hasher& flag(bool b) { return combine(b ? 1 : 0); }
    Hasher& number(double d) {
        // 0 and -0 are equal, so they must hash alike.
        if (d == 0) d = 0;
        std::uint64_t bits;
        // memcpy reads the double's bit pattern without breaking aliasing rules.
        std::memcpy(&bits, &d, sizeof bits);
        return combine(std::size_t(bits));
    }
    template <typename T, typename F>
    Hasher& optional(const std::optional<T>& value, F&& feed) {
        // The presence flag goes in first. An absent value feeds just 0, while a present false
        // feeds 1 and then 0, so the two hash apart.
        combine(value ? 1 : 0);
        if (value) feed(*this, *value);
        return *this;
    }
    std::size_t value() const { return std::size_t(state_); }

private:
    std::uint64_t state_ = 0;
};

}  // namespace

bool ShortcutData::App::operator==(const App& other) const {
    return event == other.event && canonicallyEqual(bundleID, other.bundleID) && canonicallyEqual(name, other.name) &&
           useAppBundleIDAsInput == other.useAppBundleIDAsInput;
}

bool ShortcutData::DeviceConnection::operator==(const DeviceConnection& other) const {
    return canonicallyEqual(deviceID, other.deviceID) && canonicallyEqual(deviceName, other.deviceName) &&
           onConnected == other.onConnected;
}

bool ShortcutData::MonitorConnection::operator==(const MonitorConnection& other) const {
    return event == other.event && canonicallyEqual(monitorDescription, other.monitorDescription);
}

bool ShortcutData::WiFiConnection::operator==(const WiFiConnection& other) const {
    return event == other.event && canonicallyEqual(ssid, other.ssid);
}

bool ShortcutData::Calendar::operator==(const Calendar& other) const {
    return canonicallyEqual(title, other.title) && canonicallyEqual(calendarID, other.calendarID) &&
           startOffset == other.startOffset && endOffset == other.endOffset &&
           useTitleAsInput == other.useTitleAsInput && currentEvent == other.currentEvent &&
           canonicallyEqualOptional(currentTitle, other.currentTitle);
}

bool ShortcutData::Camera::operator==(const Camera& other) const {
    return event == other.event && canonicallyEqualOptional(cameraName, other.cameraName) &&
           canonicallyEqualOptional(cameraID, other.cameraID);
}

bool ShortcutData::operator==(const ShortcutData& other) const {
    // type compares through the variant's ==, so triggers of different kinds are never equal, and
    // payloads of the same kind use their own ==.
    return canonicallyEqual(id, other.id) && canonicallyEqual(name, other.name) &&
           canonicallyEqual(shortcutID, other.shortcutID) && lastRun == other.lastRun && enabled == other.enabled &&
           type == other.type && runWhenLocked == other.runWhenLocked;
}

// Both fields are fed in declared order, the same fields the defaulted == compares.
std::size_t ShortcutData::FocusStatus::hashValue() const { return Hasher().flag(isOn).flag(anyFocusChange).value(); }

std::size_t ShortcutData::ScreenLockStatus::hashValue() const { return Hasher().flag(locked).value(); }

std::size_t ShortcutData::DeviceConnection::hashValue() const {
    return Hasher().text(deviceID).text(deviceName).flag(onConnected).value();
}

std::size_t ShortcutData::MonitorConnection::hashValue() const {
    // The event enters as its raw value, before the description.
    return Hasher().combine(std::size_t(rawValue(event))).text(monitorDescription).value();
}

std::size_t ShortcutData::WiFiConnection::hashValue() const {
    return Hasher().combine(std::size_t(rawValue(event))).text(ssid).value();
}

std::size_t ShortcutData::SunState::hashValue() const {
    auto num = [](Hasher& h, double d) { h.number(d); };
    // Each optional is fed with its presence flag in declared order, so a missing offset hashes
    // differently from an offset of 0.
    return Hasher()
        .combine(std::size_t(rawValue(event)))
        .optional(offset, num)
        .optional(latitude, num)
        .optional(longitude, num)
        .value();
}

std::size_t ShortcutData::Folder::hashValue() const {
    Hasher h;
    // The bookmark bytes are hashed with std::hash, read as one run of characters.
    h.combine(std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(bookmarkData.data()), bookmarkData.size())));
    h.optional(triggerOnSizeChange, [](Hasher& hh, bool b) { hh.flag(b); });
    return h.value();
}

namespace {
// Entry i is the name of Kind(i), so this list must follow the order in which Kind is declared.
constexpr std::array<const char*, ShortcutType::kindCount> kKindNames{
    "timed",      "app",    "workspace", "loginState", "hotkey", "appearance", "power",    "focus",
    "screenLock", "device", "monitor",   "wifi",       "sun",    "folder",     "calendar", "camera",
};
}  // namespace

const char* caseName(ShortcutType::Kind kind) {
    auto index = std::size_t(kind);
    // Any value outside 0 to kindCount − 1 yields an empty string instead of reading past the
    // table.
    return index < kKindNames.size() ? kKindNames[index] : "";
}

const std::array<ShortcutType::Kind, ShortcutType::kindCount>& allKinds() {
    // Built once, on the first call. Kind is declared without explicit numbers, so 0 to kindCount
    // − 1 covers every kind.
    static const auto kinds = [] {
        std::array<ShortcutType::Kind, ShortcutType::kindCount> out{};
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = ShortcutType::Kind(i);
        return out;
    }();
    return kinds;
}

std::optional<std::string> boundedOutsideText(const std::optional<std::string>& text) {
    // Absent text stays absent, and present text is cut to maximumOutsideTextSize bytes by
    // truncatedToBytes.
    if (!text) return std::nullopt;
    return truncatedToBytes(*text, maximumOutsideTextSize);
}
