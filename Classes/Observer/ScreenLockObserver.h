#pragma once

#include "DistributedNotificationCenter.h"
#include "ObserverBase.h"

// Screen lock and unlock triggers: listens to the session's
// "com.apple.screenIsLocked" and "com.apple.screenIsUnlocked", only while it
// has triggers. Remembers no state: every notification fires.
//
// Keeps the base list setter; the engine restarts it when its list changed.
// Owned by std::shared_ptr; its registrations hold it weakly and end with
// it. Main thread.
class ScreenLockObserver : public ObserverBase {
public:
    static constexpr const char* screenIsLocked = "com.apple.screenIsLocked";
    static constexpr const char* screenIsUnlocked = "com.apple.screenIsUnlocked";

    ~ScreenLockObserver() override;

    // (Re)starts listening for lock and unlock for the current list.
    virtual void startObserving();
    // Fires the triggers of the new state.
    virtual void checkTriggers(bool screenLocked);

    bool isObserving() const { return lockObserver_ != nullptr; }

private:
    DistributedNotificationCenter::ObserverToken lockObserver_;
    DistributedNotificationCenter::ObserverToken unlockObserver_;
};
