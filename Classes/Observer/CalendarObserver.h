#pragma once

#include <vector>

#include "ObserverBase.h"

// Calendar triggers: the start and end of the events of one calendar, moved
// by the trigger's offsets.
class CalendarObserver : public ObserverBase {
public:
    // Stores the list, then triggersDidChange with the one it replaced.
    void setTriggers(std::vector<ShortcutData> triggers) override;
    // When the list differs from `oldValue`: plans anew for a non-empty
    // list, stops everything for an empty one.
    virtual void triggersDidChange(const std::vector<ShortcutData>& oldValue);
    // Drops the plan and plans the coming event edges anew.
    virtual void observeEvents();
    // Drops every planned edge and the refresh timer.
    virtual void stopTimers();
};
