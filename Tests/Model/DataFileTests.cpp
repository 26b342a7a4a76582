/*
 * Checks that the saved data document is encoded and decoded exactly. Every trigger kind must
 * survive a round trip. The keys written must have the right names and order. Values must take
 * their stored forms: integer raw values, seconds counted from the reference date, and Base64
 * bytes. A malformed document must fail as a whole, with error text naming the path at fault, and
 * older quirky forms must still read. The helpers in the anonymous namespace build documents whose
 * first trigger is always valid and whose second trigger varies, so each case changes one thing
 * and errors point at shortcuts[1]. The kind-key table is indexed by kind number and must stay
 * aligned with payloads() and with kind(); the first test checks that alignment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "CadensorData.h"
#include "DateSupport.h"
#include "RunLoop.h"
#include "ModelSamples.h"
#include "TempDir.h"

using namespace samples;

namespace {

// One row per trigger kind: the case key under "type", and the payload keys expected with optional
// fields absent (required) or all present (all).
struct KindKeys {
    const char* caseKey;
    std::vector<std::string> required;  // the keys always written
    std::vector<std::string> all;       // every key in declaration order
};

// The payload keys each kind writes, in declaration order.
const std::vector<KindKeys>& kindKeys() {
    // Built once, on the first call. Row i must describe kind number i, because the tests index
    // this table with kind() and with payloads() positions: timed is 0, sun 12, folder 13 and
    // calendar 14, matching the indices used in later tests.
    static const std::vector<KindKeys> table = {
        {"timed", {"fireDate", "type"}, {"fireDate", "type", "fireIfMissed", "multiplier", "weekdays", "fromTime", "toTime"}},
        {"app", {"event", "bundleID", "name"}, {"event", "bundleID", "name", "useAppBundleIDAsInput"}},
        {"workspace", {"event"}, {"event"}},
        {"loginState", {"event"}, {"event"}},
        {"hotkey", {"hotkey", "modifier"}, {"hotkey", "modifier"}},
        {"appearance", {"event"}, {"event"}},
        {"power", {"event", "percentage"}, {"event", "percentage"}},
        {"focus", {"isOn", "anyFocusChange"}, {"isOn", "anyFocusChange"}},
        {"screenLock", {"locked"}, {"locked"}},
        {"device", {"deviceID", "deviceName", "onConnected"}, {"deviceID", "deviceName", "onConnected"}},
        {"monitor", {"event", "monitorDescription"}, {"event", "monitorDescription"}},
        {"wifi", {"event", "ssid"}, {"event", "ssid"}},
        {"sun", {"event"}, {"event", "offset", "latitude", "longitude"}},
        {"folder", {"bookmarkData"}, {"bookmarkData", "triggerOnSizeChange"}},
        {"calendar", {"title", "calendarID", "startOffset", "endOffset"},
         {"title", "calendarID", "startOffset", "endOffset", "useTitleAsInput", "currentEvent", "currentTitle"}},
        {"camera", {"event"}, {"event", "cameraName", "cameraID"}},
    };
    return table;
}

// The key-order checks compare this list directly, so they hold only if iteration yields keys in
// the order the text wrote them.
std::vector<std::string> keysOf(const JSONValue& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// A document of two triggers; the second one's kind object is `kind`.
std::string docWithKind(const std::string& kind) {
    // The first trigger is a workspace event 0 so that it always parses. The kind text is spliced
    // in unescaped, which lets cases pass deliberately broken fragments; their errors then read as
    // paths under shortcuts[1].type.
    return R"({"shortcuts":[)"
           R"({"id":"A","name":"a","shortcutID":"s","enabled":true,"type":{"workspace":{"_0":{"event":0}}}},)"
           R"({"id":"B","name":"b","shortcutID":"s","enabled":true,"type":)" +
           kind + R"(}],"autoStart":false})";
}

// A document whose second trigger object is `trigger`.
std::string docWithTrigger(const std::string& trigger) {
    // Splices a whole second trigger object. An invalid one, such as "5", yields errors under
    // shortcuts[1] while the first trigger still reads.
    return R"({"shortcuts":[)"
           R"({"id":"A","name":"a","shortcutID":"s","enabled":true,"type":{"workspace":{"_0":{"event":0}}}},)" +
           trigger + R"(],"autoStart":false})";
}

}  // namespace

TEST(DataFile, EveryKindRoundTripsWithOptionalFieldsPresentAndAbsent) {
    // Both passes must hold: full fills every optional field, bare leaves each one absent.
    for (bool full : {true, false}) {
        auto types = payloads(full);
        ASSERT_EQ(types.size(), 16u);
        for (std::size_t i = 0; i < types.size(); ++i) {
            SCOPED_TRACE(std::string(kindKeys()[i].caseKey) + (full ? " full" : " bare"));
            // Guards the kind table's alignment; a reordered enumeration or payload list fails
            // here before any key comparison.
            ASSERT_EQ(std::size_t(types[i].kind()), i);
            // autoStart is always written, so it only takes full's value. showMenuBar and
            // preventSleep are set only on the full pass, which is why rootKeys differs by pass.
            CadensorData data{.shortcuts = {trigger("ID-" + std::to_string(i), types[i], full)},
                              .autoStart = full,
                              .showMenuBar = full ? std::optional(false) : std::nullopt,
                              .preventSleep = full ? std::optional(true) : std::nullopt};
            std::string text = encode(data);
            auto back = decode(text);
            ASSERT_TRUE(back) << text;
            EXPECT_EQ(*back, data) << text;

            // Keys: names exactly, declaration order, absent optionals left out.
            JSONValue json = JSONValue::parse(text);
            using Keys = std::vector<std::string>;
            const Keys rootKeys = full ? Keys{"shortcuts", "autoStart", "showMenuBar", "preventSleep"}
                                       : Keys{"shortcuts", "autoStart"};
            // lastRun and runWhenLocked are expected only when full is passed to trigger; bare
            // triggers must omit them rather than write them empty.
            const Keys triggerKeys = full ? Keys{"id", "name", "shortcutID", "lastRun", "enabled", "type", "runWhenLocked"}
                                          : Keys{"id", "name", "shortcutID", "enabled", "type"};
            EXPECT_EQ(keysOf(json), rootKeys);
            const JSONValue& t = json["shortcuts"][0];
            EXPECT_EQ(keysOf(t), triggerKeys);
            // The type object holds exactly one key, the case key, and its value holds exactly
            // "_0", the single associated value.
            EXPECT_EQ(keysOf(t["type"]), std::vector<std::string>{kindKeys()[i].caseKey});
            EXPECT_EQ(keysOf(t["type"][kindKeys()[i].caseKey]), std::vector<std::string>{"_0"});
            const auto& keys = kindKeys()[i];
            EXPECT_EQ(keysOf(t["type"][keys.caseKey]["_0"]), full ? keys.all : keys.required);
            // Searches the raw text, so an absent optional written as null fails here. Sample
            // strings must also not contain the word null.
            EXPECT_EQ(text.find("null"), std::string::npos) << text;
        }
    }
}

// Payloads 0, 13 and 14 are the timed, folder and calendar samples.
TEST(DataFile, ValuesAreWrittenAsTheFileExpects) {
    // Enumerations as raw values, dates as seconds since 2001, bytes as Base64.
    CadensorData data{.shortcuts = {trigger("T", payloads(true)[0]), trigger("F", payloads(true)[13]),
                                    trigger("C", payloads(true)[14])}};
    JSONValue json = JSONValue::parse(encode(data));
    const JSONValue& timed = json["shortcuts"][0]["type"]["timed"]["_0"];
    EXPECT_EQ(timed["type"], 2);
    // The raw value must be written as an integer token, not as 2.0, even though both compare
    // equal to 2.
    EXPECT_TRUE(timed["type"].is_number_integer());
    EXPECT_DOUBLE_EQ(timed["fireDate"].get<double>(), 789296400.25);
    // Weekdays are written as an array. The expected ascending order matches the iteration order
    // of the std::set the model holds.
    EXPECT_EQ(timed["weekdays"], JSONValue::parse("[2,3,4,5,6]"));
    EXPECT_DOUBLE_EQ(json["shortcuts"][0]["lastRun"].get<double>(), 789300000.125);
    // Bytes are compared as the encoded text only; the check is that Base64 text is written, not
    // what the bytes are.
    EXPECT_EQ(json["shortcuts"][1]["type"]["folder"]["_0"]["bookmarkData"], "AP8QgH8=");
    EXPECT_EQ(json["shortcuts"][2]["type"]["calendar"]["_0"]["currentEvent"], 1);
}

// A byte-for-byte rewrite shows the encoder adds no whitespace, keeps key order, and writes a
// present false runWhenLocked while leaving absent optionals out.
TEST(DataFile, AWiFiDocumentReadsAndIsWrittenBackByteForByte) {
    const std::string doc =
        R"({"shortcuts":[{"id":"ID","name":"Join","shortcutID":"SC","enabled":false,)"
        R"("type":{"wifi":{"_0":{"event":0,"ssid":"*"}}},"runWhenLocked":false}],"autoStart":true,"showMenuBar":true})";
    auto data = decode(doc);
    ASSERT_TRUE(data);
    ASSERT_EQ(data->shortcuts.size(), 1u);
    const auto* wifi = data->shortcuts[0].type.as<SD::WiFiConnection>();
    ASSERT_TRUE(wifi);
    EXPECT_EQ(wifi->event, SD::WiFiConnection::Event::connected);
    EXPECT_EQ(wifi->ssid, "*");
    // A present false must stay distinct from an absent value, or the rewrite would drop the key.
    EXPECT_EQ(data->shortcuts[0].runWhenLocked, std::optional(false));
    EXPECT_FALSE(data->shortcuts[0].lastRun);
    EXPECT_FALSE(data->preventSleep);
    EXPECT_EQ(encode(*data), doc);
}

// Mixes full and bare payloads (odd i take bare), full trigger fields on every third index, and
// disabled triggers on every fifth. Because 7 and 16 share no factor, i*7 % 16 visits every kind;
// for example i = 3 gives 21 % 16 = 5, the appearance kind.
TEST(DataFile, FiveHundredTriggersReadBackEqualAndInOrder) {
    CadensorData data{.autoStart = true};
    auto full = payloads(true);
    auto bare = payloads(false);
    for (int i = 0; i < 500; ++i) {
        const auto& types = i % 2 ? bare : full;
        auto t = trigger("ID-" + std::to_string(i), types[std::size_t(i * 7) % 16], i % 3 == 0);
        t.name = "Trigger " + std::to_string(i);
        t.enabled = i % 5 != 0;
        data.shortcuts.push_back(t);
    }
    auto back = decode(encode(data));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->shortcuts.size(), 500u);
    for (std::size_t i = 0; i < 500; ++i) {
        // Comparing index by index reports the first mismatch's position and catches reordering as
        // well as content loss.
        ASSERT_EQ(back->shortcuts[i], data.shortcuts[i]) << i;
    }
    EXPECT_EQ(*back, data);
}

// Each case must make decode return nothing and give decodeError non-empty text. A failure
// anywhere in the document, even in one trigger, rejects the whole file.
TEST(DataFile, AnyErrorFailsTheWholeDocument) {
    struct Case {
        const char* what;
        std::string doc;
        std::string errorPart;  // part of the error text, when worth checking
    };
    // A valid wifi payload reused below, so the case under test breaks only the shape around it.
    const std::string wifi0 = R"({"event":0,"ssid":"x"})";
    // Error paths use dots and brackets, as in shortcuts[1].type.wifi._0.ssid. Case keys match
    // letter case exactly, and an unknown key such as "Wifi" counts as no case key, so it reports
    // the key-count error. Numbers are never taken as Booleans. Timed type 0 and 5 are rejected,
    // while 1 to 4 read elsewhere in this document. Both 1e19 and 2^63 lie past the Int64 maximum.
    const std::vector<Case> cases = {
        {"not JSON", "{\"shortcuts\":[", ""},
        {"trailing garbage", R"({"shortcuts":[],"autoStart":false} x)", ""},
        {"root is an array", "[]", ""},
        {"autoStart missing", R"({"shortcuts":[]})", "autoStart"},
        {"autoStart as number", R"({"shortcuts":[],"autoStart":1})", "autoStart"},
        {"shortcuts missing", R"({"autoStart":true})", "shortcuts"},
        {"shortcuts null", R"({"shortcuts":null,"autoStart":true})", "shortcuts"},
        {"shortcuts an object", R"({"shortcuts":{},"autoStart":true})", "shortcuts"},
        {"showMenuBar as text", R"({"shortcuts":[],"autoStart":true,"showMenuBar":"yes"})", "showMenuBar"},
        {"trigger not an object", docWithTrigger("5"), "shortcuts[1]"},
        {"id missing", docWithTrigger(R"({"name":"b","shortcutID":"s","enabled":true,"type":{"workspace":{"_0":{"event":0}}}})"), "\"id\""},
        {"id a number", docWithTrigger(R"({"id":7,"name":"b","shortcutID":"s","enabled":true,"type":{"workspace":{"_0":{"event":0}}}})"), "shortcuts[1].id"},
        {"name null", docWithTrigger(R"({"id":"B","name":null,"shortcutID":"s","enabled":true,"type":{"workspace":{"_0":{"event":0}}}})"), "shortcuts[1].name"},
        {"enabled as text", docWithTrigger(R"({"id":"B","name":"b","shortcutID":"s","enabled":"true","type":{"workspace":{"_0":{"event":0}}}})"), "enabled"},
        {"enabled as 1", docWithTrigger(R"({"id":"B","name":"b","shortcutID":"s","enabled":1,"type":{"workspace":{"_0":{"event":0}}}})"), "enabled"},
        {"type missing", docWithTrigger(R"({"id":"B","name":"b","shortcutID":"s","enabled":true})"), "\"type\""},
        {"lastRun as text", docWithTrigger(R"({"id":"B","name":"b","shortcutID":"s","lastRun":"today","enabled":true,"type":{"workspace":{"_0":{"event":0}}}})"), "lastRun"},
        {"runWhenLocked as 0", docWithTrigger(R"({"id":"B","name":"b","shortcutID":"s","enabled":true,"type":{"workspace":{"_0":{"event":0}}},"runWhenLocked":0})"), "runWhenLocked"},
        {"kind as text", docWithKind(R"("wifi")"), "shortcuts[1].type"},
        {"kind key in other letter case", docWithKind(R"({"Wifi":{"_0":)" + wifi0 + "}}"), "Invalid number of keys found, expected one."},
        {"kind without keys", docWithKind("{}"), "Invalid number of keys found, expected one."},
        {"two case keys", docWithKind(R"({"wifi":{"_0":)" + wifi0 + R"(},"workspace":{"_0":{"event":0}}})"), "shortcuts[1].type: Invalid number of keys found, expected one."},
        {"case value not an object", docWithKind(R"({"screenLock":true})"), "type.screenLock"},
        {"focus case value not an object", docWithKind(R"({"focus":[false]})"), "type.focus"},
        {"_0 missing", docWithKind(R"({"wifi":{"_1":)" + wifi0 + "}}"), "\"_0\""},
        {"_0 null", docWithKind(R"({"wifi":{"_0":null}})"), "type.wifi._0"},
        {"payload not an object", docWithKind(R"({"wifi":{"_0":[0,"x"]}})"), "type.wifi._0"},
        {"required payload key missing", docWithKind(R"({"wifi":{"_0":{"event":0}}})"), "ssid"},
        {"required payload key null", docWithKind(R"({"wifi":{"_0":{"event":0,"ssid":null}}})"), "type.wifi._0.ssid"},
        {"wifi event 2", docWithKind(R"({"wifi":{"_0":{"event":2,"ssid":"x"}}})"), "type.wifi._0.event"},
        {"event as name", docWithKind(R"({"wifi":{"_0":{"event":"connected","ssid":"x"}}})"), "event"},
        {"event negative", docWithKind(R"({"camera":{"_0":{"event":-1}}})"), "event"},
        {"timed type 0", docWithKind(R"({"timed":{"_0":{"fireDate":0,"type":0}}})"), "type.timed._0.type"},
        {"timed type 5", docWithKind(R"({"timed":{"_0":{"fireDate":0,"type":5}}})"), "type"},
        {"fireDate as text", docWithKind(R"({"timed":{"_0":{"fireDate":"2026-01-05","type":1}}})"), "fireDate"},
        {"multiplier with fraction", docWithKind(R"({"timed":{"_0":{"fireDate":0,"type":1,"multiplier":1.5}}})"), "multiplier"},
        {"multiplier beyond 64 bits", docWithKind(R"({"timed":{"_0":{"fireDate":0,"type":1,"multiplier":1e19}}})"), "multiplier"},
        {"hotkey above Int64 max", docWithKind(R"({"hotkey":{"_0":{"hotkey":9223372036854775808,"modifier":0}}})"), "hotkey"},
        {"percentage as text", docWithKind(R"({"power":{"_0":{"event":3,"percentage":"20"}}})"), "percentage"},
        {"weekdays not an array", docWithKind(R"({"timed":{"_0":{"fireDate":0,"type":1,"weekdays":2}}})"), "weekdays"},
        {"weekday as text", docWithKind(R"({"timed":{"_0":{"fireDate":0,"type":1,"weekdays":[2,"3"]}}})"), "weekdays[1]"},
        {"weekday null", docWithKind(R"({"timed":{"_0":{"fireDate":0,"type":1,"weekdays":[null]}}})"), "weekdays[0]"},
        {"bookmark not Base64", docWithKind(R"({"folder":{"_0":{"bookmarkData":"abc"}}})"), "bookmarkData"},
        {"bookmark not a string", docWithKind(R"({"folder":{"_0":{"bookmarkData":[1,2]}}})"), "bookmarkData"},
        {"offset as text", docWithKind(R"({"sun":{"_0":{"event":0,"offset":"60"}}})"), "offset"},
        {"calendar currentEvent 2", docWithKind(R"({"calendar":{"_0":{"title":"","calendarID":"","startOffset":0,"endOffset":0,"currentEvent":2}}})"), "currentEvent"},
        {"camera name as number", docWithKind(R"({"camera":{"_0":{"event":0,"cameraName":5}}})"), "cameraName"},
        {"device onConnected missing", docWithKind(R"({"device":{"_0":{"deviceID":"d","deviceName":"n"}}})"), "onConnected"},
        // A tail after the document: the next save would drop it unseen.
        {"NUL after the document", std::string(R"({"shortcuts":[],"autoStart":false})") + '\0', ""},
        {"NUL and text after the document", std::string(R"({"shortcuts":[],"autoStart":false})") + '\0' + "more", ""},
        {"second document", R"({"shortcuts":[],"autoStart":false}{"shortcuts":[],"autoStart":true})", ""},
        // A key named twice: one of the values would be dropped unseen.
        {"shortcuts twice", R"({"shortcuts":[{"id":"A"}],"autoStart":false,"shortcuts":[]})", "Duplicate key \"shortcuts\""},
        {"payload key twice", docWithKind(R"({"wifi":{"_0":{"event":0,"ssid":"x","ssid":"y"}}})"), "Duplicate key \"ssid\""},
        {"kind key twice", docWithKind(R"({"wifi":{"_0":)" + wifi0 + R"(},"wifi":{"_0":)" + wifi0 + "}}"), "Duplicate key"},
        // Dates beyond the calendar's range; converting them is undefined.
        {"fireDate 1e308", docWithKind(R"({"timed":{"_0":{"fireDate":1e308,"type":1}}})"), "fireDate"},
        {"fireDate beyond the calendar", docWithKind(R"({"timed":{"_0":{"fireDate":1e15,"type":1}}})"), "fireDate"},
        {"fromTime -1e308", docWithKind(R"({"timed":{"_0":{"fireDate":0,"type":1,"fromTime":-1e308}}})"), "fromTime"},
        {"toTime 1e300", docWithKind(R"({"timed":{"_0":{"fireDate":0,"type":1,"toTime":1e300}}})"), "toTime"},
        {"lastRun 1e308", docWithTrigger(R"({"id":"B","name":"b","shortcutID":"s","lastRun":1e308,"enabled":true,"type":{"workspace":{"_0":{"event":0}}}})"), "lastRun"},
    };
    // Calls decode and decodeError separately on each document, so both must agree that it fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(decode(c.doc)) << c.doc;
        std::string error = decodeError(c.doc);
        EXPECT_FALSE(error.empty());
        // An empty errorPart checks only that some error text exists; parse-level failures are not
        // tied to a message.
        if (!c.errorPart.empty()) {
            EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
        }
    }
}

// Each case must read as the expected model value and then survive a rewrite in today's form. A
// focus payload that is neither a Boolean nor an object carrying both keys reads as isOn true with
// anyFocusChange true. A screen-lock payload that is not a Boolean or an object reads as locked.
// Unknown keys are ignored at every level, and null optionals read as absent. Integer-valued
// floats fill integer fields. An empty weekday set stays present rather than absent, and repeated
// weekdays collapse in the set.
TEST(DataFile, AcceptedQuirksReadAsTheOldFilesMeantThem) {
    struct Case {
        const char* what;
        std::string kind;
        ShortcutType expected;
    };
    using F = SD::FocusStatus;
    using L = SD::ScreenLockStatus;
    // The expected value shared by the cases that wrap a valid wifi payload in extra keys,
    // whitespace or another key order.
    const SD::WiFiConnection wifi{.event = SD::WiFiConnection::Event::connected, .ssid = "x"};
    const std::vector<Case> cases = {
        {"focus as bare false", R"({"focus":{"_0":false}})", F{.isOn = false, .anyFocusChange = true}},
        {"focus as bare true", R"({"focus":{"_0":true}})", F{.isOn = true, .anyFocusChange = true}},
        {"focus without _0", R"({"focus":{}})", F{.isOn = true, .anyFocusChange = true}},
        {"focus with null", R"({"focus":{"_0":null}})", F{.isOn = true, .anyFocusChange = true}},
        {"focus with text", R"({"focus":{"_0":"off"}})", F{.isOn = true, .anyFocusChange = true}},
        {"focus missing anyFocusChange", R"({"focus":{"_0":{"isOn":false}}})", F{.isOn = true, .anyFocusChange = true}},
        {"focus as object", R"({"focus":{"_0":{"isOn":false,"anyFocusChange":false}}})", F{.isOn = false, .anyFocusChange = false}},
        {"screen lock as bare true", R"({"screenLock":{"_0":true}})", L{.locked = true}},
        {"screen lock as bare false", R"({"screenLock":{"_0":false}})", L{.locked = false}},
        {"screen lock as object", R"({"screenLock":{"_0":{"locked":false}}})", L{.locked = false}},
        {"screen lock with text", R"({"screenLock":{"_0":"no"}})", L{.locked = true}},
        {"screen lock without _0", R"({"screenLock":{}})", L{.locked = true}},
        {"extra key beside the case key", R"({"wifi":{"_0":{"event":0,"ssid":"x"}},"other":1})", wifi},
        {"extra key beside _0", R"({"wifi":{"_1":2,"_0":{"event":0,"ssid":"x"}}})", wifi},
        {"extra payload key", R"({"wifi":{"_0":{"event":0,"ssid":"x","band":"5GHz"}}})", wifi},
        {"keys in another order with blanks", "{ \"wifi\" :\n { \"_0\" : { \"ssid\" : \"x\" ,\n\t\"event\" : 0 } } }", wifi},
        {"null optionals", R"({"sun":{"_0":{"event":1,"offset":null,"latitude":null,"longitude":null}}})",
         SD::SunState{.event = SD::SunState::Event::sunset}},
        {"integer-valued float for an integer", R"({"timed":{"_0":{"fireDate":100,"type":4.0,"multiplier":2.0}}})",
         SD::Timed{.fireDate = Date(100), .type = SD::Timed::RepeatType::minute, .multiplier = 2}},
        {"empty weekday set", R"({"timed":{"_0":{"fireDate":1.5,"type":2,"weekdays":[]}}})",
         SD::Timed{.fireDate = Date(1.5), .type = SD::Timed::RepeatType::day, .weekdays = std::set<std::int64_t>{}}},
        {"repeated weekdays", R"({"timed":{"_0":{"fireDate":0,"type":3,"weekdays":[2,2,3]}}})",
         SD::Timed{.fireDate = Date(0), .type = SD::Timed::RepeatType::week, .weekdays = std::set<std::int64_t>{2, 3}}},
        {"escaped slash", R"({"app":{"_0":{"event":1,"bundleID":"a\/b","name":"n"}}})",
         SD::App{.event = SD::App::Event::quit, .bundleID = "a/b", .name = "n"}},
        {"empty Base64", R"({"folder":{"_0":{"bookmarkData":""}}})", SD::Folder{.bookmarkData = {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string doc = docWithKind(c.kind);
        auto data = decode(doc);
        ASSERT_TRUE(data) << decodeError(doc);
        ASSERT_EQ(data->shortcuts.size(), 2u);
        // Compares the whole kind value, so both the kind chosen and every payload field must
        // match.
        EXPECT_EQ(data->shortcuts[1].type, c.expected);
        // Written back in today's form, and read back the same.
        auto again = decode(encode(*data));
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *data);
    }
}

// A time of day alone was once stored as a date in the calendar's first
// year, where each zone keeps its local mean time. Such a record reads as
// today at the wall time it was made at: in the zone read in, or else in
// UTC; a record of a real date reads as it is.
TEST(DataFile, ATimeOfDayStoredInTheFirstYearReadsAsTodayAtItsWallTime) {
    // The expected dates depend on the day this loop's clock reports and on the Berlin zone set on
    // the next line.
    TestRunLoop loop;  // Monday 2026-01-05, 10:00 in Berlin
    ScopedCalendarSettings settings{"Europe/Berlin", "en_US"};
    // Builds a date from an hour and minute alone in the given zone; with no year set, the
    // calendar places it in its first year. A failed build falls back to the reference date, which
    // would make the case fail rather than crash.
    auto firstYear = [](const char* zone, int hour, int minute) {
        Calendar calendar;
        calendar.setTimeZone(zoneNamed(zone));
        DateComponents parts;
        parts.hour = hour;
        parts.minute = minute;
        return calendar.date(parts).value_or(Date()).timeIntervalSinceReferenceDate();
    };
    // A date in a modern year, which must pass through unchanged for all three fields.
    const double modern = wallDate(1, 2025, 3, 1, 7, 45).timeIntervalSinceReferenceDate();
    const struct {
        const char* name;
        double fireDate, fromTime, toTime;
        Date expectedFire, expectedFrom, expectedTo;
    } cases[] = {
        {"written in UTC", firstYear("UTC", 4, 44), firstYear("UTC", 8, 0), firstYear("UTC", 18, 30),
         wallDate(1, 2026, 1, 5, 4, 44), wallDate(1, 2026, 1, 5, 8, 0), wallDate(1, 2026, 1, 5, 18, 30)},
        {"written in Berlin", firstYear("Europe/Berlin", 4, 44), firstYear("Europe/Berlin", 0, 0),
         firstYear("Europe/Berlin", 23, 59), wallDate(1, 2026, 1, 5, 4, 44), wallDate(1, 2026, 1, 5, 0, 0),
         wallDate(1, 2026, 1, 5, 23, 59)},
        {"a real date", modern, modern, modern, Date(modern), Date(modern), Date(modern)},
    };
    // Both first-year cases of 4:44 read as 4:44 today. The Berlin case also spans 00:00 to 23:59
    // to show that neither edge rolls into another day.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // std::to_string writes fixed notation with six decimals, so large negative first-year
        // values appear as plain decimals, not in exponent form. Type 2 is the day repeat.
        auto data = decode(docWithKind(R"({"timed":{"_0":{"fireDate":)" + std::to_string(c.fireDate) +
                                       R"(,"type":2,"fromTime":)" + std::to_string(c.fromTime) + R"(,"toTime":)" +
                                       std::to_string(c.toTime) + "}}}"));
        ASSERT_TRUE(data);
        ASSERT_EQ(data->shortcuts.size(), 2u);
        const auto* timed = data->shortcuts[1].type.as<SD::Timed>();
        ASSERT_TRUE(timed);
        EXPECT_EQ(timed->fireDate, c.expectedFire);
        EXPECT_EQ(timed->fromTime, c.expectedFrom);
        EXPECT_EQ(timed->toTime, c.expectedTo);
    }
}

TEST(DataFile, QuirksAreWrittenBackInTodaysForm) {
    // An unknown key beside the case key and the bare-false focus form are both normalized on
    // write: the extra key is dropped and anyFocusChange takes its default of true.
    auto data = decode(docWithKind(R"({"focus":{"_0":false},"extra":1})"));
    ASSERT_TRUE(data);
    JSONValue json = JSONValue::parse(encode(*data));
    EXPECT_EQ(json["shortcuts"][1]["type"], JSONValue::parse(R"({"focus":{"_0":{"isOn":false,"anyFocusChange":true}}})"));

    // null lastRun and runWhenLocked read as absent and are then omitted on write. The empty
    // weekday set is still written, as [].
    data = decode(docWithTrigger(R"({"id":"B","name":"b","shortcutID":"s","lastRun":null,"enabled":true,)"
                                 R"("type":{"timed":{"_0":{"fireDate":7,"type":1,"weekdays":[]}}},"runWhenLocked":null})"));
    ASSERT_TRUE(data);
    json = JSONValue::parse(encode(*data));
    EXPECT_FALSE(json["shortcuts"][1].contains("lastRun"));
    EXPECT_FALSE(json["shortcuts"][1].contains("runWhenLocked"));
    EXPECT_EQ(json["shortcuts"][1]["type"]["timed"]["_0"]["weekdays"], JSONValue::array());
}

// Surrounding whitespace is accepted. Dates of plus and minus 3e13 seconds still lie within the
// calendar's range, unlike the 1e15 rejected above.
TEST(DataFile, WhitespaceAroundTheDocumentAndFarDatesWithinTheCalendarRead) {
    for (const std::string& doc : {std::string(" \n{\"shortcuts\":[],\"autoStart\":true}\r\n\t \n"),
                                  docWithKind(R"({"timed":{"_0":{"fireDate":-3e13,"type":1,"toTime":3e13}}})")}) {
        SCOPED_TRACE(doc);
        EXPECT_TRUE(decode(doc)) << decodeError(doc);
    }
}

// A null setting reads the same as a missing one, and neither is written back.
TEST(DataFile, MissingAndNullSettingsReadAsAbsent) {
    auto data = decode(R"({"shortcuts":[],"autoStart":true,"showMenuBar":null})");
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->autoStart);
    EXPECT_FALSE(data->showMenuBar);
    EXPECT_FALSE(data->preventSleep);
    EXPECT_EQ(encode(*data), R"({"shortcuts":[],"autoStart":true})");
}

// 789296400 and 789296400.0 must decode to equal Date values, so the lexical form of a date number
// does not matter.
TEST(DataFile, WholeAndFractionalNumbersReadAsTheSameInstant) {
    auto a = decode(docWithTrigger(R"({"id":"B","name":"b","shortcutID":"s","lastRun":789296400,"enabled":true,"type":{"workspace":{"_0":{"event":1}}}})"));
    auto b = decode(docWithTrigger(R"({"id":"B","name":"b","shortcutID":"s","lastRun":789296400.0,"enabled":true,"type":{"workspace":{"_0":{"event":1}}}})"));
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->shortcuts.size(), 2u);
    EXPECT_EQ(a->shortcuts[1].lastRun, std::optional(Date(789296400)));
    EXPECT_EQ(*a, *b);
}

// Sample 12 is the sun payload. JSON has no token for infinity, so the encoder must fail instead
// of writing an invalid number.
TEST(DataFile, NumberThatIsNotFiniteIsNotEncoded) {
    auto sun = payloads(true)[12];
    sun.as<SD::SunState>()->offset = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(JSONHelper::encode(CadensorData{.shortcuts = {trigger("S", sun)}}));
}

// The fixture path comes from the CADENSOR_SOURCE_DIR environment variable; the test fails at once
// when it is unset.
TEST(DataFile, HandWrittenFixtureDecodes) {
    const char* source = std::getenv("CADENSOR_SOURCE_DIR");
    ASSERT_TRUE(source);
    std::string text = TempDir::read(std::string(source) + "/Tests/Model/Fixtures/data.cadn");
    ASSERT_FALSE(text.empty());
    auto data = decode(text);
    ASSERT_TRUE(data) << decodeError(text);

    EXPECT_TRUE(data->autoStart);
    EXPECT_EQ(data->showMenuBar, std::optional(true));
    EXPECT_EQ(data->preventSleep, std::optional(false));
    // The first sixteen triggers hold one kind each, in kind order, and the seventeenth uses the
    // old bare-Boolean focus form.
    ASSERT_EQ(data->shortcuts.size(), 17u);
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(std::size_t(data->shortcuts[i].type.kind()), i) << i;
    }
    const auto& first = data->shortcuts[0];
    EXPECT_EQ(first.id, "8F0C6C1E-5C2B-4D7A-9E41-2B7F3A9D6C10-4312-00000A1B2C3D4E5F");
    EXPECT_EQ(first.name, "Morning coffee");
    EXPECT_EQ(first.shortcutID, "Home/Coffee");
    EXPECT_EQ(first.lastRun, std::optional(Date(789289200.5)));
    const auto* timed = first.type.as<SD::Timed>();
    ASSERT_TRUE(timed);
    EXPECT_EQ(timed->type, SD::Timed::RepeatType::day);
    EXPECT_EQ(timed->weekdays, std::optional(std::set<std::int64_t>{2, 3, 4, 5, 6}));
    EXPECT_EQ(timed->fireDate, Date(789278400));

    const auto* folder = data->shortcuts[13].type.as<SD::Folder>();
    ASSERT_TRUE(folder);
    // The fixture's Base64 bookmark must decode to these bytes.
    EXPECT_EQ(stringFromData(folder->bookmarkData), "book");
    const auto* calendar = data->shortcuts[14].type.as<SD::Calendar>();
    ASSERT_TRUE(calendar);
    EXPECT_EQ(calendar->currentEvent, std::optional(SD::Calendar::Event::ended));
    EXPECT_EQ(calendar->currentTitle, std::optional<std::string>("Planning"));
    // The last trigger uses the old bare-Boolean focus form.
    EXPECT_EQ(data->shortcuts[16].type, ShortcutType(SD::FocusStatus{.isOn = false, .anyFocusChange = true}));
    EXPECT_EQ(data->shortcuts[11].type, ShortcutType(SD::WiFiConnection{.event = SD::WiFiConnection::Event::connected,
                                                                         .ssid = "*"}));
    EXPECT_FALSE(data->shortcuts[11].enabled);
}

// An event's title kept from an earlier run is text from outside: a file
// that carries a huge one reads, with the title cut to its bound.
TEST(DataFile, AKeptEventTitleReadsBackBounded) {
    // The phrase holds a two-byte UTF-8 character, so a plain byte cut at the bound can land
    // inside a character.
    std::string title;
    while (title.size() < 3 * maximumOutsideTextSize) title += "Planung f\u00FCr alle ";
    auto data = decode(docWithTrigger(
        R"({"id":"C","name":"c","shortcutID":"s","enabled":true,"type":{"calendar":{"_0":{"title":"Plan",)"
        R"("calendarID":"X","startOffset":0,"endOffset":0,"useTitleAsInput":true,"currentTitle":")" +
        title + R"("}}}})"));
    ASSERT_TRUE(data);
    ASSERT_EQ(data->shortcuts.size(), 2u);
    const auto* calendar = data->shortcuts[1].type.as<SD::Calendar>();
    ASSERT_TRUE(calendar && calendar->currentTitle);
    // The cut may back off by up to three bytes so that no multibyte character is split. It must
    // stay a prefix of the input and remain valid UTF-8, which sanitizedUTF8 leaves unchanged.
    EXPECT_LE(calendar->currentTitle->size(), maximumOutsideTextSize);
    EXPECT_GT(calendar->currentTitle->size(), maximumOutsideTextSize - 4);
    EXPECT_EQ(title.rfind(*calendar->currentTitle, 0), 0u);
    EXPECT_EQ(sanitizedUTF8(*calendar->currentTitle), *calendar->currentTitle);
}

// Integers must be judged from the number's text, not from its rounded double. For example,
// -9223372036854776000 rounds to exactly -2^63, 1.0000000000000001 rounds to 1, and 1e-400
// underflows to 0, yet each must fail.
TEST(DataFile, IntegersOutsideInt64OrWithAFractionFailEvenWhenTheirDoubleLooksWhole) {
    auto hotkey = [](const std::string& number) {
        return docWithKind(R"({"hotkey":{"_0":{"hotkey":)" + number + R"(,"modifier":0}}})");
    };
    // Each of these reads as a whole double in range (or near it) once rounded.
    for (const std::string number : {"-9223372036854775809", "-9223372036854775808.5", "-9223372036854776000",
                                     "9223372036854775808", "9223372036854775807.5", "18446744073709551616",
                                     "1.0000000000000001", "1e19", "-1e19", "1e-400"}) {
        SCOPED_TRACE(number);
        EXPECT_FALSE(decode(hotkey(number)));
        EXPECT_NE(decodeError(hotkey(number)).find("hotkey"), std::string::npos) << decodeError(hotkey(number));
    }
    // An out-of-range element inside the weekday array fails the document just as a scalar field
    // would.
    EXPECT_FALSE(decode(docWithKind(R"({"timed":{"_0":{"fireDate":0,"type":1,"weekdays":[2,-9223372036854775809]}}})")));
    // A negative fraction is not a whole number, however close it lies to zero.
    EXPECT_FALSE(decode(docWithKind(R"({"wifi":{"_0":{"event":-0.0000000000000000001,"ssid":"x"}}})")));

    // Whole numbers in range read exactly, however they are written.
    const std::vector<std::pair<std::string, std::int64_t>> exact = {
        {"-9223372036854775808", INT64_MIN},
        {"-9223372036854775808.0", INT64_MIN},
        {"-92233720368547758.08e2", INT64_MIN},
        {"9223372036854775807", INT64_MAX},
        {"9.223372036854775807e18", INT64_MAX},
        {"9007199254740993.0", 9007199254740993},  // 2^53 + 1: no double holds it
        {"2.0", 2},
        {"1e3", 1000},
        {"100e-2", 1},
        {"-0.0", 0},
        {"0e5", 0},
    };
    for (const auto& [number, value] : exact) {
        SCOPED_TRACE(number);
        auto data = decode(hotkey(number));
        ASSERT_TRUE(data) << decodeError(hotkey(number));
        ASSERT_EQ(data->shortcuts.size(), 2u);
        const auto* read = data->shortcuts[1].type.as<SD::Hotkey>();
        ASSERT_TRUE(read);
        EXPECT_EQ(read->hotkey, value);
        // Written back as the same integer.
        auto again = decode(encode(*data));
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *data);
    }

    // A date takes any number the calendar can place, as a double; one
    // beyond 64 bits lies beyond the calendar too.
    auto lastRun = [](const std::string& number) {
        return docWithTrigger(R"({"id":"B","name":"b","shortcutID":"s","lastRun":)" + number +
                              R"(,"enabled":true,"type":{"workspace":{"_0":{"event":0}}}})");
    };
    auto near = decode(lastRun("7892964005e-1"));
    ASSERT_TRUE(near);
    ASSERT_EQ(near->shortcuts.size(), 2u);
    EXPECT_EQ(near->shortcuts[1].lastRun, std::optional(Date(789296400.5)));
    EXPECT_NE(decodeError(lastRun("-9223372036854775809")).find("lastRun"), std::string::npos);
}
