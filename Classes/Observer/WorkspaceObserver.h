#pragma once

#include <memory>

#include "DelayedAction.h"
#include "NotificationCenter.h"
#include "ObserverBase.h"
#include "PreventSleepHelper.h"

// Sleep and wake triggers. Keeps the base list setter and needs no restart:
// it reads its list at each sleep and wake. While it has triggers it keeps
// the machine awake from a sleep announcement until the wake, at most 10 s,
// so the sleep triggers' shortcuts get going.
//
// Owned by std::shared_ptr; its workspace registrations end with it and the
// delayed release holds it weakly. Main thread.
class WorkspaceObserver : public ObserverBase {
public:
    static constexpr double releaseDelay = 10.0;

    WorkspaceObserver();
    ~WorkspaceObserver() override;

    virtual void willStartSleeping(const Notification& notif);
    virtual void didWakeFromSleep(const Notification& notif);

    // The pending release between a sleep announcement and the wake.
    const std::shared_ptr<DelayedAction>& delayedAction() const { return delayedAction_; }

    // Its own assertion, held between a sleep announcement and the wake;
    // independent of the one the stored setting switches.
    PreventSleepHelper preventSleepHelper;

private:
    void fireAll(ShortcutData::Workspace::Event event);

    std::shared_ptr<DelayedAction> delayedAction_;
    NotificationCenter::ObserverToken sleepObserver_;
    NotificationCenter::ObserverToken wakeObserver_;
};
