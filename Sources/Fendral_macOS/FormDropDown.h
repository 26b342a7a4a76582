#pragma once

#include <memory>
#include <optional>

#include "FormBase.h"
#include "FormElementDropDown.h"
#include "NSButton.h"
#include "NSMenu.h"
#include "NSPopUpButton.h"

class DropdownView;

// The drop-down's root view; its first baseline is the pop-up button's, so
// a row label lines up with the shown name.
class CustomContainer : public NSView {
public:
    std::shared_ptr<NSPopUpButton> popupButton;
    CGFloat firstBaselineOffsetFromTop() const override {
        return popupButton ? popupButton->firstBaselineOffsetFromTop() : 0;
    }
};

// A pop-up button that only shows a title: it never takes the focus and so
// never opens its own menu from the keyboard.
class NonEnabledPopUpButton : public NSPopUpButton {
public:
    using NSPopUpButton::NSPopUpButton;
    bool canBecomeKeyView() const override { return false; }
    bool acceptsFirstResponder() const override { return false; }
};

// One choice out of a list of entries. Looks like a pop-up button showing
// the chosen entry's name; a click opens a searchable DropdownView in a
// menu below it. A choice is applied on a later turn of the main queue:
// it sets hasChanges and calls valueChanged, also for the entry already
// chosen. An open list closes with the element. Made with
// FormBase::make<FormDropDown>(). Main thread only.
class FormDropDown : public FormBase, public FormElementDropDown {
public:
    FormDropDown();
    ~FormDropDown() override;

    const std::vector<FormItem>& items() const override { return items_; }
    virtual void setItems(std::vector<FormItem> items) { items_ = std::move(items); }
    const std::shared_ptr<NSButton>& overlayButton() const { return overlayButton_; }
    const std::shared_ptr<NSPopUpButton>& popupButton() const { return popupButton_; }
    const std::shared_ptr<CustomContainer>& container() const { return container_; }
    long itemCount() const override { return static_cast<long>(items_.size()); }
    std::optional<FormItem> item(long at) const override;
    std::optional<long> index(const FormItem& of) const override;
    void addSeparator() override;
    void add(const FormItem& item) override;
    void insertFirst(const FormItem& item) override;
    void removeAllItems() override;
    std::optional<long> selectedIndex() const override { return selectedIndex_; }
    void setSelectedIndex(std::optional<long> selectedIndex) override;
    std::optional<std::string> selectedName() const override;
    std::optional<long long> selectedIntValue() const override;
    void setSelectedIntValue(std::optional<long long> selectedIntValue) override;
    std::optional<std::string> selectedValue() const override;
    void setSelectedValue(const std::optional<std::string>& selectedValue) override;
    // Opens the list below `sender`, at least as wide as it.
    virtual void showDropdown(NSView& sender);

    std::shared_ptr<NSView> view() override { return container_; }
    // The overlay button, only with full keyboard access.
    std::vector<std::shared_ptr<NSView>> keyViews() override;
    void setEnabled(bool enabled) override;
    void setup() override;

    void overlayButtonClicked(NSButton* sender);
    // The list that is open now, if any (for tests and the presenter).
    std::shared_ptr<DropdownView> openList() const { return openList_.lock(); }

private:
    const FormItem* selectedItem() const;
    void updateTitle();
    void applyChoice(const FormItem& entry, const std::weak_ptr<NSMenu>& menu,
                     const std::weak_ptr<DropdownView>& list);

    std::vector<FormItem> items_;
    const std::shared_ptr<CustomContainer> container_;
    std::shared_ptr<NSButton> overlayButton_;
    std::shared_ptr<NSPopUpButton> popupButton_;
    std::optional<long> selectedIndex_;
    std::weak_ptr<DropdownView> openList_;
    std::weak_ptr<NSMenu> openMenu_;
};
