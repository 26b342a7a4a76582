#include "CalendarObserver.h"

void CalendarObserver::setTriggers(std::vector<ShortcutData> triggers) {
    auto oldValue = exchangeTriggers(std::move(triggers));
    triggersDidChange(oldValue);
}

void CalendarObserver::triggersDidChange(const std::vector<ShortcutData>& oldValue) {
    if (triggers() == oldValue) return;
    if (triggers().empty()) {
        stopTimers();
    } else {
        observeEvents();
    }
}

// No calendar source is connected yet.
void CalendarObserver::observeEvents() {}

void CalendarObserver::stopTimers() {}
