#pragma once

#include <string>
#include <vector>

#include "ObserverBase.h"

// Display triggers: a display with a given name connects or disconnects.
// Compares the names of the displays connected (NSScreen::monitors, with no
// stand-in when there is none) with those seen at the previous check whenever
// the screen parameters change (and when the engine re-checks after wake
// or unlock). Keeps the base list setter; the engine restarts it when its
// list changed.
//
// Its registration holds it weakly and ends with it. Main thread.
class MonitorConnectionObserver : public ObserverBase {
public:
    ~MonitorConnectionObserver() override;

    // (Re)starts watching the screens for the current list.
    virtual void startObserving();
    // Reads the screens now and fires on a change.
    virtual void updateScreenState();

    // The displays' names at the previous check, in the system's order.
    std::vector<std::string> connectedMonitorDescriptions;
};
