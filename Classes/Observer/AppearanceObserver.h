#pragma once

#include <vector>

#include "ObserverBase.h"

// Light and dark appearance triggers: fire when the dark state of the
// effective appearance changes.
class AppearanceObserver : public ObserverBase {
public:
    // Stores the list; on a change observes the appearance anew (or stops
    // observing for an empty list).
    void setTriggers(std::vector<ShortcutData> triggers) override;
    // Reads the dark state now and fires on a change.
    virtual void appearanceChanged();

protected:
    // Drops the observation and, for a non-empty list, starts a new one.
    virtual void observeAppearance();
};
