#pragma once

#include "FormElement.h"

// A horizontal line between groups of rows, or an empty gap.
class FormElementSeparator : public virtual FormElement {
public:
    // True hides the line and shrinks the row.
    virtual bool isTransparent() const = 0;
    virtual void setIsTransparent(bool isTransparent) = 0;
};
