#pragma once

#include "FormElement.h"

// A state view that replaces a form's content: a title, a message and one
// button.
class FormElementState : public virtual FormElement {
public:
    virtual const std::string& title() const = 0;
    virtual void setTitle(std::string title) = 0;
    virtual const std::string& message() const = 0;
    virtual void setMessage(std::string message) = 0;
    virtual const std::string& buttonTitle() const = 0;
    virtual void setButtonTitle(std::string buttonTitle) = 0;
    // Keeps the action for the button, clears the form's title, hides every
    // element of the form and adds itself to it.
    virtual void show(Form& in, std::function<void()> action) = 0;
};
