/*
 * Pins down the equality and hashing rules of ShortcutData and its payload records. Canonically
 * equivalent Unicode texts compare and hash alike, minus zero equals zero, and an absent optional
 * differs from every present value. Weekday sets compare as sets, and payloads of different kinds
 * never compare equal. The last test checks enum raw values, case lists and kind names.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "ModelSamples.h"
#include "ShortcutData.h"

using namespace samples;

namespace {
// "é" precomposed and as "e" + combining acute accent.
const std::string kPrecomposed = "Caf\xC3\xA9";
const std::string kDecomposed = "Cafe\xCC\x81";
}  // namespace

// For each kind, a copy of a bare trigger stays equal until lastRun changes. The step from 0 to
// 0.001 shows that dates compare exactly, with no tolerance.
TEST(ShortcutData, CopiesAreEqualUntilAFieldChanges) {
    for (const auto& type : payloads(false)) {
        ShortcutData a = trigger("ID", type, false);
        ShortcutData b = a;
        EXPECT_EQ(a, b);
        b.lastRun = Date(0);  // absent -> present
        EXPECT_NE(a, b);
        a.lastRun = Date(0);
        EXPECT_EQ(a, b);
        b.lastRun = Date(0.001);
        EXPECT_NE(a, b);
    }
}

// Each row changes a copy of a bare calendar trigger and states whether it still equals the base.
// Both operand orders are checked so that equality stays symmetric.
TEST(ShortcutData, EqualityTable) {
    struct Case {
        const char* what;
        std::function<void(ShortcutData&)> change;
        bool stillEqual;
    };
    // Reaches into the payload. This holds for every row that calls it, because base's type is a
    // Calendar.
    auto calendar = [](ShortcutData& s) -> SD::Calendar& { return *s.type.as<SD::Calendar>(); };
    const std::vector<Case> cases = {
        {"runWhenLocked absent vs true", [](ShortcutData& s) { s.runWhenLocked = true; }, false},
        {"name precomposed vs decomposed", [](ShortcutData& s) { s.name = kDecomposed; }, true},
        {"id differs in letter case", [](ShortcutData& s) { s.id = "id"; }, false},
        {"enabled", [](ShortcutData& s) { s.enabled = false; }, false},
        {"calendar currentEvent set", [&](ShortcutData& s) { calendar(s).currentEvent = SD::Calendar::Event::started; }, false},
        {"calendar currentTitle set", [&](ShortcutData& s) { calendar(s).currentTitle = ""; }, false},
        {"calendar title decomposed", [&](ShortcutData& s) { calendar(s).title = kDecomposed; }, true},
        {"calendar offset -0", [&](ShortcutData& s) { calendar(s).startOffset = -0.0; }, true},
        {"calendar useTitleAsInput false vs absent", [&](ShortcutData& s) { calendar(s).useTitleAsInput = false; }, false},
        {"another kind", [](ShortcutData& s) { s.type = SD::Workspace{.event = SD::Workspace::Event::sleep}; }, false},
    };
    // Built bare, so runWhenLocked and the calendar's optionals start absent. Setting any of them,
    // even to false or to the empty text, must break equality. Name and title are precomposed so
    // that the decomposed rows test normalisation.
    ShortcutData base = trigger("ID", SD::Calendar{.title = kPrecomposed, .calendarID = "c", .startOffset = 0, .endOffset = 0}, false);
    base.name = kPrecomposed;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ShortcutData changed = base;
        c.change(changed);
        EXPECT_EQ(changed == base, c.stillEqual);
        EXPECT_EQ(base == changed, c.stillEqual);
    }
}

// Focus and lock records with all fields false still differ, as do monitor and Wi-Fi records with
// the same event and text, because the kind takes part in equality. The loop extends this to every
// pair of full payloads, which are equal only on the diagonal.
TEST(ShortcutData, DifferentCasesNeverCompareEqual) {
    ShortcutType focus = SD::FocusStatus{.isOn = false, .anyFocusChange = false};
    ShortcutType lock = SD::ScreenLockStatus{.locked = false};
    EXPECT_NE(focus, lock);
    EXPECT_NE(ShortcutType(SD::MonitorConnection{.event = SD::MonitorConnection::Event::connected, .monitorDescription = "x"}),
              ShortcutType(SD::WiFiConnection{.event = SD::WiFiConnection::Event::connected, .ssid = "x"}));
    auto types = payloads(true);
    for (std::size_t i = 0; i < types.size(); ++i) {
        for (std::size_t j = 0; j < types.size(); ++j) EXPECT_EQ(types[i] == types[j], i == j) << i << " " << j;
    }
}

TEST(ShortcutData, WeekdaySetsCompareAsSets) {
    SD::Timed a{.fireDate = Date(0), .type = SD::Timed::RepeatType::week, .weekdays = std::set<std::int64_t>{}};
    SD::Timed b = a;
    // Insertion order and repeats do not matter to a std::set, so both end as {2, 4, 6}.
    for (std::int64_t d : {2, 6, 4}) a.weekdays->insert(d);
    for (std::int64_t d : {4, 2, 6, 2}) b.weekdays->insert(d);
    EXPECT_EQ(a, b);
    b.weekdays = std::nullopt;
    EXPECT_NE(a, b);  // absent differs from any set, even an empty one
    a.weekdays = std::set<std::int64_t>{};
    EXPECT_NE(a, b);
}

TEST(ShortcutData, CanonicallyEquivalentTextsAreEqualAndHashAlike) {
    SD::WiFiConnection a{.event = SD::WiFiConnection::Event::connected, .ssid = kPrecomposed};
    SD::WiFiConnection b{.event = SD::WiFiConnection::Event::connected, .ssid = kDecomposed};
    EXPECT_EQ(a, b);
    // Equal values must hash alike, or unordered containers would keep both.
    EXPECT_EQ(std::hash<SD::WiFiConnection>{}(a), std::hash<SD::WiFiConnection>{}(b));
    SD::WiFiConnection c{.event = SD::WiFiConnection::Event::connected, .ssid = "Cafe"};
    EXPECT_NE(a, c);
    // Bytes that are not UTF-8 compare only with themselves.
    SD::WiFiConnection bad1{.event = SD::WiFiConnection::Event::connected, .ssid = "\xFF"};
    SD::WiFiConnection bad2{.event = SD::WiFiConnection::Event::connected, .ssid = "\xFE"};
    EXPECT_NE(bad1, bad2);
    EXPECT_EQ(bad1, bad1);
}

TEST(ShortcutData, DeviceRecordsAsSetMembers) {
    std::unordered_set<SD::DeviceConnection> devices;
    devices.insert({.deviceID = "1", .deviceName = kPrecomposed, .onConnected = true});
    devices.insert({.deviceID = "1", .deviceName = kPrecomposed, .onConnected = false});
    devices.insert({.deviceID = "1", .deviceName = kDecomposed, .onConnected = true});  // same as the first
    EXPECT_EQ(devices.size(), 2u);
    // The false record is a separate member, and contains finds it through the decomposed name.
    EXPECT_TRUE(devices.contains({.deviceID = "1", .deviceName = kDecomposed, .onConnected = false}));
}

TEST(ShortcutData, HashableRecordsHashEqualValuesAlike) {
    SD::SunState zero{.event = SD::SunState::Event::sunrise, .offset = 0.0};
    SD::SunState minusZero{.event = SD::SunState::Event::sunrise, .offset = -0.0};
    EXPECT_EQ(zero, minusZero);
    // Minus zero must also hash as zero, since it compares equal.
    EXPECT_EQ(std::hash<SD::SunState>{}(zero), std::hash<SD::SunState>{}(minusZero));
    SD::SunState absent{.event = SD::SunState::Event::sunrise};
    EXPECT_NE(zero, absent);

    // A trailing zero byte makes a different bookmark, and triggerOnSizeChange false differs from
    // absent, so all three entries stay.
    std::unordered_set<SD::Folder> folders{{.bookmarkData = {1, 2}}, {.bookmarkData = {1, 2, 0}},
                                           {.bookmarkData = {1, 2}, .triggerOnSizeChange = false}};
    EXPECT_EQ(folders.size(), 3u);
    // The repeated {true, true} collapses, leaving three.
    std::unordered_set<SD::FocusStatus> focus{{true, true}, {true, false}, {false, true}, {true, true}};
    EXPECT_EQ(focus.size(), 3u);
    std::unordered_set<SD::MonitorConnection> monitors{
        {SD::MonitorConnection::Event::connected, "A"}, {SD::MonitorConnection::Event::disconnected, "A"}};
    EXPECT_EQ(monitors.size(), 2u);
    std::unordered_set<SD::ScreenLockStatus> locks{{true}, {false}, {true}};
    EXPECT_EQ(locks.size(), 2u);
}

TEST(ShortcutData, RawValueConversion) {
    using RT = SD::Timed::RepeatType;
    using PE = SD::PowerStatus::Event;
    // RepeatType raw values start at 1, so 0 and 5 fall outside hour through minute. Camera and
    // PowerStatus events start at 0.
    EXPECT_EQ(enumFromRawValue<RT>(0), std::nullopt);
    EXPECT_EQ(enumFromRawValue<RT>(1), RT::hour);
    EXPECT_EQ(enumFromRawValue<RT>(4), RT::minute);
    EXPECT_EQ(enumFromRawValue<RT>(5), std::nullopt);
    EXPECT_EQ(enumFromRawValue<RT>(-1), std::nullopt);
    EXPECT_EQ(enumFromRawValue<SD::Camera::Event>(0), SD::Camera::Event::on);
    EXPECT_EQ(enumFromRawValue<SD::Camera::Event>(2), std::nullopt);
    EXPECT_EQ(enumFromRawValue<PE>(3), PE::batteryBelow);
    EXPECT_EQ(enumFromRawValue<PE>(4), std::nullopt);
    EXPECT_EQ(rawValue(RT::week), 3);
    EXPECT_EQ(rawValue(SD::App::Event::deactivated), 3);
    // allCases lists the cases in declaration order.
    auto power = allCases<PE>();
    EXPECT_EQ(std::vector<PE>(power.begin(), power.end()),
              (std::vector<PE>{PE::acAdapterConnected, PE::acAdapterDisconnected, PE::batteryAbove, PE::batteryBelow}));
    // Every kind has a name, and the names spell the case identifiers.
    for (auto kind : allKinds()) EXPECT_STRNE(caseName(kind), "");
    EXPECT_STREQ(caseName(ShortcutType::Kind::loginState), "loginState");
    EXPECT_STREQ(caseName(ShortcutType::Kind::camera), "camera");
}
