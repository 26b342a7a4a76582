#pragma once

#include "ObserverBase.h"

// Power source and battery level triggers.
// Keeps the base list setter; the engine restarts it when its list changed.
class PowerStatusObserver : public ObserverBase {
public:
    // (Re)starts polling the power sources for the current list.
    virtual void startPolling();
    // Reads the power sources now and fires on a change.
    virtual void updateBatteryState();
};
