#pragma once

#include "FormElement.h"
#include "FormValueTypes.h"

// A one-line text input: plain, secure or search field.
class FormElementTextInput : public virtual FormElement {
public:
    using EnterPressed = std::function<void(FormElement& element)>;

    virtual const std::string& placeholder() const = 0;
    virtual void setPlaceholder(std::string placeholder) = 0;
    virtual std::string value() const = 0;
    virtual void setValue(std::string value) = 0;
    virtual TextInputType type() const = 0;
    virtual void setType(TextInputType type) = 0;
    // Called when the user presses Return in the field.
    virtual const EnterPressed& enterPressed() const = 0;
    virtual void setEnterPressed(EnterPressed enterPressed) = 0;
    // Ends any editing in the key window.
    virtual void endEditing() = 0;
};
