/*
 * Lists each trigger payload's fields as name and pointer-to-member pairs in a tuple, so generic
 * merge code can walk any payload field by field. The fieldsOf overload is picked by the static
 * type of a payload pointer; that pointer is unnamed and only selects the overload, never read.
 * The same overloads compare one field's two values: canonically for texts, with == for everything
 * else. tellApart walks a payload's list with these comparisons and checks that the list agrees
 * with the payload's own ==, which is how a field left off a list shows up.
 */
#pragma once

#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "CanonicalText.h"
#include "ShortcutData.h"

// The fields of each kind's settings, one by one: what merges of two
// versions of a trigger take field by field (DataMerge.h). Internal to the
// merges; any thread.

namespace triggerfields {

using SD = ShortcutData;

// One named field of a payload; member is a pointer to data member, read from a record as
// record.*member.
template <class Payload, class Value>
struct Field {
    const char* name;
    Value Payload::*member;
};

// Keeps the fields in the order given; a tuple because each field has its own Value type, which
// rules out an array.
template <class Payload, class... Values>
constexpr auto fields(Field<Payload, Values>... list) {
    return std::make_tuple(list...);
}

// Every field of each payload. A field missing here is still never lost:
// the payload is then merged as one field (see tellApart).
constexpr auto fieldsOf(const SD::Timed*) {
    using P = SD::Timed;
    // Seven fields; the optional ones compare absent against absent as equal and absent against a
    // value as different.
    return fields(Field<P, Date>{"fireDate", &P::fireDate}, Field<P, P::RepeatType>{"type", &P::type},
                  Field<P, std::optional<bool>>{"fireIfMissed", &P::fireIfMissed},
                  Field<P, std::optional<std::int64_t>>{"multiplier", &P::multiplier},
                  Field<P, std::optional<std::set<std::int64_t>>>{"weekdays", &P::weekdays},
                  Field<P, std::optional<Date>>{"fromTime", &P::fromTime},
                  Field<P, std::optional<Date>>{"toTime", &P::toTime});
}
constexpr auto fieldsOf(const SD::App*) {
    using P = SD::App;
    return fields(Field<P, P::Event>{"event", &P::event}, Field<P, std::string>{"bundleID", &P::bundleID},
                  Field<P, std::string>{"name", &P::name},
                  Field<P, std::optional<bool>>{"useAppBundleIDAsInput", &P::useAppBundleIDAsInput});
}
constexpr auto fieldsOf(const SD::Workspace*) {
    return fields(Field<SD::Workspace, SD::Workspace::Event>{"event", &SD::Workspace::event});
}
constexpr auto fieldsOf(const SD::LoginState*) {
    return fields(Field<SD::LoginState, SD::LoginState::Event>{"event", &SD::LoginState::event});
}
constexpr auto fieldsOf(const SD::Hotkey*) {
    using P = SD::Hotkey;
    return fields(Field<P, std::int64_t>{"hotkey", &P::hotkey}, Field<P, std::int64_t>{"modifier", &P::modifier});
}
constexpr auto fieldsOf(const SD::Appearance*) {
    return fields(Field<SD::Appearance, SD::Appearance::Event>{"event", &SD::Appearance::event});
}
constexpr auto fieldsOf(const SD::PowerStatus*) {
    using P = SD::PowerStatus;
    return fields(Field<P, P::Event>{"event", &P::event}, Field<P, std::int64_t>{"percentage", &P::percentage});
}
constexpr auto fieldsOf(const SD::FocusStatus*) {
    using P = SD::FocusStatus;
    return fields(Field<P, bool>{"isOn", &P::isOn}, Field<P, bool>{"anyFocusChange", &P::anyFocusChange});
}
constexpr auto fieldsOf(const SD::ScreenLockStatus*) {
    return fields(Field<SD::ScreenLockStatus, bool>{"locked", &SD::ScreenLockStatus::locked});
}
constexpr auto fieldsOf(const SD::DeviceConnection*) {
    using P = SD::DeviceConnection;
    return fields(Field<P, std::string>{"deviceID", &P::deviceID}, Field<P, std::string>{"deviceName", &P::deviceName},
                  Field<P, bool>{"onConnected", &P::onConnected});
}
constexpr auto fieldsOf(const SD::MonitorConnection*) {
    using P = SD::MonitorConnection;
    return fields(Field<P, P::Event>{"event", &P::event},
                  Field<P, std::string>{"monitorDescription", &P::monitorDescription});
}
constexpr auto fieldsOf(const SD::WiFiConnection*) {
    using P = SD::WiFiConnection;
    return fields(Field<P, P::Event>{"event", &P::event}, Field<P, std::string>{"ssid", &P::ssid});
}
constexpr auto fieldsOf(const SD::SunState*) {
    using P = SD::SunState;
    // Optional doubles compare with the template's ==, so absent and 0.0 are told apart.
    return fields(Field<P, P::Event>{"event", &P::event}, Field<P, std::optional<double>>{"offset", &P::offset},
                  Field<P, std::optional<double>>{"latitude", &P::latitude},
                  Field<P, std::optional<double>>{"longitude", &P::longitude});
}
constexpr auto fieldsOf(const SD::Folder*) {
    using P = SD::Folder;
    // The bookmark bytes are one field, compared whole with ==.
    return fields(Field<P, Data>{"bookmarkData", &P::bookmarkData},
                  Field<P, std::optional<bool>>{"triggerOnSizeChange", &P::triggerOnSizeChange});
}
constexpr auto fieldsOf(const SD::Calendar*) {
    using P = SD::Calendar;
    // The current event and title sit beside the settings and are compared and merged like them.
    return fields(Field<P, std::string>{"title", &P::title}, Field<P, std::string>{"calendarID", &P::calendarID},
                  Field<P, double>{"startOffset", &P::startOffset}, Field<P, double>{"endOffset", &P::endOffset},
                  Field<P, std::optional<bool>>{"useTitleAsInput", &P::useTitleAsInput},
                  Field<P, std::optional<P::Event>>{"currentEvent", &P::currentEvent},
                  Field<P, std::optional<std::string>>{"currentTitle", &P::currentTitle});
}
constexpr auto fieldsOf(const SD::Camera*) {
    using P = SD::Camera;
    return fields(Field<P, P::Event>{"event", &P::event},
                  Field<P, std::optional<std::string>>{"cameraName", &P::cameraName},
                  Field<P, std::optional<std::string>>{"cameraID", &P::cameraID});
}

// Texts are equal as the records compare them: canonically.
inline bool same(const std::string& a, const std::string& b) {
    // A non-template overload wins over the template below at an equal match, so every std::string
    // field comes here.
    return canonicallyEqual(a, b);
}
inline bool same(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    // Two absent texts are equal here and absent against present is not, as
    // canonicallyEqualOptional decides.
    return canonicallyEqualOptional(a, b);
}
// Fallback for every other field type: enums, integers, doubles, dates, sets and their optionals.
template <class Value>
bool same(const Value& a, const Value& b) {
    return a == b;
}

// Whether the listed fields tell the two apart exactly when the records
// differ: none is missing from the list.
template <class Payload>
bool tellApart(const Payload& a, const Payload& b) {
    // Starts true so that a payload with no listed fields reduces to comparing a == b alone.
    bool fieldsSame = true;
    // std::apply hands the tuple's fields to the lambda; the comma fold runs them left to right,
    // and && skips the comparisons after the first field that differs.
    std::apply([&](auto... field) { ((fieldsSame = fieldsSame && same(a.*field.member, b.*field.member)), ...); },
               fieldsOf(&a));
    // Hotkey with equal hotkey but different modifier: fieldsSame is false and a == b is false, so
    // true. All listed fields equal while a != b (an unlisted field differs) gives false.
    return fieldsSame == (a == b);
}

}  // namespace triggerfields
