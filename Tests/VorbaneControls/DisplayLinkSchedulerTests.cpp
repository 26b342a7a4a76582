/*
 * Tests DisplayLinkScheduler, which calls an update handler from a display link tied to the main
 * screen. It runs against simulated screens and a test run loop advanced by hand. The fixture
 * starts with one screen named Built-in, and its destructor fails the test if any display link is
 * still alive. Every test therefore ends with its scheduler deactivated or destroyed. Call counts
 * follow from the refresh rate: at the default 60 Hz one second gives 60 calls and half a second
 * 30.
 */
#include <gtest/gtest.h>

#include "DisplayLinkScheduler.h"
#include "NSScreen.h"
#include "NSWindow.h"
#include "RunLoop.h"

namespace {

class DisplayLinkSchedulerTest : public ::testing::Test {
protected:
    DisplayLinkSchedulerTest() { screens_->setScreensQuietly({"Built-in"}); }
    ~DisplayLinkSchedulerTest() override { EXPECT_EQ(CVDisplayLinkCount(), 0u) << "a link was left behind"; }

    std::shared_ptr<DisplayLinkScheduler> makeCounting() {
        auto scheduler = DisplayLinkScheduler::make(window_);
        scheduler->setUpdateHandler([this] { ++calls_; });
        return scheduler;
    }

    // Members are built in this order, so the screens backend is installed before the window
    // exists.
    TestRunLoop loop_;
    std::shared_ptr<SimulatedScreens> screens_ = std::make_shared<SimulatedScreens>();
    ScopedScreensBackend screensScope_{screens_};
    std::shared_ptr<NSWindow> window_ = std::make_shared<NSWindow>(CGRect(0, 0, 200, 100), NSWindow::StyleMask::titled);
    int calls_ = 0;
};

TEST_F(DisplayLinkSchedulerTest, CallsTheHandlerOncePerRefreshOnTheMainQueue) {
    auto scheduler = makeCounting();
    EXPECT_EQ(scheduler->window(), window_);
    EXPECT_FALSE(scheduler->displayLink());
    scheduler->setActive(true);
    ASSERT_TRUE(scheduler->displayLink());
    EXPECT_TRUE(CVDisplayLinkIsRunning(scheduler->displayLink()));
    // Unknown rate: 60 Hz.
    loop_->advance(1.0);
    EXPECT_EQ(calls_, 60);
    // The handler current when a call runs is the one called.
    int second = 0;
    // The next half second goes to the new handler (30 calls), and the old count stays at 60.
    scheduler->setUpdateHandler([&] { ++second; });
    loop_->advance(0.5);
    EXPECT_EQ(calls_, 60);
    EXPECT_EQ(second, 30);
}

TEST_F(DisplayLinkSchedulerTest, ActivatingTwiceMakesOneLinkAndDeactivatingTwiceStopsItOnce) {
    auto scheduler = makeCounting();
    scheduler->setActive(true);
    auto link = scheduler->displayLink();
    // A second activation keeps the same link, so only one exists.
    scheduler->setActive(true);
    EXPECT_EQ(scheduler->displayLink(), link);
    EXPECT_EQ(CVDisplayLinkCount(), 1u);
    loop_->advance(0.5);
    EXPECT_EQ(calls_, 30);

    scheduler->setActive(false);
    EXPECT_FALSE(scheduler->displayLink());
    EXPECT_FALSE(CVDisplayLinkIsRunning(link));
    scheduler->setActive(false);
    // Dropping the test's own reference to the stopped link shows that, once deactivated, a
    // further second adds no calls.
    link.reset();
    loop_->advance(1.0);
    EXPECT_EQ(calls_, 30);

    scheduler->setActive(true);
    // Reactivating for 0.1 s at 60 Hz adds 6 calls, so 30 becomes 36.
    loop_->advance(0.1);
    EXPECT_EQ(calls_, 36);
    scheduler->setActive(false);
}

TEST_F(DisplayLinkSchedulerTest, WithoutAHandlerTheLinkRunsAndNothingIsCalled) {
    auto scheduler = DisplayLinkScheduler::make(window_);
    scheduler->setActive(true);
    loop_->advance(0.5);
    EXPECT_TRUE(CVDisplayLinkIsRunning(scheduler->displayLink()));
    // A handler set while the link runs is picked up; refreshes with no handler counted nothing.
    scheduler->setUpdateHandler([this] { ++calls_; });
    loop_->advance(0.5);
    EXPECT_EQ(calls_, 30);
}

TEST_F(DisplayLinkSchedulerTest, FollowsTheMainScreensRateWhateverScreenTheWindowIsOn) {
    // The first listed screen is the main one, display 7 at 144 Hz. The link uses it however far
    // the window's frame lies from it, so one second gives 144 calls.
    screens_->setScreenList(std::vector<NSScreen>{NSScreen("Built-in", CGRect(0, 0, 1440, 900), std::nullopt, 7, 144), NSScreen("Desk", CGRect(1440, 0, 800, 600), std::nullopt, 9, 30)});
    window_->setFrame(CGRect(3000, 0, 200, 100), false);  // where the second screen would be
    auto scheduler = makeCounting();
    scheduler->setActive(true);
    EXPECT_EQ(CVDisplayLinkGetCurrentCGDisplay(scheduler->displayLink()), 7u);
    loop_->advance(1.0);
    EXPECT_EQ(calls_, 144);
}

TEST_F(DisplayLinkSchedulerTest, StaysInactiveWithoutAMainScreenOrItsNumber) {
    // With no screens, or a main screen without a device description, activation makes no link and
    // no calls happen.
    screens_->setScreens(std::vector<std::string>{});
    auto scheduler = makeCounting();
    scheduler->setActive(true);
    EXPECT_FALSE(scheduler->displayLink());

    screens_->setScreenList(std::vector<NSScreen>{NSScreen("Projector")});
    EXPECT_TRUE(NSScreen::mainScreen()->deviceDescription().empty());
    scheduler->setActive(true);
    EXPECT_FALSE(scheduler->displayLink());
    loop_->advance(1.0);
    EXPECT_EQ(calls_, 0);

    // The screen comes: activating again works.
    screens_->setScreens(std::vector<std::string>{"Built-in"});
    scheduler->setActive(true);
    EXPECT_TRUE(scheduler->displayLink());
    scheduler->setActive(false);
}

TEST_F(DisplayLinkSchedulerTest, DestroyedInsideItsOwnHandlerItIsNeverCalledAgain) {
    auto scheduler = DisplayLinkScheduler::make(window_);
    std::weak_ptr<DisplayLinkScheduler> weak = scheduler;
    // The handler drops the only strong reference during its own call; the expired weak pointer
    // shows the scheduler was destroyed, and only that one call happened.
    scheduler->setUpdateHandler([&] {
        ++calls_;
        scheduler.reset();  // the owner lets it go from inside the call
    });
    scheduler->setActive(true);
    loop_->advance(1.0);
    EXPECT_EQ(calls_, 1);
    EXPECT_TRUE(weak.expired());
}

TEST_F(DisplayLinkSchedulerTest, CallsQueuedBeforeTheSchedulerWentAreSkipped) {
    auto scheduler = makeCounting();
    scheduler->setActive(true);
    // Refreshes queue their calls; the scheduler goes before they run.
    scheduler->displayLinkDidFire();
    scheduler->displayLinkDidFire();
    scheduler.reset();
    loop_->runPending();
    loop_->advance(1.0);
    EXPECT_EQ(calls_, 0);
}

TEST_F(DisplayLinkSchedulerTest, DeactivatedInsideItsHandlerItStopsAtOnce) {
    auto scheduler = DisplayLinkScheduler::make(window_);
    scheduler->setUpdateHandler([&] {
        // Deactivating on the third call stops the link at once, so the rest of the second adds
        // nothing and the link is released.
        if (++calls_ == 3) scheduler->setActive(false);
    });
    scheduler->setActive(true);
    loop_->advance(1.0);
    EXPECT_EQ(calls_, 3);
    EXPECT_FALSE(scheduler->displayLink());
}

TEST(CVDisplayLink, RefusesADisplayNoScreenHas) {
    TestRunLoop loop;
    auto screens = std::make_shared<SimulatedScreens>();
    ScopedScreensBackend scope(screens);
    screens->setScreensQuietly({"Built-in"});
    CVDisplayLinkRef link;
    // Display 42 belongs to no screen, so creation fails and leaves the link null.
    EXPECT_EQ(CVDisplayLinkCreateWithCGDisplay(42, &link), kCVReturnInvalidDisplay);
    EXPECT_FALSE(link);
    // Display 1 is the one fixture screen; starting without callbacks is refused, and the nominal
    // period is the 60 Hz default.
    ASSERT_EQ(CVDisplayLinkCreateWithCGDisplay(1, &link), kCVReturnSuccess);
    EXPECT_EQ(CVDisplayLinkStart(link), kCVReturnDisplayLinkCallbacksNotSet);
    EXPECT_DOUBLE_EQ(CVDisplayLinkGetNominalOutputVideoRefreshPeriod(link), 1.0 / 60);
}

}  // namespace
