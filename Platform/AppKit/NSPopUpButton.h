#pragma once

#include "NSButton.h"
#include "NSMenu.h"

#include <memory>
#include <string>
#include <vector>

// A button that shows the title of its menu's selected item and opens the
// menu when pressed (mouse down, Space, performClick), with the selected
// item over the button. Choosing an item selects it and sends the item's
// own action when it has one, the button's action otherwise. A pull-down
// button opens its menu below itself and always shows the first item's
// title. A title wider than the room left of the arrows is shortened as
// the line break mode says: with "…" at its end unless set otherwise.
//
// The menu is the view's menu(); a new empty one at creation.
class NSPopUpButton : public NSButton {
public:
    NSPopUpButton();
    // The platform's init(frame:pullsDown:).
    explicit NSPopUpButton(CGRect frame, bool pullsDown = false);
    ~NSPopUpButton() override;

    bool pullsDown() const { return pullsDown_; }
    void setPullsDown(bool pullsDown);
    // Null puts a new empty menu in place.
    void setMenu(std::shared_ptr<NSMenu> menu) override;

    // MARK: Items

    // The platform's addItem(withTitle:): an item with the same title is
    // removed first. The first item of a pop-up becomes its selection.
    void addItem(std::string withTitle);
    void addItems(const std::vector<std::string>& withTitles);
    void insertItem(std::string withTitle, int at);
    void removeAllItems();
    void removeItem(int at);
    const std::vector<std::shared_ptr<NSMenuItem>>& itemArray() const { return menu()->items(); }
    int numberOfItems() const { return menu()->numberOfItems(); }
    std::vector<std::string> itemTitles() const;
    NSMenuItem* item(int at) const { return menu()->item(at); }
    NSMenuItem* itemWithTitle(const std::string& title) const { return menu()->itemWithTitle(title); }
    NSMenuItem* lastItem() const { return item(numberOfItems() - 1); }
    int indexOfItem(const NSMenuItem* item) const { return menu()->indexOfItem(item); }
    int indexOfItemWithTitle(const std::string& title) const { return menu()->indexOfItemWithTitle(title); }
    int indexOfItemWithTag(long tag) const { return menu()->indexOfItemWithTag(tag); }

    // MARK: Selection

    NSMenuItem* selectedItem() const;
    // -1 without a selection.
    int indexOfSelectedItem() const;
    // Empty without a selection.
    std::string titleOfSelectedItem() const;
    // Null or an item of another menu clears the selection.
    void selectItem(NSMenuItem* item);
    // -1 (or any index outside the list) clears the selection.
    void selectItem(int at);
    // False (and nothing changes) when no item has the title or tag.
    bool selectItemWithTitle(const std::string& title);
    bool selectItemWithTag(long tag);
    // Shows the selected item's title (the first item's when pulling down).
    void synchronizeTitleAndSelectedItem();

    // MARK: NSButton

    void performClick(NSResponder* sender = nullptr) override;
    void mouseDown(NSEvent& event) override;
    void mouseUp(NSEvent& event) override;
    void mouseDragged(NSEvent& event) override;
    // The button's menu is no context menu.
    std::shared_ptr<NSMenu> menuForEvent(NSEvent& event) override;
    // As wide as the widest item's title with the arrows.
    CGSize intrinsicContentSize() const override;
    void draw(CGRect dirtyRect) override;

private:
    void attach(const std::shared_ptr<NSMenu>& menu);
    void openMenu();
    void itemChosen(NSMenuItem* item);

    bool pullsDown_ = false;
    std::weak_ptr<NSMenuItem> selected_;
};
