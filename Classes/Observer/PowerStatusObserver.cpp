/*
 * Polls the system power sources on a repeating main-loop timer and fires power triggers on
 * changes between two readings. readPowerState turns one snapshot into a PowerState. startPolling
 * takes the baseline when polling starts from idle, arms the timer and checks once at once.
 * updateBatteryState compares the new reading with the stored one, fires the matching triggers and
 * then stores the new reading. The timer is invalidated whenever polling restarts and when the
 * observer goes.
 */
#include "PowerStatusObserver.h"

#include <algorithm>

#include "Date.h"
#include "PowerSources.h"

PowerStatusObserver::~PowerStatusObserver() {
    // The timer's callback holds only a weak reference; invalidating it also stops the run loop
    // from calling it again.
    if (timer_) timer_->invalidate();
}

PowerStatusObserver::PowerState PowerStatusObserver::readPowerState() {
    // A null snapshot gives known = false, so callers keep their last reading instead of taking
    // one without a battery.
    IOPSPowerSourcesInfoRef blob = IOPSCopyPowerSourcesInfo();
    if (!blob) return PowerState{.known = false};
    for (IOPSPowerSourceRef ps : IOPSCopyPowerSourcesList(blob)) {
        const IOPSDescription* description = IOPSGetPowerSourceDescription(blob, ps);
        if (!description) continue;
        auto entry = [&](const char* key) -> const IOPSValue* {
            auto it = description->find(key);
            return it == description->end() ? nullptr : &it->second;
        };
        const auto* present = entry(kIOPSIsPresentKey);
        // Only an explicit false skips a source; a missing or non-bool entry counts as present.
        if (present && std::holds_alternative<bool>(*present) && !std::get<bool>(*present)) continue;
        const auto* state = entry(kIOPSPowerSourceStateKey);
        const auto* capacity = entry(kIOPSCurrentCapacityKey);
        if (!state || !std::holds_alternative<std::string>(*state)) continue;
        if (!capacity || !std::holds_alternative<std::int64_t>(*capacity)) continue;
        // Capacity is clamped into 0...100 (130 gives 100, -5 gives 0); hasBattery is true because
        // this source reported a charge.
        return PowerState{std::get<std::string>(*state) == kIOPSBatteryPowerValue,
                          std::clamp<std::int64_t>(std::get<std::int64_t>(*capacity), 0, 100), true};
    }
    // No usable source: the defaults mean mains power, capacity 0, no battery, known.
    return PowerState{};
}

void PowerStatusObserver::startPolling() {
    // Read before invalidating, because invalidating makes isPolling false.
    bool wasPolling = isPolling();
    if (timer_) timer_->invalidate();
    if (triggers().empty()) return;

    // From idle the state of now is the starting point; a restart while
    // polling keeps comparing with the last check, so no edge is lost.
    if (!wasPolling) {
        PowerState state = readPowerState();
        currentStateKnown_ = state.known;
        if (state.known) {
            currentIsOnBatteryState_ = state.onBattery;
            currentBatteryCapacity_ = state.capacity;
            currentHasBattery_ = state.hasBattery;
        }
    }
    // weak_from_this yields a weak ObserverBase pointer, so it is cast back after locking.
    std::weak_ptr<ObserverBase> weak = weak_from_this();
    // The first tick comes one interval from now, then every 30 s; the call below covers the
    // present.
    timer_ = Timer::make(Date::now().addingTimeInterval(pollInterval), pollInterval, true, [weak](Timer&) {
        if (auto self = std::static_pointer_cast<PowerStatusObserver>(weak.lock())) self->updateBatteryState();
    });
    timer_->addTo(RunLoop::main(), RunLoop::Mode::common);
    // From idle the baseline equals this reading, so nothing fires; after a restart it compares
    // with the previous check.
    updateBatteryState();
}

void PowerStatusObserver::updateBatteryState() {
    const PowerState state = readPowerState();
    // A failed reading is not stored, so the next one compares with the last known state.
    if (!state.known) return;
    const bool b0 = currentIsOnBatteryState_;
    const std::int64_t c0 = currentBatteryCapacity_;
    const bool hadBattery = currentHasBattery_;
    const bool b = state.onBattery;
    const std::int64_t c = state.capacity;
    auto store = [&] {
        currentIsOnBatteryState_ = b;
        currentBatteryCapacity_ = c;
        currentHasBattery_ = state.hasBattery;
        currentStateKnown_ = true;
    };
    // Without an earlier reading this one is the starting point.
    if (triggers().empty() || !currentStateKnown_) {
        store();
        return;
    }
    // A level is only compared between two checks that both saw a battery.
    const bool levels = hadBattery && state.hasBattery;
    using Event = ShortcutData::PowerStatus::Event;
    // A copy, since fire runs the engine's handler, which may replace the list.
    const std::vector<ShortcutData> list = triggers();
    for (const auto& trigger : list) {
        const auto* payload = trigger.type.as<ShortcutData::PowerStatus>();
        if (!payload) continue;
        const std::int64_t t = payload->percentage;
        bool fires = false;
        switch (payload->event) {
        case Event::acAdapterConnected:
            fires = b0 && !b;
            break;
        case Event::acAdapterDisconnected:
            fires = !b0 && b;
            break;
        case Event::batteryAbove:
            // Fires on the check that crosses above t: t = 80, c0 = 80, c = 81 fires; the next
            // check (c0 = 81) does not, because t < c0.
            fires = levels && t < c && !(t < c0 && c0 >= 0);
            break;
        case Event::batteryBelow:
            // Crossing below: t = 20, c0 = 20, c = 19 fires; c0 = 19 afterwards keeps it from
            // firing again.
            fires = levels && c < t && !(c0 < t && c0 >= 0);
            break;
        }
        if (fires) fire(trigger);
    }
    // Stored after the loop, so every trigger compared against the same previous reading.
    store();
}
