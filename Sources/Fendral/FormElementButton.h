#pragma once

#include "FormElement.h"
#include "FormValueTypes.h"
#include "NSAttributedString.h"

// A push button in a form.
class FormElementButton : public virtual FormElement {
public:
    using ClickedHandler = std::function<void(FormElementButton& button)>;

    virtual NSTextAlignment alignment() const = 0;
    virtual void setAlignment(NSTextAlignment alignment) = 0;
    virtual const std::string& title() const = 0;
    virtual void setTitle(std::string title) = 0;
    virtual bool parseMarkdown() const = 0;
    virtual void setParseMarkdown(bool parseMarkdown) = 0;
    virtual FormButtonStyle style() const = 0;
    virtual void setStyle(FormButtonStyle style) = 0;
    virtual bool showProgress() const = 0;
    virtual void setShowProgress(bool showProgress) = 0;
    // Called on every click.
    virtual const ClickedHandler& buttonClickedHandler() const = 0;
    virtual void setButtonClickedHandler(ClickedHandler handler) = 0;
    // Marks the button as one that destroys data.
    virtual void setHasDestructiveAction(bool hasDestructiveAction) = 0;
    // A short text shown beside the button, such as why it is disabled
    // ("Choose a folder"); empty for none.
    virtual const std::string& note() const = 0;
    virtual void setNote(std::string note) = 0;
};
