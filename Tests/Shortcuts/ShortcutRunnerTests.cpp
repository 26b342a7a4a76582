#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ChildStart.h"
#include "Logger.h"
#include "PidsCgroup.h"
#include "RefusalsHeard.h"
#include "RunLoop.h"
#include "ShortcutRunner.h"
#include "ShortcutsLibrary.h"
#include "SimulatedShortcutsEvents.h"
#include "TempDir.h"
#include "ThreadStart.h"

namespace fs = std::filesystem;

namespace {

// Messages the runner logged into the log folder, in order.
std::vector<std::string> runnerMessages(const std::string& logs) {
    std::vector<std::string> messages;
    if (!fs::exists(logs)) return messages;
    std::vector<fs::path> files;
    for (auto& entry : fs::directory_iterator(logs)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    const std::string marker = " ShortcutRunner.run:";
    for (auto& file : files) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            auto at = line.find(marker);
            if (at == std::string::npos) continue;
            auto start = line.find(": ", at + marker.size());
            if (start != std::string::npos) messages.push_back(line.substr(start + 2));
        }
    }
    return messages;
}

std::vector<std::string> ids(const std::vector<Shortcut>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.id);
    return out;
}

// The shortcuts library and home folder of a test of its own.
struct OwnLibrary {
    OwnLibrary() { fs::create_directories(dir.file("home")); }
    TempDir dir;
    ScopedEnv library{"CADENSOR_SHORTCUTS_DIR", dir.file("Library")};
    ScopedEnv home{"HOME", dir.file("home")};
};

class ShortcutRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        FileErrorLogger::setLogDirectory(URL::fileURLWithPath(logs, true));
        FileErrorLogger::setIsEnabled(true);
    }
    void TearDown() override {
        events->releaseRuns();
        runner.reset();  // waits for the running operation
        FileErrorLogger::setLogDirectoryValue(std::nullopt);
        FileErrorLogger::setIsEnabled(false);
    }

    // Messages the runner logged, in order.
    std::vector<std::string> runnerLog() const { return runnerMessages(logs); }
    void drain() { runner->operationQueue().waitUntilAllOperationsAreFinished(); }

    TestRunLoop loop;
    TempDir dir;
    std::string logs = dir.file("logs");
    std::shared_ptr<SimulatedShortcutsEvents> events = std::make_shared<SimulatedShortcutsEvents>(
        std::vector<ShortcutsEventsShortcut>{{"id-b", "Bravo", "second", ""}, {"id-a", "Alpha", "first", ""}});
    std::shared_ptr<ShortcutRunner> runner = std::make_shared<ShortcutRunner>(events);
};

}  // namespace

TEST_F(ShortcutRunnerTest, LoadsWhileLoadingAreAnsweredOnceInOrder) {
    std::vector<std::pair<int, std::vector<Shortcut>>> answers;
    runner->loadShortcuts([&](const std::vector<Shortcut>& list) { answers.emplace_back(1, list); });
    runner->loadShortcuts([&](const std::vector<Shortcut>& list) { answers.emplace_back(2, list); });
    EXPECT_TRUE(runner->isLoading());
    EXPECT_TRUE(answers.empty());

    ASSERT_TRUE(loop->runUntil([&] { return answers.size() == 2; }));
    const std::vector<Shortcut> expected{{"id-a", "Alpha", "first", ""}, {"id-b", "Bravo", "second", ""}};
    EXPECT_EQ(answers[0], std::make_pair(1, expected));
    EXPECT_EQ(answers[1], std::make_pair(2, expected));
    EXPECT_EQ(runner->shortcutCache(), expected);
    EXPECT_FALSE(runner->isLoading());
    ASSERT_EQ(events->listingCount(), 1u);
    EXPECT_NE(events->listingThreads()[0], std::this_thread::get_id());

    // A cached list answers before the call returns, without a new listing.
    std::vector<Shortcut> cached;
    runner->loadShortcuts([&](const std::vector<Shortcut>& list) { cached = list; });
    EXPECT_EQ(cached, expected);
    drain();
    loop->runPending();
    EXPECT_EQ(answers.size(), 2u);
    EXPECT_EQ(events->listingCount(), 1u);
}

TEST_F(ShortcutRunnerTest, AnEmptyListingIsNotCached) {
    events->setAvailable(false);
    int answered = 0;
    runner->loadShortcuts([&](const std::vector<Shortcut>& list) {
        EXPECT_TRUE(list.empty());
        ++answered;
    });
    ASSERT_TRUE(loop->runUntil([&] { return answered == 1; }));
    EXPECT_TRUE(runner->shortcutCache().empty());
    EXPECT_FALSE(runner->isLoading());
    EXPECT_FALSE(runner->isShortcutsEventsAvailable());

    runner->launchShortcutsApp();
    EXPECT_TRUE(events->wasLaunched());
    runner->loadShortcuts([&](const std::vector<Shortcut>& list) {
        EXPECT_EQ(list.size(), 2u);
        ++answered;
    });
    EXPECT_EQ(answered, 1);  // a new listing, not the empty cache
    ASSERT_TRUE(loop->runUntil([&] { return answered == 2; }));
    EXPECT_EQ(events->listingCount(), 1u);  // the unreachable interface was never asked
}

TEST_F(ShortcutRunnerTest, ACompletionMayAskForTheListAgain) {
    std::vector<int> order;
    runner->loadShortcuts([&](const std::vector<Shortcut>&) {
        order.push_back(1);
        runner->loadShortcuts([&](const std::vector<Shortcut>&) { order.push_back(3); });
    });
    runner->loadShortcuts([&](const std::vector<Shortcut>&) { order.push_back(2); });
    ASSERT_TRUE(loop->runUntil([&] { return order.size() == 3; }));
    loop->runPending();
    EXPECT_EQ(order.size(), 3u);
    EXPECT_EQ(events->listingCount(), 1u);
}

TEST_F(ShortcutRunnerTest, SortsByFolderThenNameInScalarOrderAfterNormalisation) {
    const std::string precomposed = "\xC3\xA9";  // é
    const std::string decomposed = "e\xCC\x81";  // e + combining acute
    events->setShortcuts({
        {"1", "Two", "", "B"},
        {"2", "zulu", "", ""},
        {"3", "One", "", "a"},
        {"4", "Same", "", "A"},
        {"5", "Zulu", "", ""},
        {"6", "Same", "", "A"},
        {"7", "B", "", "Caf" + decomposed},
        {"8", "A", "", "Caf" + precomposed},
        {"9", decomposed, "", ""},
        {"10", "f", "", ""},
        {"11", precomposed, "", ""},
        {"12", "Early", "", "A"},
    });
    std::vector<Shortcut> list;
    runner->loadShortcuts([&](const std::vector<Shortcut>& l) { list = l; });
    ASSERT_TRUE(loop->runUntil([&] { return !list.empty(); }));
    // No folder first; upper case before lower case; é (U+00E9) after f in
    // either spelling, the two spellings equal and in listing order; the two
    // spellings of "Café" are one folder.
    EXPECT_EQ(ids(list), (std::vector<std::string>{"5", "10", "2", "9", "11", "12", "4", "6", "1", "8", "7", "3"}));
}

TEST_F(ShortcutRunnerTest, RunsOneAfterAnotherOffTheMainThreadAndLogs) {
    events->setResult("id-a", ShortcutRunResult{std::string("out a"), std::nullopt});
    events->setResult("id-b", ShortcutRunResult{std::string("partial"), std::string("exited with status 2")});
    runner->run(std::vector<ShortcutRunner::Action>{{"id-a", "in a"}, {"missing", "in m"}, {"id-b", std::nullopt}});
    runner->run(std::vector<ShortcutRunner::Action>{});
    drain();

    auto calls = events->runCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].id, "id-a");
    EXPECT_EQ(calls[0].input, "in a");
    EXPECT_EQ(calls[1].id, "id-b");
    EXPECT_EQ(calls[1].input, std::nullopt);
    EXPECT_NE(calls[0].thread, std::this_thread::get_id());
    EXPECT_EQ(runnerLog(), (std::vector<std::string>{
                               "Alpha input: in a",
                               "result: out a",
                               " input: in m",
                               "result: ",
                               "Bravo input: ",
                               "result: partial error: exited with status 2",
                           }));
}

// While a run waits, asking again for it with the same requester and input
// joins it, and it moves to where the new request would have gone: runs
// keep the order of the latest requests they stand for. Anything else is a
// run of its own. An urgent run starts at once, beside the run under way.
TEST_F(ShortcutRunnerTest, ARunAskedForAgainWhileItWaitsJoinsItAtTheBackAndUrgentRunsStartAtOnce) {
    events->holdRuns("id-b");
    runner->run(ShortcutRunner::Action{"id-b", "busy"});
    ASSERT_TRUE(loop->runUntil([&] { return events->heldRunCount() == 1; }));

    int started = 0, ended = 0;
    auto countStart = [&] { ++started; };
    auto countEnd = [&] { ++ended; };
    using Q = ShortcutRunner::Queueing;
    struct Ask {
        std::string input;
        Q queueing;
    } asks[] = {
        {"1", Q{.requester = "t1"}},
        {"2", Q{.requester = "t1"}},                  // another input
        {"1", Q{.requester = "t2"}},                  // another requester
        {"1", Q{.requester = "t1"}},                  // joins, and goes behind the others
        {"1", Q{}},                                   // nobody to join
        {"1", Q{}},                                   // nor here
        {"3", Q{.requester = "t3", .urgent = true}},  // runs now
        {"2", Q{.requester = "t1"}},                  // joins, and goes last
    };
    for (const auto& ask : asks) runner->run(ShortcutRunner::Action{"id-a", ask.input}, countStart, countEnd, ask.queueing);
    EXPECT_EQ(runner->waitingRunCount(), 5u);
    ASSERT_TRUE(loop->runUntil([&] { return ended == 1; }));
    EXPECT_EQ(events->heldRunCount(), 1u);  // the busy run still holds the queue

    events->releaseRuns();
    drain();
    loop->runPending();
    std::vector<std::string> inputs;
    for (auto& call : events->runCalls()) inputs.push_back(call.id + ":" + call.input.value_or(""));
    EXPECT_EQ(inputs, (std::vector<std::string>{"id-b:busy", "id-a:3", "id-a:1", "id-a:1", "id-a:1", "id-a:1",
                                                "id-a:2"}));
    // Every asker hears of the run it joined.
    EXPECT_EQ(started, 8);
    EXPECT_EQ(ended, 8);
    EXPECT_EQ(runner->waitingRunCount(), 0u);
}

namespace {

// The shortcuts of `events`, whose look-ups wait at a gate of their own
// while it is closed, as on a library folder of a mount that hangs.
class SlowLookups : public ShortcutsEvents {
public:
    explicit SlowLookups(std::shared_ptr<SimulatedShortcutsEvents> events) : events_(std::move(events)) {}
    bool isAvailable() const override { return events_->isAvailable(); }
    std::vector<ShortcutsEventsShortcut> shortcuts() const override { return events_->shortcuts(); }
    std::optional<ShortcutsEventsShortcut> shortcut(const std::string& id) const override {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        --waiting_;
        return events_->shortcut(id);
    }
    ShortcutRunResult run(const std::string& id, const std::optional<std::string>& input) override {
        return events_->run(id, input);
    }
    void launch() override {}

    // Once a look-up waits at the gate, opens it.
    void openOnceALookupWaits() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ > 0; });
        open_ = true;
        changed_.notify_all();
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::shared_ptr<SimulatedShortcutsEvents> events_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int waiting_ = 0;
    bool open_ = false;
};

}  // namespace

// What ends the process first waits for the urgent runs (a logout's) to
// have started their shortcut, so none is lost; no longer than it is told.
TEST_F(ShortcutRunnerTest, TheQuitWaitsForUrgentRunsToStartAtMostTheBound) {
    auto slow = std::make_shared<SlowLookups>(events);
    auto urgentRunner = std::make_shared<ShortcutRunner>(slow);
    EXPECT_TRUE(urgentRunner->waitUntilUrgentRunsStarted(0));  // nothing asked for

    urgentRunner->run(ShortcutRunner::Action{"id-a", "logoff"}, nullptr, nullptr, {.requester = "out", .urgent = true});
    EXPECT_FALSE(urgentRunner->waitUntilUrgentRunsStarted(0.05));
    EXPECT_TRUE(events->runCalls().empty());

    std::thread opener([&] { slow->openOnceALookupWaits(); });
    EXPECT_TRUE(urgentRunner->waitUntilUrgentRunsStarted(30));
    opener.join();
    ASSERT_TRUE(loop->runUntil([&] { return events->runCalls().size() == 1; }));
    EXPECT_EQ(events->runCalls()[0].input, "logoff");
    slow->open();
    urgentRunner.reset();  // waits for its run
}

TEST_F(ShortcutRunnerTest, ResetKeepsQueuedRunsAndDropsTheQueuedListing) {
    events->holdRuns();
    runner->run(ShortcutRunner::Action{"id-a", "1"});
    ASSERT_TRUE(loop->runUntil([&] { return events->heldRunCount() == 1; }));
    runner->run(ShortcutRunner::Action{"id-b", "2"});
    int answered = 0;
    runner->loadShortcuts([&](const std::vector<Shortcut>&) { ++answered; });
    runner->run(ShortcutRunner::Action{"id-a", "3"});

    runner->reset();
    EXPECT_FALSE(runner->isLoading());
    events->releaseRuns();
    drain();
    loop->runPending();

    std::vector<std::string> inputs;
    for (auto& call : events->runCalls()) inputs.push_back(call.id + ":" + call.input.value_or(""));
    EXPECT_EQ(inputs, (std::vector<std::string>{"id-a:1", "id-b:2", "id-a:3"}));
    EXPECT_EQ(events->listingCount(), 0u);
    EXPECT_EQ(answered, 0);  // waits for the next listing

    runner->loadShortcuts([&](const std::vector<Shortcut>&) { answered += 10; });
    ASSERT_TRUE(loop->runUntil([&] { return answered == 11; }));
    EXPECT_EQ(events->listingCount(), 1u);
}

TEST_F(ShortcutRunnerTest, AListingFromBeforeAResetDoesNotAnswerTheReload) {
    std::vector<std::vector<Shortcut>> answers;
    runner->loadShortcuts([&](const std::vector<Shortcut>& list) { answers.push_back(list); });
    drain();  // listed; the result waits on the main queue
    events->setShortcuts({{"id-new", "New", "", ""}});
    runner->reset();
    runner->loadShortcuts([&](const std::vector<Shortcut>& list) { answers.push_back(list); });
    drain();
    loop->runPending();

    const std::vector<Shortcut> fresh{{"id-new", "New", "", ""}};
    EXPECT_EQ(answers, (std::vector<std::vector<Shortcut>>{fresh, fresh}));
    EXPECT_EQ(runner->shortcutCache(), fresh);
}

TEST_F(ShortcutRunnerTest, AGoneRunnerDropsItsQueuedWork) {
    events->holdRuns();
    runner->run(ShortcutRunner::Action{"id-a", "1"});
    ASSERT_TRUE(loop->runUntil([&] { return events->heldRunCount() == 1; }));
    int answered = 0;
    runner->loadShortcuts([&](const std::vector<Shortcut>&) { ++answered; });
    runner->run(ShortcutRunner::Action{"id-b", "2"});

    std::weak_ptr<ShortcutRunner> weak = runner;
    // The last owner lets go while a run is under way; that run completes.
    std::thread closer([owner = std::move(runner)]() mutable { owner.reset(); });
    ASSERT_TRUE(loop->runUntil([&] { return weak.expired(); }));
    events->releaseRuns();
    closer.join();
    loop->runPending();

    EXPECT_EQ(answered, 0);
    EXPECT_EQ(events->listingCount(), 0u);
    ASSERT_EQ(events->runCalls().size(), 1u);
    EXPECT_EQ(runnerLog(), (std::vector<std::string>{"Alpha input: 1", "result: "}));
}

namespace {

// One shortcut whose runs each wait at a gate of their own until the test
// lets that run end; the input names who asked. Notes a run that starts
// while another run for the same asker goes.
class GatedRuns : public ShortcutsEvents {
public:
    bool isAvailable() const override { return true; }
    std::vector<ShortcutsEventsShortcut> shortcuts() const override { return {{"id", "Gated", "", ""}}; }
    std::optional<ShortcutsEventsShortcut> shortcut(const std::string& id) const override {
        if (id != "id") return std::nullopt;
        return ShortcutsEventsShortcut{"id", "Gated", "", ""};
    }
    ShortcutRunResult run(const std::string&, const std::optional<std::string>& input) override {
        std::unique_lock lock(mutex_);
        const std::string asker = input.value_or("");
        if (running_[asker]++ > 0) beside_.push_back(asker);
        const std::size_t ticket = nextTicket_++;
        underWay_.push_back(ticket);
        changed_.wait(lock, [&] { return open_ || released_.count(ticket) != 0; });
        std::erase(underWay_, ticket);
        --running_[asker];
        return {};
    }
    void launch() override {}

    // Lets one run under way end, picked by `pick`; false when none runs.
    bool releaseOne(std::size_t pick) {
        std::lock_guard lock(mutex_);
        if (underWay_.empty()) return false;
        released_.insert(underWay_[pick % underWay_.size()]);
        changed_.notify_all();
        return true;
    }
    // Every run, now and later, ends at once.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Askers whose run started beside another of theirs.
    std::vector<std::string> beside() const {
        std::lock_guard lock(mutex_);
        return beside_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, int> running_;
    std::vector<std::size_t> underWay_;
    std::set<std::size_t> released_;
    std::size_t nextTicket_ = 0;
    bool open_ = false;
    std::vector<std::string> beside_;
};

}  // namespace

// Who runs when, for one requester (R) of several, as urgent runs (a
// sleep's) and queued runs (anything else) are asked for and end in any
// order:
//   | R's run under way | asked for              | then                               |
//   | none              | urgent                 | starts at once on a thread         |
//   | none              | queued                 | waits its turn on the queue        |
//   | one               | urgent or queued       | waits behind it (joins a run of    |
//   |                   |                        | the same input waiting there)      |
//   | one, it ends      |                        | the first run behind it starts     |
// The rule: a requester never has two runs under way, and every asker
// hears of the run it joined. Random schedules, each seeded, check it
// after every step.
TEST_F(ShortcutRunnerTest, ARequesterNeverHasTwoRunsUnderWayWhateverTheOrderOfAsksAndEnds) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto gated = std::make_shared<GatedRuns>();
        auto gatedRunner = std::make_shared<ShortcutRunner>(gated);
        int asks = 0, started = 0, ended = 0;
        for (int step = 0; step < 60; ++step) {
            const unsigned choice = random() % 3;
            const std::string requester = "r" + std::to_string(random() % 3);
            if (choice == 2) {
                gated->releaseOne(random());
            } else {
                ++asks;
                gatedRunner->run(ShortcutRunner::Action{"id", requester}, [&] { ++started; }, [&] { ++ended; },
                                 {.requester = requester, .urgent = choice == 0});
            }
            loop->runPending();
            ASSERT_EQ(gated->beside(), std::vector<std::string>{}) << "step " << step;
        }
        gated->open();
        ASSERT_TRUE(loop->runUntil([&] { return ended == asks; }, 30));
        EXPECT_EQ(started, asks);
        EXPECT_EQ(gatedRunner->waitingRunCount(), 0u);
        EXPECT_EQ(gated->beside(), std::vector<std::string>{});
        gatedRunner.reset();
    }
}

TEST_F(ShortcutRunnerTest, ARunStillGoingAfterTheLimitStopsHoldingTheQueue) {
    events->setResult("id-a", ShortcutRunResult{std::string("late a"), std::nullopt});
    events->holdRuns("id-a");
    runner->run(ShortcutRunner::Action{"id-a", "1"});
    ASSERT_TRUE(loop->runUntil([&] { return events->heldRunCount() == 1; }));
    runner->run(ShortcutRunner::Action{"id-b", "2"});
    int answered = 0;
    runner->loadShortcuts([&](const std::vector<Shortcut>&) { ++answered; });

    loop->advance(ShortcutRunner::queueHoldLimit - 1);
    EXPECT_EQ(events->runCalls().size(), 1u);
    EXPECT_EQ(answered, 0);
    loop->advance(1);
    // The run and the listing behind it go ahead, in order.
    ASSERT_TRUE(loop->runUntil([&] { return answered == 1; }));
    ASSERT_EQ(events->runCalls().size(), 2u);
    EXPECT_EQ(events->runCalls()[1].id, "id-b");
    EXPECT_EQ(events->heldRunCount(), 1u);  // left running
    EXPECT_EQ(runnerLog(), (std::vector<std::string>{
                               "Still running after 300 s, later runs go ahead: Alpha input: 1",
                               "Bravo input: 2",
                               "result: ",
                           }));

    // Its result is logged when it ends.
    events->releaseRuns();
    ASSERT_TRUE(loop->runUntil([&] { return runnerLog().size() == 5; }));
    EXPECT_EQ(runnerLog()[3], "Alpha input: 1");
    EXPECT_EQ(runnerLog()[4], "result: late a");

    // Runs that ended in time leave nothing for their limit to do.
    runner->run(ShortcutRunner::Action{"id-b", "3"});
    drain();
    loop->advance(2 * ShortcutRunner::queueHoldLimit);
    EXPECT_EQ(runnerLog().size(), 7u);
}

// A run left running at the hold limit is still its requester's run: the
// next run of that requester, urgent or queued, waits until it has ended,
// while the queue goes on with the others.
TEST_F(ShortcutRunnerTest, ARunLeftRunningAtTheLimitKeepsItsRequestersNextRunWaitingUntilItEnds) {
    for (bool urgent : {true, false}) {
        SCOPED_TRACE(urgent ? "urgent" : "queued");
        auto limitRunner = std::make_shared<ShortcutRunner>(events);
        const std::size_t before = events->runCalls().size();
        events->holdRuns("id-a");
        const ShortcutRunner::Queueing queueing{.requester = "r", .urgent = urgent};
        limitRunner->run(ShortcutRunner::Action{"id-a", "1"}, nullptr, nullptr, queueing);
        ASSERT_TRUE(loop->runUntil([&] { return events->heldRunCount() == 1; }));
        limitRunner->run(ShortcutRunner::Action{"id-b", "2"}, nullptr, nullptr, queueing);
        limitRunner->run(ShortcutRunner::Action{"id-b", "other"});
        loop->advance(ShortcutRunner::queueHoldLimit);
        ASSERT_TRUE(loop->runUntil([&] { return events->runCalls().size() == before + 2; }));
        loop->runPending();
        EXPECT_EQ(events->runCalls().back().input, "other");
        EXPECT_EQ(limitRunner->waitingRunCount(), 1u);

        events->releaseRuns();
        ASSERT_TRUE(loop->runUntil([&] { return events->runCalls().size() == before + 3; }));
        EXPECT_EQ(events->runCalls().back().input, "2");
        limitRunner->operationQueue().waitUntilAllOperationsAreFinished();
        limitRunner.reset();
    }
}

TEST(ShortcutRunnerLibrary, AScriptThatNeverEndsIsLeftRunningAndLaterRunsGoAhead) {
    TestRunLoop loop;
    OwnLibrary own;
    const TempDir& dir = own.dir;
    std::string pidFile = dir.file("hang.pid");
    ::chmod(dir.write("Library/Hang.sh", "#!/bin/sh\necho $$ > '" + pidFile + "'\nexec sleep 600\n").c_str(), 0755);
    ::chmod(dir.write("Library/Greet.sh", "#!/bin/sh\nread name\necho \"Hello, $name\"\n").c_str(), 0755);
    std::string logs = dir.file("logs");
    FileErrorLogger::setLogDirectory(URL::fileURLWithPath(logs, true));
    FileErrorLogger::setIsEnabled(true);
    struct LoggerReset {
        ~LoggerReset() {
            FileErrorLogger::setLogDirectoryValue(std::nullopt);
            FileErrorLogger::setIsEnabled(false);
        }
    } loggerReset;

    auto runner = std::make_shared<ShortcutRunner>();
    // Ends the script whatever happens, before the runner goes.
    struct Killer {
        pid_t pid = 0;
        ~Killer() {
            if (pid > 0) ::kill(pid, SIGKILL);
        }
    } killer;
    runner->run(std::vector<ShortcutRunner::Action>{{"Hang.sh", std::nullopt}, {"Greet.sh", "Ada"}});
    ASSERT_TRUE(loop->runUntil([&] { return TempDir::read(pidFile).find('\n') != std::string::npos; }));
    killer.pid = std::stoi(TempDir::read(pidFile));

    loop->advance(ShortcutRunner::queueHoldLimit);
    auto logged = [&](std::size_t count) { return runnerMessages(logs).size() >= count; };
    ASSERT_TRUE(loop->runUntil([&] { return logged(3); }));
    EXPECT_EQ(::kill(killer.pid, 0), 0);  // still running

    ASSERT_EQ(::kill(killer.pid, SIGTERM), 0);
    ASSERT_TRUE(loop->runUntil([&] { return logged(5); }));
    killer.pid = 0;
    EXPECT_EQ(runnerMessages(logs), (std::vector<std::string>{
                                        "Still running after 300 s, later runs go ahead: Hang input: ",
                                        "Greet input: Ada",
                                        "result: Hello, Ada",
                                        "Hang input: ",
                                        "result: error: terminated by signal 15",
                                    }));
}

// A runner that ends while the main loop no longer turns (the agent's end)
// cannot count on the hold limit, a timer of that loop: it waits a bounded
// time for the runs under way, an urgent one and the queue's, then ends
// their shortcuts and is gone.
TEST(ShortcutRunnerLibrary, ARunnerEndingWhileTheLoopStandsStillEndsTheShortcutsItWaitsFor) {
    TestRunLoop loop;
    OwnLibrary own;
    const TempDir& dir = own.dir;
    // Each run notes its process id under the name of its input.
    ::chmod(dir.write("Library/Hang.sh", "#!/bin/sh\nread name\necho $$ > '" + dir.file("") +
                                             "'\"$name.pid\"\nexec sleep 600\n")
                .c_str(),
            0755);
    auto runner = std::make_shared<ShortcutRunner>();
    runner->run(ShortcutRunner::Action{"Hang.sh", "urgent"}, nullptr, nullptr, {.requester = "sleep", .urgent = true});
    runner->run(ShortcutRunner::Action{"Hang.sh", "queued"});
    std::vector<pid_t> pids;
    for (const char* name : {"urgent", "queued"}) {
        const std::string file = dir.file(std::string(name) + ".pid");
        ASSERT_TRUE(loop->runUntil([&] { return TempDir::read(file).find('\n') != std::string::npos; }));
        pids.push_back(std::stoi(TempDir::read(file)));
    }
    // Should the runner wait without end, the scripts are ended from here,
    // so the test fails instead of hanging.
    std::mutex mutex;
    std::condition_variable changed;
    bool gone = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(60), [&] { return gone; })) {
            for (pid_t pid : pids) ::kill(pid, SIGKILL);
        }
    });

    const auto asked = std::chrono::steady_clock::now();
    runner.reset();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    {
        std::lock_guard lock(mutex);
        gone = true;
    }
    changed.notify_all();
    watchdog.join();
    EXPECT_LT(took, ShortcutRunner::endWaitLimit + 5);
    for (pid_t pid : pids) EXPECT_NE(::kill(pid, 0), 0) << "still running: " << pid;
}

TEST(ShortcutRunnerLibrary, RunsARealScriptAndLogsItsResult) {
    TestRunLoop loop;
    OwnLibrary own;
    const TempDir& dir = own.dir;
    std::string script = dir.write("Library/Tools/Greet.sh", "#!/bin/sh\nread name\necho \"Hello, $name\"\n");
    ::chmod(script.c_str(), 0755);
    std::string marker = dir.file("marker");
    std::string outside = dir.write("outside.sh", "#!/bin/sh\ntouch '" + marker + "'\n");
    ::chmod(outside.c_str(), 0755);
    fs::create_symlink(outside, dir.file("Library/Link.sh"));
    // Far more output than a log line keeps.
    ::chmod(dir.write("Library/Flood.sh", "#!/bin/sh\nhead -c 3000000 /dev/zero | tr '\\0' a\n").c_str(), 0755);

    std::string logs = dir.file("logs");
    FileErrorLogger::setLogDirectory(URL::fileURLWithPath(logs, true));
    FileErrorLogger::setIsEnabled(true);
    {
        auto runner = std::make_shared<ShortcutRunner>();
        EXPECT_TRUE(runner->isShortcutsEventsAvailable());
        runner->run(std::vector<ShortcutRunner::Action>{{"Tools/Greet.sh", "Ada"}, {"Link.sh", "x"}, {"Flood.sh", {}}});
        runner->operationQueue().waitUntilAllOperationsAreFinished();
    }
    std::vector<std::string> messages;
    std::uintmax_t logSize = 0;
    for (auto& entry : fs::directory_iterator(logs)) {
        logSize += entry.file_size();
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            auto at = line.find(" ShortcutRunner.run:");
            if (at != std::string::npos) messages.push_back(line.substr(line.find(": ", at) + 2));
        }
    }
    FileErrorLogger::setLogDirectoryValue(std::nullopt);
    FileErrorLogger::setIsEnabled(false);

    EXPECT_EQ(messages, (std::vector<std::string>{
                            "Greet input: Ada",
                            "result: Hello, Ada",
                            "Refused shortcut \"Link.sh\": it leads outside the library",
                            " input: x",
                            "result: ",
                            "Flood input: ",
                            "result: " + std::string(ShortcutsLibrary::maximumOutputSize, 'a') + "\u2026 (" +
                                std::to_string(3000000 - ShortcutsLibrary::maximumOutputSize) +
                                " bytes more left out)",
                        }));
    EXPECT_LT(logSize, 2 * ShortcutsLibrary::maximumOutputSize);
    EXPECT_FALSE(fs::exists(marker));
}

// A shortcut starts as the session would start it, whatever limit, signal
// handling and descriptors the program gave itself.
TEST(ShortcutRunnerLibrary, AShortcutStartsWithTheSessionsLimitSignalsAndNoneOfOurDescriptors) {
    TestRunLoop loop;
    OwnLibrary own;
    const TempDir& dir = own.dir;
    ScopedEnv mark("CHILD_START_MARK", "inherited");
    const std::string report = dir.file("report");
    ::chmod(dir.write("Library/Report.sh",
                      "#!/bin/sh\nexec > '" + report + "'\n" + RaisedProgramState::reportingScript())
                .c_str(),
            0755);
    RaisedProgramState raised;
    {
        auto runner = std::make_shared<ShortcutRunner>();
        runner->run(ShortcutRunner::Action{"Report.sh", std::nullopt});
        runner->operationQueue().waitUntilAllOperationsAreFinished();
    }
    EXPECT_EQ(TempDir::read(report), RaisedProgramState::sessionReport() + "\n");
}

TEST(ShortcutRunnerLibrary, ListsTheLibrarySorted) {
    TestRunLoop loop;
    TempDir dir;
    ScopedEnv library("CADENSOR_SHORTCUTS_DIR", dir.file("Library"));
    const std::string precomposed = "\xC3\xA9";  // é
    const std::string decomposed = "e\xCC\x81";  // e + combining acute
    for (const std::string& id :
         std::vector<std::string>{"B/Two.sh", "f.sh", "a/lower.sh", "A/One.sh", decomposed + ".sh", "Zeta.sh",
                                  "Caf" + decomposed + "/B.sh", "Caf" + precomposed + "/A.sh", precomposed + ".py"}) {
        ::chmod(dir.write("Library/" + id, "#!/bin/sh\n").c_str(), 0755);
    }
    auto runner = std::make_shared<ShortcutRunner>();
    std::vector<Shortcut> list;
    runner->loadShortcuts([&](const std::vector<Shortcut>& l) { list = l; });
    ASSERT_TRUE(loop->runUntil([&] { return !list.empty(); }));
    // The two spellings of é are equal names and keep the library's order
    // (bytes: "e" before 0xC3); the two spellings of Café are one folder.
    EXPECT_EQ(ids(list), (std::vector<std::string>{"Zeta.sh", "f.sh", decomposed + ".sh", precomposed + ".py",
                                                   "A/One.sh", "B/Two.sh", "Caf" + precomposed + "/A.sh",
                                                   "Caf" + decomposed + "/B.sh", "a/lower.sh"}));
    EXPECT_EQ(list[0], (Shortcut{"Zeta.sh", "Zeta", "", ""}));
    EXPECT_EQ(list[6].folder, "Caf" + precomposed);
}

namespace {

class ShortcutRunnerAtTheLimit : public ::testing::TestWithParam<ProcessAtLimit::Kind> {};

}  // namespace

// At the limit on processes and threads (a pids cgroup with no room left,
// or the same refusal injected where the machine allows no cgroup) a run
// cannot start: each ask hears why, the run is kept, and once there is
// room it runs once for all the asks of its requester and action, which
// then hear of its start and its end.
TEST_P(ShortcutRunnerAtTheLimit, ARunWithoutAProcessRunsOnceThereIsRoomOnceForAllItsAsks) {
    TestRunLoop loop;
    OwnLibrary own;
    const std::string marker = own.dir.file("marker");
    ::chmod(own.dir.write("Library/Mark.sh", "#!/bin/sh\ncat >> '" + marker + "'\necho >> '" + marker + "'\n").c_str(),
            0755);
    RefusalsHeard heard;
    auto runner = std::make_shared<ShortcutRunner>();
    std::vector<std::optional<std::string>> reports;
    runner->setStartReport([&](const std::string&, const ShortcutRunner::Action&,
                               const std::optional<std::string>& whyNot) { reports.push_back(whyNot); });
    int ended = 0;
    auto ask = [&](const std::string& input) {
        runner->run(
            ShortcutRunner::Action{"Mark.sh", input}, nullptr, [&ended] { ++ended; },
            ShortcutRunQueueing{.requester = "T"});
        runner->operationQueue().waitUntilAllOperationsAreFinished();
        loop->runPending();
    };
    ask("first");
    ASSERT_EQ(TempDir::read(marker), "first\n");
    {
        std::string whyNot;
        auto limit = ProcessAtLimit::make(GetParam(), whyNot);
        if (!limit) GTEST_SKIP() << whyNot;
        for (int i = 0; i < 3; ++i) ask("second");
        // Its retry finds no room either.
        loop->advance(startRetryInterval);
        runner->operationQueue().waitUntilAllOperationsAreFinished();
        loop->runPending();
        EXPECT_EQ(TempDir::read(marker), "first\n");
        EXPECT_EQ(ended, 1) << "only the first run has ended";
        EXPECT_EQ(runner->waitingRunCount(), 1u);
    }
    loop->advance(startRetryInterval);
    runner->operationQueue().waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(loop->runUntil([&] { return ended == 4; }));
    EXPECT_EQ(TempDir::read(marker), "first\nsecond\n");
    const std::optional<std::string> refused = "Resource temporarily unavailable";
    EXPECT_EQ(reports, (std::vector<std::optional<std::string>>{std::nullopt, refused, refused, refused, refused,
                                                                std::nullopt}));
    EXPECT_EQ(heard.messages(), std::vector<std::string>{RefusalsHeard::refusal("running shortcuts")});
}

INSTANTIATE_TEST_SUITE_P(Kinds, ShortcutRunnerAtTheLimit,
                         ::testing::Values(ProcessAtLimit::Kind::pidsCgroup, ProcessAtLimit::Kind::injected),
                         [](const auto& info) { return kindName(info.param); });
