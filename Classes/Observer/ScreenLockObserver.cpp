/*
 * Fires screen lock and unlock triggers from distributed notifications. startObserving drops both
 * registrations and re-registers them only when triggers exist; each notification calls
 * checkTriggers with its state, which fires every trigger asking for that state.
 */
#include "ScreenLockObserver.h"

#include <string>

#include "Logger.h"

ScreenLockObserver::~ScreenLockObserver() {
    auto& center = DistributedNotificationCenter::defaultCenter();
    center.removeObserver(lockObserver_);
    center.removeObserver(unlockObserver_);
}

void ScreenLockObserver::startObserving() {
    auto& center = DistributedNotificationCenter::defaultCenter();
    // Both are removed first, so a restart never leaves two registrations per notification.
    center.removeObserver(lockObserver_);
    center.removeObserver(unlockObserver_);
    lockObserver_.reset();
    unlockObserver_.reset();
    if (triggers().empty()) return;

    std::weak_ptr<ObserverBase> weak = weak_from_this();
    // Builds one handler per state, with the state captured.
    auto checker = [weak](bool locked) {
        return [weak, locked](const Notification&) {
            if (auto self = std::static_pointer_cast<ScreenLockObserver>(weak.lock())) self->checkTriggers(locked);
        };
    };
    lockObserver_ = center.addObserver(screenIsLocked, checker(true));
    unlockObserver_ = center.addObserver(screenIsUnlocked, checker(false));
}

void ScreenLockObserver::checkTriggers(bool screenLocked) {
    CADENSOR_LOG(std::string(screenLocked ? "true" : "false") + " " + std::to_string(triggers().size()), true);
    // A copy, since fire may lead the engine to replace the list.
    const std::vector<ShortcutData> list = triggers();
    for (const auto& trigger : list) {
        const auto* payload = trigger.type.as<ShortcutData::ScreenLockStatus>();
        if (payload && payload->locked == screenLocked) fire(trigger);
    }
}
