#pragma once

#include "FormBase.h"
#include "FormElementCheckBox.h"
#include "NSButton.h"
#include "NSStackView.h"
#include "ResizeTextView.h"

// An on/off box whose label is a short Markdown text beside it, with an
// optional second label while the box is on. The box itself carries a
// one-space title; a transparent button over the label toggles the box,
// unless the label holds links, in which case the label takes the clicks
// and reports links through linkClicked. Made with
// FormBase::make<FormCheckBox>(). Main thread only.
class FormCheckBox : public FormBase, public FormElementCheckBox {
public:
    FormCheckBox();

    const LinkClicked& linkClicked() const override { return linkClicked_; }
    void setLinkClicked(LinkClicked linkClicked) override;
    const std::shared_ptr<ResizeTextView>& textField() const { return textField_; }
    const std::shared_ptr<NSButton>& checkBox() const { return checkBox_; }
    const std::shared_ptr<NSButton>& overlayButton() const { return overlayButton_; }
    const std::shared_ptr<NSStackView>& stackView() const { return stackView_; }
    const std::string& alternateTitle() const override { return alternateTitle_; }
    void setAlternateTitle(std::string alternateTitle) override;
    const std::string& title() const override { return title_; }
    void setTitle(std::string title) override;
    // The box's state; set by the program it reports nothing.
    bool value() const override;
    void setValue(bool value) override;

    virtual void updateTitle();

    std::shared_ptr<NSView> view() override { return stackView_; }
    void setup() override;
    void setEnabled(bool enabled) override;

    // Actions of the box and of the label's overlay.
    void checkBoxChanged(NSButton* button);
    void overlayClicked(NSButton* button);

private:
    LinkClicked linkClicked_;
    std::shared_ptr<ResizeTextView> textField_;
    std::shared_ptr<NSButton> checkBox_;
    std::shared_ptr<NSButton> overlayButton_;
    std::shared_ptr<NSStackView> stackView_;
    std::string alternateTitle_;
    std::string title_;
};
