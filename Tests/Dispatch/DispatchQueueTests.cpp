/*
 * Tests of DispatchQueue and DispatchWorkItem: order and thread on serial queues, barriers on
 * concurrent ones, main-queue work run by the test run loop and its clock, sync work run on the
 * calling thread, cancellation, and queue lifetime. threadCount before and after shows that a
 * released queue ends its worker and that queues used only through sync start no thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "DispatchQueue.h"
#include "RunLoop.h"
#include "ThreadCount.h"

TEST(DispatchQueue, SerialQueueRunsInOrderOffTheMainThread) {
    TestRunLoop loop;
    DispatchQueue queue("serial");
    std::vector<int> seen;
    std::thread::id worker;
    for (int i = 0; i < 100; ++i) {
        queue.async([&, i] {
            seen.push_back(i);
            worker = std::this_thread::get_id();
            EXPECT_TRUE(queue.isCurrent());
        });
    }
    // An empty sync on a serial queue returns only after everything queued before it has run, so
    // seen is complete below.
    queue.sync([] {});
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
    // The work ran on the queue's own worker thread, never on the test thread.
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_FALSE(queue.isCurrent());
}

TEST(DispatchQueue, BarrierRunsAloneAfterEarlierWork) {
    TestRunLoop loop;
    DispatchQueue queue("concurrent", DispatchQueue::Attributes::concurrent);
    std::atomic<int> active{0};
    std::atomic<int> maxDuringBarrier{0};
    std::atomic<int> doneBeforeBarrier{0};
    int seenAtBarrier = -1;
    for (int i = 0; i < 8; ++i) {
        // Each item raises active while it runs, so a value above zero seen by the barrier would
        // mean an item was still running.
        queue.async([&] {
            ++active;
            ++doneBeforeBarrier;
            --active;
        });
    }
    queue.async(
        [&] {
            maxDuringBarrier = active.load();
            seenAtBarrier = doneBeforeBarrier.load();
        },
        DispatchQueue::Flags::barrier);
    // A barrier sync waits for the barrier queued before it, so both values read below have been
    // set.
    queue.sync([] {}, DispatchQueue::Flags::barrier);
    EXPECT_EQ(seenAtBarrier, 8);
    EXPECT_EQ(maxDuringBarrier.load(), 0);
}

TEST(DispatchQueue, MainQueueWorkRunsOnTheRunLoop) {
    TestRunLoop loop;
    bool ran = false;
    DispatchQueue::main().async([&] { ran = true; });
    EXPECT_FALSE(ran);
    // Main-queue work runs only when the run loop runs its pending work, never at the async call.
    loop->runPending();
    EXPECT_TRUE(ran);

    bool later = false;
    // The delay is on the test clock: nothing runs at 1.9 s, and the work runs at 2.0 s.
    DispatchQueue::main().asyncAfter(2, [&] { later = true; });
    loop->advance(1.9);
    EXPECT_FALSE(later);
    loop->advance(0.1);
    EXPECT_TRUE(later);
}

TEST(DispatchQueue, SyncOnMainFromMainRunsInline) {
    TestRunLoop loop;
    bool ran = false;
    // Sync on the main queue from the main thread runs the work inline, so ran is already true
    // when it returns.
    DispatchQueue::main().sync([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(DispatchWorkItem, CancelledItemDoesNotRunAndReleasesItsWork) {
    TestRunLoop loop;
    auto token = std::make_shared<int>(1);
    std::weak_ptr<int> weak = token;
    bool ran = false;
    // After token.reset the captured copy is the only owner, so the weak pointer expiring shows
    // that cancel dropped the work before the delay ran out.
    auto item = std::make_shared<DispatchWorkItem>([&ran, token] { ran = true; });
    token.reset();
    DispatchQueue::main().asyncAfter(1, item);
    item->cancel();
    EXPECT_TRUE(weak.expired());
    loop->advance(2);
    EXPECT_FALSE(ran);
}

namespace {

// Holds a queue's worker until opened.
struct Latch {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void wait() {
        std::unique_lock l(m);
        // The predicate handles a release that comes before wait as well as spurious wakeups.
        cv.wait(l, [&] { return open; });
    }
    void release() {
        std::lock_guard l(m);
        open = true;
        cv.notify_all();
    }
};
}  // namespace

// The queue's last owner lets go inside the queue's own work: the work queued
// behind it still runs and the worker ends without touching freed memory.
TEST(DispatchQueue, LastOwnerReleasedInsideItsOwnWork) {
    TestRunLoop loop;
    for (auto attributes : {DispatchQueue::Attributes::serial, DispatchQueue::Attributes::concurrent}) {
        SCOPED_TRACE(attributes == DispatchQueue::Attributes::serial ? "serial" : "concurrent");
        int before = threadCount();
        auto queue = std::make_shared<DispatchQueue>("released-inside", attributes);
        // A raw pointer is kept because the only owner moves into the barrier's work below.
        DispatchQueue* raw = queue.get();
        Latch latch;
        std::atomic<bool> released{false}, laterRan{false};
        // The latch holds the worker, so the barrier and the later item are both queued while the
        // barrier's capture still owns the queue.
        raw->async([&] { latch.wait(); });
        raw->async(
            [&released, owner = std::move(queue)]() mutable {
                owner.reset();
                released = true;
            },
            DispatchQueue::Flags::barrier);
        raw->async([&] { laterRan = true; });
        latch.release();
        // The loop waits up to 10 s of real time, and threadCount falling back to its earlier
        // value shows the worker ended once its last owner was gone.
        EXPECT_TRUE(loop->runUntil([&] { return released && laterRan && threadCount() <= before; }, 10));
        EXPECT_TRUE(laterRan);
    }
}

TEST(DispatchQueue, SyncRunsOnTheCallingThreadAfterEarlierWork) {
    for (auto attributes : {DispatchQueue::Attributes::serial, DispatchQueue::Attributes::concurrent}) {
        SCOPED_TRACE(attributes == DispatchQueue::Attributes::serial ? "serial" : "concurrent");
        DispatchQueue queue("sync", attributes);
        std::atomic<int> done{0};
        // Every item is a barrier, so each runs alone, and the barrier sync below can run only
        // after all 50 have finished.
        for (int i = 0; i < 50; ++i) queue.async([&] { ++done; }, DispatchQueue::Flags::barrier);
        int seen = -1;
        std::thread::id ranOn;
        bool current = false;
        queue.sync(
            [&] {
                seen = done.load();
                ranOn = std::this_thread::get_id();
                current = queue.isCurrent();
            },
            DispatchQueue::Flags::barrier);
        EXPECT_EQ(seen, 50);
        // Sync runs the work on the calling thread, yet isCurrent is true inside it and false
        // after it.
        EXPECT_EQ(ranOn, std::this_thread::get_id());
        EXPECT_TRUE(current);
        EXPECT_FALSE(queue.isCurrent());
    }
}

// A queue used only through sync, as a lock, needs no thread of its own.
TEST(DispatchQueue, QueuesUsedOnlyThroughSyncStartNoThreads) {
    int before = threadCount();
    std::vector<std::unique_ptr<DispatchQueue>> queues;
    int value = 0;
    for (int i = 0; i < 100; ++i) {
        queues.push_back(std::make_unique<DispatchQueue>("lock", DispatchQueue::Attributes::concurrent));
        // Each of the 100 queues takes a barrier sync and a plain sync, giving 200 increments, all
        // run on the calling thread.
        queues.back()->sync([&] { ++value; }, DispatchQueue::Flags::barrier);
        queues.back()->sync([&] { ++value; });
    }
    EXPECT_EQ(value, 200);
    EXPECT_LE(threadCount(), before);
}
