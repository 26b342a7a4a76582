#pragma once

#include "FormBase.h"
#include "FormElementButton.h"
#include "LargerButton.h"
#include "NSLayoutConstraint.h"
#include "NSStackView.h"
#include "NSTextField.h"

// A push button row: one LargerButton in a horizontal stack aligned to the
// right (or left), with its note, when it has one, in small text before it.
// A click calls buttonClickedHandler and changes nothing else; it takes the
// form's rows as they stand, so as the pointer goes down the form's
// pending reports come first (and may enable the button, or disable it).
// Made with FormBase::make<FormButton>(). Main thread only.
class FormButton : public FormBase, public FormElementButton {
public:
    FormButton();
    ~FormButton() override;

    const std::shared_ptr<LargerButton>& button() const { return button_; }
    const std::shared_ptr<NSStackView>& container() const { return container_; }
    // Hidden while the note is empty.
    const std::shared_ptr<NSTextField>& noteLabel() const { return noteLabel_; }
    bool showProgress() const override { return showProgress_; }
    void setShowProgress(bool showProgress) override;
    FormButtonStyle style() const override { return style_; }
    void setStyle(FormButtonStyle style) override;
    NSTextAlignment alignment() const override { return alignment_; }
    void setAlignment(NSTextAlignment alignment) override;
    const std::string& title() const override { return title_; }
    void setTitle(std::string title) override;
    bool parseMarkdown() const override { return parseMarkdown_; }
    void setParseMarkdown(bool parseMarkdown) override;
    void setHasDestructiveAction(bool hasDestructiveAction) override;
    const std::string& note() const override { return note_; }
    void setNote(std::string note) override;
    const ClickedHandler& buttonClickedHandler() const override { return buttonClickedHandler_; }
    void setButtonClickedHandler(ClickedHandler handler) override { buttonClickedHandler_ = std::move(handler); }
    virtual void updateTitle();

    std::shared_ptr<NSView> view() override { return container_; }
    void setup() override;
    void setHidden(bool isHidden) override;
    void setEnabled(bool enabled) override;

    void buttonClicked(NSButton* button);

private:
    std::shared_ptr<LargerButton> button_;
    std::shared_ptr<NSStackView> container_;
    std::shared_ptr<NSTextField> noteLabel_;
    // Active while there is no note: an empty label takes no room.
    std::shared_ptr<NSLayoutConstraint> noNoteWidth_;
    std::string note_;
    bool showProgress_ = false;
    FormButtonStyle style_ = FormButtonStyle::rounded;
    NSTextAlignment alignment_ = NSTextAlignment::right;
    std::string title_;
    bool parseMarkdown_ = false;
    ClickedHandler buttonClickedHandler_;
};
