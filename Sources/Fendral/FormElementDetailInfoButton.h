#pragma once

#include "FormElement.h"

// A question-mark accessory that shows `infoText` (Markdown) in a bubble.
class FormElementDetailInfoButton : public FormDetailElement {
public:
    virtual const std::string& infoText() const = 0;
    virtual void setInfoText(std::string infoText) = 0;
};
