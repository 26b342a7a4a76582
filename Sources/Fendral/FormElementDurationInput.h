#pragma once

#include <functional>

#include "FormElement.h"

// A length of time in seconds, entered as working days, hours and minutes,
// with an optional lock that disables the fields.
class FormElementDurationInput : public virtual FormElement {
public:
    using LockButtonClicked = std::function<void()>;

    virtual bool hideLock() const = 0;
    virtual void setHideLock(bool hideLock) = 0;
    virtual bool isLocked() const = 0;
    virtual void setIsLocked(bool isLocked) = 0;
    // Seconds in a working day; 0 shows no day field.
    virtual double workingDayLength() const = 0;
    virtual void setWorkingDayLength(double workingDayLength) = 0;
    // Seconds; whole minutes are shown.
    virtual double value() const = 0;
    virtual void setValue(double value) = 0;
    virtual const LockButtonClicked& lockButtonClicked() const = 0;
    virtual void setLockButtonClicked(LockButtonClicked lockButtonClicked) = 0;
};
