#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "OperationQueue.h"
#include "RunLoop.h"
#include "ThreadCount.h"

namespace {
// Holds the queue's thread until released.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    bool entered = false;
    void wait() {
        std::unique_lock l(m);
        entered = true;
        cv.notify_all();
        cv.wait(l, [&] { return open; });
    }
    void waitEntered() {
        std::unique_lock l(m);
        cv.wait(l, [&] { return entered; });
    }
    void release() {
        std::lock_guard l(m);
        open = true;
        cv.notify_all();
    }
};
}  // namespace

TEST(OperationQueue, RunsOneAtATimeInOrder) {
    OperationQueue queue;
    std::mutex m;
    std::vector<int> seen;
    std::atomic<int> active{0};
    std::atomic<int> maxActive{0};
    for (int i = 0; i < 20; ++i) {
        queue.addOperation([&, i] {
            int now = ++active;
            if (now > maxActive) maxActive = now;
            {
                std::lock_guard l(m);
                seen.push_back(i);
            }
            --active;
        });
    }
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(maxActive.load(), 1);
    ASSERT_EQ(seen.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(seen[i], i);
}

TEST(OperationQueue, CancelAllDropsQueuedOperationsButTheRunningOneCompletes) {
    OperationQueue queue;
    Gate gate;
    std::atomic<bool> firstDone{false}, secondRan{false};
    auto second = std::make_shared<BlockOperation>([&] { secondRan = true; });
    queue.addOperation([&] {
        gate.wait();
        firstDone = true;
    });
    queue.addOperation(second);
    gate.waitEntered();
    queue.cancelAllOperations();
    EXPECT_TRUE(second->isCancelled());
    EXPECT_TRUE(second->isFinished());
    gate.release();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(firstDone);
    EXPECT_FALSE(secondRan);
}

namespace {
// Finishes when the test says so, from the test's thread.
class LateOperation : public Operation {
public:
    bool isAsynchronous() const override { return true; }
    void start() override { setExecuting(true); }
    void finishNow() {
        setExecuting(false);
        setFinished(true);
    }
};
}  // namespace

TEST(OperationQueue, WaitsForAnAsynchronousOperationToAnnounceItsEnd) {
    OperationQueue queue;
    auto late = std::make_shared<LateOperation>();
    std::atomic<bool> nextRan{false};
    std::atomic<bool> lateWasFinished{false};
    queue.addOperation(late);
    queue.addOperation([&] {
        lateWasFinished = late->isFinished();
        nextRan = true;
    });
    while (!late->isExecuting()) std::this_thread::yield();
    EXPECT_EQ(queue.operationCount(), 2u);
    late->finishNow();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(nextRan);
    EXPECT_TRUE(lateWasFinished);
}

// The queue's last owner lets go inside an operation of its own: what was
// still queued is cancelled, and the worker ends without touching freed memory.
TEST(OperationQueue, LastOwnerReleasedInsideItsOwnOperation) {
    TestRunLoop loop;
    int before = threadCount();
    auto queue = std::make_shared<OperationQueue>();
    OperationQueue* raw = queue.get();
    Gate gate;
    std::atomic<bool> laterRan{false};
    raw->addOperation([&] { gate.wait(); });
    auto releasing = std::make_shared<BlockOperation>([owner = std::move(queue)]() mutable { owner.reset(); });
    auto later = std::make_shared<BlockOperation>([&] { laterRan = true; });
    raw->addOperation(releasing);
    raw->addOperation(later);
    gate.release();
    EXPECT_TRUE(loop->runUntil([&] { return releasing->isFinished() && threadCount() <= before; }, 10));
    EXPECT_TRUE(later->isCancelled());
    EXPECT_TRUE(later->isFinished());
    EXPECT_FALSE(laterRan);
}
