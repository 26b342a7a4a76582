#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "DispatchQueue.h"
#include "RunLoop.h"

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
    queue.sync([] {});
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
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
    queue.sync([] {}, DispatchQueue::Flags::barrier);
    EXPECT_EQ(seenAtBarrier, 8);
    EXPECT_EQ(maxDuringBarrier.load(), 0);
}

TEST(DispatchQueue, MainQueueWorkRunsOnTheRunLoop) {
    TestRunLoop loop;
    bool ran = false;
    DispatchQueue::main().async([&] { ran = true; });
    EXPECT_FALSE(ran);
    loop->runPending();
    EXPECT_TRUE(ran);

    bool later = false;
    DispatchQueue::main().asyncAfter(2, [&] { later = true; });
    loop->advance(1.9);
    EXPECT_FALSE(later);
    loop->advance(0.1);
    EXPECT_TRUE(later);
}

TEST(DispatchQueue, SyncOnMainFromMainRunsInline) {
    TestRunLoop loop;
    bool ran = false;
    DispatchQueue::main().sync([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(DispatchWorkItem, CancelledItemDoesNotRunAndReleasesItsWork) {
    TestRunLoop loop;
    auto token = std::make_shared<int>(1);
    std::weak_ptr<int> weak = token;
    bool ran = false;
    auto item = std::make_shared<DispatchWorkItem>([&ran, token] { ran = true; });
    token.reset();
    DispatchQueue::main().asyncAfter(1, item);
    item->cancel();
    EXPECT_TRUE(weak.expired());
    loop->advance(2);
    EXPECT_FALSE(ran);
}
