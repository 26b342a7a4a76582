#include "RunLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace {

// Due times computed in double seconds may land a few nanoseconds off the
// test clock's exact steps; anything due within this slack counts as due.
constexpr double kSlack = 1e-6;

std::int64_t toNanoseconds(double seconds) { return std::llround(seconds * 1e9); }

// Seconds between 1970-01-01 and 2001-01-01.
constexpr double kReferenceOffset = 978307200.0;

double readClock(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::int64_t readClockNs(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A wall clock that moved this much against the boot clock (which counts
// sleep too) was set. Both clocks run at the same rate, also while a time
// service slews them, so only a set moves one against the other; the
// tolerance is for the reading alone.
constexpr double kClockSetTolerance = 0.01;

// The wall clock read between two readings of the boot clock that lie close
// together, so that the thread losing the processor between two readings is
// not taken for a set.
double wallAgainstBoot() {
    for (int attempt = 0;; ++attempt) {
        double before = readClock(CLOCK_BOOTTIME);
        double wall = readClock(CLOCK_REALTIME);
        double after = readClock(CLOCK_BOOTTIME);
        if (after - before < kClockSetTolerance / 10 || attempt == 8) return wall - (before + after) / 2;
    }
}

struct TimerEntry {
    double due;
    std::uint64_t seq;
    RunLoop::TimerID id;
    // Test clock: how long after `due` the loop wakes for it.
    double late = 0;
    bool operator<(const TimerEntry& other) const {
        if (due != other.due) return due < other.due;
        return seq < other.seq;
    }
};

// Ordered by due time, ties in scheduling order. A set rather than a heap so
// that a cancelled timer leaves at once instead of at its deadline.
using TimerQueue = std::set<TimerEntry>;

std::mutex gMainMutex;
RunLoop* gMain = nullptr;
std::unique_ptr<RunLoop> gMadeMain;

[[noreturn]] void fatal(const char* message) {
    std::fprintf(stderr, "RunLoop: %s\n", message);
    std::fflush(stderr);
    std::abort();
}

bool isProcessMainThread() { return ::gettid() == ::getpid(); }

}  // namespace

struct RunLoop::Impl {
    std::mutex mutex;
    std::deque<Work> posted;
    struct TimerRecord {
        Work work;
        TimerQueue* queue;
        TimerEntry entry;
    };
    std::unordered_map<TimerID, TimerRecord> timers;
    TimerQueue uptimeTimers;
    TimerQueue wallTimers;
    std::uint64_t nextSeq = 1;
    TimerID nextTimer = 1;

    // Wall clock changes: each handler hears of every change made after it
    // was added, once.
    struct ClockHandler {
        std::shared_ptr<Work> work;
        std::uint64_t seen;
    };
    std::map<SourceID, ClockHandler> clockHandlers;
    std::uint64_t clockChanges = 0;
    // The sum of the sets so far, forward positive.
    double wallSetTotal = 0;
    std::function<double()> readWallAgainstBoot = wallAgainstBoot;
    double lastWallAgainstBoot = wallAgainstBoot();

    struct Source {
        int fd;
        std::shared_ptr<Work> handler;
    };
    std::map<SourceID, Source> sources;
    SourceID nextSource = 1;

    int epollFd = -1;
    int wakeFd = -1;
    int wallTimerFd = -1;
    std::atomic<bool> stopped{false};

    // Test clock state, in whole nanoseconds so that repeated small steps
    // add up exactly.
    std::int64_t testWallNs = std::int64_t(TestRunLoop::defaultWallStart) * 1000000000LL;
    std::int64_t testUptimeNs = 1000LL * 1000000000LL;
    double testWall() const { return double(testWallNs) / 1e9; }
    double testUptime() const { return double(testUptimeNs) / 1e9; }
    void moveTestClocks(std::int64_t ns) {
        testWallNs += ns;
        testUptimeNs += ns;
        if (!fileTimeMarks.empty()) markFileTime();
    }

    // File times followed by the test clock: from each real tick on, the
    // uptime then. Empty: not followed.
    struct FileTimeMark {
        std::int64_t realNs;
        std::int64_t uptimeNs;
    };
    std::vector<FileTimeMark> fileTimeMarks;
    // The uptime now, from the time the coarse real clock, which stamps
    // files, passes the precise one's reading now (the next tick, some
    // milliseconds): files changed before have earlier times, those
    // changed from then on that one or later, however fine their stamp.
    void markFileTime() {
        const std::int64_t now = readClockNs(CLOCK_REALTIME);
        std::int64_t tick = readClockNs(CLOCK_REALTIME_COARSE);
        while (tick <= now) {
            std::this_thread::yield();
            tick = readClockNs(CLOCK_REALTIME_COARSE);
        }
        fileTimeMarks.push_back({tick, testUptimeNs});
    }
    // Caller holds the mutex. The uptime at which a file changed at `realNs`.
    double uptimeAtFileTime(std::int64_t realNs) const {
        auto after = std::upper_bound(fileTimeMarks.begin(), fileTimeMarks.end(), realNs,
                                      [](std::int64_t t, const FileTimeMark& mark) { return t < mark.realNs; });
        // Changed before the loop followed file times: real time counts.
        if (after == fileTimeMarks.begin()) return double(after->uptimeNs - (after->realNs - realNs)) / 1e9;
        return double(std::prev(after)->uptimeNs) / 1e9;
    }

    void wake() {
        std::uint64_t one = 1;
        ssize_t n = ::write(wakeFd, &one, sizeof one);
        (void)n;
    }

    // Test clock lateness: fixed, or drawn up to `lateness` when seeded.
    double lateness = 0;
    std::optional<std::mt19937> lateRandom;
    // The uptime at which it last woke; until the clock moves on it stays awake.
    double awakeAt = -1;

    // `now` on the queue's clock, for the test clock's lateness.
    TimerID addTimer(TimerQueue& queue, double due, double now, Work work) {
        std::lock_guard lock(mutex);
        TimerID id = nextTimer++;
        TimerEntry entry{due, nextSeq++, id};
        if (lateness > 0 && due > now) {
            entry.late = lateRandom ? std::uniform_real_distribution<double>(0, lateness)(*lateRandom) : lateness;
        }
        queue.insert(entry);
        timers.emplace(id, TimerRecord{std::move(work), &queue, entry});
        return id;
    }

    void cancel(TimerID id) {
        Work released;
        {
            std::lock_guard lock(mutex);
            auto it = timers.find(id);
            if (it == timers.end()) return;
            it->second.queue->erase(it->second.entry);
            released = std::move(it->second.work);
            timers.erase(it);
        }
        // Released outside the lock: its captures may call the loop again.
    }

    // Caller holds the mutex. Whether a late test loop has woken for a
    // timer: once awake, it runs everything due.
    bool awake(double uptime, double wall) {
        if (lateness <= 0 || uptime == awakeAt) return true;
        auto any = [](const TimerQueue& queue, double now) {
            for (const auto& entry : queue) {
                if (entry.due > now) break;
                if (entry.due + entry.late <= now) return true;
            }
            return false;
        };
        if (!any(uptimeTimers, uptime) && !any(wallTimers, wall)) return false;
        awakeAt = uptime;
        return true;
    }
    // Caller holds the mutex. The uptime at which a test loop wakes next for
    // a timer; `wallOffset` is wall minus uptime.
    double nextWake(double wallOffset) const {
        double next = std::numeric_limits<double>::infinity();
        auto scan = [&next](const TimerQueue& queue, double shift) {
            for (const auto& entry : queue) {
                if (entry.due - shift >= next) break;
                next = std::min(next, entry.due + entry.late - shift);
            }
        };
        scan(uptimeTimers, 0);
        scan(wallTimers, wallOffset);
        return next;
    }

    // Caller holds the mutex. Counts a set of the system wall clock as a change.
    void detectClockSet(bool testClock) {
        if (testClock) return;  // setWallTime() counts its own
        double now = readWallAgainstBoot();
        if (std::fabs(now - lastWallAgainstBoot) > kClockSetTolerance) {
            wallSetTotal += now - lastWallAgainstBoot;
            lastWallAgainstBoot = now;
            ++clockChanges;
        }
    }
};

RunLoop::RunLoop(Clock clock) : impl_(std::make_shared<Impl>()), clock_(clock), owner_(std::this_thread::get_id()) {
    impl_->epollFd = epoll_create1(EPOLL_CLOEXEC);
    impl_->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    impl_->wallTimerFd = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (impl_->epollFd < 0 || impl_->wakeFd < 0 || impl_->wallTimerFd < 0) {
        throw std::runtime_error(std::string("run loop: ") + std::strerror(errno));
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = 0;  // wake descriptor
    epoll_ctl(impl_->epollFd, EPOLL_CTL_ADD, impl_->wakeFd, &ev);
    ev.data.u64 = ~std::uint64_t(0);  // wall timer descriptor
    epoll_ctl(impl_->epollFd, EPOLL_CTL_ADD, impl_->wallTimerFd, &ev);
}

RunLoop::~RunLoop() {
    ::close(impl_->wallTimerFd);
    ::close(impl_->wakeFd);
    ::close(impl_->epollFd);
}

RunLoop& RunLoop::makeMain() {
    std::lock_guard lock(gMainMutex);
    if (!gMadeMain) {
        gMadeMain = std::make_unique<RunLoop>(Clock::system);
    } else if (gMadeMain->owner_ != std::this_thread::get_id()) {
        fatal("RunLoop::makeMain() called on a second thread: the main loop belongs to the thread that made it");
    }
    if (!gMain) gMain = gMadeMain.get();
    return *gMadeMain;
}

RunLoop& RunLoop::main() {
    {
        std::lock_guard lock(gMainMutex);
        if (gMain) return *gMain;
    }
    // Whichever thread asked first used to become the main thread; a queue's
    // worker asking first then owned the loop for good.
    if (!isProcessMainThread()) {
        fatal("RunLoop::main() called on a thread other than the main thread before the main loop was made; "
              "call RunLoop::makeMain() at the start of main()");
    }
    return makeMain();
}

bool RunLoop::isMainThread() {
    std::lock_guard lock(gMainMutex);
    if (gMain) return gMain->owner_ == std::this_thread::get_id();
    return isProcessMainThread();
}

RunLoop* RunLoop::install(RunLoop* loop) {
    std::lock_guard lock(gMainMutex);
    RunLoop* previous = gMain;
    gMain = loop;
    return previous;
}

double RunLoop::wallNow() const {
    if (clock_ == Clock::test) {
        std::lock_guard lock(impl_->mutex);
        return impl_->testWall();
    }
    return readClock(CLOCK_REALTIME) - kReferenceOffset;
}

double RunLoop::uptimeNow() const {
    if (clock_ == Clock::test) {
        std::lock_guard lock(impl_->mutex);
        return impl_->testUptime();
    }
    return readClock(CLOCK_MONOTONIC);
}

double RunLoop::secondsSinceFileTime(std::int64_t realNanoseconds) const {
    if (clock_ == Clock::test) {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->fileTimeMarks.empty()) {
            return std::max(0.0, impl_->testUptime() - impl_->uptimeAtFileTime(realNanoseconds));
        }
    }
    return std::max(0.0, double(readClockNs(CLOCK_REALTIME) - realNanoseconds) / 1e9);
}

void RunLoop::post(Work work) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->posted.push_back(std::move(work));
    }
    impl_->wake();
}

RunLoop::TimerID RunLoop::postAfter(double seconds, Work work) {
    if (!(seconds > 0)) seconds = 0;  // also maps NaN to "now"
    double now = uptimeNow();
    TimerID id = impl_->addTimer(impl_->uptimeTimers, now + seconds, now, std::move(work));
    impl_->wake();
    return id;
}

RunLoop::TimerID RunLoop::postAtWallTime(double wallTime, Work work) {
    double now = wallNow();
    if (std::isnan(wallTime)) wallTime = now;
    TimerID id = impl_->addTimer(impl_->wallTimers, wallTime, now, std::move(work));
    impl_->wake();
    return id;
}

void RunLoop::cancel(TimerID timer) { impl_->cancel(timer); }

std::function<void()> RunLoop::canceller(TimerID timer) {
    return [weak = std::weak_ptr<Impl>(impl_), timer] {
        if (auto impl = weak.lock()) impl->cancel(timer);
    };
}

std::size_t RunLoop::pendingTimerCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->uptimeTimers.size() + impl_->wallTimers.size();
}

bool RunLoop::hasPostedWork() const {
    std::lock_guard lock(impl_->mutex);
    return !impl_->posted.empty();
}

RunLoop::SourceID RunLoop::addWallClockChangeHandler(Work handler) {
    std::lock_guard lock(impl_->mutex);
    // A change made before the handler existed is not its business.
    impl_->detectClockSet(clock_ == Clock::test);
    SourceID id = impl_->nextSource++;
    impl_->clockHandlers.emplace(id, Impl::ClockHandler{std::make_shared<Work>(std::move(handler)), impl_->clockChanges});
    return id;
}

void RunLoop::removeWallClockChangeHandler(SourceID handler) {
    std::shared_ptr<Work> released;
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->clockHandlers.find(handler);
    if (it == impl_->clockHandlers.end()) return;
    released = std::move(it->second.work);
    impl_->clockHandlers.erase(it);
}

double RunLoop::wallClockSetTotal() {
    std::lock_guard lock(impl_->mutex);
    impl_->detectClockSet(clock_ == Clock::test);
    return impl_->wallSetTotal;
}

void RunLoop::setWallAgainstBootReader(std::function<double()> reader) {
    if (clock_ != Clock::system) throw std::logic_error("setWallAgainstBootReader() needs the system clock");
    std::lock_guard lock(impl_->mutex);
    impl_->readWallAgainstBoot = reader ? std::move(reader) : wallAgainstBoot;
    impl_->lastWallAgainstBoot = impl_->readWallAgainstBoot();
}

void RunLoop::notifyWallClockChange() {
    std::vector<std::shared_ptr<Work>> due;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->detectClockSet(clock_ == Clock::test);
        for (auto& [id, handler] : impl_->clockHandlers) {
            if (handler.seen == impl_->clockChanges) continue;
            handler.seen = impl_->clockChanges;
            due.push_back(handler.work);
        }
    }
    for (auto& work : due) {
        if (*work) (*work)();
    }
}

RunLoop::SourceID RunLoop::addReadable(int fd, Work handler) {
    SourceID id;
    {
        std::lock_guard lock(impl_->mutex);
        id = impl_->nextSource++;
        impl_->sources.emplace(id, Impl::Source{fd, std::make_shared<Work>(std::move(handler))});
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = id;
    epoll_ctl(impl_->epollFd, EPOLL_CTL_ADD, fd, &ev);
    impl_->wake();
    return id;
}

void RunLoop::removeReadable(SourceID source) {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->sources.find(source);
    if (it == impl_->sources.end()) return;
    epoll_ctl(impl_->epollFd, EPOLL_CTL_DEL, it->second.fd, nullptr);
    impl_->sources.erase(it);
}

void RunLoop::drainPosted() {
    // Only what was posted before this turn runs now; work posted by that
    // work waits for the next turn, so a self-reposting task cannot starve
    // timers and sources.
    std::deque<Work> batch;
    {
        std::lock_guard lock(impl_->mutex);
        batch.swap(impl_->posted);
    }
    for (auto& work : batch) {
        if (work) work();
    }
}

// Runs one timer that is due at the current clock readings, earliest first.
bool RunLoop::runDueOnce() {
    Work work;
    {
        std::lock_guard lock(impl_->mutex);
        bool test = clock_ == Clock::test;
        double uptime = test ? impl_->testUptime() + kSlack : readClock(CLOCK_MONOTONIC);
        double wall = test ? impl_->testWall() + kSlack : readClock(CLOCK_REALTIME) - kReferenceOffset;
        if (test && !impl_->awake(uptime, wall)) return false;
        const TimerEntry* best = nullptr;
        TimerQueue* queue = nullptr;
        if (!impl_->uptimeTimers.empty() && impl_->uptimeTimers.begin()->due <= uptime) {
            best = &*impl_->uptimeTimers.begin();
            queue = &impl_->uptimeTimers;
        }
        if (!impl_->wallTimers.empty() && impl_->wallTimers.begin()->due <= wall) {
            const TimerEntry& w = *impl_->wallTimers.begin();
            // Compare on a common scale: the wall due time expressed on the uptime clock.
            double wAsUptime = w.due - (wall - uptime);
            if (!best || wAsUptime < best->due || (wAsUptime == best->due && w.seq < best->seq)) {
                best = &w;
                queue = &impl_->wallTimers;
            }
        }
        if (!best) return false;
        auto it = impl_->timers.find(best->id);
        work = std::move(it->second.work);
        impl_->timers.erase(it);
        queue->erase(queue->begin());
    }
    if (work) work();
    return true;
}

void RunLoop::pollSources(int timeoutMs) {
    epoll_event events[32];
    int n = epoll_wait(impl_->epollFd, events, 32, timeoutMs);
    for (int i = 0; i < n; ++i) {
        std::uint64_t tag = events[i].data.u64;
        if (tag == 0) {
            std::uint64_t value;
            while (::read(impl_->wakeFd, &value, sizeof value) > 0) {
            }
            continue;
        }
        if (tag == ~std::uint64_t(0)) {
            std::uint64_t expirations;
            ssize_t r = ::read(impl_->wallTimerFd, &expirations, sizeof expirations);
            (void)r;
            continue;
        }
        std::shared_ptr<Work> handler;
        {
            std::lock_guard lock(impl_->mutex);
            auto it = impl_->sources.find(tag);
            if (it != impl_->sources.end()) handler = it->second.handler;
        }
        if (handler && *handler) (*handler)();
    }
}

void RunLoop::runPending() {
    pollSources(0);
    // Before any timer: a repeating wall timer moves to its new date first.
    notifyWallClockChange();
    // Work posted by work runs too; the bound only stops a task that keeps
    // re-posting itself from hanging the caller.
    for (int turn = 0; turn < 100000; ++turn) {
        if (turn > 0) {
            // Work that keeps re-posting itself (a source handing out a flood
            // in bounded parts) must not keep descriptors waiting, the quit
            // signal's among them.
            pollSources(0);
            if (impl_->stopped) break;
        }
        drainPosted();
        bool ranTimer = runDueOnce();
        bool more;
        {
            std::lock_guard lock(impl_->mutex);
            more = !impl_->posted.empty();
        }
        if (!ranTimer && !more) break;
    }
}

void RunLoop::run() {
    impl_->stopped = false;
    while (!impl_->stopped) {
        runPending();
        if (impl_->stopped) break;
        int timeoutMs = -1;
        {
            std::lock_guard lock(impl_->mutex);
            if (!impl_->posted.empty()) {
                timeoutMs = 0;
            } else {
                if (!impl_->uptimeTimers.empty()) {
                    double wait = impl_->uptimeTimers.begin()->due - readClock(CLOCK_MONOTONIC);
                    timeoutMs = wait <= 0 ? 0 : int(std::min(std::ceil(wait * 1000.0), 3.6e6));
                }
                // The wall timer descriptor wakes the loop for the earliest wall
                // timer, also across suspend, which CLOCK_MONOTONIC does not count,
                // and when the wall clock is set, so repeating timers move along.
                itimerspec spec{};
                if (!impl_->wallTimers.empty()) {
                    double due = impl_->wallTimers.begin()->due + kReferenceOffset;
                    if (due < 1e-9) due = 1e-9;  // zero would disarm the timer
                    spec.it_value.tv_sec = time_t(due);
                    spec.it_value.tv_nsec = long((due - std::floor(due)) * 1e9);
                }
                timerfd_settime(impl_->wallTimerFd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr);
            }
        }
        if (clock_ == Clock::test) timeoutMs = timeoutMs < 0 ? 50 : std::min(timeoutMs, 50);
        pollSources(timeoutMs);
    }
}

void RunLoop::stop() {
    impl_->stopped = true;
    impl_->wake();
}

void RunLoop::advance(double seconds) {
    if (clock_ != Clock::test) throw std::logic_error("advance() needs a test clock");
    if (!(seconds >= 0)) seconds = 0;
    std::int64_t targetNs;
    {
        std::lock_guard lock(impl_->mutex);
        targetNs = impl_->testUptimeNs + toNanoseconds(seconds);
    }
    for (;;) {
        runPending();
        std::lock_guard lock(impl_->mutex);
        double uptime = impl_->testUptime();
        double offset = impl_->testWall() - uptime;
        double target = double(targetNs) / 1e9;
        double next = impl_->nextWake(offset);
        if (next > target + kSlack) break;
        std::int64_t step = toNanoseconds(next - uptime);
        if (step > 0) impl_->moveTestClocks(step);
    }
    {
        std::lock_guard lock(impl_->mutex);
        if (targetNs > impl_->testUptimeNs) impl_->moveTestClocks(targetNs - impl_->testUptimeNs);
    }
    runPending();
}

void RunLoop::sleepFor(double seconds) {
    if (clock_ != Clock::test) throw std::logic_error("sleepFor() needs a test clock");
    std::lock_guard lock(impl_->mutex);
    if (seconds > 0) impl_->testWallNs += toNanoseconds(seconds);
}

void RunLoop::pauseFor(double seconds) {
    if (clock_ != Clock::test) throw std::logic_error("pauseFor() needs a test clock");
    std::lock_guard lock(impl_->mutex);
    if (seconds > 0) impl_->moveTestClocks(toNanoseconds(seconds));
}

void RunLoop::followFileTimes() {
    if (clock_ != Clock::test) throw std::logic_error("followFileTimes() needs a test clock");
    std::lock_guard lock(impl_->mutex);
    if (impl_->fileTimeMarks.empty()) impl_->markFileTime();
}

void RunLoop::setWallTime(double wallTime) {
    if (clock_ != Clock::test) throw std::logic_error("setWallTime() needs a test clock");
    std::lock_guard lock(impl_->mutex);
    std::int64_t set = toNanoseconds(wallTime);
    impl_->wallSetTotal += double(set - impl_->testWallNs) / 1e9;
    impl_->testWallNs = set;
    ++impl_->clockChanges;
}

void RunLoop::setTimerLateness(double seconds, std::optional<std::uint32_t> seed) {
    if (clock_ != Clock::test) throw std::logic_error("setTimerLateness() needs a test clock");
    std::lock_guard lock(impl_->mutex);
    impl_->lateness = seconds > 0 ? seconds : 0;
    impl_->lateRandom.reset();
    if (seed) impl_->lateRandom.emplace(*seed);
}

bool RunLoop::runUntil(const std::function<bool()>& condition, double realTimeoutSeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(realTimeoutSeconds);
    for (;;) {
        runPending();
        if (condition()) return true;
        auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return condition();
        int timeoutMs = int(std::min(left * 1000.0, 20.0)) + 1;
        pollSources(timeoutMs);
    }
}

TestRunLoop::TestRunLoop(double wallStart) : loop_(std::make_unique<RunLoop>(RunLoop::Clock::test)) {
    loop_->setWallTime(wallStart);
    previous_ = RunLoop::install(loop_.get());
}

TestRunLoop::~TestRunLoop() {
    // Work still queued may hold owners that expect to be released on the
    // main thread; run it before the loop goes away.
    loop_->runPending();
    RunLoop::install(previous_);
}
