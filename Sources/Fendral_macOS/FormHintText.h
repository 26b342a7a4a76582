#pragma once

#include "FormBase.h"
#include "FormElementHintText.h"
#include "ResizeTextView.h"

// A read-only block of text in a row, plain or Markdown with links, that
// sizes itself to its text; a new value that changes its height asks the
// form to render again. Made with FormBase::make<FormHintText>(). Main
// thread only.
class FormHintText : public FormBase, public FormElementHintText {
public:
    FormHintText();

    std::optional<NSColor> textColor() const override { return textInput_->textColor(); }
    void setTextColor(std::optional<NSColor> textColor) override;
    bool isBig() const override { return isBig_; }
    void setIsBig(bool isBig) override;
    const std::string& value() const override { return value_; }
    void setValue(std::string value) override;
    NSTextAlignment alignment() const override { return alignment_; }
    void setAlignment(NSTextAlignment alignment) override;
    bool parseMarkdown() const override { return parseMarkdown_; }
    void setParseMarkdown(bool parseMarkdown) override;
    const LinkClicked& linkClicked() const override { return linkClicked_; }
    void setLinkClicked(LinkClicked linkClicked) override;

    const std::shared_ptr<ResizeTextView>& textInput() const { return textInput_; }

    std::shared_ptr<NSView> view() override { return textInput_; }
    void setEnabled(bool enabled) override;

    virtual void updateText();

private:
    LinkClicked linkClicked_;
    std::shared_ptr<ResizeTextView> textInput_;
    NSTextAlignment alignment_ = NSTextAlignment::left;
    std::string value_;
    bool parseMarkdown_ = false;
    bool isBig_ = false;
};
