#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "OperationQueue.h"
#include "ShortcutsEvents.h"

// One shortcut of the user's library.
struct Shortcut {
    // What a trigger stores and run(action:) looks up.
    std::string id;
    std::string name;
    std::string subtitle;
    // Empty when the shortcut is in no folder.
    std::string folder;

    bool operator==(const Shortcut&) const = default;
};

// How a run waits for its turn in ShortcutRunner::run.
struct ShortcutRunQueueing {
    // Who asked (a trigger's id). A run asked for again by the same
    // requester with the same shortcut and input while one still waits is
    // not queued twice: its handlers join the waiting run, which moves to
    // where the new request would have gone, so the runs keep the order of
    // the latest requests they stand for. Empty: always queued.
    std::string requester;
    // Something waits for this run (a sleep or logout delay lock): it starts
    // at once, beside a run of another requester, instead of waiting its
    // turn.
    bool urgent = false;
};

// Lists the user's shortcuts and runs one by id with an input text. All
// scripting work happens on the runner's own queue, one operation at a time
// in the order asked for, except urgent runs, which start at once on a
// thread of their own; a finished listing comes back on the main queue.
// A requester never has two runs under way: a run asked for while its
// requester's run goes waits for that to end (joining a run of the same
// shortcut and input that waits there) and then starts on its thread.
// A queued run executes on a thread of its own while its operation waits for
// it, so a shortcut that never ends holds the queue for queueHoldLimit at
// most. That thread is joined when the run ends in time; a run left running
// keeps it (detached, owning what it touches) until the shortcut ends.
// Without a thread to spare (the limit on processes) a run goes on the
// queue's own thread. A run the system had no process for is kept, joined
// to one of the same requester and action kept already, and queued again
// startRetryInterval later; its end is told when it has run.
//
// Owned by std::shared_ptr: queued work holds the runner weakly and does
// nothing once it is gone; the runner's end waits for the urgent runs under
// way, as for the queue's running operation, endWaitLimit at most before it
// ends their shortcuts. Every member is called on the main thread.
class ShortcutRunner : public std::enable_shared_from_this<ShortcutRunner> {
public:
    // Shortcut id and optional input text.
    using Action = std::pair<std::string, std::optional<std::string>>;
    using LoadCompletion = std::function<void(const std::vector<Shortcut>& shortcuts)>;

    // Without an interface the user's shortcuts library is used.
    explicit ShortcutRunner(std::shared_ptr<ShortcutsEvents> shortcutsEvents = nullptr);
    virtual ~ShortcutRunner();
    ShortcutRunner(const ShortcutRunner&) = delete;
    ShortcutRunner& operator=(const ShortcutRunner&) = delete;

    // The scripting interface can be reached (the library folder exists).
    virtual bool isShortcutsEventsAvailable() const;
    // Makes the scripting interface reachable; for the shortcuts library
    // this creates its folder when it is missing. Nothing else opens.
    virtual void launchShortcutsApp();
    // Forgets the cached listing and drops a queued listing. Queued runs
    // stay and still run: the engine has already recorded them as done.
    // Waiting completions are answered by the next listing.
    virtual void reset();
    // Calls `completion` once on the main thread with the sorted list: at
    // once when a listing is cached and none is under way, otherwise when
    // the next listing ends.
    virtual void loadShortcuts(LoadCompletion completion);
    // How long one run may hold the queue, in seconds on the main loop's
    // uptime clock. A shortcut still running then is logged and left
    // running; the runs and listings behind it go ahead, and its result is
    // logged when it ends. It stays its requester's run until then.
    static constexpr double queueHoldLimit = 300;
    // How long the runner's end waits, in real time, for a run under way
    // before it ends that run's shortcut: the loop that turns the hold
    // limit's timer may have stopped.
    static constexpr double endWaitLimit = 2;

    // Called on the main loop once a run has started (its shortcut looked
    // up and under way); dropped unrun when the run never starts.
    using StartedHandler = std::function<void()>;
    // Called on the main loop once a run has ended (its shortcut exited, or
    // was not found); dropped unrun when the run never starts or is still
    // running after queueHoldLimit.
    using EndedHandler = std::function<void()>;
    using Queueing = ShortcutRunQueueing;
    // Queues one run; its outcome is only logged. Runs start in the order
    // asked for, each after the one before has ended or held the queue for
    // queueHoldLimit; an urgent one starts at once, unless its requester's
    // run is under way.
    virtual void run(const Action& action, StartedHandler started = nullptr, EndedHandler ended = nullptr,
                     Queueing queueing = {});
    // Told on the main loop, for each run asked for with a requester,
    // whether its shortcut started: absent when it did, otherwise why not
    // (not found, the process could not be made).
    using StartReport = std::function<void(const std::string& requester, const Action& action,
                                           const std::optional<std::string>& whyNotStarted)>;
    void setStartReport(StartReport report);
    // Runs queued or waiting for their requester's run, not yet started.
    std::size_t waitingRunCount() const;
    // Waits until every urgent run asked for has handed its shortcut to the
    // scripting interface (or found none), at most `seconds` of real time.
    // What ends the process calls it, so a logout run is not lost to a quit
    // that comes before its thread got going. True when none is left.
    bool waitUntilUrgentRunsStarted(double seconds);
    // Queues one run per action, in order.
    virtual void run(const std::vector<Action>& actions);

    const std::vector<Shortcut>& shortcutCache() const { return shortcutCache_; }
    bool isLoading() const { return isLoading_; }
    OperationQueue& operationQueue() { return operationQueue_; }

    // Stable order by folder, then name: canonically equivalent texts are
    // equal; otherwise Unicode scalar order after normalisation, so no
    // folder comes first and upper case before lower case.
    static void sort(std::vector<Shortcut>& shortcuts);

private:
    // The runs waiting for the queue, shared with the queue's operations.
    struct WaitingRuns;
    // The urgent runs that have not yet started, shared with their threads.
    struct UrgentStarts;
    // The runs whose shortcut is under way, shared with their threads.
    struct RunsUnderWay;
    struct UrgentRun {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };

    void queueRun(const Action& action, StartedHandler started, EndedHandler ended, Queueing queueing);
    // One queue operation, which takes the next waiting run when it starts.
    void addRunOperation();
    // False when no thread could be made for it.
    bool startUrgentRun(const Action& action, StartedHandler& started, EndedHandler& ended, const Queueing& queueing);
    // Asks, from any thread, for the runs the system had no process for
    // to be queued again startRetryInterval later.
    std::function<void()> refusedRunsRetry();
    void retryRefusedRuns();
    void applyListing(std::uint64_t generation, std::vector<Shortcut> shortcuts);
    void answerCompletions();

    std::shared_ptr<ShortcutsEvents> shortcutsEvents_;
    std::vector<Shortcut> shortcutCache_;
    bool isLoading_ = false;
    std::vector<LoadCompletion> loadShortcutCompletionHandlers_;
    // Counts resets: a listing started before the last reset is stale.
    std::uint64_t listingGeneration_ = 0;
    std::vector<std::weak_ptr<Operation>> queuedListings_;
    std::shared_ptr<WaitingRuns> waitingRuns_;
    std::shared_ptr<UrgentStarts> urgentStarts_;
    std::shared_ptr<RunsUnderWay> runsUnderWay_;
    // Main thread only; joined once ended, and all of them at the end.
    std::vector<UrgentRun> urgentRuns_;
    // Last, so it is destroyed first: queued work is dropped and a running
    // operation ends before the rest of the runner goes.
    OperationQueue operationQueue_;
};
