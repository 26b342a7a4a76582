#pragma once

#include "ObserverBase.h"

// Screen lock and unlock triggers.
// Keeps the base list setter; the engine restarts it when its list changed.
class ScreenLockObserver : public ObserverBase {
public:
    // (Re)starts listening for lock and unlock for the current list.
    virtual void startObserving();
};
