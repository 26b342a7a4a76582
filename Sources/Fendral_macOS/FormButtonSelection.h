#pragma once

#include "FormBase.h"
#include "FormElementButtonSelection.h"
#include "LargerButton.h"
#include "NSStackView.h"

// A row of small toggle buttons, one per (tag, title) choice, with one
// choice or any set of them selected. The selection is held as tags; the
// three settings keep each other consistent. Made with
// FormBase::make<FormButtonSelection>(). Main thread only.
class FormButtonSelection : public FormBase, public FormElementButtonSelection {
public:
    FormButtonSelection();

    const std::vector<Choice>& buttons() const override { return buttons_; }
    // Rebuilds the row; shows neither the selection nor `enabled`.
    void setButtons(std::vector<Choice> buttons) override;
    bool allowMultipleSelection() const override { return allowMultipleSelection_; }
    void setAllowMultipleSelection(bool allowMultipleSelection) override;
    long selectedTag() const override { return selectedTag_; }
    void setSelectedTag(long selectedTag) override;
    const std::set<long>& selectedTags() const override { return selectedTags_; }
    void setSelectedTags(std::set<long> selectedTags) override;
    const std::shared_ptr<NSStackView>& stackView() const { return stackView_; }

    std::shared_ptr<NSView> view() override { return stackView_; }
    void setEnabled(bool enabled) override;

    void buttonClicked(NSButton* button);

private:
    void updateButtonStates();

    std::vector<Choice> buttons_;
    bool allowMultipleSelection_ = false;
    long selectedTag_ = 0;
    std::set<long> selectedTags_;
    std::shared_ptr<NSStackView> stackView_;
};
