/*
 * Exercises AsyncOperation, whose work ends when finish() is called rather than when execute()
 * returns, both alone and inside an OperationQueue. ProbeOperation counts execute calls and can
 * finish at once, and HandedOffOperation finishes later from a DispatchQueue. The tests check the
 * two state flags and the announcements of each write. A cancelled operation must finish without
 * executing, and the queue must hold back later work until finish. Waiting operations must not
 * each hold a thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AsyncOperation.h"
#include "RunLoop.h"

namespace {

// Counts execute() calls; finishes right away only when told to.
class ProbeOperation : public AsyncOperation {
public:
    explicit ProbeOperation(bool finishesAtOnce = false) : finishesAtOnce_(finishesAtOnce) {}
    void execute() override {
        ++executed;
        if (finishesAtOnce_) finish();
    }
    // Atomic because execute can run on the queue's thread while the test thread reads the count.
    std::atomic<int> executed{0};

private:
    bool finishesAtOnce_;
};

struct Announcement {
    std::string key;
    bool prior;
    bool value;  // the key's value as the observer saw it
    bool operator==(const Announcement&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Announcement& a) {
    return out << (a.prior ? "will " : "did ") << a.key << "=" << a.value;
}

}  // namespace

TEST(AsyncOperation, IsAsynchronousAndStartsIdle) {
    auto op = std::make_shared<ProbeOperation>();
    EXPECT_TRUE(op->isAsynchronous());
    EXPECT_FALSE(op->isExecuting());
    EXPECT_FALSE(op->isFinished());
    EXPECT_FALSE(op->finishHandler());
}

TEST(AsyncOperation, CancelledBeforeStartFinishesWithoutExecuting) {
    auto op = std::make_shared<ProbeOperation>();
    std::vector<std::string> order;
    op->setFinishHandler([&] {
        std::string entry = "handler executing=";
        entry += op->isExecuting() ? '1' : '0';
        entry += " finished=";
        entry += op->isFinished() ? '1' : '0';
        order.push_back(std::move(entry));
    });
    op->addObserver([&](const std::string& key, bool prior) {
        if (!prior) order.push_back(key);
    });
    op->cancel();
    op->start();
    // When cancelled before start, the finish handler runs first, while both flags are still
    // false, and only then are isExecuting and isFinished announced; execute is never called.
    EXPECT_EQ(order, (std::vector<std::string>{"handler executing=0 finished=0", "isExecuting", "isFinished"}));
    EXPECT_EQ(op->executed, 0);
    EXPECT_FALSE(op->isExecuting());
    EXPECT_TRUE(op->isFinished());
}

TEST(AsyncOperation, CancelledOperationLeavesItsQueue) {
    OperationQueue queue;
    auto op = std::make_shared<ProbeOperation>();
    std::atomic<int> handlerCalls{0};
    op->setFinishHandler([&] { ++handlerCalls; });
    op->cancel();
    queue.addOperation(op);
    queue.waitUntilAllOperationsAreFinished();
    // A cancelled operation added to a queue still reaches finished, with one handler call and no
    // execute, so waiting on the queue returns.
    EXPECT_EQ(handlerCalls, 1);
    EXPECT_EQ(op->executed, 0);
    EXPECT_TRUE(op->isFinished());
}

TEST(AsyncOperation, AnnouncesEveryWriteWithOldAndNewValue) {
    auto op = std::make_shared<ProbeOperation>();
    std::vector<Announcement> seen;
    op->addObserver([&](const std::string& key, bool prior) {
        bool value = key == "isExecuting" ? op->isExecuting() : op->isFinished();
        seen.push_back(Announcement{key, prior, value});
    });
    op->start();
    EXPECT_EQ(op->executed, 1);
    EXPECT_TRUE(op->isExecuting());
    // start writes isFinished false, then isExecuting true; finish writes isExecuting false, then
    // isFinished true, and each write gets a prior and an after announcement.
    op->finish();
    // The first write does not change the value and is announced all the same.
    EXPECT_EQ(seen, (std::vector<Announcement>{
                        {"isFinished", true, false},
                        {"isFinished", false, false},
                        {"isExecuting", true, false},
                        {"isExecuting", false, true},
                        {"isExecuting", true, true},
                        {"isExecuting", false, false},
                        {"isFinished", true, false},
                        {"isFinished", false, true},
                    }));
}

TEST(AsyncOperation, QueueWaitsUntilTheOperationFinishes) {
    TestRunLoop loop;
    OperationQueue queue;
    auto op = std::make_shared<ProbeOperation>();
    std::atomic<bool> nextRan{false};
    std::thread::id handlerThread;
    op->setFinishHandler([&] { handlerThread = std::this_thread::get_id(); });
    queue.addOperation(op);
    queue.addOperation([&] { nextRan = true; });

    // Waits until the queue has started the operation; the assertion ends the test if that never
    // happens.
    ASSERT_TRUE(loop->runUntil([&] { return op->isExecuting(); }));
    // start() has returned long ago as far as the queue cares; it still waits.
    queue.addOperation([] {});
    // The executing operation still counts beside the two queued blocks, giving 3.
    EXPECT_EQ(queue.operationCount(), 3u);
    EXPECT_FALSE(nextRan);
    EXPECT_FALSE(op->isFinished());

    std::thread::id finisherThread;
    std::thread finisher([&] {
        finisherThread = std::this_thread::get_id();
        op->finish();
    });
    finisher.join();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(nextRan);
    // The finish handler runs on the thread that called finish, not on the queue's thread.
    EXPECT_EQ(handlerThread, finisherThread);
    EXPECT_EQ(queue.operationCount(), 0u);
}

TEST(AsyncOperation, FinishingInsideExecuteLetsTheQueueGoOn) {
    OperationQueue queue;
    auto op = std::make_shared<ProbeOperation>(true);
    std::atomic<bool> nextRan{false};
    queue.addOperation(op);
    queue.addOperation([&] { nextRan = true; });
    // This wait returns only if finishing from inside execute releases the queue for the next
    // block.
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(op->executed, 1);
    EXPECT_TRUE(op->isFinished());
    EXPECT_FALSE(op->isExecuting());
    EXPECT_TRUE(nextRan);
}

namespace {
// Counts this process's threads through the Linux /proc/self/task directory, which has one entry
// per thread.
int threadCount() {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++n;
    }
    return n;
}

// Hands its finish to another queue, so it ends after start() returned.
class HandedOffOperation : public AsyncOperation {
public:
    explicit HandedOffOperation(DispatchQueue& finisher) : finisher_(finisher) {}
    void execute() override {
        // A shared pointer to itself keeps the operation alive after execute returns until the
        // finishing block runs; this needs the operation to be owned by a shared_ptr.
        auto self = std::static_pointer_cast<HandedOffOperation>(shared_from_this());
        finisher_.async([self] { self->finish(); });
    }

private:
    // Held by reference, so the DispatchQueue must outlive every finish still pending on it.
    DispatchQueue& finisher_;
};
}  // namespace

TEST(AsyncOperation, ManyOperationsDoNotEachTakeAThread) {
    int before = threadCount();
    DispatchQueue finisher("finisher");
    OperationQueue queue;
    std::vector<std::shared_ptr<HandedOffOperation>> operations;
    // Each of the 300 operations returns from execute before it finishes, so a thread per
    // operation would show up as hundreds in the count.
    for (int i = 0; i < 300; ++i) {
        operations.push_back(std::make_shared<HandedOffOperation>(finisher));
        queue.addOperation(operations.back());
    }
    queue.waitUntilAllOperationsAreFinished();
    // Every operation is still alive: whatever threads they own exist now.
    // The operation queue and the finishing queue take one each.
    EXPECT_LE(threadCount() - before, 4);
    for (auto& op : operations) {
        EXPECT_TRUE(op->isFinished());
        EXPECT_FALSE(op->isExecuting());
    }
}
