#include "FocusModeObserver.h"

#include "CadensorFocusFilterIntent.h"
#include "FocusStatus.h"
#include "Logger.h"
#include "RunLoop.h"

namespace {
using FocusStatus = ShortcutData::FocusStatus;
}

FocusModeObserver::~FocusModeObserver() {
    if (timer_) timer_->invalidate();
}

bool FocusModeObserver::focusState() {
    // Unreadable counts as no focus.
    return INFocusStatusCenter::defaultCenter().focusStatus().isFocused.value_or(false);
}

void FocusModeObserver::setTriggers(std::vector<ShortcutData> triggers) {
    auto oldValue = exchangeTriggers(std::move(triggers));
    triggersDidChange(oldValue);
}

void FocusModeObserver::triggersDidChange(const std::vector<ShortcutData>& oldValue) {
    if (triggers() == oldValue) return;
    // The state of this moment is the starting point: it fires nothing.
    currentFocusMode_ = focusState();
    startTimer();
    // Also when the list became empty: the system keeps offering the filter.
    CadensorFocusFilterIntent().donate();
}

void FocusModeObserver::startTimer() {
    if (timer_) timer_->invalidate();
    if (triggers().empty()) return;
    std::weak_ptr<FocusModeObserver> weak = weakSelf<FocusModeObserver>();
    timer_ = Timer::scheduledTimer(pollInterval, true, [weak](Timer&) {
        if (auto self = weak.lock()) self->checkFocusMode();
    });
    timer_->addTo(RunLoop::main(), RunLoop::Mode::common);
    checkFocusMode();
}

void FocusModeObserver::checkFocusMode() {
    bool focused = focusState();
    bool previous = currentFocusMode_;
    // The handler may hand out a new list while this runs; walk a copy.
    std::vector<ShortcutData> list = triggers();
    for (const auto& trigger : list) {
        const auto* focus = trigger.type.as<FocusStatus>();
        if (!focus || !focus->anyFocusChange) continue;
        if ((focus->isOn && focused && !previous) || (!focus->isOn && !focused && previous)) fire(trigger);
    }
    currentFocusMode_ = focused;
}

void FocusModeObserver::focusModeChanged(std::optional<std::string> currentID) {
    if (!RunLoop::isMainThread()) {
        // The focus filter runs on a pool thread: the whole operation waits
        // for the main loop, where the list and the state live.
        std::weak_ptr<ObserverBase> weak = weak_from_this();
        RunLoop::main().post([weak, currentID = std::move(currentID)]() mutable {
            if (auto self = std::static_pointer_cast<FocusModeObserver>(weak.lock())) {
                self->focusModeChanged(std::move(currentID));
            }
        });
        return;
    }
    if (currentID) {
        std::vector<ShortcutData> list = triggers();
        for (const auto& trigger : list) {
            if (trigger.id != *currentID) continue;
            const auto* focus = trigger.type.as<FocusStatus>();
            if (focus && focus->isOn && !focus->anyFocusChange) {
                CADENSOR_LOG("firing specific focus on trigger: " + trigger.name, false);
                fire(trigger);
            }
            break;
        }
    }
    checkFocusMode();
}
