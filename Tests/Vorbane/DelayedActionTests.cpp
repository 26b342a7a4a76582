#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <random>
#include <string>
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
    for (auto mode : {DelayedAction::Mode::restart, DelayedAction::Mode::gather}) {
        SCOPED_TRACE(mode == DelayedAction::Mode::restart ? "restart" : "gather");
        TestRunLoop loop;
        DelayedAction action(0.01, mode);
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
}

// The pending action holds the last reference to the object that owns the
// DelayedAction: replacing or cancelling it destroys the DelayedAction inside
// the call, which must not touch it afterwards.
TEST(DelayedAction, ReleasedActionMayHoldTheLastReferenceToItsOwner) {
    struct Owner {
        explicit Owner(DelayedAction::Mode mode) : delayed(3600, mode) {}
        DelayedAction delayed;
    };
    for (auto mode : {DelayedAction::Mode::restart, DelayedAction::Mode::gather}) {
        for (bool replace : {true, false}) {
            SCOPED_TRACE(std::string(mode == DelayedAction::Mode::restart ? "restart, " : "gather, ") +
                         (replace ? "perform" : "cancel"));
            TestRunLoop loop;
            // Not make_shared: the weak reference below must not keep the
            // owner's memory allocated after it was destroyed.
            std::shared_ptr<Owner> owner(new Owner(mode));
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

// Gathering: whatever the schedule of requests, each is served by a run at
// most the delay after it was made, every run has a request of its own and
// runs the latest one's action, and runs are at least the delay apart (a
// burst is gathered, not run request by request).
TEST(DelayedAction, GatheringServesEveryRequestWithinTheDelayAndRunsOnlyWhenAsked) {
    constexpr double delay = 0.5;
    struct Case {
        std::string what;
        std::vector<double> gaps;  // seconds between requests
    };
    std::vector<Case> cases = {
        {"one request", {}},
        {"every 0.1 s for 10 s", std::vector<double>(100, 0.1)},
        {"every 0.15 s for 9 s", std::vector<double>(60, 0.15)},
        {"just under the delay apart", std::vector<double>(30, delay - 0.01)},
        {"exactly the delay apart", std::vector<double>(10, delay)},
        {"three at one moment, then quiet, then two", {0, 0, 2, 0.05}},
    };
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> gap(0.0, 1.5 * delay);
        Case irregular{"irregular gaps, seed " + std::to_string(seed), {}};
        for (int i = 0; i < 300; ++i) {
            double g = gap(random);
            irregular.gaps.push_back(g < 0.1 * delay ? 0 : g);  // some at one moment
        }
        cases.push_back(irregular);
    }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestRunLoop loop;
        DelayedAction action(delay, DelayedAction::Mode::gather);
        const double start = loop->uptimeNow();
        struct Run {
            double at;
            int ranRequest;   // whose action ran
            int lastRequest;  // the latest request made before it
        };
        std::vector<Run> runs;
        int lastRequest = -1;
        std::vector<double> requests{0};
        for (double g : c.gaps) requests.push_back(requests.back() + g);
        for (std::size_t i = 0; i < requests.size(); ++i) {
            loop->advance(std::max(0.0, requests[i] - (loop->uptimeNow() - start)));
            lastRequest = int(i);
            action.perform([&, i] { runs.push_back({loop->uptimeNow() - start, int(i), lastRequest}); });
        }
        loop->advance(10 * delay);
        EXPECT_FALSE(action.isPending());

        ASSERT_FALSE(runs.empty());
        for (std::size_t r = 0; r < runs.size(); ++r) {
            EXPECT_EQ(runs[r].ranRequest, runs[r].lastRequest) << "run " << r << " ran an older request's action";
            int previous = r == 0 ? -1 : runs[r - 1].lastRequest;
            EXPECT_GT(runs[r].lastRequest, previous) << "run " << r << " at " << runs[r].at << " had no request";
            if (r > 0) {
                EXPECT_GE(runs[r].at - runs[r - 1].at, delay - 1e-9) << "run " << r;
            }
        }
        for (std::size_t i = 0; i < requests.size(); ++i) {
            auto served =
                std::find_if(runs.begin(), runs.end(), [&](const Run& run) { return run.lastRequest >= int(i); });
            ASSERT_NE(served, runs.end()) << "request " << i << " was never served";
            EXPECT_LE(served->at - requests[i], delay + 1e-9) << "request " << i << " at " << requests[i];
        }
    }
}

// A request made while the action runs (a listener changing what it was
// told about) gets the next run, the whole delay later; cancel drops the
// pending run and the next request waits the whole delay.
TEST(DelayedAction, GatheringARequestWhileTheActionRunsGetsTheNextRun) {
    TestRunLoop loop;
    DelayedAction action(0.5, DelayedAction::Mode::gather);
    const double start = loop->uptimeNow();
    std::vector<double> runs;
    std::function<void()> work = [&] {
        runs.push_back(loop->uptimeNow() - start);
        EXPECT_FALSE(action.isPending());
        if (runs.size() == 1) action.perform(work);
    };
    action.perform(work);
    loop->advance(0.2);
    action.perform(work);  // joins the first run
    loop->advance(5);
    EXPECT_EQ(runs, (std::vector<double>{0.5, 1.0}));

    runs.clear();
    action.perform(work);
    loop->advance(0.4);
    action.cancel();
    EXPECT_FALSE(action.isPending());
    loop->advance(1);
    EXPECT_TRUE(runs.empty());
    action.perform([&] { runs.push_back(loop->uptimeNow() - start); });
    loop->advance(0.49);
    EXPECT_TRUE(runs.empty());
    loop->advance(0.01);
    EXPECT_EQ(runs.size(), 1u);
}
