#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "MonitorConnectionObserver.h"
#include "NotificationCenter.h"
#include "ShortcutDaemon.h"
#include "SimulatedShortcutsEvents.h"
#include "TempDir.h"
#include "X11Test.h"
#include "XRandRScreens.h"

namespace {

std::vector<std::uint8_t> edidNamed(const std::string& name, std::size_t descriptor = 1) {
    std::vector<std::uint8_t> edid(128, 0);
    const std::uint8_t header[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
    std::memcpy(edid.data(), header, 8);
    // The first descriptor holds timings, as in a real block.
    edid[54] = 0x01;
    edid[55] = 0x1d;
    std::uint8_t* d = edid.data() + 54 + 18 * descriptor;
    d[3] = 0xfc;
    std::string text = name + "\n";
    text.resize(13, ' ');
    std::memcpy(d + 5, text.data(), 13);
    return edid;
}

std::vector<std::uint8_t> truncated(std::vector<std::uint8_t> bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

std::vector<std::string> names(const std::vector<NSScreen>& screens) {
    std::vector<std::string> list;
    for (const auto& screen : screens) list.push_back(screen.localizedName());
    return list;
}

class XRandRScreensTest : public X11Test {
protected:
    void SetUp() override {
        X11Test::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string error;
        screens = XRandRScreens::attach(connection, &error);
        ASSERT_TRUE(screens) << error;
        scope = std::make_unique<ScopedScreensBackend>(screens);
        // A second mode to switch to: a new resolution is a reconfiguration
        // the server announces. Already there after the first test.
        server->xrandr({"--newmode", "small", "63.50", "1024", "1072", "1176", "1328", "768", "771", "775", "798",
                        "-hsync", "+vsync"});
        server->xrandr({"--addmode", "screen", "small"});
        changes = NotificationCenter::defaultCenter().addObserver(NSApplicationDidChangeScreenParametersNotification,
                                                                  [this](const Notification&) { ++posted; });
    }
    void TearDown() override {
        if (!server || !client) return;
        server->xrandr({"--delmonitor", "Desk"});
        server->xrandr({"--output", "screen", "--mode", "1280x1024"});
        client->deleteFirstOutputEdid();
    }
    // The screen's resolution changes to `mode` and the server says so.
    void switchMode(const std::string& mode) {
        int before = posted;
        ASSERT_EQ(server->xrandr({"--output", "screen", "--mode", mode}), 0);
        ASSERT_TRUE(loop->runUntil([&] { return posted > before; }, 30.0));
        loop->runUntil([] { return false; }, 0.2);  // the rest of the reconfiguration
    }

    std::shared_ptr<XRandRScreens> screens;
    std::unique_ptr<ScopedScreensBackend> scope;
    NotificationCenter::ObserverToken changes;
    int posted = 0;
};

ShortcutData monitorTrigger(std::string id, ShortcutData::MonitorConnection::Event event, std::string name) {
    return ShortcutData{.id = id,
                        .name = id,
                        .shortcutID = "Home/Lamp",
                        .lastRun = {},
                        .enabled = true,
                        .type = ShortcutData::MonitorConnection{.event = event, .monitorDescription = name},
                        .runWhenLocked = {}};
}

}  // namespace

TEST(EdidMonitorName, ReadsTheDisplayProductNameDescriptor) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> edid;
        std::optional<std::string> expected;
    };
    auto withoutHeader = edidNamed("Desk");
    withoutHeader[1] = 0;
    auto unterminated = edidNamed("ABCDEFGHIJKLM");
    auto controlCharacters = edidNamed(std::string("A\x01") + "B");
    auto blank = edidNamed("   ");
    const std::vector<Case> cases{
        {"second descriptor", edidNamed("Studio 27"), "Studio 27"},
        {"last descriptor", edidNamed("Desk", 3), "Desk"},
        {"thirteen characters, no line end", unterminated, "ABCDEFGHIJKLM"},
        {"control characters", controlCharacters, "A?B"},
        {"only spaces", blank, std::nullopt},
        {"no EDID header", withoutHeader, std::nullopt},
        {"too short", truncated(edidNamed("Desk"), 100), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(edidMonitorName(c.edid.data(), c.edid.size()), c.expected);
    }
    auto noName = edidNamed("Desk");
    noName[54 + 18 + 3] = 0xfe;  // unspecified text, not the product name
    EXPECT_EQ(edidMonitorName(noName.data(), noName.size()), std::nullopt);
}

TEST_F(XRandRScreensTest, TheScreensAreTheServersMonitorsByName) {
    EXPECT_EQ(names(NSScreen::screens()), std::vector<std::string>{"screen"});
    client->setFirstOutputEdid(edidNamed("Studio 27"));
    EXPECT_EQ(names(NSScreen::screens()), std::vector<std::string>{"Studio 27"});
    client->deleteFirstOutputEdid();
    EXPECT_EQ(names(NSScreen::screens()), std::vector<std::string>{"screen"});

    // A monitor a client sets up has only its name.
    ASSERT_EQ(server->xrandr({"--setmonitor", "Desk", "640/100x480/80+0+0", "none"}), 0);
    auto now = names(NSScreen::screens());
    EXPECT_EQ(std::count(now.begin(), now.end(), "Desk"), 1) << ::testing::PrintToString(now);
}

TEST_F(XRandRScreensTest, ScreensCarryTheirFramesCountedUpFromTheBottom) {
    auto main = NSScreen::mainScreen();
    ASSERT_TRUE(main);
    EXPECT_EQ(main->frame(), CGRect(0, 0, 1280, 1024));
    EXPECT_EQ(main->visibleFrame(), main->frame());
    // A monitor at the top-left quarter of the root lies at the top.
    ASSERT_EQ(server->xrandr({"--setmonitor", "Desk", "640/100x480/80+0+0", "none"}), 0);
    for (const auto& screen : NSScreen::screens()) {
        if (screen.localizedName() != "Desk") continue;
        EXPECT_EQ(screen.frame(), CGRect(0, 544, 640, 480));
    }
}

TEST(SimulatedScreensTest, MainScreenIsTheFirstAndNoneWithoutScreens) {
    auto screens = std::make_shared<SimulatedScreens>();
    ScopedScreensBackend scope(screens);
    EXPECT_FALSE(NSScreen::mainScreen());
    screens->setScreenList(
        {NSScreen("Left", CGRect(0, 0, 800, 600), CGRect(0, 40, 800, 560)), NSScreen("Right")});
    EXPECT_EQ(NSScreen::mainScreen()->localizedName(), "Left");
    EXPECT_EQ(NSScreen::mainScreen()->visibleFrame(), CGRect(0, 40, 800, 560));
    screens->setScreens({"Named"});
    EXPECT_EQ(NSScreen::mainScreen()->frame(), CGRect(0, 0, 1440, 900));
}

// The whole road: a monitor comes and goes on the server, and the display
// triggers of its name fire at the reconfiguration that follows.
TEST_F(XRandRScreensTest, AScreenHasItsOutputAsNumberAndTheRateOfItsMode) {
    switchMode("small");
    auto screens = NSScreen::screens();
    ASSERT_FALSE(screens.empty());
    ASSERT_TRUE(screens[0].displayID());
    EXPECT_NE(*screens[0].displayID(), 0u);
    // 63.5 MHz over 1328 x 798 pixels a frame.
    EXPECT_NEAR(screens[0].refreshRate(), 63.5e6 / (1328.0 * 798.0), 0.01);
    EXPECT_EQ(NSScreen::mainScreen()->localizedName(), screens[0].localizedName());

    // A monitor a client sets up without outputs has no number or rate.
    ASSERT_EQ(server->xrandr({"--setmonitor", "Desk", "640/100x480/80+0+0", "none"}), 0);
    for (const auto& screen : NSScreen::screens()) {
        if (screen.localizedName() != "Desk") continue;
        EXPECT_FALSE(screen.displayID());
        EXPECT_EQ(screen.refreshRate(), 0);
    }
}

TEST_F(XRandRScreensTest, AMonitorAddedAndRemovedFiresItsDisplayTriggers) {
    auto observer = std::make_shared<MonitorConnectionObserver>();
    std::vector<std::string> fired;
    observer->setTriggerHandler([&](const ShortcutData& s) { fired.push_back(s.id); });
    using Event = ShortcutData::MonitorConnection::Event;
    observer->setTriggers({monitorTrigger("on", Event::connected, "Desk"),
                           monitorTrigger("off", Event::disconnected, "Desk"),
                           monitorTrigger("screen gone", Event::disconnected, "screen")});
    observer->startObserving();

    switchMode("small");  // a new resolution alone changes no name
    EXPECT_TRUE(fired.empty());

    ASSERT_EQ(server->xrandr({"--setmonitor", "Desk", "640/100x480/80+0+0", "none"}), 0);
    switchMode("1280x1024");
    EXPECT_EQ(fired, std::vector<std::string>{"on"});

    ASSERT_EQ(server->xrandr({"--delmonitor", "Desk"}), 0);
    switchMode("small");
    EXPECT_EQ(fired, (std::vector<std::string>{"on", "off"}));
}

// The one monitor goes (its output off: RandR then reports no monitor) and
// comes back. The engine on the real screens runs the Disconnected and then
// the Connected trigger of its name, while windows still have the root
// window to be kept on.
TEST_F(XRandRScreensTest, TheLastMonitorGoneAndBackRunsItsDisplayTriggersInTheEngine) {
    TempDir dir;
    auto events = std::make_shared<SimulatedShortcutsEvents>(
        std::vector<ShortcutsEventsShortcut>{{"Home/Lamp", "Lamp", "", "Home"}});
    auto model = std::make_shared<ShortcutModel>(URL::fileURLWithPath(dir.file("data"), true));
    auto daemon = ShortcutDaemon::make(model, events);
    using Event = ShortcutData::MonitorConnection::Event;
    model->data.shortcuts = {monitorTrigger("gone", Event::disconnected, "screen"),
                             monitorTrigger("back", Event::connected, "screen")};
    model->notifyDataUpdated();
    loop->advance(ShortcutModel::notificationDelay);
    ASSERT_EQ(daemon->monitorConnectionObserver->connectedMonitorDescriptions, std::vector<std::string>{"screen"});
    auto runs = [&] {
        std::vector<std::string> ids;
        for (const auto& call : events->runCalls()) ids.push_back(call.id + " <" + call.input.value_or("-") + ">");
        return ids;
    };
    auto ranTimes = [&](std::size_t count) {
        return loop->runUntil([&] { return events->runCalls().size() >= count; }, 30.0);
    };

    // xrandr says it could not make the screen smaller; the output is off
    // all the same.
    server->xrandr({"--output", "screen", "--off"});
    EXPECT_TRUE(ranTimes(1)) << "the Disconnected trigger did not run";
    EXPECT_EQ(runs(), std::vector<std::string>{"Home/Lamp <disconnected>"});
    const auto screens = NSScreen::screens();
    ASSERT_EQ(screens.size(), 1u) << "no screen for windows to be kept on";
    EXPECT_EQ(screens[0].frame(), CGRect(0, 0, 1280, 1024));

    ASSERT_EQ(server->xrandr({"--output", "screen", "--mode", "1280x1024"}), 0);
    EXPECT_TRUE(ranTimes(2)) << "the Connected trigger did not run";
    EXPECT_EQ(runs(), (std::vector<std::string>{"Home/Lamp <disconnected>", "Home/Lamp <connected>"}));
}

namespace {

CGRect frameOf(const std::string& name) {
    for (const auto& screen : NSScreen::screens()) {
        if (screen.localizedName() == name) return screen.frame();
    }
    return CGRect::null;
}

TEST_F(XRandRScreensTest, FramesAreTheMonitorsAreasFromTheBottomAndTheWorkAreaIsVisible) {
    auto screens = NSScreen::screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].frame(), CGRect(0, 0, 1280, 1024));
    EXPECT_EQ(screens[0].visibleFrame(), CGRect(0, 0, 1280, 1024)) << "without a window manager all is visible";

    // A window manager with a 30-pixel panel at the top, on the second desktop.
    const std::uint32_t areas[] = {0, 0, 1280, 1024, 0, 30, 1280, 994};
    const std::uint32_t desktop = 1;
    xcb_change_property(client->get(), XCB_PROP_MODE_REPLACE, client->root(), client->atom("_NET_WORKAREA"),
                        XCB_ATOM_CARDINAL, 32, 8, areas);
    xcb_change_property(client->get(), XCB_PROP_MODE_REPLACE, client->root(), client->atom("_NET_CURRENT_DESKTOP"),
                        XCB_ATOM_CARDINAL, 32, 1, &desktop);
    client->sync();
    screens = NSScreen::screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].frame(), CGRect(0, 0, 1280, 1024));
    EXPECT_EQ(screens[0].visibleFrame(), CGRect(0, 0, 1280, 994));

    // A monitor at the top-left quarter: its frame counts from the bottom.
    ASSERT_EQ(server->xrandr({"--setmonitor", "Desk", "640/100x480/80+0+0", "none"}), 0);
    EXPECT_EQ(frameOf("Desk"), CGRect(0, 1024 - 480, 640, 480));
    client->deleteRootProperty("_NET_WORKAREA");
    client->deleteRootProperty("_NET_CURRENT_DESKTOP");
}

// A monitor set up or taken away (RandR 1.5: the server then says only that
// the root window was configured) and a new work area (a panel came) are
// changes of the screens as much as a new resolution is: each is heard, and
// the screens read afterwards show it.
TEST_F(XRandRScreensTest, EveryChangeOfTheMonitorsOrTheWorkAreaIsHeard) {
    struct Case {
        const char* name;
        std::function<void()> change;
        std::function<bool()> shows;
    };
    const std::uint32_t panel[] = {0, 30, 1280, 994};
    const std::vector<Case> cases{
        {"a monitor set up",
         [&] { ASSERT_EQ(server->xrandr({"--setmonitor", "Desk", "640/100x480/80+0+0", "none"}), 0); },
         [] { return !frameOf("Desk").isNull(); }},
        {"the monitor taken away", [&] { ASSERT_EQ(server->xrandr({"--delmonitor", "Desk"}), 0); },
         [] { return frameOf("Desk").isNull(); }},
        {"a panel at the top",
         [&] {
             xcb_change_property(client->get(), XCB_PROP_MODE_REPLACE, client->root(), client->atom("_NET_WORKAREA"),
                                 XCB_ATOM_CARDINAL, 32, 4, panel);
             client->sync();
         },
         [] { return NSScreen::mainScreen() && NSScreen::mainScreen()->visibleFrame() == CGRect(0, 0, 1280, 994); }},
        {"the panel gone",
         [&] {
             client->deleteRootProperty("_NET_WORKAREA");
             client->sync();
         },
         [] { return NSScreen::mainScreen() && NSScreen::mainScreen()->visibleFrame() == CGRect(0, 0, 1280, 1024); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = posted;
        c.change();
        if (HasFatalFailure()) return;
        EXPECT_TRUE(loop->runUntil([&] { return posted > before; }, 30.0)) << "not heard";
        EXPECT_TRUE(c.shows());
    }
}

}  // namespace
