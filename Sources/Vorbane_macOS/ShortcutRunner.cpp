#include "ShortcutRunner.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "ChildProcess.h"
#include "DispatchQueue.h"
#include "Logger.h"
#include "ShortcutsLibrary.h"
#include "ThreadStart.h"

namespace {

// NFC in UTF-8: byte order of valid UTF-8 is the order of its scalar values.
std::string canonicalKey(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString normalized = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status)) return text;
    std::string key;
    normalized.toUTF8String(key);
    return key;
}

void logRun(const std::string& message) {
    Logger::log(message, __FILE__, "run(actions:)", __LINE__, true);
}

// While a run looks its shortcut up: where the interface's complaint goes.
thread_local std::string* tRefusal = nullptr;

void hearInterface(const std::string& message) {
    logRun(message);
    if (tRefusal) *tRefusal = message;
}

// What the runs' threads are for, as the user reads it.
constexpr std::string_view kRunsPurpose = "running shortcuts";

// What the interface says when a process cannot be made for a shortcut.
constexpr std::string_view kCouldNotStart = "could not start: ";

// Why `id` was not found, from the interface's complaint
// ("Refused shortcut \"<id>\": <why>").
std::string whyNotFound(const std::string& id, const std::string& refusal) {
    const std::string prefix = "Refused shortcut \"" + id + "\": ";
    if (refusal.rfind(prefix, 0) == 0) return refusal.substr(prefix.size());
    return refusal.empty() ? "no such shortcut" : refusal;
}

}  // namespace

ShortcutRunner::ShortcutRunner(std::shared_ptr<ShortcutsEvents> shortcutsEvents)
    : shortcutsEvents_(shortcutsEvents ? std::move(shortcutsEvents) : std::make_shared<ShortcutsLibrary>()),
      waitingRuns_(std::make_shared<WaitingRuns>()),
      urgentStarts_(std::make_shared<UrgentStarts>()),
      runsUnderWay_(std::make_shared<RunsUnderWay>()) {
    operationQueue_.setMaxConcurrentOperationCount(1);
    operationQueue_.setName("the queue of shortcut runs");
    // Refusals of the interface belong to the run that asked.
    shortcutsEvents_->setLogHandler(hearInterface);
}

bool ShortcutRunner::isShortcutsEventsAvailable() const {
    return shortcutsEvents_->isAvailable();
}

void ShortcutRunner::launchShortcutsApp() {
    shortcutsEvents_->launch();
}

void ShortcutRunner::sort(std::vector<Shortcut>& shortcuts) {
    struct Keyed {
        std::string folder;
        std::string name;
        Shortcut shortcut;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(shortcuts.size());
    for (auto& shortcut : shortcuts) {
        keyed.push_back(Keyed{canonicalKey(shortcut.folder), canonicalKey(shortcut.name), std::move(shortcut)});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.folder != b.folder) return a.folder < b.folder;
        return a.name < b.name;
    });
    shortcuts.clear();
    for (auto& entry : keyed) shortcuts.push_back(std::move(entry.shortcut));
}

void ShortcutRunner::loadShortcuts(LoadCompletion completion) {
    loadShortcutCompletionHandlers_.push_back(std::move(completion));
    if (isLoading_) return;
    if (!shortcutCache_.empty()) {
        answerCompletions();
        return;
    }
    isLoading_ = true;

    std::weak_ptr<ShortcutRunner> weakSelf = weak_from_this();
    auto events = shortcutsEvents_;
    std::uint64_t generation = listingGeneration_;
    auto operation = std::make_shared<BlockOperation>([weakSelf, events, generation] {
        if (weakSelf.expired()) return;
        std::vector<Shortcut> list;
        if (events->isAvailable()) {
            for (auto& item : events->shortcuts()) {
                list.push_back(Shortcut{std::move(item.id), std::move(item.name), std::move(item.subtitle),
                                        std::move(item.folder)});
            }
        }
        sort(list);
        DispatchQueue::main().async([weakSelf, generation, list = std::move(list)]() mutable {
            if (auto self = weakSelf.lock()) self->applyListing(generation, std::move(list));
        });
    });
    std::erase_if(queuedListings_, [](const std::weak_ptr<Operation>& op) { return op.expired(); });
    queuedListings_.push_back(operation);
    operationQueue_.addOperation(operation);
}

void ShortcutRunner::applyListing(std::uint64_t generation, std::vector<Shortcut> shortcuts) {
    // A listing that started before a reset may predate the change the user
    // reloads for; the listing queued after the reset answers instead.
    if (generation != listingGeneration_) return;
    shortcutCache_ = std::move(shortcuts);
    isLoading_ = false;
    answerCompletions();
}

void ShortcutRunner::answerCompletions() {
    // Taken out first: a completion may ask for the list again.
    auto handlers = std::move(loadShortcutCompletionHandlers_);
    loadShortcutCompletionHandlers_.clear();
    auto list = shortcutCache_;
    for (auto& handler : handlers) {
        if (handler) handler(list);
    }
}

void ShortcutRunner::reset() {
    shortcutCache_.clear();
    isLoading_ = false;
    ++listingGeneration_;
    for (auto& weakOperation : queuedListings_) {
        if (auto operation = weakOperation.lock()) operation->cancel();
    }
    queuedListings_.clear();
}

// One queue operation is added per waiting run; each takes the first
// waiting run when it starts. A storm of events thus queues one run per
// requester and input, not one per event, and a run asked for again moves
// to where the new request would have gone, so the last run stands for the
// last request. Urgent runs wait here only when no thread could be made for
// them; they go ahead of the others then.
//
// A requester has one run under way at a time: a run of a requester whose
// run is under way waits behind that run (joining one that waits there
// already) and starts on its thread when it ends.
struct ShortcutRunner::WaitingRuns {
    struct Run {
        Action action;
        std::vector<StartedHandler> started;
        std::vector<EndedHandler> ended;
        Queueing queueing;

        static Run make(const Action& action, StartedHandler started, EndedHandler ended, Queueing queueing) {
            Run run{action, {}, {}, std::move(queueing)};
            if (started) run.started.push_back(std::move(started));
            if (ended) run.ended.push_back(std::move(ended));
            return run;
        }
    };
    std::mutex mutex;
    std::deque<Run> runs;
    std::size_t urgentCount = 0;
    // Requesters with a run under way, and the runs waiting for it to end.
    std::set<std::string> underWay;
    std::map<std::string, std::deque<Run>> behind;
    // Runs the system had no process for (the limit on processes), one per
    // requester and action, until the retry queues them again.
    std::deque<Run> refused;
    bool retryAsked = false;
    bool stopped = false;

    // The runner ends: what waits behind a run under way never starts.
    void stop() {
        std::lock_guard lock(mutex);
        stopped = true;
    }

    // False when it joined a run that waits already.
    bool add(Run incoming) {
        std::lock_guard lock(mutex);
        auto same = runs.end();
        if (!incoming.queueing.requester.empty()) {
            same = std::find_if(runs.begin(), runs.end(), [&](const Run& run) { return sameRun(run, incoming); });
        }
        bool joined = same != runs.end();
        Run run = std::move(incoming);
        if (joined) {
            const bool urgent = run.queueing.urgent;
            Run waiting = std::move(*same);
            if (std::size_t(same - runs.begin()) < urgentCount) --urgentCount;
            runs.erase(same);
            waiting.queueing.urgent = waiting.queueing.urgent || urgent;
            joinHandlers(waiting, run);
            run = std::move(waiting);
        }
        if (run.queueing.urgent) {
            runs.insert(runs.begin() + std::ptrdiff_t(urgentCount++), std::move(run));
        } else {
            runs.push_back(std::move(run));
        }
        return !joined;
    }

    // Keeps a run the system had no process for until the retry queues it
    // again, joined to one of the same requester and action kept already.
    // True when no retry is asked for yet: the caller asks for one.
    bool refuse(Run run) {
        std::lock_guard lock(mutex);
        run.started.clear();  // told already
        auto same = refused.end();
        if (!run.queueing.requester.empty()) {
            same = std::find_if(refused.begin(), refused.end(), [&](const Run& kept) { return sameRun(kept, run); });
        }
        if (same == refused.end()) {
            refused.push_back(std::move(run));
        } else {
            joinHandlers(*same, run);
        }
        return !std::exchange(retryAsked, true);
    }

    std::deque<Run> takeRefused() {
        std::lock_guard lock(mutex);
        retryAsked = false;
        return std::exchange(refused, {});
    }

    // The first waiting run whose requester has none under way; the others
    // passed on the way wait behind their requester's run.
    std::optional<Run> take() {
        std::lock_guard lock(mutex);
        while (!runs.empty()) {
            Run run = std::move(runs.front());
            runs.pop_front();
            if (urgentCount > 0) --urgentCount;
            if (claimLocked(run.queueing.requester)) return run;
            waitBehindLocked(std::move(run));
        }
        return std::nullopt;
    }

    // Marks the requester's run as under way; false when one is already.
    bool claim(const std::string& requester) {
        std::lock_guard lock(mutex);
        return claimLocked(requester);
    }

    void waitBehind(Run run) {
        std::lock_guard lock(mutex);
        waitBehindLocked(std::move(run));
    }

    // The requester's run has ended: its next run, which is under way from
    // now, or none (always none once the runner ends).
    std::optional<Run> next(const std::string& requester) {
        if (requester.empty()) return std::nullopt;
        std::lock_guard lock(mutex);
        if (stopped) return std::nullopt;
        auto found = behind.find(requester);
        if (found == behind.end()) {
            underWay.erase(requester);
            return std::nullopt;
        }
        Run run = std::move(found->second.front());
        found->second.pop_front();
        if (found->second.empty()) behind.erase(found);
        return run;
    }

    // The requester's run never got under way: the runs waiting behind it
    // go to the front of the queue; how many.
    std::size_t giveBack(const std::string& requester) {
        std::lock_guard lock(mutex);
        underWay.erase(requester);
        auto found = behind.find(requester);
        if (found == behind.end()) return 0;
        std::deque<Run> waiting = std::move(found->second);
        behind.erase(found);
        const std::size_t moved = waiting.size();
        for (auto run = waiting.rbegin(); run != waiting.rend(); ++run) {
            run->queueing.urgent = true;
            runs.push_front(std::move(*run));
            ++urgentCount;
        }
        return moved;
    }

    std::size_t count() {
        std::lock_guard lock(mutex);
        std::size_t total = runs.size() + refused.size();
        for (const auto& [requester, waiting] : behind) total += waiting.size();
        return total;
    }

private:
    static bool sameRun(const Run& a, const Run& b) {
        return a.queueing.requester == b.queueing.requester && a.action == b.action;
    }
    static void joinHandlers(Run& into, Run& from) {
        for (auto& handler : from.started) into.started.push_back(std::move(handler));
        for (auto& handler : from.ended) into.ended.push_back(std::move(handler));
    }
    bool claimLocked(const std::string& requester) {
        return requester.empty() || underWay.insert(requester).second;
    }
    // Joins a run of the same action that waits there already.
    void waitBehindLocked(Run run) {
        auto& waiting = behind[run.queueing.requester];
        auto same = std::find_if(waiting.begin(), waiting.end(),
                                 [&](const Run& other) { return other.action == run.action; });
        if (same == waiting.end()) {
            waiting.push_back(std::move(run));
            return;
        }
        same->queueing.urgent = same->queueing.urgent || run.queueing.urgent;
        joinHandlers(*same, run);
    }
};

struct ShortcutRunner::UrgentStarts {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t notStarted = 0;

    void add() {
        std::lock_guard lock(mutex);
        ++notStarted;
    }
    void started() {
        {
            std::lock_guard lock(mutex);
            --notStarted;
        }
        changed.notify_all();
    }
};

void ShortcutRunner::run(const Action& action, StartedHandler started, EndedHandler ended, Queueing queueing) {
    if (queueing.urgent) {
        // Not beside a run of its own requester: it waits for that to end.
        if (!waitingRuns_->claim(queueing.requester)) {
            waitingRuns_->waitBehind(
                WaitingRuns::Run::make(action, std::move(started), std::move(ended), std::move(queueing)));
            return;
        }
        if (startUrgentRun(action, started, ended, queueing)) return;
        // No thread: it waits on the queue, ahead of the others, and so do
        // the runs that came to wait behind it meanwhile.
        for (std::size_t moved = waitingRuns_->giveBack(queueing.requester); moved > 0; --moved) addRunOperation();
    }
    queueRun(action, std::move(started), std::move(ended), std::move(queueing));
}

std::size_t ShortcutRunner::waitingRunCount() const {
    return waitingRuns_->count();
}

bool ShortcutRunner::waitUntilUrgentRunsStarted(double seconds) {
    std::unique_lock lock(urgentStarts_->mutex);
    return urgentStarts_->changed.wait_for(lock, std::chrono::duration<double>(std::max(seconds, 0.0)),
                                           [&] { return urgentStarts_->notStarted == 0; });
}

namespace {

// One run under way, shared by the operation that waits for it, the thread
// that runs it, the timer that ends the wait and the runner's end.
struct RunUnderWay {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    bool timeUp = false;
    // The runner ends: the wait is bounded in real time.
    bool runnerEnding = false;
    // The waiter went on without it: the run logs its own result.
    bool leftRunning = false;
    ShortcutRunResult result;
    // The processes its shortcut started (pidfds, which name them for
    // good), while it runs.
    std::vector<int> children;

    void tell(bool RunUnderWay::*flag) {
        {
            std::lock_guard lock(mutex);
            this->*flag = true;
        }
        changed.notify_all();
    }
    // Ends the shortcut's processes; the run then ends as for any signal.
    void signalChildren(int signal) {
        for (int fd : children) ::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0);
    }
};

std::string holdLimitText() {
    double limit = ShortcutRunner::queueHoldLimit;
    return std::to_string(std::int64_t(limit)) + " s";
}

}  // namespace

// The runs under way, so the runner's end can bound its wait for them.
struct ShortcutRunner::RunsUnderWay {
    std::mutex mutex;
    bool ending = false;
    std::set<std::shared_ptr<RunUnderWay>> runs;
    StartReport startReport;

    // Tells the start report on the main loop.
    void report(const WaitingRuns::Run& run, std::optional<std::string> whyNot) {
        if (run.queueing.requester.empty()) return;
        StartReport handler;
        {
            std::lock_guard lock(mutex);
            handler = startReport;
        }
        if (!handler) return;
        DispatchQueue::main().async([handler, requester = run.queueing.requester, action = run.action,
                                     whyNot = std::move(whyNot)] { handler(requester, action, whyNot); });
    }

    void add(const std::shared_ptr<RunUnderWay>& run) {
        std::lock_guard lock(mutex);
        runs.insert(run);
        if (ending) run->tell(&RunUnderWay::runnerEnding);
    }
    void remove(const std::shared_ptr<RunUnderWay>& run) {
        std::lock_guard lock(mutex);
        runs.erase(run);
    }
    void end() {
        std::lock_guard lock(mutex);
        ending = true;
        for (const auto& run : runs) run->tell(&RunUnderWay::runnerEnding);
    }
};

namespace {

// Waits for the run until it ends or its hold limit is up; once the runner
// ends, no longer than the end's own limit, after which its shortcut is
// asked to end (SIGTERM) and then made to (SIGKILL), a second for each.
void waitForTheRun(RunUnderWay& run, std::unique_lock<std::mutex>& lock) {
    run.changed.wait(lock, [&] { return run.ended || run.timeUp || run.runnerEnding; });
    if (run.ended || run.timeUp) return;
    using Seconds = std::chrono::duration<double>;
    if (run.changed.wait_for(lock, Seconds(ShortcutRunner::endWaitLimit), [&] { return run.ended; })) return;
    for (int signal : {SIGTERM, SIGKILL}) {
        run.signalChildren(signal);
        if (run.changed.wait_for(lock, Seconds(1), [&] { return run.ended; })) return;
    }
}

// Runs the shortcut on a thread of its own and waits for it, but no longer
// than the hold limit on the main loop's clock. A run still going then is
// left running, so the runs and listings queued behind it go ahead; it logs
// `started` and its result itself when it ends, then calls `afterLeftRun`.
// Absent in that case.
std::optional<ShortcutRunResult> runHoldingTheQueueAtMostTheLimit(const std::shared_ptr<ShortcutsEvents>& events,
                                                                  auto& underWay, const std::string& id,
                                                                  const std::optional<std::string>& input,
                                                                  const std::string& started,
                                                                  std::function<void()> afterLeftRun) {
    auto run = std::make_shared<RunUnderWay>();
    auto timer = std::make_shared<DispatchWorkItem>([weakRun = std::weak_ptr<RunUnderWay>(run)] {
        if (auto strong = weakRun.lock()) strong->tell(&RunUnderWay::timeUp);
    });
    // Armed before the run starts, so the limit counts from the start.
    DispatchQueue::main().asyncAfter(ShortcutRunner::queueHoldLimit, timer);

    auto runShortcut = [run, events, id, input, started, afterLeftRun = std::move(afterLeftRun)] {
        ShortcutRunResult result;
        {
            ChildStartWatch watch([&run](pid_t pid) {
                int fd = int(::syscall(SYS_pidfd_open, pid, 0));
                if (fd < 0) return;
                std::lock_guard lock(run->mutex);
                run->children.push_back(fd);
            });
            result = events->run(id, input);
        }
        std::unique_lock lock(run->mutex);
        for (int fd : run->children) ::close(fd);
        run->children.clear();
        run->ended = true;
        if (!run->leftRunning) {
            run->result = std::move(result);
            lock.unlock();
            run->changed.notify_all();
            return;
        }
        lock.unlock();
        logRun(started);
        logRun("result: " + result.description());
        if (afterLeftRun) afterLeftRun();
    };
    std::thread thread;
    if (!startThread(thread, kRunsPurpose, std::move(runShortcut))) {
        // No thread to spare: run it here, holding the queue as before.
        timer->cancel();
        return events->run(id, input);
    }
    underWay.add(run);

    std::unique_lock lock(run->mutex);
    waitForTheRun(*run, lock);
    const bool ending = run->runnerEnding;
    lock.unlock();
    underWay.remove(run);
    lock.lock();
    if (run->ended) {
        lock.unlock();
        timer->cancel();
        thread.join();
        return std::move(run->result);
    }
    run->leftRunning = true;
    // Logged before the lock goes, so it comes before the run's own lines.
    if (ending) {
        logRun("Still running as the runner ends, left running: " + started);
    } else {
        logRun("Still running after " + holdLimitText() + ", later runs go ahead: " + started);
    }
    lock.unlock();
    // The thread owns what it touches; it ends when the shortcut does.
    thread.detach();
    return std::nullopt;
}

// How a run carried out by perform() went.
enum class Performed {
    ended,
    // Still running at the hold limit; its thread goes on once it has ended.
    leftRunning,
    // The system had no process for its shortcut (the limit on processes):
    // it is kept for a retry, its end not yet told.
    refused,
};

// Carries out one run on the calling thread: tells its askers it started,
// looks the shortcut up, calls `handingOver` just before the shortcut goes
// to the interface (or is not found), runs it, tells the askers it ended
// and logs. A run left running at the hold limit has its thread call
// `afterLeftRun` once the shortcut has ended.
template <typename Run>
Performed perform(Run& run, const std::shared_ptr<ShortcutsEvents>& events, auto& underWay,
                  const std::function<void()>& handingOver, std::function<void()> afterLeftRun) {
    const std::string& id = run.action.first;
    const std::optional<std::string>& input = run.action.second;
    // Handed over, not kept: what they hold must go once the run has
    // started, not when it ends.
    for (auto& onStarted : run.started) DispatchQueue::main().async(std::exchange(onStarted, nullptr));
    std::string refusal;
    std::optional<ShortcutsEventsShortcut> shortcut;
    {
        tRefusal = &refusal;
        shortcut = events->shortcut(id);
        tRefusal = nullptr;
    }
    bool found = shortcut && shortcut->id == id;
    std::string name = found ? shortcut->name : "";
    std::string started = name + " input: " + input.value_or("");
    if (handingOver) handingOver();
    std::optional<ShortcutRunResult> result;
    if (found) {
        result = runHoldingTheQueueAtMostTheLimit(events, underWay, id, input, started, std::move(afterLeftRun));
        if (!result) {
            underWay.report(run, std::nullopt);
            return Performed::leftRunning;  // it logs when it ends
        }
        const std::optional<std::string>& error = result->error;
        if (error && error->rfind(kCouldNotStart, 0) == 0) {
            underWay.report(run, error->substr(kCouldNotStart.size()));
        } else {
            underWay.report(run, std::nullopt);
        }
    } else {
        underWay.report(run, whyNotFound(id, refusal));
    }
    logRun(started);
    if (result && result->refusedForNow) {
        logRun("result: " + result->description() + "; tried again in " +
               std::to_string(std::int64_t(startRetryInterval)) + " s");
        return Performed::refused;
    }
    for (auto& onEnded : run.ended) DispatchQueue::main().async(std::exchange(onEnded, nullptr));
    logRun("result: " + (result ? result->description() : std::string()));
    return Performed::ended;
}

// Carries out the run, then, on the same thread, each run of its requester
// that waited for it to end. A run left running at the hold limit is still
// its requester's: the next ones go on its thread once it has ended. A run
// the system had no process for waits for the retry, which `retryLater`
// asks for.
template <typename Run, typename Waiting, typename UnderWay>
void performInTurn(Run run, const std::shared_ptr<ShortcutsEvents>& events, const std::shared_ptr<Waiting>& waiting,
                   const std::shared_ptr<UnderWay>& underWay, std::function<void()> handingOver,
                   const std::function<void()>& retryLater) {
    for (;;) {
        const std::string requester = run.queueing.requester;
        auto afterLeftRun = [events, waiting, underWay, requester, retryLater] {
            if (std::optional<Run> next = waiting->next(requester)) {
                performInTurn(std::move(*next), events, waiting, underWay, nullptr, retryLater);
            }
        };
        switch (perform(run, events, *underWay, std::exchange(handingOver, nullptr), afterLeftRun)) {
            case Performed::leftRunning:
                return;
            case Performed::refused:
                if (waiting->refuse(std::move(run))) retryLater();
                break;
            case Performed::ended:
                break;
        }
        std::optional<Run> next = waiting->next(requester);
        if (!next) return;
        run = std::move(*next);
    }
}

}  // namespace

void ShortcutRunner::setStartReport(StartReport report) {
    std::lock_guard lock(runsUnderWay_->mutex);
    runsUnderWay_->startReport = std::move(report);
}

ShortcutRunner::~ShortcutRunner() {
    // The main loop may no longer turn the hold limit's timer: the runs
    // under way are waited for a bounded time, and nothing starts after them.
    waitingRuns_->stop();
    runsUnderWay_->end();
    for (auto& run : urgentRuns_) run.thread.join();
}

void ShortcutRunner::run(const std::vector<Action>& actions) {
    for (const auto& action : actions) queueRun(action, nullptr, nullptr, {});
}

void ShortcutRunner::queueRun(const Action& action, StartedHandler started, EndedHandler ended, Queueing queueing) {
    if (waitingRuns_->add(WaitingRuns::Run::make(action, std::move(started), std::move(ended), std::move(queueing)))) {
        addRunOperation();
    }
}

void ShortcutRunner::addRunOperation() {
    std::weak_ptr<ShortcutRunner> weakSelf = weak_from_this();
    operationQueue_.addOperation([weakSelf, events = shortcutsEvents_, waiting = waitingRuns_, underWay = runsUnderWay_,
                                  retryLater = refusedRunsRetry()] {
        // Only checked, never locked: the runner must not end on this thread.
        if (weakSelf.expired()) return;
        std::optional<WaitingRuns::Run> next = waiting->take();
        if (next) performInTurn(std::move(*next), events, waiting, underWay, nullptr, retryLater);
    });
}

std::function<void()> ShortcutRunner::refusedRunsRetry() {
    return [weakSelf = weak_from_this()] {
        DispatchQueue::main().asyncAfter(startRetryInterval, [weakSelf] {
            if (auto self = weakSelf.lock()) self->retryRefusedRuns();
        });
    };
}

void ShortcutRunner::retryRefusedRuns() {
    for (auto& run : waitingRuns_->takeRefused()) {
        if (waitingRuns_->add(std::move(run))) addRunOperation();
    }
}

bool ShortcutRunner::startUrgentRun(const Action& action, StartedHandler& started, EndedHandler& ended,
                                    const Queueing& queueing) {
    // Those that have ended go now, so a long life gathers no threads.
    std::erase_if(urgentRuns_, [](UrgentRun& run) {
        if (!run.ended->load()) return false;
        run.thread.join();
        return true;
    });
    auto run = std::make_shared<WaitingRuns::Run>(WaitingRuns::Run::make(action, started, ended, queueing));
    auto endedFlag = std::make_shared<std::atomic<bool>>(false);
    urgentStarts_->add();
    std::thread thread;
    if (!startThread(
            thread, kRunsPurpose,
            [weakSelf = weak_from_this(), events = shortcutsEvents_, starts = urgentStarts_, waiting = waitingRuns_,
             underWay = runsUnderWay_, run, endedFlag, retryLater = refusedRunsRetry()] {
                // Only checked, never locked, as on the queue.
                if (weakSelf.expired()) {
                    starts->started();
                } else {
                    performInTurn(
                        std::move(*run), events, waiting, underWay, [&starts] { starts->started(); }, retryLater);
                }
                endedFlag->store(true);
            })) {
        urgentStarts_->started();
        return false;
    }
    urgentRuns_.push_back(UrgentRun{std::move(thread), std::move(endedFlag)});
    started = nullptr;
    ended = nullptr;
    return true;
}
