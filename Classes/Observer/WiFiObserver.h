#pragma once

#include "ObserverBase.h"

// Wi-Fi triggers: a network is joined or left.
// Keeps the base list setter; the engine restarts it when its list changed.
class WiFiObserver : public ObserverBase {
public:
    // (Re)starts watching the Wi-Fi link for the current list.
    virtual void updateObservers();
    // Reads the current network now and fires on a change.
    virtual void checkSSID();
};
