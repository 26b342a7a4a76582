#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AppObserver.h"
#include "FiringTimes.h"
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

// The burst is gathered: one comparison, 0.2 s after its first change,
// against the list before it.
TEST_F(AppObserverTest, ABurstOfLaunchesIsComparedOnce02SecondsAfterTheFirstChange) {
    watch({app("A", Event::launched, "org.example.A"), app("B", Event::launched, "org.example.B"),
           app("Aquit", Event::quit, "org.example.A")});
    apps->launch("org.example.A");
    loop->advance(0.1);
    apps->launch("org.example.B");
    loop->advance(0.09);
    EXPECT_TRUE(fired.empty());
    loop->advance(0.01);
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

// Another application's window going in and out of the list every 0.1 to
// 0.19 s (a test run opening windows, a storm of notifications) holds no
// launch or quit back: each is compared, the list before against the list
// then, at most 0.2 s after it happened. An application that launches and
// quits within one gathering fires neither, as without the storm.
TEST_F(AppObserverTest, AnotherApplicationComingAndGoingHoldsNoLaunchOrQuitPastTheDelay) {
    constexpr double delay = 0.2;
    for (double period : {0.1, 0.15, 0.19}) {
        SCOPED_TRACE("every " + std::to_string(period) + " s");
        FiringTimes timed;
        timed.attach(*observer, loop.loop());
        watch({app("launched", Event::launched, "org.example.A"), app("quit", Event::quit, "org.example.A"),
               app("B launched", Event::launched, "org.example.B"), app("B quit", Event::quit, "org.example.B")});
        std::optional<double> launchedAt, quitAt;
        NSRunningApplicationRef flapper, a;
        bool bDone = false;
        for (int step = 0; step < 60; ++step) {
            const bool gathering = observer->delayedAction.isPending();
            if (flapper) {
                apps->terminate(std::exchange(flapper, nullptr));
            } else {
                flapper = apps->launch("org.example.Flapper");
            }
            if (step == 8) {
                a = apps->launch("org.example.A");
                launchedAt = loop->uptimeNow();
            }
            if (step == 30) {
                apps->terminate(a);
                quitAt = loop->uptimeNow();
            }
            if (step > 40 && !bDone && !gathering) {
                // Launches and quits within the gathering this step began.
                auto b = apps->launch("org.example.B");
                loop->advance(delay / 2);
                apps->terminate(b);
                loop->advance(period - delay / 2);
                bDone = true;
                continue;
            }
            loop->advance(period);
        }
        loop->advance(1);
        ASSERT_TRUE(bDone);
        timed.expectEachWithin(delay, {{"launched", *launchedAt}, {"quit", *quitAt}});
        if (flapper) apps->terminate(flapper);
        loop->advance(1);
    }
}
