#pragma once

#include <vector>

#include "ObserverBase.h"

// Camera triggers: a camera turns on or off.
class CameraObserver : public ObserverBase {
public:
    // Stores the list; on a change to a non-empty list watches the cameras
    // not watched yet. Listeners stay when the list becomes empty.
    void setTriggers(std::vector<ShortcutData> triggers) override;
    // Installs a listener on every camera that has none yet.
    virtual void startListening();
};
