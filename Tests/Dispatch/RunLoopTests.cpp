#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RunLoop.h"

TEST(RunLoop, PostedWorkRunsInOrderOnALaterTurn) {
    TestRunLoop loop;
    std::vector<int> seen;
    loop->post([&] {
        seen.push_back(1);
        loop->post([&] { seen.push_back(3); });
    });
    loop->post([&] { seen.push_back(2); });
    EXPECT_TRUE(seen.empty());
    loop->runPending();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST(RunLoop, AdvanceRunsTimersInDueOrderAtTheirDueTime) {
    TestRunLoop loop;
    double start = loop->uptimeNow();
    double wallStart = loop->wallNow();
    std::vector<std::string> seen;
    loop->postAfter(0.3, [&] { seen.push_back("c@" + std::to_string(loop->uptimeNow() - start)); });
    loop->postAfter(0.1, [&] { seen.push_back("a@" + std::to_string(loop->uptimeNow() - start)); });
    loop->postAfter(0.1, [&] { seen.push_back("b"); });  // tie: scheduling order
    loop->postAtWallTime(wallStart + 0.2, [&] { seen.push_back("wall@" + std::to_string(loop->wallNow() - wallStart)); });
    loop->advance(0.25);
    EXPECT_EQ(seen, (std::vector<std::string>{"a@0.100000", "b", "wall@0.200000"}));
    loop->advance(0.05);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[3], "c@0.300000");
    EXPECT_NEAR(loop->uptimeNow() - start, 0.3, 1e-9);
}

// A late loop wakes a fixed time after a timer's due time, on either clock,
// and then runs everything due in due order, reading the time it woke.
TEST(RunLoop, ALateLoopWakesLateAndRunsWhatIsDueInOrder) {
    TestRunLoop loop;
    loop->setTimerLateness(0.5);
    double start = loop->uptimeNow();
    double wallStart = loop->wallNow();
    std::vector<std::string> seen;
    auto at = [&](const char* name) {
        return [&, name] { seen.push_back(name + std::string("@") + std::to_string(loop->uptimeNow() - start)); };
    };
    loop->postAfter(1.0, at("a"));
    loop->postAtWallTime(wallStart + 1.1, at("wall"));
    loop->postAfter(1.2, at("b"));
    loop->postAfter(3.0, at("c"));
    loop->advance(1.4);
    EXPECT_TRUE(seen.empty()) << "due, but the loop has not woken yet";
    loop->advance(0.1);
    EXPECT_EQ(seen, (std::vector<std::string>{"a@1.500000", "wall@1.500000", "b@1.500000"}));
    loop->postAfter(0, at("now"));  // due when posted: the next turn
    loop->runPending();
    EXPECT_EQ(seen.back(), "now@1.500000");
    loop->advance(10);
    EXPECT_EQ(seen.back(), "c@3.500000");
}

// A seeded lateness is random up to its bound, the same for the same seed,
// and keeps due order.
TEST(RunLoop, ASeededLatenessVariesWithinItsBound) {
    auto run = [](std::uint32_t seed) {
        TestRunLoop loop;
        loop->setTimerLateness(0.25, seed);
        double start = loop->uptimeNow();
        std::vector<double> firedAt;
        for (int i = 1; i <= 20; ++i) loop->postAfter(i, [&] { firedAt.push_back(loop->uptimeNow() - start); });
        loop->advance(30);
        return firedAt;
    };
    auto first = run(7);
    ASSERT_EQ(first.size(), 20u);
    std::set<double> lateness;
    for (std::size_t i = 0; i < first.size(); ++i) {
        double late = first[i] - double(i + 1);
        EXPECT_GE(late, 0);
        EXPECT_LE(late, 0.25);
        if (i > 0) {
            EXPECT_GE(first[i], first[i - 1]);
        }
        lateness.insert(std::round(late * 1000));
    }
    EXPECT_GT(lateness.size(), 5u);
    EXPECT_EQ(run(7), first);
    EXPECT_NE(run(8), first);
}

TEST(RunLoop, TimerScheduledByATimerRunsWithinTheSameAdvance) {
    TestRunLoop loop;
    int fired = 0;
    loop->postAfter(1, [&] {
        ++fired;
        loop->postAfter(1, [&] { ++fired; });
    });
    loop->advance(2);
    EXPECT_EQ(fired, 2);
}

TEST(RunLoop, CancelledTimerNeverRuns) {
    TestRunLoop loop;
    bool ran = false;
    auto id = loop->postAfter(1, [&] { ran = true; });
    loop->cancel(id);
    loop->cancel(id);  // twice is harmless
    loop->advance(5);
    EXPECT_FALSE(ran);
}

TEST(RunLoop, SleepMovesOnlyTheWallClock) {
    TestRunLoop loop;
    bool uptimeFired = false;
    int wallFired = 0;
    double wall = loop->wallNow();
    loop->postAfter(10, [&] { uptimeFired = true; });
    loop->postAtWallTime(wall + 10, [&] { ++wallFired; });
    loop->sleepFor(3600);
    EXPECT_EQ(wallFired, 0);  // nothing runs during sleep
    loop->runPending();
    EXPECT_EQ(wallFired, 1);  // a passed wall time fires once after waking
    EXPECT_FALSE(uptimeFired);
    loop->advance(9.9);
    EXPECT_FALSE(uptimeFired);
    loop->advance(0.1);
    EXPECT_TRUE(uptimeFired);
}

TEST(RunLoop, APauseMovesBothClocksAndRunsWhatCameDueOnTheNextTurn) {
    TestRunLoop loop;
    double uptime = loop->uptimeNow(), wall = loop->wallNow();
    int fired = 0;
    loop->postAfter(10, [&] { ++fired; });
    loop->postAtWallTime(wall + 20, [&] { ++fired; });
    loop->pauseFor(120);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(loop->uptimeNow() - uptime, 120);
    EXPECT_EQ(loop->wallNow() - wall, 120);
    loop->runPending();
    EXPECT_EQ(fired, 2);
}

// Files changed while a test loop follows file times are as old as the
// loop's clock has moved since: written before an advance of 70 s, a file
// is 70 s older than one written right after it, however little real time
// passed; a file changed inside a timer is as old as that timer's due time.
// Without following, a file is as old as the real clock says.
TEST(RunLoop, AFileChangedOnATestClockThatFollowsFileTimesIsAsOldAsTheClockMovedSince) {
    char folder[] = "/tmp/file-times-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string base = folder;
    auto change = [&](const std::string& name) {
        const std::string path = base + "/" + name;
        FILE* file = std::fopen(path.c_str(), "w");
        EXPECT_NE(file, nullptr) << path;
        if (file) std::fclose(file);
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    };
    {
        TestRunLoop loop;
        const std::int64_t before = change("before");
        EXPECT_LT(loop->secondsSinceFileTime(before), 5.0);
        loop->followFileTimes();
        const std::int64_t first = change("first");
        loop->advance(70);
        const std::int64_t second = change("second");
        std::int64_t inTimer = 0;
        loop->postAfter(20, [&] { inTimer = change("in a timer"); });
        loop->advance(30);
        loop->pauseFor(5);
        EXPECT_EQ(loop->secondsSinceFileTime(first), 105.0);
        EXPECT_EQ(loop->secondsSinceFileTime(second), 35.0);
        EXPECT_EQ(loop->secondsSinceFileTime(inTimer), 15.0);
        // Changed before following began: by the real clock, then the loop's.
        EXPECT_GE(loop->secondsSinceFileTime(before), 105.0);
        EXPECT_LT(loop->secondsSinceFileTime(before), 110.0);
        EXPECT_EQ(loop->secondsSinceFileTime(change("now")), 0.0);
    }
    {
        TestRunLoop loop;
        const std::int64_t written = change("unfollowed");
        loop->advance(70);
        EXPECT_LT(loop->secondsSinceFileTime(written), 5.0);
    }
    std::filesystem::remove_all(base);
}

TEST(RunLoop, PostFromAnotherThreadWakesRunUntil) {
    TestRunLoop loop;
    std::thread::id ranOn;
    std::thread worker([&] { RunLoop::main().post([&] { ranOn = std::this_thread::get_id(); }); });
    EXPECT_TRUE(loop->runUntil([&] { return ranOn != std::thread::id(); }, 30.0));
    worker.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(RunLoop::isMainThread());
}

TEST(RunLoop, ReadableSourceRunsItsHandler) {
    TestRunLoop loop;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string got;
    auto source = loop->addReadable(fds[0], [&] {
        char buf[16];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0) got.append(buf, std::size_t(n));
    });
    ASSERT_EQ(write(fds[1], "hi", 2), 2);
    loop->runPending();
    EXPECT_EQ(got, "hi");
    loop->removeReadable(source);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    loop->runPending();
    EXPECT_EQ(got, "hi");
    close(fds[0]);
    close(fds[1]);
}

TEST(RunLoop, WorkThatKeepsRepostingItselfLetsReadySourcesIn) {
    TestRunLoop loop;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int turns = 0;
    int turnsWhenRead = -1;
    auto source = loop->addReadable(fds[0], [&] {
        char byte;
        if (read(fds[0], &byte, 1) == 1) turnsWhenRead = turns;
    });
    std::function<void()> part = [&] {
        if (++turns == 3) {
            EXPECT_EQ(write(fds[1], "x", 1), 1);
        }
        if (turns < 1000) loop->post(part);
    };
    loop->post(part);
    loop->runPending();
    EXPECT_EQ(turns, 1000);
    EXPECT_GE(turnsWhenRead, 3);
    EXPECT_LT(turnsWhenRead, 10) << "the descriptor waited for the flood's end";
    loop->removeReadable(source);
    close(fds[0]);
    close(fds[1]);
}

// A set of the wall clock has a size and a direction; sleep (only the wall
// clock moves) and a pause (both move) are no set. Each handler hears of
// the sets once, at the next turn.
TEST(RunLoop, ASetOfTheWallClockHasADirectionAndASize) {
    TestRunLoop loop;
    int told = 0;
    auto handler = loop->addWallClockChangeHandler([&] { ++told; });
    struct Case {
        const char* name;
        std::function<void()> move;
        double set;
    };
    const std::vector<Case> cases{
        {"a second forward", [&] { loop->setWallTime(loop->wallNow() + 1); }, 1},
        {"ten minutes back", [&] { loop->setWallTime(loop->wallNow() - 600); }, -600},
        {"a day forward", [&] { loop->setWallTime(loop->wallNow() + 86400); }, 86400},
        {"asleep an hour", [&] { loop->sleepFor(3600); }, 0},
        {"paused a minute", [&] { loop->pauseFor(60); }, 0},
        {"running a minute", [&] { loop->advance(60); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        told = 0;
        double before = loop->wallClockSetTotal();
        c.move();
        EXPECT_DOUBLE_EQ(loop->wallClockSetTotal() - before, c.set);
        loop->runPending();
        EXPECT_EQ(told, c.set != 0 ? 1 : 0);
    }
    loop->removeWallClockChangeHandler(handler);
}

// The system loop tells a set from sleep by the wall clock's distance from
// the boot clock; here a reading of the test's stands in for the machine's
// clocks, which only root could set.
TEST(RunLoop, TheSystemLoopMeasuresASetAgainstTheBootClock) {
    RunLoop loop(RunLoop::Clock::system);
    double wallAgainstBoot = 1000;
    loop.setWallAgainstBootReader([&] { return wallAgainstBoot; });
    int told = 0;
    auto handler = loop.addWallClockChangeHandler([&] { ++told; });
    struct Case {
        const char* name;
        double move;
        double set;
    };
    const std::vector<Case> cases{
        {"asleep: both clocks moved alike", 0, 0},
        {"a second forward", 1, 1},
        {"a millisecond of reading noise", 0.001, 0},
        {"ten minutes back, from where the last set left it", -600, -599.999},
        {"a day forward", 86400, 86400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        told = 0;
        double before = loop.wallClockSetTotal();
        wallAgainstBoot += c.move;
        loop.runPending();
        EXPECT_EQ(told, c.set != 0 ? 1 : 0);
        EXPECT_NEAR(loop.wallClockSetTotal() - before, c.set, 1e-9);
    }
    loop.removeWallClockChangeHandler(handler);
}

// The machine's own clocks, read as the system loop reads them, show no set
// while nobody sets them, however busy the machine.
TEST(RunLoop, TheSystemLoopSeesNoSetWhenNoneIsMade) {
    RunLoop loop(RunLoop::Clock::system);
    int told = 0;
    auto handler = loop.addWallClockChangeHandler([&] { ++told; });
    for (int turn = 0; turn < 2000; ++turn) loop.runPending();
    EXPECT_EQ(told, 0);
    EXPECT_EQ(loop.wallClockSetTotal(), 0);
    loop.removeWallClockChangeHandler(handler);
}

TEST(RunLoop, SystemLoopRunsTimersAndStops) {
    RunLoop loop(RunLoop::Clock::system);
    int order = 0, a = 0, b = 0;
    loop.postAfter(0.02, [&] { b = ++order; loop.stop(); });
    loop.postAtWallTime(loop.wallNow() + 0.01, [&] { a = ++order; });
    loop.run();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
}

TEST(RunLoop, CancelledTimersLeaveTheTimerQueue) {
    TestRunLoop loop;
    int ran = 0;
    for (int i = 0; i < 10000; ++i) {
        auto afterId = loop->postAfter(3600, [&] { ++ran; });
        auto wallId = loop->postAtWallTime(loop->wallNow() + 3600, [&] { ++ran; });
        loop->cancel(afterId);
        loop->cancel(wallId);
    }
    EXPECT_EQ(loop->pendingTimerCount(), 0u);
    loop->postAfter(1, [&] { ++ran; });
    EXPECT_EQ(loop->pendingTimerCount(), 1u);
    loop->advance(3600);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(loop->pendingTimerCount(), 0u);
}

// The test program made the main loop on this thread before any test ran.
TEST(RunLoop, MainLoopStaysWithTheThreadThatMadeIt) {
    RunLoop* seenByWorker = nullptr;
    bool workerIsMain = true;
    std::thread([&] {
        seenByWorker = &RunLoop::main();
        workerIsMain = RunLoop::isMainThread();
    }).join();
    EXPECT_EQ(seenByWorker, &RunLoop::main());
    EXPECT_FALSE(workerIsMain);
    EXPECT_TRUE(RunLoop::isMainThread());
    EXPECT_EQ(&RunLoop::makeMain(), &RunLoop::main());
}

TEST(RunLoopDeathTest, AnotherThreadCannotBecomeMain) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // As before the program made its main loop: the first thread to ask is
    // not the main thread and must not become it.
    EXPECT_DEATH(
        {
            RunLoop::install(nullptr);
            std::thread([] { RunLoop::main().post([] {}); }).join();
        },
        "makeMain");
    EXPECT_DEATH(std::thread([] { RunLoop::makeMain(); }).join(), "main loop belongs to");
}
