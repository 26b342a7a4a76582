#pragma once

#include <optional>
#include <string>

#include "IOPMAssertion.h"

// Holds at most one power assertion that keeps the machine from idle sleep.
// Instances are independent: releasing one never touches another's
// assertion. Main thread only.
class PreventSleepHelper {
public:
    static constexpr const char* assertionName = "Trigger Scheduled Shortcuts";

    PreventSleepHelper() = default;
    // Releases a held assertion, so a helper that goes never leaves the
    // machine awake for good.
    virtual ~PreventSleepHelper();
    PreventSleepHelper(const PreventSleepHelper&) = delete;
    PreventSleepHelper& operator=(const PreventSleepHelper&) = delete;

    // 0 while no assertion is held.
    IOPMAssertionID assertionID() const { return assertionID_; }

    // Takes a fresh assertion, releasing the one held before. When the
    // system refuses, none is held.
    virtual void preventSleep();
    // Releases the held assertion, if any.
    virtual void allowSleep();
    // Why the system cannot be kept awake here; none while it can.
    std::optional<std::string> unavailableReason() const;

private:
    IOPMAssertionID assertionID_ = kIOPMNullAssertionID;
};
