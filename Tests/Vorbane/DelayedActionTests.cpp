#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "DelayedAction.h"
#include "RunLoop.h"

TEST(DelayedAction, BurstRunsOnlyTheLastActionOnceAfterTheDelay) {
    TestRunLoop loop;
    DelayedAction action(0.5);
    std::vector<std::pair<int, double>> runs;
    double start = loop->uptimeNow();
    for (int i = 1; i <= 3; ++i) {
        action.perform([&, i] { runs.emplace_back(i, loop->uptimeNow() - start); });
        if (i < 3) loop->advance(0.1);
    }
    loop->advance(0.49);
    EXPECT_TRUE(runs.empty());
    EXPECT_TRUE(action.isPending());
    loop->advance(0.01);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].first, 3);
    EXPECT_NEAR(runs[0].second, 0.7, 1e-9);  // 0.5 s after the third request
    EXPECT_FALSE(action.isPending());
    loop->advance(5);
    EXPECT_EQ(runs.size(), 1u);
}

TEST(DelayedAction, CancelStopsThePendingActionAndALaterPerformWaitsTheFullDelay) {
    TestRunLoop loop;
    DelayedAction action(1);
    int runs = 0;
    action.cancel();  // nothing pending: no effect
    action.perform([&] { ++runs; });
    loop->advance(0.5);
    action.cancel();
    loop->advance(2);
    EXPECT_EQ(runs, 0);
    action.perform([&] { ++runs; });
    loop->advance(0.99);
    EXPECT_EQ(runs, 0);
    loop->advance(0.01);
    EXPECT_EQ(runs, 1);
}

TEST(DelayedAction, ZeroDelayNeverRunsInsideThePerformCall) {
    TestRunLoop loop;
    DelayedAction action(0);
    bool ran = false;
    action.perform([&] { ran = true; });
    EXPECT_FALSE(ran);
    loop->runPending();
    EXPECT_TRUE(ran);
}

TEST(DelayedAction, SleepDoesNotCountTowardTheDelay) {
    TestRunLoop loop;
    DelayedAction action(10);
    bool ran = false;
    action.perform([&] { ran = true; });
    loop->advance(4);
    loop->sleepFor(3600);
    loop->runPending();
    EXPECT_FALSE(ran);
    loop->advance(5.9);
    EXPECT_FALSE(ran);
    loop->advance(0.1);
    EXPECT_TRUE(ran);
}

TEST(DelayedAction, PendingWorkOutlivesTheDelayedActionButNotAWeakOwner) {
    TestRunLoop loop;
    bool plainRan = false;
    {
        DelayedAction action(1);
        action.perform([&] { plainRan = true; });
    }
    struct Owner {
        int calls = 0;
    };
    auto owner = std::make_shared<Owner>();
    std::weak_ptr<Owner> weakOwner = owner;
    int ownerCalls = 0;
    DelayedAction forOwner(1);
    forOwner.perform(owner, [&](Owner& o) {
        ++o.calls;
        ++ownerCalls;
    });
    owner.reset();
    EXPECT_TRUE(weakOwner.expired());  // pending work does not keep the owner
    loop->advance(1);
    EXPECT_TRUE(plainRan);
    EXPECT_EQ(ownerCalls, 0);
}

TEST(DelayedAction, RequestsFromAnotherThreadWhileWorkFiresEndWithTheLastOne) {
    TestRunLoop loop;
    DelayedAction action(0.01);
    std::atomic<int> runs{0};
    std::atomic<bool> lastRan{false};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 2000; ++i) {
            action.perform([&] { ++runs; });
            if (i % 3 == 0) action.cancel();
        }
        action.perform([&] { lastRan = true; });
        done = true;
    });
    while (!done) loop->advance(0.01);
    worker.join();
    loop->advance(0.01);
    EXPECT_TRUE(lastRan);  // the final request is never lost to an earlier one emptying the slot
    EXPECT_FALSE(action.isPending());
    int settled = runs;
    loop->advance(1);
    EXPECT_EQ(runs, settled);
}

// The pending action holds the last reference to the object that owns the
// DelayedAction: replacing or cancelling it destroys the DelayedAction inside
// the call, which must not touch it afterwards.
TEST(DelayedAction, ReleasedActionMayHoldTheLastReferenceToItsOwner) {
    struct Owner {
        DelayedAction delayed{3600};
    };
    for (bool replace : {true, false}) {
        SCOPED_TRACE(replace ? "perform" : "cancel");
        TestRunLoop loop;
        // Not make_shared: the weak reference below must not keep the
        // owner's memory allocated after it was destroyed.
        std::shared_ptr<Owner> owner(new Owner);
        std::weak_ptr<Owner> weak = owner;
        DelayedAction& delayed = owner->delayed;
        bool laterRan = false;
        delayed.perform([owner] {});
        owner.reset();
        ASSERT_FALSE(weak.expired());
        if (replace) {
            delayed.perform([&] { laterRan = true; });
        } else {
            delayed.cancel();
        }
        EXPECT_TRUE(weak.expired());
        loop->advance(3600);
        EXPECT_EQ(laterRan, replace);  // still runs at its deadline, its DelayedAction gone
    }
}

TEST(DelayedAction, ReplacedRequestsLeaveTheTimerQueue) {
    TestRunLoop loop;
    DelayedAction delayed(3600);
    int runs = 0;
    for (int i = 0; i < 20000; ++i) delayed.perform([&] { ++runs; });
    EXPECT_LE(loop->pendingTimerCount(), 1u);
    delayed.cancel();
    EXPECT_EQ(loop->pendingTimerCount(), 0u);
    delayed.perform([&] { ++runs; });
    loop->advance(3600);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(loop->pendingTimerCount(), 0u);
}
