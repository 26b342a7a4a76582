// The queues at the limit on processes and threads (a pids cgroup with no
// room left, or the same refusal injected where the machine allows no
// cgroup): their work waits, the refusal is told once, and the work runs
// once a thread can be had.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DispatchQueue.h"
#include "OperationQueue.h"
#include "PidsCgroup.h"
#include "RefusalsHeard.h"
#include "RunLoop.h"
#include "ThreadStart.h"

namespace {

using Kind = ProcessAtLimit::Kind;

std::string refusal(const std::string& purpose) {
    return RefusalsHeard::refusal(purpose);
}

class AtTheLimit : public ::testing::TestWithParam<Kind> {
protected:
    // Absent, with the reason told, where this machine cannot have the kind.
    std::unique_ptr<ProcessAtLimit> atTheLimit() {
        std::string whyNot;
        auto limit = ProcessAtLimit::make(GetParam(), whyNot);
        if (!limit) whyNot_ = whyNot;
        return limit;
    }
    std::string whyNot_;

    TestRunLoop loop;
    RefusalsHeard heard;
};

}  // namespace

TEST_P(AtTheLimit, ADispatchQueuesWorkWaitsAndRunsOnceAThreadCanBeHad) {
    DispatchQueue queue("org.example.limited");
    std::atomic<int> ran{0};
    {
        auto limit = atTheLimit();
        if (!limit) GTEST_SKIP() << whyNot_;
        for (int i = 0; i < 3; ++i) queue.async([&] { ++ran; });
        // Its retry finds no room either, and says nothing more.
        loop->advance(startRetryInterval);
        EXPECT_EQ(ran.load(), 0);
    }
    loop->advance(startRetryInterval);
    EXPECT_TRUE(loop->runUntil([&] { return ran.load() == 3; }));
    EXPECT_EQ(heard.messages(), std::vector<std::string>{refusal("the work queue org.example.limited")});
}

TEST_P(AtTheLimit, AnOperationQueuesOperationsWaitAndRunOnceAThreadCanBeHad) {
    OperationQueue queue;
    queue.setName("the queue of examples");
    std::vector<int> ran;
    {
        auto limit = atTheLimit();
        if (!limit) GTEST_SKIP() << whyNot_;
        for (int i = 0; i < 3; ++i) queue.addOperation([&ran, i] { ran.push_back(i); });
        loop->advance(startRetryInterval);
        EXPECT_EQ(queue.operationCount(), 3u);
    }
    loop->advance(startRetryInterval);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(heard.messages(), std::vector<std::string>{refusal("the queue of examples")});
}

// Work queued where no worker could ever be had is not lost: the queue's
// end runs it, as it runs any work queued before it.
TEST_P(AtTheLimit, WorkOfAQueueThatNeverHadAWorkerRunsAtItsEnd) {
    std::vector<int> ran;
    std::optional<std::thread::id> ranOn;
    {
        auto limit = atTheLimit();
        if (!limit) GTEST_SKIP() << whyNot_;
        DispatchQueue queue("org.example.ending");
        for (int i = 0; i < 3; ++i) {
            queue.async([&, i] {
                ran.push_back(i);
                ranOn = std::this_thread::get_id();
            });
        }
    }
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

INSTANTIATE_TEST_SUITE_P(Kinds, AtTheLimit, ::testing::Values(Kind::pidsCgroup, Kind::injected),
                         [](const auto& info) { return kindName(info.param); });
