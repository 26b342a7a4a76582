#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// The process's main run loop: posted work, timers on two clocks and file
// descriptor sources, all run on the main thread.
//
// Two clocks:
//  - wall: seconds since 2001-01-01 00:00:00 UTC (CLOCK_REALTIME);
//  - uptime: seconds that stand still while the machine sleeps (CLOCK_MONOTONIC).
//
// A loop made with `Clock::test` never reads the system clocks: time moves
// only through advance() and sleepFor(), so time-based behaviour is tested
// without sleeping.
class RunLoop {
public:
    using Work = std::function<void()>;
    using TimerID = std::uint64_t;
    using SourceID = std::uint64_t;

    enum class Clock { system, test };
    // Run loop modes only exist so callers read like their design; every
    // timer fires in every mode.
    enum class Mode { defaultMode, common };

    explicit RunLoop(Clock clock = Clock::system);
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // Makes the process's main loop, owned by the calling thread, which is the
    // main thread from then on. Programs call it first thing in main(); the
    // test programs' main does too. Calling it again on the same thread
    // returns the same loop; on another thread it is a fatal error.
    static RunLoop& makeMain();
    // The main loop (or the one a test installed through TestRunLoop). Before
    // makeMain() only the process's initial thread may ask, which makes it;
    // any other thread asking then is a fatal error, never a new main thread.
    static RunLoop& main();
    // True on the thread that owns the main loop.
    static bool isMainThread();

    // Seconds since 2001-01-01 00:00:00 UTC.
    double wallNow() const;
    // Seconds on the clock that stands still during sleep.
    double uptimeNow() const;
    bool isTestClock() const { return clock_ == Clock::test; }
    // Seconds since a file changed at `realNanoseconds` (a change time:
    // since 1970 by the system's real clock, which keeps file times), by
    // the real clock; never negative (a clock set back). On a test clock
    // that follows file times (followFileTimes), by the loop's uptime: a
    // change is as old as the clock has moved since it was made.
    double secondsSinceFileTime(std::int64_t realNanoseconds) const;

    // Thread-safe. Runs `work` on a later turn of the loop, in post order.
    void post(Work work);
    // Thread-safe. Runs `work` once `seconds` of uptime have passed.
    TimerID postAfter(double seconds, Work work);
    // Thread-safe. Runs `work` when the wall clock reaches `wallTime`; a wall
    // time passed during sleep fires once, at the next turn after waking.
    TimerID postAtWallTime(double wallTime, Work work);
    // Thread-safe. A timer that already ran or was cancelled is ignored; a
    // cancelled timer leaves the timer queue at once.
    void cancel(TimerID timer);
    // Thread-safe. A function that cancels `timer` from any thread, also
    // safely after this loop is gone.
    std::function<void()> canceller(TimerID timer);
    // Timers waiting on either clock.
    std::size_t pendingTimerCount() const;
    // Thread-safe. Whether work posted with post() waits for a turn; work
    // that is running now does not count.
    bool hasPostedWork() const;

    // Calls `handler` on the loop after the wall clock was set (by the user,
    // by time synchronisation, or setWallTime() on a test clock). Sleep is not
    // a clock change: the wall clock keeps counting real time through it.
    SourceID addWallClockChangeHandler(Work handler);
    void removeWallClockChangeHandler(SourceID handler);
    // How far, in all, the wall clock has been set since the loop was made,
    // forward positive: how far it moved beyond the uptime clock, sleep
    // aside. Its change between two readings is the size and direction of
    // the sets in between. Reading it notices a set the loop has not yet
    // told its handlers of.
    double wallClockSetTotal();
    // System clock only. Where the loop reads the wall clock's distance from
    // the boot clock (which, unlike uptime, counts sleep): a set moves it,
    // sleep does not. Tests hand in their own reading, as setting the
    // system's clock needs root.
    void setWallAgainstBootReader(std::function<double()> reader);

    // Calls `handler` on the loop whenever `fd` is readable. The caller keeps
    // owning the descriptor and removes the source before closing it.
    SourceID addReadable(int fd, Work handler);
    void removeReadable(SourceID source);

    // Production loop: runs until stop() is called (from any thread).
    void run();
    void stop();

    // Runs everything that is due now: posted work, timers due on either
    // clock, ready descriptors. Does not move a test clock.
    void runPending();

    // Test clock only. Moves both clocks by `seconds`, running due work in
    // due order (ties in scheduling order); inside a callback the clocks read
    // that callback's due time.
    void advance(double seconds);
    // Test clock only. The wall clock moves, uptime does not, nothing runs.
    void sleepFor(double seconds);
    // Test clock only. Both clocks move, nothing runs, as while the process
    // was stopped: what came due runs late, on the next turn.
    void pauseFor(double seconds);
    // Test clock only. File times follow the clock from now on: each move
    // of it waits for the next tick of the real clock that stamps files
    // (milliseconds), so a file's change time tells on which side of every
    // move it was made.
    void followFileTimes();
    // Test clock only. Sets the wall clock without running anything, as a
    // user or time synchronisation would: the next turn tells the wall clock
    // change handlers, and the set total moves by the difference.
    void setWallTime(double wallTime);
    // Test clock only. Timers then fire late, as on a busy machine: the loop
    // wakes for a timer `seconds` after its due time (with a `seed`, a
    // random lateness up to `seconds`, drawn per timer from that seed), and
    // once awake runs everything due in due order. Work due when posted is
    // not delayed. Applies to timers posted from then on.
    void setTimerLateness(double seconds, std::optional<std::uint32_t> seed = std::nullopt);

    // Waits in real time (not on the test clock) for work posted from other
    // threads or for ready descriptors, running what arrives, until
    // `condition` holds or `realTimeoutSeconds` passed. Returns `condition()`.
    bool runUntil(const std::function<bool()>& condition, double realTimeoutSeconds = 10.0);

    std::thread::id ownerThread() const { return owner_; }

    // Installs `loop` as the main loop for the calling thread's tests and
    // returns the one it replaces.
    static RunLoop* install(RunLoop* loop);

private:
    struct Impl;
    // Shared so that cancellers handed out can outlive the loop.
    std::shared_ptr<Impl> impl_;
    Clock clock_;
    std::thread::id owner_;

    bool runDueOnce();
    void notifyWallClockChange();
    void drainPosted();
    void pollSources(int timeoutMs);
};

// Installs a fresh test-clock loop as the main loop for its lifetime.
class TestRunLoop {
public:
    // 2026-01-05 09:00:00 UTC, a Monday.
    static constexpr double defaultWallStart = 789296400.0;

    explicit TestRunLoop(double wallStart = defaultWallStart);
    ~TestRunLoop();
    TestRunLoop(const TestRunLoop&) = delete;
    TestRunLoop& operator=(const TestRunLoop&) = delete;

    RunLoop& loop() { return *loop_; }
    RunLoop* operator->() { return loop_.get(); }

private:
    std::unique_ptr<RunLoop> loop_;
    RunLoop* previous_ = nullptr;
};
