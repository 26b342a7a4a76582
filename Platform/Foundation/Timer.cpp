#include "Timer.h"

#include <cmath>

Timer::Timer(Date fireDate, TimeInterval interval, bool repeats, Block block)
    : fireDate_(fireDate), interval_(interval > 0 ? interval : 0.0001), repeats_(repeats), block_(std::move(block)) {}

Timer::~Timer() = default;

std::shared_ptr<Timer> Timer::make(Date fireDate, TimeInterval interval, bool repeats, Block block) {
    return std::shared_ptr<Timer>(new Timer(fireDate, interval, repeats, std::move(block)));
}

std::shared_ptr<Timer> Timer::scheduledTimer(TimeInterval interval, bool repeats, Block block) {
    auto timer = make(Date::now().addingTimeInterval(interval), interval, repeats, std::move(block));
    timer->addTo(RunLoop::main(), RunLoop::Mode::defaultMode);
    return timer;
}

void Timer::addTo(RunLoop& loop, RunLoop::Mode) {
    std::lock_guard lock(mutex_);
    if (!valid_ || loop_) return;
    loop_ = &loop;
    retainedByLoop_ = shared_from_this();
    if (repeats_) {
        std::weak_ptr<Timer> weak = weak_from_this();
        clockHandler_ = loop.addWallClockChangeHandler([weak] {
            if (auto self = weak.lock()) self->wallClockChanged();
        });
    }
    arm();
}

// Caller holds the mutex.
void Timer::arm() {
    if (pending_) loop_->cancel(pending_);
    std::weak_ptr<Timer> weak = weak_from_this();
    pending_ = loop_->postAtWallTime(fireDate_.timeIntervalSinceReferenceDate(), [weak] {
        if (auto self = weak.lock()) self->timerFired();
    });
}

void Timer::timerFired() {
    auto keepAlive = shared_from_this();
    {
        std::lock_guard lock(mutex_);
        if (!valid_) return;
        pending_ = 0;
        if (repeats_) {
            // Next date on the original schedule strictly after now.
            double now = loop_->wallNow();
            double next = fireDate_.timeIntervalSinceReferenceDate() + interval_;
            if (next <= now) next += std::floor((now - next) / interval_ + 1) * interval_;
            fireDate_ = Date(next);
        }
    }
    fire();
    std::lock_guard lock(mutex_);
    if (valid_ && repeats_ && loop_ && !pending_) arm();
}

// The old schedule is in wall time and means nothing after the clock was
// set: kept, a clock set back an hour would hold the timer for an hour.
void Timer::wallClockChanged() {
    std::lock_guard lock(mutex_);
    if (!valid_ || !repeats_ || !loop_) return;
    fireDate_ = Date(loop_->wallNow() + interval_);
    arm();
}

void Timer::fire() {
    Block block;
    {
        std::lock_guard lock(mutex_);
        if (!valid_) return;
        block = block_;
    }
    if (block) block(*this);
    if (!repeats_) invalidate();
}

void Timer::invalidate() {
    // Declared before the lock so they are released after it: they may hold
    // the last references to this timer or to its owner.
    std::shared_ptr<Timer> released;
    Block releasedBlock;
    std::lock_guard lock(mutex_);
    if (!valid_) return;
    valid_ = false;
    if (loop_ && pending_) loop_->cancel(pending_);
    pending_ = 0;
    if (loop_ && clockHandler_) loop_->removeWallClockChangeHandler(clockHandler_);
    clockHandler_ = 0;
    released = std::move(retainedByLoop_);
    releasedBlock = std::move(block_);
}

bool Timer::isValid() const {
    std::lock_guard lock(mutex_);
    return valid_;
}

Date Timer::fireDate() const {
    std::lock_guard lock(mutex_);
    return fireDate_;
}

void Timer::setFireDate(Date date) {
    std::lock_guard lock(mutex_);
    fireDate_ = date;
    if (valid_ && loop_) arm();
}
