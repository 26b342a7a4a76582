#pragma once

#include "ObserverBase.h"

// Display triggers: a display connects or disconnects.
// Keeps the base list setter; the engine restarts it when its list changed.
class MonitorConnectionObserver : public ObserverBase {
public:
    // (Re)starts watching the screens for the current list.
    virtual void startObserving();
    // Reads the screens now and fires on a change.
    virtual void updateScreenState();
};
