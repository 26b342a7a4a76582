#pragma once

#include "FormElement.h"

// Two elements side by side in one row.
class FormDualElement : public virtual FormElement {
public:
    virtual std::shared_ptr<FormElement> leftElement() const = 0;
    virtual std::shared_ptr<FormElement> rightElement() const = 0;
};
