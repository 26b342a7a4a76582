#pragma once

#include <functional>
#include <string>

#include "FormElement.h"

// Text of several lines; Command-Return ends the input.
class FormElementMultilineTextInput : public virtual FormElement {
public:
    using DismissHandler = std::function<void(FormElementMultilineTextInput& element)>;

    virtual bool enableSpellChecking() const = 0;
    virtual void setEnableSpellChecking(bool enableSpellChecking) = 0;
    // The line under the text; "" hides it.
    virtual const std::string& hintText() const = 0;
    virtual void setHintText(std::string hintText) = 0;
    virtual std::string value() const = 0;
    virtual void setValue(std::string value) = 0;
    // Called when the user presses Command-Return.
    virtual const DismissHandler& dismissHandler() const = 0;
    virtual void setDismissHandler(DismissHandler dismissHandler) = 0;
};
