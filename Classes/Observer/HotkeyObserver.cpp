#include "HotkeyObserver.h"

void HotkeyObserver::setTriggers(std::vector<ShortcutData> triggers) {
    auto oldValue = exchangeTriggers(std::move(triggers));
    triggersDidChange(oldValue);
}

void HotkeyObserver::triggersDidChange(const std::vector<ShortcutData>& oldValue) {
    if (triggers() == oldValue) return;
    registerHotKeys();
}

// No hot-key source is connected yet.
void HotkeyObserver::registerHotKeys() {}
