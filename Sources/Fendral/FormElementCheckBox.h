#pragma once

#include "FormElement.h"
#include "URL.h"

// An on/off box with a Markdown label that may hold links.
class FormElementCheckBox : public virtual FormElement {
public:
    using LinkClicked = std::function<void(const URL& url)>;

    virtual const std::string& title() const = 0;
    virtual void setTitle(std::string title) = 0;
    // The label while the box is on; empty means `title`.
    virtual const std::string& alternateTitle() const = 0;
    virtual void setAlternateTitle(std::string alternateTitle) = 0;
    virtual bool value() const = 0;
    virtual void setValue(bool value) = 0;
    virtual const LinkClicked& linkClicked() const = 0;
    virtual void setLinkClicked(LinkClicked linkClicked) = 0;
};
