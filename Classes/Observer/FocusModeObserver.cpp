#include "FocusModeObserver.h"

void FocusModeObserver::setTriggers(std::vector<ShortcutData> triggers) {
    auto oldValue = exchangeTriggers(std::move(triggers));
    triggersDidChange(oldValue);
}

void FocusModeObserver::triggersDidChange(const std::vector<ShortcutData>& oldValue) {
    if (triggers() == oldValue) return;
    startTimer();
}

// No focus source is connected yet.
void FocusModeObserver::startTimer() {}

void FocusModeObserver::checkFocusMode() {}
