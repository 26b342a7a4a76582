#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NSButton.h"
#include "NSMenu.h"
#include "StatusItem.h"

class NSStatusBar;
class NSStatusItem;

// The button a status item shows in the bar: its title, image and tool tip
// are what the tray shows.
class NSStatusBarButton : public NSButton {
public:
    NSStatusBarButton();
    // The tray is told of the new tip.
    void setToolTip(std::optional<std::string> toolTip) override;

protected:
    void textAttributesChanged() override;

private:
    friend class NSStatusItem;
    friend class NSStatusBar;
    std::weak_ptr<NSStatusItem> item_;
};

// One item of the system status bar: a button and, optionally, a menu that
// opens when the item is clicked instead of the button's action.
//
// The status bar owns its items until removeStatusItem; an item is shown
// by the status item backend that was installed when it was made, which
// hears of every change of the button and of the menu (submenus included)
// and holds the item weakly. Main thread only.
class NSStatusItem : public StatusItemHost, public std::enable_shared_from_this<NSStatusItem> {
public:
    static constexpr CGFloat variableLength = -1;
    static constexpr CGFloat squareLength = -2;

    ~NSStatusItem() override;
    NSStatusItem(const NSStatusItem&) = delete;
    NSStatusItem& operator=(const NSStatusItem&) = delete;

    // The bar that made the item; null once it was removed.
    NSStatusBar* statusBar() const { return statusBar_; }
    CGFloat length() const { return length_; }
    // variableLength, squareLength or a width in points; others are ignored.
    void setLength(CGFloat length);
    const std::shared_ptr<NSStatusBarButton>& button() const { return button_; }
    const std::shared_ptr<NSMenu>& menu() const { return menu_; }
    // The item holds the menu; the previous one is dropped.
    void setMenu(std::shared_ptr<NSMenu> menu);
    bool isVisible() const { return visible_; }
    void setVisible(bool visible);

private:
    friend class NSStatusBar;
    friend class NSStatusBarButton;
    struct Private {};

public:
    NSStatusItem(Private, NSStatusBar& bar, CGFloat length);

private:
    // StatusItemHost
    StatusItemContent content() override;
    void clicked() override;
    bool menuWillOpen(std::int32_t id) override;
    bool choose(std::int32_t id) override;

    void announce(StatusItemBackend::Change change);
    void detach();
    std::int32_t idOf(const std::shared_ptr<NSMenuItem>& item);
    StatusMenuEntry entryOf(const std::shared_ptr<NSMenuItem>& item, int depth);
    std::shared_ptr<NSMenuItem> itemWithId(std::int32_t id) const;

    NSStatusBar* statusBar_;
    CGFloat length_;
    bool visible_ = true;
    std::shared_ptr<NSStatusBarButton> button_;
    std::shared_ptr<NSMenu> menu_;
    std::shared_ptr<StatusItemBackend> backend_;
    // Ids for the tray, kept while their menu items live.
    std::map<std::int32_t, std::weak_ptr<NSMenuItem>> items_;
    std::map<const NSMenuItem*, std::int32_t> ids_;
    std::int32_t nextId_ = 1;
};

// The menu-bar area that holds status items.
class NSStatusBar {
public:
    static NSStatusBar& system();

    // A new item of `withLength` (variableLength, squareLength or points),
    // shown at once; the bar keeps it until removeStatusItem.
    std::shared_ptr<NSStatusItem> statusItem(CGFloat withLength);
    // The item disappears from the tray; its button and menu stay with it.
    void removeStatusItem(const std::shared_ptr<NSStatusItem>& item);
    CGFloat thickness() const { return 22; }

    // Items shown now, oldest first.
    const std::vector<std::shared_ptr<NSStatusItem>>& items() const { return items_; }
    // Removes every item (between tests).
    void reset();

private:
    NSStatusBar() = default;
    std::vector<std::shared_ptr<NSStatusItem>> items_;
};
