#pragma once

#include "ObserverBase.h"

// Device triggers: a device connects or disconnects.
// Keeps the base list setter; the engine restarts it when its list changed.
class DeviceConnectionObserver : public ObserverBase {
public:
    // Compares the connected devices with the last known ones, after a short quiet time.
    virtual void scheduleUpdate();
};
