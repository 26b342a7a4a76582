/*
 * Shows a string in a self-sizing text view, either as plain text or parsed as Markdown with
 * accent-coloured links. updateText() is the single path that writes the text into the view and
 * invalidates its intrinsic size. setValue() compares heights around that call and asks the form
 * to render again only when the height changes.
 */
#include "FormHintText.h"

#include "MarkdownParser.h"

FormHintText::FormHintText() : textInput_(std::make_shared<ResizeTextView>()) { textInput_->setupView(); }

void FormHintText::setTextColor(std::optional<NSColor> textColor) {
    // No colour is the text view's default.
    textInput_->setTextColor(textColor.value_or(NSColor::textColor()));
}

void FormHintText::setIsBig(bool isBig) {
    isBig_ = isBig;
    // The flag picks between the regular and the small system font size.
    textInput_->setFont(NSFont::systemFont(isBig ? NSFont::systemFontSize : NSFont::smallSystemFontSize));
}

void FormHintText::setValue(std::string value) {
    value_ = std::move(value);
    // Only a form hears of a new height; without one the text is laid out
    // when it first shows, so a hidden view sets up no fonts.
    if (!form()) {
        updateText();
        return;
    }
    // This records the height before the update so that only a real change in height triggers a
    // render.
    CGFloat before = textInput_->intrinsicContentSize().height;
    updateText();
    if (textInput_->intrinsicContentSize().height != before) requestRender();
}

void FormHintText::setAlignment(NSTextAlignment alignment) {
    alignment_ = alignment;
    textInput_->setAlignment(alignment);
}

void FormHintText::setParseMarkdown(bool parseMarkdown) {
    parseMarkdown_ = parseMarkdown;
    updateText();
}

void FormHintText::setLinkClicked(LinkClicked linkClicked) {
    linkClicked_ = linkClicked;
    textInput_->setLinkClicked(std::move(linkClicked));
}

void FormHintText::setEnabled(bool enabled) {
    FormBase::setEnabled(enabled);
    // A disabled hint is drawn at half opacity.
    textInput_->setAlphaValue(enabled ? 1.0 : 0.5);
}

void FormHintText::updateText() {
    if (!parseMarkdown_) {
        textInput_->setString(value_);
    } else {
        // The parser reads the view's current font and colour, so these must be set before the
        // text for the parsed output to use them.
        MarkdownParser parser(value_, textInput_->font(), textInput_->textColor(), {});
        textInput_->setLinkTextAttributes({{NSAttributedStringKey::foregroundColor, NSColor::controlAccentColor()}});
        if (auto* storage = textInput_->textStorage()) storage->setAttributedString(parser.parse());
    }
    // This invalidation lets the view report a new height for the comparison in setValue().
    textInput_->invalidateIntrinsicContentSize();
}
