#pragma once

#include <string>

#include "FormElement.h"

// A lock accessory: holds a locked flag that each click flips and reports.
// `toolTip` is the bubble's text after a click that unlocked.
class FormElementDetailLockButton : public FormDetailElement {
public:
    virtual bool isLocked() const = 0;
    virtual void setIsLocked(bool isLocked) = 0;
    // The bubble's text after a click that locked.
    virtual const std::string& isLockedToolTip() const = 0;
    virtual void setIsLockedToolTip(std::string isLockedToolTip) = 0;
};
