/*
 * Checks the text each trigger payload hands its shortcut as input, the kind filters that pick
 * triggers out of a CadensorData, and the lists of event names. Each table row pairs a sample
 * payload with the text expected from inputText. An empty optional means the kind passes no input
 * at all, and the tests keep that apart from an empty string.
 */
#include <gtest/gtest.h>

#include "ModelSamples.h"
#include "ShortcutFilters.h"

using namespace samples;

namespace {
// Wraps a literal as an optional string so table rows compare directly with the optional that
// inputText returns.
std::optional<std::string> text(const char* s) { return std::string(s); }
}  // namespace

TEST(InputText, EveryKindAndEvent) {
    using T = SD::Timed::RepeatType;
    using A = SD::App::Event;
    using P = SD::PowerStatus::Event;
    using C = SD::Calendar::Event;
    // The fire date is zero throughout because the rows expect only the repeat type's word, so the
    // date must not show in the text.
    auto timed = [](T t) { return SD::Timed{.fireDate = Date(0), .type = t}; };
    // Builds an App payload, where flag is useAppBundleIDAsInput. Only true puts the bundle ID and
    // a newline before the event word. An empty bundle still keeps its line, so the text then
    // starts with the newline.
    auto app = [](A e, std::optional<bool> flag, std::string bundle = "org.example.App") {
        return SD::App{.event = e, .bundleID = std::move(bundle), .name = "App", .useAppBundleIDAsInput = flag};
    };
    auto power = [](P e) { return SD::PowerStatus{.event = e, .percentage = 20}; };
    // Builds a Calendar payload. By the rows below, an absent current event reads as started. Only
    // useTitleAsInput true adds a newline and the current title, so an absent title still leaves
    // the trailing newline, and a title with its own newline passes through unchanged.
    auto calendar = [](std::optional<C> current, std::optional<bool> useTitle, std::optional<std::string> title) {
        return SD::Calendar{.title = "filter",
                            .calendarID = "c",
                            .startOffset = 0,
                            .endOffset = 0,
                            .useTitleAsInput = useTitle,
                            .currentEvent = current,
                            .currentTitle = std::move(title)};
    };
    struct Case {
        ShortcutType type;
        std::optional<std::string> expected;
    };
    // Rows also pin what does not count. Focus text follows isOn alone, whatever anyFocusChange
    // holds. A sun offset, a camera name and a Wi-Fi ssid of "*" leave the word unchanged. Hotkey
    // and folder give no input at all.
    const std::vector<Case> cases = {
        {timed(T::hour), text("hour")},
        {timed(T::day), text("day")},
        {timed(T::week), text("week")},
        {timed(T::minute), text("minute")},
        {app(A::launched, std::nullopt), text("launched")},
        {app(A::quit, std::nullopt), text("quit")},
        {app(A::quit, false), text("quit")},
        {app(A::quit, true), text("org.example.App\nquit")},
        {app(A::quit, true, ""), text("\nquit")},
        {app(A::activated, std::nullopt), text("activated")},
        {app(A::deactivated, true), text("org.example.App\ndeactivated")},
        {SD::Workspace{SD::Workspace::Event::sleep}, text("sleep")},
        {SD::Workspace{SD::Workspace::Event::wake}, text("wake")},
        {SD::LoginState{SD::LoginState::Event::login}, text("login")},
        {SD::LoginState{SD::LoginState::Event::logoff}, text("logoff")},
        {SD::Hotkey{.hotkey = 49, .modifier = 256}, std::nullopt},
        {SD::Appearance{SD::Appearance::Event::light}, text("light")},
        {SD::Appearance{SD::Appearance::Event::dark}, text("dark")},
        {power(P::acAdapterConnected), text("acAdapterConnected")},
        {power(P::acAdapterDisconnected), text("acAdapterDisconnected")},
        {power(P::batteryAbove), text("batteryAbove")},
        {power(P::batteryBelow), text("batteryBelow")},
        {SD::FocusStatus{.isOn = true, .anyFocusChange = false}, text("focusOn")},
        {SD::FocusStatus{.isOn = false, .anyFocusChange = true}, text("focusOff")},
        {SD::FocusStatus{.isOn = false, .anyFocusChange = false}, text("focusOff")},
        {SD::ScreenLockStatus{.locked = true}, text("locked")},
        {SD::ScreenLockStatus{.locked = false}, text("unlocked")},
        {SD::DeviceConnection{.deviceID = "1", .deviceName = "Pad", .onConnected = true}, text("connected")},
        {SD::DeviceConnection{.deviceID = "1", .deviceName = "Pad", .onConnected = false}, text("disconnected")},
        {SD::MonitorConnection{SD::MonitorConnection::Event::connected, "Screen"}, text("connected")},
        {SD::MonitorConnection{SD::MonitorConnection::Event::disconnected, "Screen"}, text("disconnected")},
        {SD::WiFiConnection{SD::WiFiConnection::Event::connected, "Home"}, text("connected")},
        {SD::WiFiConnection{SD::WiFiConnection::Event::disconnected, "*"}, text("disconnected")},
        {SD::SunState{.event = SD::SunState::Event::sunrise, .offset = 60}, text("sunrise")},
        {SD::SunState{.event = SD::SunState::Event::sunset}, text("sunset")},
        {SD::Folder{.bookmarkData = {1}, .triggerOnSizeChange = true}, std::nullopt},
        {calendar(std::nullopt, std::nullopt, std::nullopt), text("started")},
        {calendar(std::nullopt, true, std::nullopt), text("started\n")},
        {calendar(C::ended, true, "Review"), text("ended\nReview")},
        {calendar(C::ended, std::nullopt, "Review"), text("ended")},
        {calendar(C::ended, false, "Review"), text("ended")},
        {calendar(C::started, true, "A\nB"), text("started\nA\nB")},
        {SD::Camera{.event = SD::Camera::Event::on, .cameraName = "Cam"}, text("on")},
        {SD::Camera{.event = SD::Camera::Event::off}, text("off")},
    };
    for (const auto& c : cases) {
        // Many rows share a kind, so the trace also names the expected text, with <absent> for an
        // empty optional, to tell a failing row apart.
        SCOPED_TRACE(caseName(c.type.kind()) + std::string(" ") + c.expected.value_or("<absent>"));
        EXPECT_EQ(c.type.inputText(), c.expected);
    }
}

// Over one full payload per kind, every kind but hotkey and folder must give input, and that input
// is never the empty text, so absent and empty never stand for each other.
TEST(InputText, AbsentInputIsNotTheEmptyText) {
    for (const auto& type : payloads(true)) {
        auto input = type.inputText();
        bool noInputKind = type.kind() == ShortcutType::Kind::hotkey || type.kind() == ShortcutType::Kind::folder;
        EXPECT_EQ(input.has_value(), !noInputKind) << caseName(type.kind());
        if (input) {
            EXPECT_FALSE(input->empty());
        }
    }
}

TEST(KindFilters, KeepListOrderDisabledTriggersAndRepeatedIds) {
    // payloads keeps stored kind order, so index 0 is timed, 1 is app and 4 is hotkey.
    auto types = payloads(false);
    CadensorData data;
    // Positions 1, 3 and 5 hold Wi-Fi triggers, one disabled and two sharing an id.
    data.shortcuts = {trigger("T", types[0]), wifi("W1"), trigger("A", types[1]), wifi("W2"),
                      trigger("H", types[4]), wifi("W2")};
    data.shortcuts[3].enabled = false;
    // Both last triggers carry id W2. The new name makes the two records differ, so the checks
    // below see that the filter keeps each repeat in its place rather than returning one of them
    // twice.
    data.shortcuts[5].name = "second";
    // A copy taken before filtering, compared at the end to show that the filters leave their
    // input untouched.
    const CadensorData before = data;

    auto result = wifiTriggers(data);
    ASSERT_EQ(result.size(), 3u);
    EXPECT_EQ(result[0], data.shortcuts[1]);
    EXPECT_EQ(result[1], data.shortcuts[3]);
    EXPECT_EQ(result[2], data.shortcuts[5]);
    EXPECT_EQ(timedTriggers(data), std::vector<ShortcutData>{data.shortcuts[0]});
    EXPECT_EQ(appTriggers(data), std::vector<ShortcutData>{data.shortcuts[2]});
    EXPECT_EQ(hotkeyTriggers(data), std::vector<ShortcutData>{data.shortcuts[4]});
    EXPECT_TRUE(monitorTriggers(data).empty());  // same event words, other kind
    EXPECT_EQ(data, before);
}

TEST(KindFilters, EachFilterPicksItsOwnKind) {
    using Filter = std::vector<ShortcutData> (*)(const CadensorData&);
    // The array follows ShortcutType::Kind order, because the loop uses one index both to pick a
    // filter and to name the kind through Kind(i). payloads(true) yields its 16 entries in the
    // same order.
    const Filter filters[] = {timedTriggers,     appTriggers,        workspaceTriggers, loginStateTriggers,
                              hotkeyTriggers,    appearanceTriggers, powerTriggers,     focusTriggers,
                              screenLockTriggers, deviceTriggers,    monitorTriggers,   wifiTriggers,
                              sunTriggers,       folderTriggers,     calendarTriggers,  cameraTriggers};
    CadensorData empty;
    CadensorData all;
    auto types = payloads(true);
    for (std::size_t i = 0; i < types.size(); ++i) all.shortcuts.push_back(trigger(std::to_string(i), types[i]));
    // The bound 16 matches both the array and the payload count. With one trigger per kind in all,
    // each filter must return exactly the trigger at its own index, and nothing from empty data.
    for (std::size_t i = 0; i < 16; ++i) {
        SCOPED_TRACE(caseName(ShortcutType::Kind(i)));
        EXPECT_TRUE(filters[i](empty).empty());
        auto picked = filters[i](all);
        ASSERT_EQ(picked.size(), 1u);
        EXPECT_EQ(picked[0], all.shortcuts[i]);
    }
}

// Each list must give its enum's event words in declaration order. These are the same words the
// input text uses, as the first test's rows show.
TEST(EventNames, ListsInDeclarationOrder) {
    using L = std::vector<std::string>;
    EXPECT_EQ(repeatTypeNames(), (L{"hour", "day", "week", "minute"}));
    EXPECT_EQ(appEventNames(), (L{"launched", "quit", "activated", "deactivated"}));
    EXPECT_EQ(workspaceEventNames(), (L{"sleep", "wake"}));
    EXPECT_EQ(loginEventNames(), (L{"login", "logoff"}));
    EXPECT_EQ(appearanceEventNames(), (L{"light", "dark"}));
    EXPECT_EQ(powerEventNames(), (L{"acAdapterConnected", "acAdapterDisconnected", "batteryAbove", "batteryBelow"}));
    EXPECT_EQ(monitorEventNames(), (L{"connected", "disconnected"}));
    EXPECT_EQ(wifiEventNames(), (L{"connected", "disconnected"}));
    EXPECT_EQ(sunEventNames(), (L{"sunrise", "sunset"}));
    EXPECT_EQ(calendarEventNames(), (L{"started", "ended"}));
    EXPECT_EQ(cameraEventNames(), (L{"on", "off"}));
}
