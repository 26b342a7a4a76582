/*
 * Tests the monitor-connection observer against simulated screens. On each check it fires
 * connected triggers for display names that are new since the last check, and disconnected
 * triggers for names that are gone. setScreens notifies the observer, while setScreensQuietly
 * changes the screens without notice. Tests use the quiet form to set a starting point, or to hide
 * changes that happen between checks. Starting observation takes the current names as the baseline
 * and fires nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MonitorConnectionObserver.h"
#include "NSScreen.h"
#include "NotificationCenter.h"
#include "ObserverTestSupport.h"
#include "RunLoop.h"

using namespace observertest;

namespace {

using MonitorEvent = ShortcutData::MonitorConnection::Event;

ShortcutData monitor(std::string id, MonitorEvent event, std::string name) {
    return trigger(std::move(id),
                   ShortcutData::MonitorConnection{.event = event, .monitorDescription = std::move(name)});
}

class MonitorConnectionObserverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts with the built-in display, set quietly so that no notification runs
        // before the observer exists.
        screens->setScreensQuietly({"Built-in"});
        observer = std::make_shared<MonitorConnectionObserver>();
        observer->setTriggerHandler([this](const ShortcutData& s) { fired.push_back(s.id); });
    }
    void watch(std::vector<ShortcutData> triggers) {
        observer->setTriggers(std::move(triggers));
        observer->startObserving();
    }
    std::vector<std::string> takeFired() { return std::exchange(fired, {}); }

    TestRunLoop loop;
    std::shared_ptr<SimulatedScreens> screens = std::make_shared<SimulatedScreens>();
    ScopedScreensBackend scope{screens};
    std::shared_ptr<MonitorConnectionObserver> observer;
    std::vector<std::string> fired;
};

// There are two connected triggers for the same name, to show that every matching trigger fires,
// in list order.
const std::vector<ShortcutData> kDeskTriggers{monitor("on", MonitorEvent::connected, "Desk"),
                                              monitor("off", MonitorEvent::disconnected, "Desk"),
                                              monitor("on2", MonitorEvent::connected, "Desk")};

}  // namespace

TEST_F(MonitorConnectionObserverTest, ConnectAndDisconnectFireByName) {
    watch(kDeskTriggers);
    EXPECT_TRUE(fired.empty());  // the first check only takes the names
    screens->setScreens({"Built-in", "Desk"});
    EXPECT_EQ(takeFired(), (std::vector<std::string>{"on", "on2"}));
    // Reordering the displays, or a notification with the same names, changes no name, so nothing
    // fires.
    screens->setScreens({"Desk", "Built-in"});  // rearranged: the same names
    screens->setScreens({"Desk", "Built-in"});  // a new resolution
    EXPECT_TRUE(fired.empty());
    screens->setScreens({"Built-in"});
    EXPECT_EQ(takeFired(), std::vector<std::string>{"off"});
    // Names are compared exactly, so "desk" does not match the "Desk" triggers.
    screens->setScreens({"Built-in", "desk"});  // names differ by case
    EXPECT_TRUE(fired.empty());
}

TEST_F(MonitorConnectionObserverTest, AnotherDisplayOfAConnectedNameChangesNothing) {
    screens->setScreensQuietly({"Desk"});
    watch(kDeskTriggers);
    // A second display whose name is already connected is no connection. Losing one of the two is
    // no disconnection.
    screens->setScreens({"Desk", "Desk"});
    EXPECT_TRUE(fired.empty());
    screens->setScreens({"Desk"});
    EXPECT_TRUE(fired.empty());
}

TEST_F(MonitorConnectionObserverTest, ADisplayThatCameAndWentBetweenChecksFiresNothing) {
    watch(kDeskTriggers);
    // The quiet change is replaced before the next check, and that check compares only the names
    // before and after.
    screens->setScreensQuietly({"Built-in", "Desk"});
    screens->setScreens({"Built-in"});
    EXPECT_TRUE(fired.empty());
}

// Unplugged during sleep, with no notification: the engine's re-check
// after wake finds it gone.
TEST_F(MonitorConnectionObserverTest, TheReCheckFindsADisplayUnpluggedDuringSleep) {
    screens->setScreensQuietly({"Built-in", "Desk"});
    watch(kDeskTriggers);
    screens->setScreensQuietly({"Built-in"});
    // updateScreenState runs the same comparison without a notification.
    observer->updateScreenState();
    EXPECT_EQ(takeFired(), std::vector<std::string>{"off"});
}

// Each start takes the screens as they are; while idle nothing is watched.
TEST_F(MonitorConnectionObserverTest, DisplaysThatCameWhileIdleFireNothing) {
    watch(kDeskTriggers);
    watch({});
    // With no triggers, the observer removes its notification observer.
    EXPECT_EQ(NotificationCenter::defaultCenter().observerCount(), 0u);
    screens->setScreens({"Built-in", "Desk"});
    // Restarting takes the Desk display, now connected, as the baseline, so "on" does not fire.
    // Its later removal fires "off".
    watch(kDeskTriggers);
    EXPECT_TRUE(fired.empty());
    screens->setScreens({"Built-in"});
    EXPECT_EQ(takeFired(), std::vector<std::string>{"off"});

    // Once the observer is destroyed, no notification reaches it and no notification observer
    // stays registered.
    observer.reset();
    screens->setScreens({"Built-in", "Desk"});
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(NotificationCenter::defaultCenter().observerCount(), 0u);
}
