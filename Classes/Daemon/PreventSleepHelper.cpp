/*
 * Each helper keeps at most one idle-sleep power assertion: preventSleep replaces it, while
 * allowSleep and the destructor release it, and the null ID marks that none is held.
 */
#include "PreventSleepHelper.h"

PreventSleepHelper::~PreventSleepHelper() {
    if (assertionID_ != kIOPMNullAssertionID) IOPMAssertionRelease(assertionID_);
}

void PreventSleepHelper::preventSleep() {
    // Releasing first means a repeated call never leaves the earlier assertion held.
    allowSleep();
    IOPMAssertionID id = kIOPMNullAssertionID;
    if (IOPMAssertionCreateWithName(kIOPMAssertionTypePreventUserIdleSystemSleep, kIOPMAssertionLevelOn, assertionName,
                                    id) == kIOReturnSuccess) {
        // Stored only on success, so a refused request leaves the null ID that allowSleep set.
        assertionID_ = id;
    }
}

void PreventSleepHelper::allowSleep() {
    if (assertionID_ == kIOPMNullAssertionID) return;
    IOPMAssertionRelease(assertionID_);
    assertionID_ = kIOPMNullAssertionID;
}

std::optional<std::string> PreventSleepHelper::unavailableReason() const {
    return currentPowerAssertionBackend()->unavailableReason();
}
