/*
 * Declares a read-only text row with an optional colour, a size flag, its text, its alignment, a
 * Markdown flag and a handler for clicked links. Form::addNotice builds its notices from this
 * element: it turns Markdown on, sets colour and text, and routes clicked links to a showLink
 * event.
 */
#pragma once

#include <optional>

#include "FormElement.h"
#include "NSAttributedString.h"
#include "NSColor.h"
#include "URL.h"

// A read-only block of text, plain or Markdown with links.
class FormElementHintText : public virtual FormElement {
public:
    using LinkClicked = std::function<void(const URL& url)>;

    // None: the element's default colour.
    virtual std::optional<NSColor> textColor() const = 0;
    // Form::addNotice passes its optional colour straight through, so a notice without a colour
    // keeps the default.
    virtual void setTextColor(std::optional<NSColor> textColor) = 0;
    virtual bool isBig() const = 0;
    virtual void setIsBig(bool isBig) = 0;
    virtual const std::string& value() const = 0;
    virtual void setValue(std::string value) = 0;
    virtual NSTextAlignment alignment() const = 0;
    virtual void setAlignment(NSTextAlignment alignment) = 0;
    virtual bool parseMarkdown() const = 0;
    virtual void setParseMarkdown(bool parseMarkdown) = 0;
    virtual const LinkClicked& linkClicked() const = 0;
    virtual void setLinkClicked(LinkClicked linkClicked) = 0;
};
