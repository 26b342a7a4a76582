#pragma once

#include <memory>
#include <vector>

#include "DelayedAction.h"
#include "NSRunningApplication.h"
#include "NotificationCenter.h"
#include "ObserverBase.h"

// Application triggers: an application with a given bundle identifier
// launches, quits, becomes active or stops being it. Launch and quit come
// from comparing the running applications with the list seen last, 0.2 s
// after the first change since (the changes meanwhile are gathered, none
// waits longer); activation straight from the workspace's notifications.
// Keeps the base list setter; the engine restarts it when its list changed.
//
// Its observation, registrations and delayed check hold it weakly; the
// destructor ends them. Main thread.
class AppObserver : public ObserverBase {
public:
    // Takes the running applications as they are now.
    AppObserver();
    ~AppObserver() override;

    // (Re)starts watching the applications for the current list.
    virtual void startObserving();
    virtual void appActivated(const Notification& notif);
    virtual void appDeactivated(const Notification& notif);
    // Compares `runningApps` with the list seen last and fires launch and
    // quit triggers.
    virtual void runningAppsChanged(std::vector<NSRunningApplicationRef> runningApps);

    DelayedAction delayedAction{0.2, DelayedAction::Mode::gather};
    // The observation of the running applications; null while idle.
    std::shared_ptr<NSKeyValueObservation> runningAppsObverver;
    std::vector<NSRunningApplicationRef> lastRunningApps;

private:
    void stopObserving();
    void fireActivation(const Notification& notif, ShortcutData::App::Event event);
};
