#pragma once

#include <cstdint>
#include <memory>

#include "ObserverBase.h"
#include "Timer.h"

// Power source and battery level triggers: polls the power sources every
// 30 s while it has triggers and fires on the edges between two checks.
// The state it compares with is taken when polling starts, so a change made
// while it had no triggers is not taken for a new one; a machine without a
// battery never fires the battery-level triggers. A failed reading is no
// edge: the next answer is compared with the last one known.
//
// Keeps the base list setter; the engine restarts it when its list changed.
// Owned by std::shared_ptr; the timer holds it weakly and goes with it.
// Main thread.
class PowerStatusObserver : public ObserverBase {
public:
    static constexpr double pollInterval = 30.0;

    struct PowerState {
        bool onBattery = false;
        std::int64_t capacity = 0;
        // Some battery told its charge.
        bool hasBattery = false;
        // False when the source failed to answer: nothing above is a reading.
        bool known = true;
    };

    ~PowerStatusObserver() override;

    // (Re)starts polling the power sources for the current list.
    virtual void startPolling();
    // Reads the power sources now and fires on a change.
    virtual void updateBatteryState();

    // The first present source with a state and a charge decides; none gives
    // mains power, capacity 0 and no battery. No snapshot at all (the source
    // failed) is an unknown state, not a machine without a battery.
    static PowerState readPowerState();

    std::int64_t currentBatteryCapacity() const { return currentBatteryCapacity_; }
    bool currentIsOnBatteryState() const { return currentIsOnBatteryState_; }
    bool isPolling() const { return timer_ && timer_->isValid(); }

private:
    std::shared_ptr<Timer> timer_;
    std::int64_t currentBatteryCapacity_ = -1;
    bool currentIsOnBatteryState_ = false;
    bool currentHasBattery_ = false;
    // The current state above is a reading, not the start-up default.
    bool currentStateKnown_ = false;
};
