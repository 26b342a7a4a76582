#pragma once

#include "ObserverBase.h"

// Sunrise and sunset triggers.
// Keeps the base list setter; the engine restarts it when its list changed.
class SunObserver : public ObserverBase {
public:
    // Finds the location anew and plans the sun times of the current list.
    virtual void updateLocation();
};
