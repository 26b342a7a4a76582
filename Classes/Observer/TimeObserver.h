#pragma once

#include "ObserverBase.h"

// Time triggers: one-shot and repeating times on the wall clock.
// Keeps the base list setter; the engine restarts it when its list changed.
class TimeObserver : public ObserverBase {
public:
    // Plans the timers of the current list anew.
    virtual void updateTimers();
};
