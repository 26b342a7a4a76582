// JSON coding of the data file: the root record, the trigger record, the
// kind object {"<case>":{"_0":{...}}} and the payload records.
//
// Reading is strict about what must be there and lenient about what may be:
// a missing required key or a value of the wrong type fails the whole
// document; unknown keys are ignored and null stands for an absent optional.

#include <cmath>
#include <string_view>

#include "CadensorData.h"
#include "Calendar.h"
#include "DateExtensions.h"
#include "ShortcutData.h"
#include "TimeZone.h"

namespace {

// ------------------------------------------------------ times of day alone

// The calendar's first year (Julian 0001-01-01 to Gregorian 0002-01-01),
// a day wider on each side for the zones' offsets, in seconds since 2001.
constexpr double kFirstYearStart = -63114076800.0 - 2 * 86400;
constexpr double kFirstYearEnd = -63113904000.0 + 367 * 86400;

// The wall time of `date` in `zone` as hour and minute; none when `whole`
// asks for a whole minute there and it is not one.
std::optional<std::pair<std::int64_t, std::int64_t>> wallMinute(const TimeZone& zone, Date date, bool whole) {
    // Local seconds since the reference date, using the zone's offset at that date itself, which
    // is what reproduces the wall time a first-year record was written with.
    const double local = date.timeIntervalSinceReferenceDate() + zone.secondsFromGMT(date);
    // Seconds into the local day, floored so times before midnight wrap forward: a local value of
    // -60 gives 86340 seconds, 1439 minutes, 23:59.
    const double minutes = (local - 86400 * std::floor(local / 86400)) / 60;
    // A whole minute means within 1e-4 of an integer; an offset carrying stray seconds fails here,
    // and the caller moves on to the next zone.
    if (whole && std::fabs(minutes - std::round(minutes)) > 1e-4) return std::nullopt;
    // Rounding can reach 1440 just under midnight; the modulo folds it to 0, so 1439.99995 minutes
    // gives hour 0, minute 0.
    const auto total = static_cast<std::int64_t>(whole ? std::round(minutes) : std::floor(minutes)) % 1440;
    return std::pair{total / 60, total % 60};
}

// A time of day alone was once stored as a date in the calendar's first
// year, where every zone keeps its local mean time (Berlin's is 53 minutes
// 28 seconds ahead): read in another zone, 4:44 became 5:37. Such a record
// meant the wall time, on a whole minute, of the zone it was written in:
// this zone, else UTC (a machine not yet given a zone). It reads as today
// at that time; any other date reads as it is.
Date timeOfDayToday(Date stored) {
    const double t = stored.timeIntervalSinceReferenceDate();
    // Written as a negated range test so a NaN, for which every comparison is false, also passes
    // through unchanged.
    if (!(t >= kFirstYearStart && t < kFirstYearEnd)) return stored;
    const Calendar calendar = sharedCalendar();
    auto wall = wallMinute(calendar.timeZone(), stored, true);
    if (!wall) wall = wallMinute(TimeZone::gmt(), stored, true);
    // Written in some other zone: the minute it reads as here.
    if (!wall) wall = wallMinute(calendar.timeZone(), stored, false);
    // Only year, month and day come from now; the stored date contributes just hour and minute,
    // and seconds are set to zero.
    DateComponents today = calendar.dateComponents(
        {Calendar::Component::year, Calendar::Component::month, Calendar::Component::day}, Date::now());
    today.hour = wall->first;
    today.minute = wall->second;
    today.second = 0;
    // When the calendar cannot build that wall time today, the stored date is kept as it is.
    return calendar.date(today).value_or(stored);
}

std::optional<Date> timeOfDayToday(std::optional<Date> stored) {
    // An absent optional time stays absent.
    if (!stored) return stored;
    return timeOfDayToday(*stored);
}

using ValueType = JSONValue::value_t;
using Object = JSONValue::object_t;
using Array = JSONValue::array_t;

// ---------------------------------------------------------------- decoding

class Decoder {
public:
    // Reads the whole data file; any DecodingError from a nested read propagates and fails the
    // document.
    CadensorData root(const JSONValue& json);
    // Also the entry point for reading a single trigger through from_json.
    ShortcutData shortcut(const JSONValue& json);

private:
    // The coding path, kept as views so a successful read builds no text.
    struct PathElement {
        // Every key pushed here is a string literal from this file, so the view outlives the step
        // that holds it.
        std::string_view key;
        std::size_t index = 0;
        // Tells which of key and index this step uses.
        bool isIndex = false;
    };

    // Pushes one path step for its lifetime. Error text is built when the error is thrown, before
    // unwinding pops the steps, so it names the failing location.
    class Scope {
    public:
        Scope(Decoder& d, std::string_view key) : d_(d) { d_.path_.push_back({key, 0, false}); }
        Scope(Decoder& d, std::size_t index) : d_(d) { d_.path_.push_back({{}, index, true}); }
        ~Scope() { d_.path_.pop_back(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Decoder& d_;
    };

    // One JSON object being read as a record.
    class Fields {
    public:
        // Fails with a type mismatch at once when the value is not a JSON object.
        Fields(Decoder& d, const JSONValue& value) : d_(d), object_(d.object(value)) {}

        // Linear scan of the members in stored order; the first member with the key is returned.
        const JSONValue* find(std::string_view key) const {
            for (const auto& member : object_) {
                if (member.first == key) return &member.second;
            }
            return nullptr;
        }

        template <typename T>
        T required(std::string_view key) const {
            const JSONValue* value = find(key);
            // A missing key is reported at the enclosing object's path, before the key is pushed;
            // a present null is reported at the key's own path.
            if (!value) throw DecodingError::keyNotFound(std::string(key), d_.pathText());
            Scope scope(d_, key);
            if (value->is_null()) d_.valueNotFound(typeName<T>());
            return d_.read<T>(*value);
        }

        // Missing and null both read as absent.
        template <typename T>
        std::optional<T> optional(std::string_view key) const {
            const JSONValue* value = find(key);
            if (!value || value->is_null()) return std::nullopt;
            Scope scope(d_, key);
            return d_.read<T>(*value);
        }

    private:
        Decoder& d_;
        const Object& object_;
    };

    template <typename T>
    static const char* typeName() {
        if constexpr (std::is_same_v<T, std::string>) return "String";
        else if constexpr (std::is_same_v<T, bool>) return "Bool";
        else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, Date>) return "Double";
        else if constexpr (std::is_same_v<T, Data>) return "Data";
        else if constexpr (std::is_same_v<T, std::set<std::int64_t>>) return "Set<Int>";
        else return "Int";  // integers and enumerations
    }

    // Keys are joined with dots and indexes appended in brackets: the steps shortcuts, index 2,
    // type give "shortcuts[2].type"; an empty path gives an empty string.
    std::string pathText() const {
        std::string out;
        for (const auto& element : path_) {
            if (element.isIndex) {
                out += "[" + std::to_string(element.index) + "]";
            } else {
                if (!out.empty()) out += '.';
                out += element.key;
            }
        }
        return out;
    }

    [[noreturn]] void typeMismatch(const char* expected) const {
        throw DecodingError::typeMismatch(expected, pathText());
    }
    [[noreturn]] void valueNotFound(const char* expected) const {
        std::string path = pathText();
        // An empty path is written as "root".
        throw DecodingError("valueNotFound(" + std::string(expected) + ", " + (path.empty() ? "root" : path) +
                            ": Expected " + expected + " value but found null instead.)");
    }
    [[noreturn]] void corrupted(const std::string& detail) const {
        throw DecodingError::dataCorrupted(detail, pathText());
    }

    const Object& object(const JSONValue& value) const {
        if (!value.is_object()) typeMismatch("Dictionary<String, Any>");
        return value.get_ref<const Object&>();
    }

    std::int64_t integer(const JSONValue& value) const {
        switch (value.type()) {
        case ValueType::number_integer:
            return value.get_ref<const JSONValue::number_integer_t&>();
        case ValueType::number_unsigned: {
            auto u = value.get_ref<const JSONValue::number_unsigned_t&>();
            // An unsigned value above INT64_MAX is corrupted data rather than a type mismatch:
            // 2^63 fails here, while 2^63-1 passes.
            if (u > std::uint64_t(INT64_MAX)) corrupted("Number " + std::to_string(u) + " does not fit in Int.");
            return std::int64_t(u);
        }
        case ValueType::number_float:
            // The parser keeps every whole number within 64 bits exactly, as
            // an integer ("2.0" included); what remains as a double has a
            // fraction or lies outside, even when its rounded value would not
            // show it (-9223372036854775809 rounds to -2^63).
            corrupted("Number " + value.dump() + " is not representable in Int.");
        default:
            // Any value that is not a number is a type mismatch for Int.
            typeMismatch("Int");
        }
    }

    template <typename T>
    T read(const JSONValue& value) {
        if constexpr (std::is_same_v<T, std::string>) {
            if (!value.is_string()) typeMismatch("String");
            return value.get_ref<const std::string&>();
        } else if constexpr (std::is_same_v<T, bool>) {
            if (!value.is_boolean()) typeMismatch("Bool");
            return value.get_ref<const JSONValue::boolean_t&>();
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
            return integer(value);
        } else if constexpr (std::is_same_v<T, double>) {
            if (!value.is_number()) typeMismatch("Double");
            // Integer JSON numbers are accepted here too, as is_number covers both integer and
            // floating values.
            return value.get<double>();
        } else if constexpr (std::is_same_v<T, Date>) {
            if (!value.is_number()) typeMismatch("Double");
            // A date no calendar can place would reach conversions whose
            // result is undefined (1e308 seconds fits no integer).
            Date date(value.get<double>());
            if (!Calendar::canPlace(date)) corrupted("Date " + value.dump() + " is outside the calendar's range.");
            return date;
        } else if constexpr (std::is_same_v<T, Data>) {
            if (!value.is_string()) typeMismatch("String");
            auto bytes = dataFromBase64(value.get_ref<const std::string&>());
            // A string that does not decode as Base64 is corrupted data, told apart from a value
            // that is not a string.
            if (!bytes) corrupted("Encountered Data is not valid Base64.");
            return std::move(*bytes);
        } else if constexpr (std::is_same_v<T, std::set<std::int64_t>>) {
            if (!value.is_array()) typeMismatch("Array<Any>");
            // Repeated numbers collapse into one element; a null element fails at its own index.
            std::set<std::int64_t> out;
            const auto& array = value.get_ref<const Array&>();
            for (std::size_t i = 0; i < array.size(); ++i) {
                Scope scope(*this, i);
                if (array[i].is_null()) valueNotFound("Int");
                out.insert(integer(array[i]));
            }
            return out;
        } else {
            // Any other target must be an enumeration read from its integer raw value; an integer
            // that names no case is corrupted data.
            static_assert(CaseEnumeration<T>);
            std::int64_t raw = integer(value);
            auto result = enumFromRawValue<T>(raw);
            if (!result) corrupted("Cannot initialize enumeration from invalid Int value " + std::to_string(raw));
            return *result;
        }
    }

    ShortcutType kindObject(const JSONValue& json);
    ShortcutType payload(ShortcutType::Kind kind, const JSONValue& json);
    ShortcutData::FocusStatus focusStatus(const JSONValue& json);
    ShortcutData::ScreenLockStatus screenLockStatus(const JSONValue& json);

    std::vector<PathElement> path_;
};

CadensorData Decoder::root(const JSONValue& json) {
    // Reads the shortcuts first and the settings after, so a broken trigger is reported before a
    // missing autoStart.
    Fields f(*this, json);
    CadensorData data;
    // Looked up by hand rather than through required, because the array is read element by element
    // with each index on the path.
    const JSONValue* shortcuts = f.find("shortcuts");
    if (!shortcuts) throw DecodingError::keyNotFound("shortcuts", pathText());
    {
        Scope scope(*this, "shortcuts");
        // Null and a wrong type are reported separately, so the message says which one was found.
        if (shortcuts->is_null()) valueNotFound("Array<Any>");
        if (!shortcuts->is_array()) typeMismatch("Array<Any>");
        const auto& array = shortcuts->get_ref<const Array&>();
        data.shortcuts.reserve(array.size());
        for (std::size_t i = 0; i < array.size(); ++i) {
            Scope element(*this, i);
            data.shortcuts.push_back(shortcut(array[i]));
        }
    }
    data.autoStart = f.required<bool>("autoStart");
    data.showMenuBar = f.optional<bool>("showMenuBar");
    data.preventSleep = f.optional<bool>("preventSleep");
    return data;
}

ShortcutData Decoder::shortcut(const JSONValue& json) {
    Fields f(*this, json);
    // Braced initialisation evaluates in order, so the first bad key is the
    // one reported.
    return ShortcutData{
        .id = f.required<std::string>("id"),
        .name = f.required<std::string>("name"),
        .shortcutID = f.required<std::string>("shortcutID"),
        .lastRun = f.optional<Date>("lastRun"),
        .enabled = f.required<bool>("enabled"),
        .type =
            [&] {
                // The kind is read through kindObject, not required, since it is a one-key union
                // object with its own rules.
                const JSONValue* type = f.find("type");
                if (!type) throw DecodingError::keyNotFound("type", pathText());
                Scope scope(*this, "type");
                return kindObject(*type);
            }(),
        .runWhenLocked = f.optional<bool>("runWhenLocked"),
    };
}

// Indexed by ShortcutType::Kind: each key's position must match its enumerator, because reading
// casts the index to Kind and writing indexes this table by kind.
const char* const kCaseKeys[ShortcutType::kindCount] = {
    "timed",      "app",    "workspace", "loginState", "hotkey", "appearance", "power",    "focus",
    "screenLock", "device", "monitor",   "wifi",       "sun",    "folder",     "calendar", "camera",
};

// Exactly one member must be a known case key; other keys are ignored. {"app":{...},"note":1}
// reads as app, while two case keys or none fail the trigger.
ShortcutType Decoder::kindObject(const JSONValue& json) {
    const Object& members = object(json);
    const JSONValue* value = nullptr;
    std::size_t found = 0;
    // This placeholder is never used when found is not one, as that case throws below.
    auto kind = ShortcutType::Kind::timed;
    for (const auto& member : members) {
        for (std::size_t i = 0; i < ShortcutType::kindCount; ++i) {
            if (member.first == kCaseKeys[i]) {
                ++found;
                kind = ShortcutType::Kind(i);
                value = &member.second;
                break;
            }
        }
    }
    if (found != 1) {
        std::string path = pathText();
        throw DecodingError("typeMismatch(ShortcutType, " + (path.empty() ? "root" : path) +
                            ": Invalid number of keys found, expected one.)");
    }
    // The case key goes on the path, so payload errors read like
    // "shortcuts[0].type.app._0.bundleID".
    Scope caseScope(*this, kCaseKeys[std::size_t(kind)]);
    Fields caseFields(*this, *value);
    const JSONValue* inner = caseFields.find("_0");

    // Older files stored a bare Boolean for these two kinds; anything that is
    // neither that nor a whole payload falls back to the old default.
    if (kind == ShortcutType::Kind::focus || kind == ShortcutType::Kind::screenLock) {
        bool isFocus = kind == ShortcutType::Kind::focus;
        // A bare Boolean: for focus it becomes isOn with anyFocusChange set; for screen lock it
        // becomes locked.
        if (inner && inner->is_boolean()) {
            bool b = inner->get<bool>();
            if (isFocus) return ShortcutData::FocusStatus{.isOn = b, .anyFocusChange = true};
            return ShortcutData::ScreenLockStatus{.locked = b};
        }
        if (inner && inner->is_object()) {
            // Only DecodingError is caught; the _0 scope pops while unwinding, so the path is
            // correct again for the fields read after this one.
            try {
                Scope scope(*this, "_0");
                if (isFocus) return focusStatus(*inner);
                return screenLockStatus(*inner);
            } catch (const DecodingError&) {
                // an incomplete payload takes the default below
            }
        }
        // A missing _0, a null, or any other JSON type ends here too: focus on with any change, or
        // screen locked.
        if (isFocus) return ShortcutData::FocusStatus{.isOn = true, .anyFocusChange = true};
        return ShortcutData::ScreenLockStatus{.locked = true};
    }

    // For every other kind, _0 must be present and not null; payload then requires it to be an
    // object.
    if (!inner) throw DecodingError::keyNotFound("_0", pathText());
    Scope scope(*this, "_0");
    if (inner->is_null()) valueNotFound("Dictionary<String, Any>");
    return payload(kind, *inner);
}

ShortcutData::FocusStatus Decoder::focusStatus(const JSONValue& json) {
    Fields f(*this, json);
    return {.isOn = f.required<bool>("isOn"), .anyFocusChange = f.required<bool>("anyFocusChange")};
}

ShortcutData::ScreenLockStatus Decoder::screenLockStatus(const JSONValue& json) {
    Fields f(*this, json);
    return {.locked = f.required<bool>("locked")};
}

// Each case reads its keys in declaration order, and designated initializers evaluate in that
// order, so the first bad key in it is the one reported.
ShortcutType Decoder::payload(ShortcutType::Kind kind, const JSONValue& json) {
    using SD = ShortcutData;
    using K = ShortcutType::Kind;
    Fields f(*this, json);
    switch (kind) {
    case K::timed:
        return SD::Timed{
            .fireDate = timeOfDayToday(f.required<Date>("fireDate")),
            .type = f.required<SD::Timed::RepeatType>("type"),
            .fireIfMissed = f.optional<bool>("fireIfMissed"),
            .multiplier = f.optional<std::int64_t>("multiplier"),
            .weekdays = f.optional<std::set<std::int64_t>>("weekdays"),
            .fromTime = timeOfDayToday(f.optional<Date>("fromTime")),
            .toTime = timeOfDayToday(f.optional<Date>("toTime")),
        };
    case K::app:
        return SD::App{
            .event = f.required<SD::App::Event>("event"),
            .bundleID = f.required<std::string>("bundleID"),
            .name = f.required<std::string>("name"),
            .useAppBundleIDAsInput = f.optional<bool>("useAppBundleIDAsInput"),
        };
    case K::workspace:
        return SD::Workspace{.event = f.required<SD::Workspace::Event>("event")};
    case K::loginState:
        return SD::LoginState{.event = f.required<SD::LoginState::Event>("event")};
    case K::hotkey:
        return SD::Hotkey{
            .hotkey = f.required<std::int64_t>("hotkey"),
            .modifier = f.required<std::int64_t>("modifier"),
        };
    case K::appearance:
        return SD::Appearance{.event = f.required<SD::Appearance::Event>("event")};
    case K::power:
        return SD::PowerStatus{
            .event = f.required<SD::PowerStatus::Event>("event"),
            .percentage = f.required<std::int64_t>("percentage"),
        };
    case K::focus:
        return focusStatus(json);
    case K::screenLock:
        return screenLockStatus(json);
    case K::device:
        return SD::DeviceConnection{
            .deviceID = f.required<std::string>("deviceID"),
            .deviceName = f.required<std::string>("deviceName"),
            .onConnected = f.required<bool>("onConnected"),
        };
    case K::monitor:
        return SD::MonitorConnection{
            .event = f.required<SD::MonitorConnection::Event>("event"),
            .monitorDescription = f.required<std::string>("monitorDescription"),
        };
    case K::wifi:
        return SD::WiFiConnection{
            .event = f.required<SD::WiFiConnection::Event>("event"),
            .ssid = f.required<std::string>("ssid"),
        };
    case K::sun:
        return SD::SunState{
            .event = f.required<SD::SunState::Event>("event"),
            .offset = f.optional<double>("offset"),
            .latitude = f.optional<double>("latitude"),
            .longitude = f.optional<double>("longitude"),
        };
    case K::folder:
        return SD::Folder{
            .bookmarkData = f.required<Data>("bookmarkData"),
            .triggerOnSizeChange = f.optional<bool>("triggerOnSizeChange"),
        };
    case K::calendar:
        return SD::Calendar{
            .title = f.required<std::string>("title"),
            .calendarID = f.required<std::string>("calendarID"),
            .startOffset = f.required<double>("startOffset"),
            .endOffset = f.required<double>("endOffset"),
            .useTitleAsInput = f.optional<bool>("useTitleAsInput"),
            .currentEvent = f.optional<SD::Calendar::Event>("currentEvent"),
            .currentTitle = boundedOutsideText(f.optional<std::string>("currentTitle")),
        };
    case K::camera:
        return SD::Camera{
            .event = f.required<SD::Camera::Event>("event"),
            .cameraName = f.optional<std::string>("cameraName"),
            .cameraID = f.optional<std::string>("cameraID"),
        };
    }
    // Reached only when kind holds a value outside the listed cases, and it throws as corrupted
    // data.
    corrupted("Unknown kind.");
}

// ---------------------------------------------------------------- encoding

// Builds one object with keys in the order they are put; absent optionals
// leave their key out.
class ObjectWriter {
public:
    // Room for every key up front: growing would copy the (const) keys.
    explicit ObjectWriter(std::size_t capacity) : json_(JSONValue::object()), members_(json_.get_ref<Object&>()) {
        // members_ refers into json_, so the writer is used in place through chained puts and is
        // never copied.
        members_.reserve(capacity);
    }

    ObjectWriter& put(const char* key, JSONValue value) {
        // Keys here are distinct by construction, so no lookup is needed.
        members_.emplace_back(key, std::move(value));
        return *this;
    }
    template <typename T>
    ObjectWriter& put(const char* key, const std::optional<T>& value) {
        // An absent optional writes nothing, which the decoder reads the same as a null.
        if (value) put(key, encode(*value));
        return *this;
    }
    template <typename T>
    ObjectWriter& put(const char* key, const T& value) {
        return put(key, encode(value));
    }

    // Moves the object out; members_ still refers into the moved-from value, so no put may follow
    // take.
    JSONValue take() { return std::move(json_); }

    template <typename T>
    static JSONValue encode(const T& value) {
        // Strings, booleans, integers and doubles go in directly; dates are written as seconds
        // since the reference date, the form read<Date> expects.
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                      std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) {
            return JSONValue(value);
        } else if constexpr (std::is_same_v<T, Date>) {
            return JSONValue(value.timeIntervalSinceReferenceDate());
        } else if constexpr (std::is_same_v<T, Data>) {
            // Data is written as Base64 text, the form read<Data> decodes.
            return JSONValue(base64EncodedString(value));
        } else if constexpr (std::is_same_v<T, std::set<std::int64_t>>) {
            // A set iterates in ascending order, so weekdays are written sorted and without
            // repeats.
            JSONValue array = JSONValue::array();
            auto& items = array.get_ref<Array&>();
            items.reserve(value.size());
            for (auto v : value) items.emplace_back(v);
            return array;
        } else {
            static_assert(CaseEnumeration<T>);
            // Enumerations are written as their integer raw value, the form the decoder checks
            // against the cases.
            return JSONValue(rawValue(value));
        }
    }

private:
    JSONValue json_;
    Object& members_;
};

// One call operator per payload type for std::visit; each writes the keys payload() reads and
// sizes its writer to its key count.
struct PayloadWriter {
    using SD = ShortcutData;

    JSONValue operator()(const SD::Timed& p) const {
        return ObjectWriter(7)
            .put("fireDate", p.fireDate)
            .put("type", p.type)
            .put("fireIfMissed", p.fireIfMissed)
            .put("multiplier", p.multiplier)
            .put("weekdays", p.weekdays)
            .put("fromTime", p.fromTime)
            .put("toTime", p.toTime)
            .take();
    }
    JSONValue operator()(const SD::App& p) const {
        return ObjectWriter(4)
            .put("event", p.event)
            .put("bundleID", p.bundleID)
            .put("name", p.name)
            .put("useAppBundleIDAsInput", p.useAppBundleIDAsInput)
            .take();
    }
    JSONValue operator()(const SD::Workspace& p) const { return ObjectWriter(1).put("event", p.event).take(); }
    JSONValue operator()(const SD::LoginState& p) const { return ObjectWriter(1).put("event", p.event).take(); }
    JSONValue operator()(const SD::Hotkey& p) const {
        return ObjectWriter(2).put("hotkey", p.hotkey).put("modifier", p.modifier).take();
    }
    JSONValue operator()(const SD::Appearance& p) const { return ObjectWriter(1).put("event", p.event).take(); }
    JSONValue operator()(const SD::PowerStatus& p) const {
        return ObjectWriter(2).put("event", p.event).put("percentage", p.percentage).take();
    }
    // Focus and screen lock are always written as whole payloads, never as the bare Boolean that
    // kindObject still accepts.
    JSONValue operator()(const SD::FocusStatus& p) const {
        return ObjectWriter(2).put("isOn", p.isOn).put("anyFocusChange", p.anyFocusChange).take();
    }
    JSONValue operator()(const SD::ScreenLockStatus& p) const { return ObjectWriter(1).put("locked", p.locked).take(); }
    JSONValue operator()(const SD::DeviceConnection& p) const {
        return ObjectWriter(3)
            .put("deviceID", p.deviceID)
            .put("deviceName", p.deviceName)
            .put("onConnected", p.onConnected)
            .take();
    }
    JSONValue operator()(const SD::MonitorConnection& p) const {
        return ObjectWriter(2).put("event", p.event).put("monitorDescription", p.monitorDescription).take();
    }
    JSONValue operator()(const SD::WiFiConnection& p) const {
        return ObjectWriter(2).put("event", p.event).put("ssid", p.ssid).take();
    }
    JSONValue operator()(const SD::SunState& p) const {
        return ObjectWriter(4)
            .put("event", p.event)
            .put("offset", p.offset)
            .put("latitude", p.latitude)
            .put("longitude", p.longitude)
            .take();
    }
    JSONValue operator()(const SD::Folder& p) const {
        return ObjectWriter(2)
            .put("bookmarkData", p.bookmarkData)
            .put("triggerOnSizeChange", p.triggerOnSizeChange)
            .take();
    }
    JSONValue operator()(const SD::Calendar& p) const {
        return ObjectWriter(7)
            .put("title", p.title)
            .put("calendarID", p.calendarID)
            .put("startOffset", p.startOffset)
            .put("endOffset", p.endOffset)
            .put("useTitleAsInput", p.useTitleAsInput)
            .put("currentEvent", p.currentEvent)
            .put("currentTitle", p.currentTitle)
            .take();
    }
    JSONValue operator()(const SD::Camera& p) const {
        return ObjectWriter(3)
            .put("event", p.event)
            .put("cameraName", p.cameraName)
            .put("cameraID", p.cameraID)
            .take();
    }
};

// Nests the payload as {case:{"_0":payload}}, the shape kindObject reads back, taking the case key
// from kCaseKeys by kind.
JSONValue encodeKind(const ShortcutType& type) {
    JSONValue payload = std::visit(PayloadWriter{}, type.payload());
    JSONValue inner = ObjectWriter(1).put("_0", std::move(payload)).take();
    return ObjectWriter(1).put(kCaseKeys[std::size_t(type.kind())], std::move(inner)).take();
}

// Keys go out in the order shortcut() reads them; an absent lastRun or runWhenLocked is left out.
JSONValue encodeShortcut(const ShortcutData& s) {
    return ObjectWriter(7)
        .put("id", s.id)
        .put("name", s.name)
        .put("shortcutID", s.shortcutID)
        .put("lastRun", s.lastRun)
        .put("enabled", s.enabled)
        .put("type", encodeKind(s.type))
        .put("runWhenLocked", s.runWhenLocked)
        .take();
}

}  // namespace

void to_json(JSONValue& json, const ShortcutData& shortcut) { json = encodeShortcut(shortcut); }

// A fresh Decoder each call, so the error path starts empty.
void from_json(const JSONValue& json, ShortcutData& shortcut) { shortcut = Decoder().shortcut(json); }

// Writes the shortcuts first and leaves absent settings out; autoStart is always written.
void to_json(JSONValue& json, const CadensorData& data) {
    JSONValue shortcuts = JSONValue::array();
    auto& items = shortcuts.get_ref<Array&>();
    items.reserve(data.shortcuts.size());
    for (const auto& s : data.shortcuts) items.push_back(encodeShortcut(s));
    json = ObjectWriter(4)
               .put("shortcuts", std::move(shortcuts))
               .put("autoStart", data.autoStart)
               .put("showMenuBar", data.showMenuBar)
               .put("preventSleep", data.preventSleep)
               .take();
}

void from_json(const JSONValue& json, CadensorData& data) { data = Decoder().root(json); }

// Only the duplicate-key rule differs from a default decoder.
JSONDecoder CadensorData::decoder() {
    JSONDecoder decoder;
    decoder.duplicateKeys = JSONDecoder::DuplicateKeys::refused;
    return decoder;
}
