#pragma once

#include "FormElement.h"

// A distance in metres, shown and typed in the user's unit.
class FormElementDistanceInput : public virtual FormElement {
public:
    virtual double value() const = 0;
    virtual void setValue(double value) = 0;
};
