/*
 * Tests FocusModeObserver against a SimulatedFocusStatus installed as the focus backend, with time
 * driven by the test run loop. While it has triggers, the observer samples the focus state once
 * per pollInterval and fires any-change triggers on the edges it sees between samples. setTriggers
 * takes the state at that moment as the starting point and donates the focus filter intent when
 * the list changes. CadensorFocusFilterIntent::perform may run on another thread; the named
 * specific trigger fires only once the main loop runs, followed by a poll. Other tests cover the
 * bounded donation record and observers destroyed while work is pending.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "AppIntents.h"
#include "CadensorFocusFilterIntent.h"
#include "FocusModeObserver.h"
#include "FocusStatus.h"
#include "ObserverTestSupport.h"

using namespace observertest;

namespace {

// Both helpers make a trigger for focus turning on or off. Any-change ones follow every focus
// change seen by a poll; specific ones fire only through a filter that names them.
ShortcutData anyChange(std::string id, bool isOn) {
    return trigger(std::move(id), SD::FocusStatus{.isOn = isOn, .anyFocusChange = true});
}
ShortcutData specific(std::string id, bool isOn) {
    return trigger(std::move(id), SD::FocusStatus{.isOn = isOn, .anyFocusChange = false});
}

class FocusModeObserverTest : public ::testing::Test {
protected:
    // Firings records everything the observer fires from the start of each test.
    void SetUp() override { firings.attach(*observer); }

    // nullopt stands for a state that cannot be read.
    void setFocused(std::optional<bool> focused) { focus->setFocused(focused); }
    // One poll interval on the test clock.
    void poll() { loop->advance(FocusModeObserver::pollInterval); }
    // Counts every donation of the filter intent, including those no longer kept.
    std::size_t donations() const { return AppIntentDonations::count(CadensorFocusFilterIntent::intentType); }

    TestRunLoop loop;
    // focus is declared before the backend built from it, and observer last, so the observer is
    // destroyed before the backend and the clock.
    std::shared_ptr<SimulatedFocusStatus> focus = std::make_shared<SimulatedFocusStatus>();
    ScopedFocusStatusBackend backend{focus};
    Firings firings;
    std::shared_ptr<FocusModeObserver> observer = std::make_shared<FocusModeObserver>();
};

TEST_F(FocusModeObserverTest, AnyChangeTriggersFireOnTheEdgesAtTheNextPoll) {
    setFocused(false);
    observer->setTriggers({anyChange("on", true), anyChange("off", false)});
    EXPECT_EQ(firings.take(), Ids{});

    setFocused(true);
    // One tick before the poll nothing fires; the edge is seen only when the poll samples the
    // state.
    loop->advance(FocusModeObserver::pollInterval - 1);
    EXPECT_EQ(firings.take(), Ids{}) << "nothing before the poll";
    loop->advance(1);
    EXPECT_EQ(firings.take(), Ids{"on"});
    poll();
    EXPECT_EQ(firings.take(), Ids{}) << "a lasting focus fires once";

    setFocused(false);
    poll();
    EXPECT_EQ(firings.take(), Ids{"off"});
}

// With all three steps inside one poll interval, each sample reads false and no edge is seen.
TEST_F(FocusModeObserverTest, AFocusOnAndOffBetweenTwoPollsFiresNothing) {
    setFocused(false);
    observer->setTriggers({anyChange("on", true), anyChange("off", false)});
    loop->advance(10);
    setFocused(true);
    loop->advance(10);
    setFocused(false);
    loop->advance(10);
    EXPECT_EQ(firings.take(), Ids{});
}

// Starting from a readable true, the unreadable state becomes an edge to off.
TEST_F(FocusModeObserverTest, UnreadableStateCountsAsNoFocus) {
    setFocused(true);
    observer->setTriggers({anyChange("on", true), anyChange("off", false)});
    setFocused(std::nullopt);
    poll();
    EXPECT_EQ(firings.take(), Ids{"off"});
}

TEST_F(FocusModeObserverTest, ANewListTakesTheStateOfThatMomentAndDonatesTheFilter) {
    setFocused(true);
    std::size_t before = donations();
    // The list is set while focus is already on, so that state is the starting point and not an
    // edge.
    observer->setTriggers({anyChange("on", true)});
    poll();
    EXPECT_EQ(firings.take(), Ids{}) << "a focus already on is the starting point";
    EXPECT_EQ(donations(), before + 1);

    observer->setTriggers({anyChange("on", true)});
    EXPECT_EQ(donations(), before + 1) << "the same list is no change";

    observer->setTriggers({});
    EXPECT_EQ(donations(), before + 2) << "the last trigger going donates once more";
    setFocused(false);
    poll();
    setFocused(true);
    poll();
    EXPECT_EQ(firings.take(), Ids{}) << "no polling without triggers";
}

TEST_F(FocusModeObserverTest, DonationsKeptStayBoundedWithTheNewestAndAreAllCounted) {
    setFocused(false);
    AppIntentDonations::donate("OldestIntent");
    std::size_t before = donations();
    // Twice the kept limit, each list differing by its id so every call donates. With a limit of
    // N, the log then holds the last N-1 filter donations plus the newest entry.
    const std::size_t changes = 2 * AppIntentDonations::maximumKept;
    for (std::size_t i = 0; i < changes; ++i) observer->setTriggers({anyChange("t" + std::to_string(i), true)});
    AppIntentDonations::donate("NewestIntent");

    EXPECT_EQ(donations(), before + changes);
    std::vector<std::string> kept = AppIntentDonations::donations();
    ASSERT_EQ(kept.size(), AppIntentDonations::maximumKept);
    EXPECT_EQ(kept.back(), "NewestIntent");
    EXPECT_EQ(std::count(kept.begin(), kept.end(), "OldestIntent"), 0);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), CadensorFocusFilterIntent::intentType),
              std::ptrdiff_t(AppIntentDonations::maximumKept) - 1);
    EXPECT_EQ(AppIntentDonations::count("OldestIntent"), 1u) << "counted though no longer kept";
}

TEST_F(FocusModeObserverTest, TheFocusFilterPerformedOnAnotherThreadFiresOnTheMainLoop) {
    setFocused(false);
    observer->setTriggers({specific("work", true), specific("work-off", false), anyChange("any", true)});
    CadensorFocusFilterIntent intent(TriggerAppEntity{"work", "Trigger work"});

    // perform runs on a separate thread and only queues its report; nothing fires until the main
    // loop runs.
    std::thread pool([&] { intent.perform(observer); });
    pool.join();
    EXPECT_EQ(firings.take(), Ids{}) << "nothing happens on the pool thread";

    // The state changes before the queued work runs, so the poll the filter triggers reads focus
    // on and fires "any" after "work".
    setFocused(true);
    loop->runPending();
    // The specific trigger, then the poll that the filter also runs.
    EXPECT_EQ(firings.take(), (Ids{"work", "any"}));
    EXPECT_FALSE(firings.offMainThread());
}

TEST_F(FocusModeObserverTest, FocusFilterCases) {
    struct Case {
        std::optional<std::string> chosen;
        Ids fired;
    };
    // A specific trigger for the focus turning off never fires; neither does
    // an any-change trigger named by the filter, an unknown id or none.
    const Case cases[] = {
        {"work", {"work"}}, {"work-off", {}}, {"any", {}}, {"unknown", {}}, {std::nullopt, {}},
    };
    setFocused(false);
    observer->setTriggers({specific("work", true), specific("work-off", false), anyChange("any", true)});
    // Focus stays off across all cases, so no case leaves an edge for the next one to see.
    for (const auto& c : cases) {
        std::optional<TriggerAppEntity> entity;
        if (c.chosen) entity = TriggerAppEntity{*c.chosen, "x"};
        // A temporary intent per case; an empty entity names no trigger.
        std::thread pool([&] { CadensorFocusFilterIntent(entity).perform(observer); });
        pool.join();
        loop->runPending();
        EXPECT_EQ(firings.take(), c.fired) << c.chosen.value_or("(none)");
    }
}

TEST_F(FocusModeObserverTest, AFilterReportForAnObserverThatIsGoneDoesNothing) {
    setFocused(false);
    observer->setTriggers({specific("work", true)});
    std::thread pool([&] { CadensorFocusFilterIntent(TriggerAppEntity{"work", "x"}).perform(observer); });
    pool.join();
    // The observer is gone before the queued report runs, and the report must then fire nothing.
    observer.reset();
    loop->runPending();
    EXPECT_EQ(firings.take(), Ids{});
}

TEST_F(FocusModeObserverTest, ADestroyedObserverStopsPolling) {
    setFocused(false);
    observer->setTriggers({anyChange("on", true)});
    std::weak_ptr<FocusModeObserver> weak = observer;
    observer.reset();
    EXPECT_TRUE(weak.expired()) << "the timer does not keep it alive";
    setFocused(true);
    poll();
    EXPECT_EQ(firings.take(), Ids{});
}

}  // namespace
