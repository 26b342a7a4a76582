#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppObserver.h"
#include "NSWorkspace.h"
#include "ObserverTestSupport.h"
#include "RunLoop.h"

using namespace observertest;

namespace {

using Event = ShortcutData::App::Event;

ShortcutData app(std::string id, Event event, std::string bundleID) {
    return trigger(std::move(id), ShortcutData::App{.event = event, .bundleID = std::move(bundleID), .name = "App"});
}

class AppObserverTest : public ::testing::Test {
protected:
    void SetUp() override {
        observer = std::make_shared<AppObserver>();
        observer->setTriggerHandler([this](const ShortcutData& s) { fired.push_back(s.id); });
    }
    void watch(std::vector<ShortcutData> triggers) {
        observer->setTriggers(std::move(triggers));
        observer->startObserving();
    }
    std::vector<std::string> takeFired() { return std::exchange(fired, {}); }

    TestRunLoop loop;
    std::shared_ptr<SimulatedRunningApplications> apps = std::make_shared<SimulatedRunningApplications>();
    ScopedRunningApplicationsBackend scope{apps};
    std::shared_ptr<AppObserver> observer;
    std::vector<std::string> fired;
};

}  // namespace

TEST_F(AppObserverTest, ABurstOfLaunchesIsComparedOnce02SecondsAfterTheLastChange) {
    watch({app("A", Event::launched, "org.example.A"), app("B", Event::launched, "org.example.B"),
           app("Aquit", Event::quit, "org.example.A")});
    apps->launch("org.example.A");
    loop->advance(0.1);
    apps->launch("org.example.B");
    loop->advance(0.15);
    EXPECT_TRUE(fired.empty());
    loop->advance(0.05);
    EXPECT_EQ(takeFired(), (std::vector<std::string>{"A", "B"}));
    loop->advance(1);
    EXPECT_TRUE(fired.empty());
}

TEST_F(AppObserverTest, LaunchAndQuitWithinTheDelayFireNeither) {
    watch({app("launched", Event::launched, "org.example.A"), app("quit", Event::quit, "org.example.A")});
    auto a = apps->launch("org.example.A");
    loop->advance(0.1);
    apps->terminate(a);
    loop->advance(1);
    EXPECT_TRUE(fired.empty());
}

TEST_F(AppObserverTest, QuittingOneOfTwoInstancesFiresNoQuit) {
    auto first = apps->launch("org.example.A");
    auto second = apps->launch("org.example.A");
    watch({app("quit", Event::quit, "org.example.A")});
    apps->terminate(first);
    loop->advance(0.2);
    EXPECT_TRUE(fired.empty());
    apps->terminate(second);
    loop->advance(0.2);
    EXPECT_EQ(takeFired(), std::vector<std::string>{"quit"});
}

// Bundle identifiers are compared exactly; an application without one is
// never launched or quit, but activates the triggers for the empty one.
TEST_F(AppObserverTest, ApplicationsAreMatchedByExactBundleIdentifier) {
    watch({app("lower", Event::launched, "org.example.a"), app("noID", Event::launched, ""),
           app("noIDActive", Event::activated, ""), app("active", Event::activated, "org.example.A"),
           app("active2", Event::activated, "org.example.A"), app("inactive", Event::deactivated, "org.example.A")});
    auto a = apps->launch("org.example.A", "A");
    auto anonymous = apps->launch(std::nullopt, "Anonymous");
    loop->advance(0.2);
    EXPECT_TRUE(fired.empty());

    apps->activate(a);
    EXPECT_EQ(takeFired(), (std::vector<std::string>{"active", "active2"}));
    apps->activate(anonymous);
    EXPECT_EQ(takeFired(), (std::vector<std::string>{"inactive", "noIDActive"}));
}

// The starting point is taken when observation starts: what launched while
// nothing was watched is no launch, and its quit is reported as usual.
TEST_F(AppObserverTest, ChangesWhileIdleAreTheNewStartingPoint) {
    watch({app("launched", Event::launched, "org.example.A"), app("quit", Event::quit, "org.example.A")});
    watch({});
    auto a = apps->launch("org.example.A");
    loop->advance(1);
    watch({app("launched", Event::launched, "org.example.A"), app("quit", Event::quit, "org.example.A")});
    apps->launch("org.example.B");  // any change brings the comparison
    loop->advance(0.2);
    EXPECT_TRUE(fired.empty());
    apps->terminate(a);
    loop->advance(0.2);
    EXPECT_EQ(takeFired(), std::vector<std::string>{"quit"});
}

TEST_F(AppObserverTest, WithoutTriggersNothingIsObserved) {
    auto a = apps->launch("org.example.A");
    observer->setTriggers({});
    observer->startObserving();
    apps->launch("org.example.B");
    EXPECT_FALSE(observer->delayedAction.isPending());
    apps->activate(a);
    EXPECT_EQ(NSWorkspace::shared().notificationCenter().observerCount(), 0u);

    // A comparison without triggers only keeps the list.
    observer->runningAppsChanged(apps->runningApplications());
    EXPECT_EQ(observer->lastRunningApps, apps->runningApplications());
}

TEST_F(AppObserverTest, ADestroyedObserverIsNotCalledBack) {
    watch({app("launched", Event::launched, "org.example.A"), app("active", Event::activated, "org.example.A")});
    auto a = apps->launch("org.example.A");
    ASSERT_TRUE(observer->delayedAction.isPending());
    observer.reset();
    loop->advance(1);
    apps->activate(a);
    apps->launch("org.example.B");
    loop->advance(1);
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(NSWorkspace::shared().notificationCenter().observerCount(), 0u);
}
