#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "OperationQueue.h"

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
