#pragma once

#include "ObserverBase.h"

// Application triggers: an application launches, quits, becomes active or inactive.
// Keeps the base list setter; the engine restarts it when its list changed.
class AppObserver : public ObserverBase {
public:
    // (Re)starts watching the applications for the current list.
    virtual void startObserving();
};
