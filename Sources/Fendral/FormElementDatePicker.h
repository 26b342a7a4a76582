#pragma once

#include <optional>

#include "Date.h"
#include "FormElement.h"
#include "FormValueTypes.h"

// A date, a time of day or both, whose value may be absent.
class FormElementDatePicker : public virtual FormElement {
public:
    virtual DatePickerMode mode() const = 0;
    virtual void setMode(DatePickerMode mode) = 0;
    virtual bool showsClearButton() const = 0;
    virtual void setShowsClearButton(bool showsClearButton) = 0;
    virtual std::optional<Date> value() const = 0;
    virtual void setValue(std::optional<Date> value) = 0;
    // What the pickers show while `value` is absent.
    virtual Date promptValue() const = 0;
    virtual void setPromptValue(Date promptValue) = 0;
    virtual Date lastChanged() const = 0;
    virtual void setLastChanged(Date lastChanged) = 0;
};
