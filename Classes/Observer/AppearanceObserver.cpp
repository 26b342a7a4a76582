/*
 * Fires appearance triggers when the effective appearance switches between dark and light.
 * setTriggers replaces the list and, only when it differs, calls observeAppearance. That drops the
 * current observation and registers a new one whose callback reaches appearanceChanged through a
 * weak pointer. appearanceChanged compares the dark state now with lastDarkState_, fires the
 * matching triggers and then records the new state.
 */
#include "AppearanceObserver.h"

#include <string>

#include "Logger.h"

AppearanceObserver::AppearanceObserver() : lastDarkState_(isDarkMode()) {}

bool AppearanceObserver::isDarkMode() {
    auto match = ApplicationAppearance::shared().effectiveAppearance().bestMatchFromAppearancesWithNames(
        {NSAppearanceNameDarkAqua, NSAppearanceNameAqua});
    return match == NSAppearanceNameDarkAqua;
}

void AppearanceObserver::setTriggers(std::vector<ShortcutData> triggers) {
    auto oldValue = exchangeTriggers(std::move(triggers));
    if (this->triggers() == oldValue) return;
    observeAppearance();
}

void AppearanceObserver::observeAppearance() {
    // Read before invalidating, because afterwards isObserving reports false.
    bool wasObserving = isObserving();
    if (appearanceObserver_) appearanceObserver_->invalidate();
    if (triggers().empty()) return;
    // Starting from idle: whatever changed meanwhile is the starting state.
    if (!wasObserving) lastDarkState_ = isDarkMode();
    std::weak_ptr<ObserverBase> weak = weak_from_this();
    appearanceObserver_ = ApplicationAppearance::shared().observeEffectiveAppearance([weak] {
        if (auto self = std::static_pointer_cast<AppearanceObserver>(weak.lock())) self->appearanceChanged();
    });
}

void AppearanceObserver::appearanceChanged() {
    if (isDarkMode() == lastDarkState_) return;
    CADENSOR_LOG(std::to_string(triggers().size()), true);
    if (triggers().empty()) {
        lastDarkState_ = isDarkMode();
        return;
    }
    // The loop walks a copy, so a change to the stored list while firing does not affect it.
    const std::vector<ShortcutData> list = triggers();
    for (const auto& trigger : list) {
        const auto* payload = trigger.type.as<ShortcutData::Appearance>();
        if (!payload) continue;
        bool dark = isDarkMode();
        if ((payload->event == ShortcutData::Appearance::Event::dark) == dark) fire(trigger);
    }
    lastDarkState_ = isDarkMode();
}
