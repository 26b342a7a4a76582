#include "ObserverBase.h"

void ObserverBase::setTriggers(std::vector<ShortcutData> triggers) {
    triggers_ = std::move(triggers);
}

void ObserverBase::fire(const ShortcutData& shortcut) const {
    if (triggerHandler_) triggerHandler_(shortcut);
}

std::vector<ShortcutData> ObserverBase::exchangeTriggers(std::vector<ShortcutData> triggers) {
    std::swap(triggers_, triggers);
    return triggers;
}
