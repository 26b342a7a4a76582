/*
 * Keeps the selection of a toggle-button row in two forms, the single selectedTag_ and the set
 * selectedTags_, and redraws every button from them in updateButtonStates. In single mode the set
 * is kept as the one-element set holding the tag. In multiple mode the tag is the smallest member
 * of the set, or 0 when the set is empty. Clicks go through the same setters and then report a
 * user change.
 */
#include "FormButtonSelection.h"

FormButtonSelection::FormButtonSelection() : stackView_(std::make_shared<NSStackView>()) {
    stackView_->setOrientation(NSUserInterfaceLayoutOrientation::horizontal);
    stackView_->setSpacing(5);
}

void FormButtonSelection::setButtons(std::vector<Choice> buttons) {
    buttons_ = std::move(buttons);
    // Iterates a copy, since removing arranged subviews changes the list being read.
    for (auto view : std::vector<std::shared_ptr<NSView>>(stackView_->arrangedSubviews())) {
        stackView_->removeArrangedSubview(view.get());
        view->removeFromSuperview();
    }
    // Needs the element to be owned by a shared_ptr already, as make<>() provides, so this cannot
    // run from the constructor.
    auto self = sharedSelf<FormButtonSelection>();
    for (const auto& [tag, title] : buttons_) {
        auto button = std::make_shared<LargerButton>();
        button->setTitle(title);
        button->setAction(self, &FormButtonSelection::buttonClicked);
        button->setTag(tag);
        button->setButtonType(NSButtonTypeOnOff);
        button->setFont(NSFont::systemFont(11));
        button->setBezelStyle(NSBezelStyleRecessed);
        stackView_->addArrangedSubview(button);
    }
}

void FormButtonSelection::setAllowMultipleSelection(bool allowMultipleSelection) {
    bool was = allowMultipleSelection_;
    allowMultipleSelection_ = allowMultipleSelection;
    if (was && !allowMultipleSelection) {
        // Leaving multiple mode keeps the smallest selected tag, or 0 when none was selected;
        // setSelectedTag then reduces the set to that one tag.
        setSelectedTag(selectedTags_.empty() ? 0 : *selectedTags_.begin());
    } else if (!was && allowMultipleSelection) {
        // Entering multiple mode starts the set from the single tag: tag 3 becomes {3}, and an
        // unset tag of 0 becomes {0}.
        setSelectedTags({selectedTag_});
    }
    updateButtonStates();
}

void FormButtonSelection::setSelectedTag(long selectedTag) {
    selectedTag_ = selectedTag;
    if (!allowMultipleSelection_) {
        setSelectedTags({selectedTag_});
        return;
    }
    updateButtonStates();
}

void FormButtonSelection::setSelectedTags(std::set<long> selectedTags) {
    selectedTags_ = std::move(selectedTags);
    if (allowMultipleSelection_) {
        // Assigned directly: going through setSelectedTag would replace the
        // set in single mode only, which this is not.
        selectedTag_ = selectedTags_.empty() ? 0 : *selectedTags_.begin();
    }
    updateButtonStates();
}

void FormButtonSelection::updateButtonStates() {
    for (const auto& view : stackView_->arrangedSubviews()) {
        auto* button = dynamic_cast<NSButton*>(view.get());
        if (!button) continue;
        // A selectedTag_ of -1 shows every button as selected in either mode.
        bool selected = selectedTag_ == -1 ||
                        (allowMultipleSelection_ ? selectedTags_.contains(button->tag()) : button->tag() == selectedTag_);
        button->setState(selected ? NSControlStateValueOn : NSControlStateValueOff);
        button->setAlphaValue(selected ? 1.0 : 0.6);
    }
}

void FormButtonSelection::setEnabled(bool enabled) {
    FormBase::setEnabled(enabled);
    for (const auto& view : stackView_->arrangedSubviews()) {
        if (auto* button = dynamic_cast<NSButton*>(view.get())) button->setEnabled(enabled);
    }
}

void FormButtonSelection::buttonClicked(NSButton* button) {
    if (!button) return;
    long tag = button->tag();
    if (!allowMultipleSelection_) {
        setSelectedTag(tag);
    } else {
        std::set<long> tags = selectedTags_;
        // Toggles the tag: erase returns 0 when it was absent, so it is inserted. Clicking tag 2
        // on {1,2} gives {1}, and clicking 3 gives {1,2,3}.
        if (!tags.erase(tag)) tags.insert(tag);
        setSelectedTags(std::move(tags));
    }
    reportUserChange();
}
