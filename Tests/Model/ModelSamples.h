/*
 * Builds the sample data the model tests share. payloads gives one ShortcutType per kind, with its
 * optional fields all present or all absent. trigger wraps a payload in a ShortcutData, and wifi
 * makes a plain trigger with an overridable id and name. encode, decode and decodeError put
 * JSONHelper and the CadensorData decoder behind strings, so tests can compare and write file text
 * directly.
 */
#pragma once

#include <string>
#include <vector>

#include "CadensorData.h"
#include "CodabeHelper.h"
#include "ShortcutData.h"

// Sample triggers for the model tests.
namespace samples {

using SD = ShortcutData;

// One payload per kind, in stored order, with every optional field present
// (full) or absent (bare).
inline std::vector<ShortcutType> payloads(bool full) {
    // std::optional(value) deduces its type from the argument, so callers pass typed values such
    // as std::int64_t(3) to get the optional the field expects.
    auto opt = [full](auto value) { return full ? std::optional(value) : std::nullopt; };
    // Text needs its own helper, because deduction from a literal would give an optional of const
    // char*.
    auto optText = [full](const char* value) { return full ? std::optional<std::string>(value) : std::nullopt; };
    // Entries must stay in ShortcutType::Kind order, since tests index filters and kinds by
    // position. The values reach awkward cases for encoding: fractional times, negative offsets,
    // non-ASCII and quoted text, raw bookmark bytes, and the lowest int64 modifier. That modifier
    // is written as a subtraction because its magnitude does not fit a long long literal.
    return {
        SD::Timed{.fireDate = Date(789296400.25),
                  .type = SD::Timed::RepeatType::day,
                  .fireIfMissed = opt(true),
                  .multiplier = opt(std::int64_t(3)),
                  .weekdays = full ? std::optional(std::set<std::int64_t>{2, 3, 4, 5, 6}) : std::nullopt,
                  .fromTime = opt(Date(789278400)),
                  .toTime = opt(Date(789310800.5))},
        SD::App{.event = SD::App::Event::deactivated,
                .bundleID = "org.example.Editor",
                .name = "Editor / Ünïcode",
                .useAppBundleIDAsInput = opt(false)},
        SD::Workspace{.event = SD::Workspace::Event::wake},
        SD::LoginState{.event = SD::LoginState::Event::logoff},
        SD::Hotkey{.hotkey = 49, .modifier = -9223372036854775807LL - 1},
        SD::Appearance{.event = SD::Appearance::Event::dark},
        SD::PowerStatus{.event = SD::PowerStatus::Event::batteryBelow, .percentage = 20},
        SD::FocusStatus{.isOn = false, .anyFocusChange = false},
        SD::ScreenLockStatus{.locked = false},
        SD::DeviceConnection{.deviceID = "1234-5678", .deviceName = "Keyboard \"K1\"", .onConnected = false},
        SD::MonitorConnection{.event = SD::MonitorConnection::Event::disconnected, .monitorDescription = "Desk Monitor 27"},
        SD::WiFiConnection{.event = SD::WiFiConnection::Event::disconnected, .ssid = "Café-Net"},
        SD::SunState{.event = SD::SunState::Event::sunset,
                     .offset = opt(-900.5),
                     .latitude = opt(52.52),
                     .longitude = opt(-13.405)},
        SD::Folder{.bookmarkData = Data{0x00, 0xFF, 0x10, 0x80, 0x7F}, .triggerOnSizeChange = opt(true)},
        SD::Calendar{.title = "Stand-up",
                     .calendarID = "CAL-1",
                     .startOffset = -300,
                     .endOffset = 60.5,
                     .useTitleAsInput = opt(true),
                     .currentEvent = full ? std::optional(SD::Calendar::Event::ended) : std::nullopt,
                     .currentTitle = optText("Daily stand-up")},
        SD::Camera{.event = SD::Camera::Event::off,
                   .cameraName = optText("Built-in Camera"),
                   .cameraID = optText("0x1420000005ac8600")},
    };
}

// full sets lastRun and runWhenLocked. Every trigger built here is enabled and named Trigger.
inline ShortcutData trigger(std::string id, ShortcutType type, bool full = true) {
    return ShortcutData{.id = std::move(id),
                        .name = "Trigger",
                        .shortcutID = "Shortcuts/Run Me",
                        .lastRun = full ? std::optional(Date(789300000.125)) : std::nullopt,
                        .enabled = true,
                        .type = std::move(type),
                        .runWhenLocked = full ? std::optional(false) : std::nullopt};
}

inline ShortcutData wifi(std::string id, std::string name = "Wi-Fi") {
    ShortcutData s = trigger(std::move(id), SD::WiFiConnection{.event = SD::WiFiConnection::Event::connected,
                                                              .ssid = "*"});
    s.name = std::move(name);
    return s;
}

// A failed encode returns a marker text rather than throwing, so the test fails later on a
// mismatch or on decoding.
inline std::string encode(const CadensorData& data) {
    auto bytes = JSONHelper::encode(data);
    return bytes ? stringFromData(*bytes) : std::string("<encode failed>");
}

inline std::optional<CadensorData> decode(const std::string& text) {
    return JSONHelper::decode<CadensorData>(dataFromString(text), CadensorData::decoder());
}

// The DecodingError text for a document, or "" when it decodes.
inline std::string decodeError(const std::string& text) {
    // Only DecodingError is caught, so any other exception reaches the test.
    try {
        CadensorData::decoder().decode<CadensorData>(dataFromString(text));
    } catch (const DecodingError& e) {
        return e.what();
    }
    return "";
}

}  // namespace samples
