#pragma once

#include <memory>

#include "Colors.h"
#include "FormElement.h"
#include "NSColor.h"

// A colour chosen from a palette of swatches or from the colour panel.
class FormElementColorPicker : public virtual FormElement {
public:
    virtual NSColor value() const = 0;
    virtual void setValue(NSColor value) = 0;
    // Setting it rebuilds the swatches and resets the value to its first
    // colour: set the palette first, the value afterwards.
    virtual std::shared_ptr<ColorModel> colorModel() const = 0;
    virtual void setColorModel(std::shared_ptr<ColorModel> colorModel) = 0;
};
