#include "AppearanceObserver.h"

void AppearanceObserver::setTriggers(std::vector<ShortcutData> triggers) {
    auto oldValue = exchangeTriggers(std::move(triggers));
    if (this->triggers() == oldValue) return;
    observeAppearance();
}

// No appearance source is connected yet.
void AppearanceObserver::appearanceChanged() {}

void AppearanceObserver::observeAppearance() {}
