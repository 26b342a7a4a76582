#pragma once

#include <memory>
#include <optional>

#include "FormElement.h"
#include "NumberFormatter.h"

// A number in a text field, read and written through the owner's formatter.
class FormElementNumberInput : public virtual FormElement {
public:
    // 0 without a number formatter or when it reads no number.
    virtual double value() const = 0;
    // The number the text reads as now; none when it reads no finite number,
    // so that an owner can tell "0" from text that is no number.
    virtual std::optional<double> typedValue() const = 0;
    virtual void setValue(double value) = 0;
    virtual std::shared_ptr<NumberFormatter> formatter() const = 0;
    virtual void setFormatter(std::shared_ptr<NumberFormatter> formatter) = 0;
};
