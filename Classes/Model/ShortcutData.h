#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "Date.h"
#include "JSON.h"
#include "URL.h"

// One trigger: which shortcut runs, when, and with which event's details.
// Plain values: copies are independent and the only identity is `id`.
//
// Texts compare by canonical equivalence (CanonicalText.h). Every record is
// built by giving all of its fields; designated initializers read best:
//   ShortcutData{.id = ..., .name = ..., .shortcutID = ..., .lastRun = {},
//                .enabled = true,
//                .type = ShortcutData::WiFiConnection{.event = ..., .ssid = "*"},
//                .runWhenLocked = {}}
struct ShortcutData {
    struct Timed {
        enum class RepeatType : std::int64_t { hour = 1, day = 2, week = 3, minute = 4 };

        Date fireDate;
        RepeatType type;
        std::optional<bool> fireIfMissed{};
        std::optional<std::int64_t> multiplier{};
        // Platform weekday numbers, 1 = Sunday.
        std::optional<std::set<std::int64_t>> weekdays{};
        std::optional<Date> fromTime{};
        std::optional<Date> toTime{};

        bool operator==(const Timed&) const = default;
    };

    struct App {
        enum class Event : std::int64_t { launched = 0, quit = 1, activated = 2, deactivated = 3 };

        Event event;
        std::string bundleID;
        std::string name;
        std::optional<bool> useAppBundleIDAsInput{};

        bool operator==(const App&) const;
    };

    struct Workspace {
        enum class Event : std::int64_t { sleep = 0, wake = 1 };

        Event event;

        bool operator==(const Workspace&) const = default;
    };

    struct LoginState {
        enum class Event : std::int64_t { login = 0, logoff = 1 };

        Event event;

        bool operator==(const LoginState&) const = default;
    };

    struct Hotkey {
        std::int64_t hotkey;
        std::int64_t modifier;

        bool operator==(const Hotkey&) const = default;
    };

    struct Appearance {
        enum class Event : std::int64_t { light = 0, dark = 1 };

        Event event;

        bool operator==(const Appearance&) const = default;
    };

    struct PowerStatus {
        enum class Event : std::int64_t {
            acAdapterConnected = 0,
            acAdapterDisconnected = 1,
            batteryAbove = 2,
            batteryBelow = 3,
        };

        Event event;
        std::int64_t percentage;

        bool operator==(const PowerStatus&) const = default;
    };

    struct FocusStatus {
        bool isOn;
        bool anyFocusChange;

        bool operator==(const FocusStatus&) const = default;
        std::size_t hashValue() const;
    };

    struct ScreenLockStatus {
        bool locked;

        bool operator==(const ScreenLockStatus&) const = default;
        std::size_t hashValue() const;
    };

    struct DeviceConnection {
        std::string deviceID;
        std::string deviceName;
        bool onConnected;

        bool operator==(const DeviceConnection&) const;
        std::size_t hashValue() const;
    };

    struct MonitorConnection {
        enum class Event : std::int64_t { connected = 0, disconnected = 1 };

        Event event;
        std::string monitorDescription;

        bool operator==(const MonitorConnection&) const;
        std::size_t hashValue() const;
    };

    struct WiFiConnection {
        enum class Event : std::int64_t { connected = 0, disconnected = 1 };

        Event event;
        // "*" stands for any network.
        std::string ssid;

        bool operator==(const WiFiConnection&) const;
        std::size_t hashValue() const;
    };

    struct SunState {
        enum class Event : std::int64_t { sunrise = 0, sunset = 1 };

        Event event;
        std::optional<double> offset{};
        std::optional<double> latitude{};
        std::optional<double> longitude{};

        bool operator==(const SunState&) const = default;
        std::size_t hashValue() const;
    };

    struct Folder {
        Data bookmarkData;
        std::optional<bool> triggerOnSizeChange{};

        bool operator==(const Folder&) const = default;
        std::size_t hashValue() const;
    };

    struct Calendar {
        enum class Event : std::int64_t { started = 0, ended = 1 };

        std::string title;
        std::string calendarID;
        double startOffset;
        double endOffset;
        std::optional<bool> useTitleAsInput{};
        // Set by the calendar observer on the copy it fires.
        std::optional<Event> currentEvent{};
        std::optional<std::string> currentTitle{};

        bool operator==(const Calendar&) const;
    };

    struct Camera {
        enum class Event : std::int64_t { on = 0, off = 1 };

        Event event;
        std::optional<std::string> cameraName{};
        std::optional<std::string> cameraID{};

        bool operator==(const Camera&) const;
    };

    // The kind of event with its payload. The alternatives' order is the
    // stored order; a kind's position is its tag.
    class ShortcutType {
    public:
        enum class Kind : int {
            timed,
            app,
            workspace,
            loginState,
            hotkey,
            appearance,
            power,
            focus,
            screenLock,
            device,
            monitor,
            wifi,
            sun,
            folder,
            calendar,
            camera,
        };
        static constexpr std::size_t kindCount = 16;

        using Payload = std::variant<Timed, App, Workspace, LoginState, Hotkey, Appearance, PowerStatus, FocusStatus,
                                     ScreenLockStatus, DeviceConnection, MonitorConnection, WiFiConnection, SunState,
                                     Folder, Calendar, Camera>;

        template <typename T>
        static constexpr bool isPayload = []<typename... Ts>(std::variant<Ts...>*) {
            return (std::is_same_v<T, Ts> || ...);
        }(static_cast<Payload*>(nullptr));

        // Implicit from any payload record: the case follows from its type.
        template <typename T>
            requires isPayload<std::remove_cvref_t<T>>
        ShortcutType(T&& payload) : payload_(std::forward<T>(payload)) {}

        Kind kind() const { return Kind(payload_.index()); }
        const Payload& payload() const { return payload_; }
        Payload& payload() { return payload_; }

        // The payload when this value holds that case, else null.
        template <typename T>
        const T* as() const {
            return std::get_if<T>(&payload_);
        }
        template <typename T>
        T* as() {
            return std::get_if<T>(&payload_);
        }

        // The text a fired trigger hands to its shortcut; absent (run without
        // input) for hot-key and folder triggers only.
        std::optional<std::string> inputText() const;

        bool operator==(const ShortcutType&) const = default;

    private:
        Payload payload_;
    };

    std::string id;
    std::string name;
    std::string shortcutID;
    std::optional<Date> lastRun{};
    bool enabled;
    ShortcutType type;
    // Absent or true: runs at once; false: held back while the screen is locked.
    std::optional<bool> runWhenLocked{};

    bool operator==(const ShortcutData&) const;
};

using ShortcutType = ShortcutData::ShortcutType;

// Text from outside that a trigger keeps (an event's title) is valid UTF-8
// of at most this many bytes.
constexpr std::size_t maximumOutsideTextSize = 1024;
// The text within that bound, cut where a character ends.
std::optional<std::string> boundedOutsideText(const std::optional<std::string>& text);

// The case's name: the key in the data file ("timed" ... "camera").
const char* caseName(ShortcutType::Kind kind);
// Every kind in stored order.
const std::array<ShortcutType::Kind, ShortcutType::kindCount>& allKinds();

// Enumerations: raw values (what the data file stores), case names (what the
// input texts use) and the list of cases in declaration order.
template <typename E>
struct EnumCases;

#define CADENSOR_ENUM_CASES(E, N, ...)                                        \
    template <>                                                               \
    struct EnumCases<E> {                                                     \
        static constexpr std::array<std::pair<E, const char*>, N> cases{{__VA_ARGS__}}; \
    }

CADENSOR_ENUM_CASES(ShortcutData::Timed::RepeatType, 4, {ShortcutData::Timed::RepeatType::hour, "hour"},
                    {ShortcutData::Timed::RepeatType::day, "day"}, {ShortcutData::Timed::RepeatType::week, "week"},
                    {ShortcutData::Timed::RepeatType::minute, "minute"});
CADENSOR_ENUM_CASES(ShortcutData::App::Event, 4, {ShortcutData::App::Event::launched, "launched"},
                    {ShortcutData::App::Event::quit, "quit"}, {ShortcutData::App::Event::activated, "activated"},
                    {ShortcutData::App::Event::deactivated, "deactivated"});
CADENSOR_ENUM_CASES(ShortcutData::Workspace::Event, 2, {ShortcutData::Workspace::Event::sleep, "sleep"},
                    {ShortcutData::Workspace::Event::wake, "wake"});
CADENSOR_ENUM_CASES(ShortcutData::LoginState::Event, 2, {ShortcutData::LoginState::Event::login, "login"},
                    {ShortcutData::LoginState::Event::logoff, "logoff"});
CADENSOR_ENUM_CASES(ShortcutData::Appearance::Event, 2, {ShortcutData::Appearance::Event::light, "light"},
                    {ShortcutData::Appearance::Event::dark, "dark"});
CADENSOR_ENUM_CASES(ShortcutData::PowerStatus::Event, 4,
                    {ShortcutData::PowerStatus::Event::acAdapterConnected, "acAdapterConnected"},
                    {ShortcutData::PowerStatus::Event::acAdapterDisconnected, "acAdapterDisconnected"},
                    {ShortcutData::PowerStatus::Event::batteryAbove, "batteryAbove"},
                    {ShortcutData::PowerStatus::Event::batteryBelow, "batteryBelow"});
CADENSOR_ENUM_CASES(ShortcutData::MonitorConnection::Event, 2,
                    {ShortcutData::MonitorConnection::Event::connected, "connected"},
                    {ShortcutData::MonitorConnection::Event::disconnected, "disconnected"});
CADENSOR_ENUM_CASES(ShortcutData::WiFiConnection::Event, 2,
                    {ShortcutData::WiFiConnection::Event::connected, "connected"},
                    {ShortcutData::WiFiConnection::Event::disconnected, "disconnected"});
CADENSOR_ENUM_CASES(ShortcutData::SunState::Event, 2, {ShortcutData::SunState::Event::sunrise, "sunrise"},
                    {ShortcutData::SunState::Event::sunset, "sunset"});
CADENSOR_ENUM_CASES(ShortcutData::Calendar::Event, 2, {ShortcutData::Calendar::Event::started, "started"},
                    {ShortcutData::Calendar::Event::ended, "ended"});
CADENSOR_ENUM_CASES(ShortcutData::Camera::Event, 2, {ShortcutData::Camera::Event::on, "on"},
                    {ShortcutData::Camera::Event::off, "off"});

#undef CADENSOR_ENUM_CASES

template <typename E>
concept CaseEnumeration = requires { EnumCases<E>::cases; };

template <CaseEnumeration E>
constexpr std::int64_t rawValue(E value) {
    return static_cast<std::int64_t>(value);
}

// The case with that raw value, or nothing.
template <CaseEnumeration E>
constexpr std::optional<E> enumFromRawValue(std::int64_t raw) {
    for (const auto& c : EnumCases<E>::cases) {
        if (rawValue(c.first) == raw) return c.first;
    }
    return std::nullopt;
}

template <CaseEnumeration E>
constexpr auto allCases() {
    std::array<E, EnumCases<E>::cases.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = EnumCases<E>::cases[i].first;
    return out;
}

// The case's identifier exactly as declared ("acAdapterConnected").
template <CaseEnumeration E>
constexpr const char* caseName(E value) {
    for (const auto& c : EnumCases<E>::cases) {
        if (c.first == value) return c.second;
    }
    return "";  // not reachable for values built from the cases
}

// JSON coding of the data file's trigger object. from_json replaces every
// field of the target; it throws DecodingError and leaves the target
// unspecified on failure.
void to_json(JSONValue& json, const ShortcutData& shortcut);
void from_json(const JSONValue& json, ShortcutData& shortcut);

#define CADENSOR_HASHABLE(T)                                                       \
    template <>                                                                   \
    struct std::hash<T> {                                                         \
        std::size_t operator()(const T& value) const { return value.hashValue(); } \
    }

CADENSOR_HASHABLE(ShortcutData::FocusStatus);
CADENSOR_HASHABLE(ShortcutData::ScreenLockStatus);
CADENSOR_HASHABLE(ShortcutData::DeviceConnection);
CADENSOR_HASHABLE(ShortcutData::MonitorConnection);
CADENSOR_HASHABLE(ShortcutData::WiFiConnection);
CADENSOR_HASHABLE(ShortcutData::SunState);
CADENSOR_HASHABLE(ShortcutData::Folder);

#undef CADENSOR_HASHABLE
