#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "Date.h"
#include "RunLoop.h"

// A wall-clock timer on a run loop. A repeating timer keeps its schedule
// from the first fire date: missed intervals are skipped and a late timer
// fires once (after sleep, say). When the wall clock is set, back or forward,
// a repeating timer starts its schedule over, one interval from then; a
// one-shot timer keeps its date. The run loop holds a scheduled timer until
// it is invalidated (or, for a one-shot timer, until it fired).
class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Block = std::function<void(Timer&)>;

    // Not scheduled yet: add it to a run loop with addTo().
    static std::shared_ptr<Timer> make(Date fireDate, TimeInterval interval, bool repeats, Block block);
    // Scheduled on the main run loop, first firing `interval` from now.
    static std::shared_ptr<Timer> scheduledTimer(TimeInterval interval, bool repeats, Block block);

    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Adding to a second mode of the same loop changes nothing.
    void addTo(RunLoop& loop, RunLoop::Mode mode = RunLoop::Mode::defaultMode);

    // Runs the block now; a one-shot timer is invalidated afterwards.
    void fire();
    void invalidate();
    bool isValid() const;
    Date fireDate() const;
    void setFireDate(Date date);
    TimeInterval timeInterval() const { return repeats_ ? interval_ : 0; }
    TimeInterval tolerance = 0;

private:
    Timer(Date fireDate, TimeInterval interval, bool repeats, Block block);
    void arm();
    void timerFired();
    void wallClockChanged();

    mutable std::mutex mutex_;
    Date fireDate_;
    TimeInterval interval_;
    bool repeats_;
    Block block_;
    bool valid_ = true;
    RunLoop* loop_ = nullptr;
    RunLoop::TimerID pending_ = 0;
    RunLoop::SourceID clockHandler_ = 0;
    // The loop's strong reference while scheduled.
    std::shared_ptr<Timer> retainedByLoop_;
};
