#pragma once

#include "FormElement.h"

// An amount of money in a text field, read leniently.
class FormElementMoneyInput : public virtual FormElement {
public:
    // ISO 4217 code; empty formats plain decimal numbers.
    virtual const std::string& currencyCode() const = 0;
    virtual void setCurrencyCode(std::string currencyCode) = 0;
    virtual double value() const = 0;
    virtual void setValue(double value) = 0;
};
