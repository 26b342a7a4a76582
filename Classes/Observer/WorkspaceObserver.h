#pragma once

#include "ObserverBase.h"
#include "PreventSleepHelper.h"

// Sleep and wake triggers. Keeps the base list setter and needs no restart:
// it reads its list at each sleep and wake.
class WorkspaceObserver : public ObserverBase {
public:
    // Its own assertion, held between a sleep announcement and the wake;
    // independent of the one the stored setting switches.
    PreventSleepHelper preventSleepHelper;
};
