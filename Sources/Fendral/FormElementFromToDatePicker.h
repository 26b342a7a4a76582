#pragma once

#include <optional>
#include <string>

#include "Date.h"
#include "FormElement.h"
#include "FormValueTypes.h"

// A range of two optional dates kept consistent: both set or both empty,
// the from date never after the to date.
class FormElementFromToDatePicker : public virtual FormElement {
public:
    virtual DatePickerMode mode() const = 0;
    virtual void setMode(DatePickerMode mode) = 0;
    virtual std::optional<Date> fromValue() const = 0;
    virtual void setFromValue(std::optional<Date> fromValue) = 0;
    virtual Date fromPromptValue() const = 0;
    virtual void setFromPromptValue(Date fromPromptValue) = 0;
    virtual std::optional<Date> toValue() const = 0;
    virtual void setToValue(std::optional<Date> toValue) = 0;
    virtual Date toPromptValue() const = 0;
    virtual void setToPromptValue(Date toPromptValue) = 0;
    // The text between the two pickers.
    virtual const std::string& toText() const = 0;
    virtual void setToText(std::string toText) = 0;
    // A clear toggle on the from picker only.
    virtual bool showsClearButton() const = 0;
    virtual void setShowsClearButton(bool showsClearButton) = 0;
};
