#pragma once

#include <vector>

#include "ObserverBase.h"

// Focus triggers: any focus turning on or off (polled), or one focus whose
// filter names a trigger.
class FocusModeObserver : public ObserverBase {
public:
    // Stores the list, then triggersDidChange with the one it replaced.
    void setTriggers(std::vector<ShortcutData> triggers) override;
    // Restarts the polling when the list differs from `oldValue`.
    virtual void triggersDidChange(const std::vector<ShortcutData>& oldValue);
    // (Re)starts the poll timer for the current list.
    virtual void startTimer();
    // One poll of the focus state; fires on its edges.
    virtual void checkFocusMode();
};
