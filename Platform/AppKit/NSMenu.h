#pragma once

#include "Geometry.h"
#include "NSFont.h"
#include "NSMenuItem.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NSEvent;
class NSMenu;
class NSPopUpButton;
class NSView;
class NSWindow;

// Told when a menu opens and closes. Held weakly.
class NSMenuDelegate {
public:
    virtual ~NSMenuDelegate() = default;
    // Before the menu opens: the moment to rebuild its items.
    virtual void menuNeedsUpdate(NSMenu& menu) { (void)menu; }
    virtual void menuWillOpen(NSMenu& menu) { (void)menu; }
    virtual void menuDidClose(NSMenu& menu) { (void)menu; }
};

// A list of menu items that opens as a pop-up.
//
// popUp() opens the menu in a borderless menu window (level popUpMenu) and
// returns: the menu stays open, and the main queue and timers keep
// running, until an item is chosen, cancelTracking() is called, Escape is
// pressed or the mouse is pressed outside it. While it is open the menu is
// kept alive by the tracking, events go to its window (keys wherever they
// were sent, a mouse-down elsewhere closes it and goes nowhere else), and
// its items' views are in that window, so they can become first responder.
// Closing without a choice sends no action. A chosen item's action is sent
// after the menu has closed. The menu also closes when the window it opened
// from is ordered out or goes away, or its view leaves that window.
//
// An open menu stays on the screen the view it opened from is on (see
// NSScreen::screenShowing), inside its visible frame: it moves left off the
// right edge, opens above the view when there is no room below, and is cut
// to the visible frame when taller; item views that resize with the height
// (AutoresizingMask::height) give up the height it lacks.
//
// Owned through std::shared_ptr (popUp needs it). Main thread only.
class NSMenu : public std::enable_shared_from_this<NSMenu> {
public:
    static constexpr CGFloat itemHeight = 22;
    static constexpr CGFloat separatorHeight = 11;
    // Space above the first and below the last item.
    static constexpr CGFloat verticalPadding = 5;

    explicit NSMenu(std::string title = {});
    ~NSMenu();
    NSMenu(const NSMenu&) = delete;
    NSMenu& operator=(const NSMenu&) = delete;

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    // The menu of the item this menu opens from (see
    // NSMenuItem::setSubmenu); null for a top menu.
    NSMenu* supermenu() const;

    // MARK: Items

    const std::vector<std::shared_ptr<NSMenuItem>>& items() const { return items_; }
    int numberOfItems() const { return static_cast<int>(items_.size()); }
    // Null outside the list.
    NSMenuItem* item(int at) const;
    NSMenuItem* itemWithTag(long tag) const;
    NSMenuItem* itemWithTitle(const std::string& title) const;
    // -1 when not found.
    int indexOfItem(const NSMenuItem* item) const;
    int indexOfItemWithTag(long tag) const;
    int indexOfItemWithTitle(const std::string& title) const;

    // An item that is in another menu leaves it first.
    void addItem(const std::shared_ptr<NSMenuItem>& item);
    // The platform's addItem(withTitle:action:keyEquivalent:).
    std::shared_ptr<NSMenuItem> addItem(std::string title, NSMenuItem::Action action, std::string keyEquivalent);
    // `at` is clamped to the list.
    void insertItem(const std::shared_ptr<NSMenuItem>& item, int at);
    void removeItem(int at);
    void removeItem(const NSMenuItem* item);
    void removeAllItems();

    // MARK: Appearance

    // The menu font of the system size unless set.
    NSFont font() const;
    void setFont(std::optional<NSFont> font);
    CGFloat minimumWidth() const { return minimumWidth_; }
    void setMinimumWidth(CGFloat width);
    bool autoenablesItems() const { return autoenablesItems_; }
    void setAutoenablesItems(bool autoenables) { autoenablesItems_ = autoenables; }
    // The size the open menu has: its widest item (views at their own
    // width) and the items' heights, with the padding.
    CGSize size() const;

    std::shared_ptr<NSMenuDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::weak_ptr<NSMenuDelegate>& delegate) { delegate_ = delegate; }

    // MARK: Opening and closing

    // Opens the menu with its top-left corner (or the top-left corner of
    // `positioningItem`) at `location` in `view`'s coordinates (screen
    // coordinates without a view). The delegate hears menuNeedsUpdate and
    // menuWillOpen first. A menu that is open elsewhere closes first.
    // Returns whether it opened.
    bool popUp(NSMenuItem* positioningItem, CGPoint location, NSView* inView);
    // Opens `menu` at the event's location in `view`, telling the view
    // willOpenMenu before and didCloseMenu after.
    static void popUpContextMenu(const std::shared_ptr<NSMenu>& menu, NSEvent& withEvent, NSView* forView);
    // Closes the open menu without choosing anything.
    void cancelTracking();
    void cancelTrackingWithoutAnimation() { cancelTracking(); }
    // Sends the item's action as if the user had chosen it (the menu
    // does not close by itself).
    void performActionForItem(int at);
    bool isTracking() const;
    NSMenuItem* highlightedItem() const { return highlighted_.lock().get(); }

    // The menu window while the menu is open (for the presenter and tests);
    // null otherwise.
    NSWindow* trackingWindow() const;
    // The menu that is open now, if any.
    static std::shared_ptr<NSMenu> openMenu();
    // Whether the open menu opened from `view` or a view inside it.
    static bool isOpenFrom(const NSView& view);

private:
    friend class NSApplication;
    friend class NSMenuItem;
    friend class NSWindow;
    friend class NSPopUpButton;
    friend class NSStatusItem;
    friend class MenuContentView;
    friend class MenuWindow;

    // While a menu is open, NSApplication hands every event here first;
    // true when the menu took it.
    static bool routeEventWhileOpen(const std::shared_ptr<NSEvent>& event);
    // Closes whatever menu is open (between tests).
    static void closeOpenMenu();
    // The window or view is going (ordered out, destroyed, leaving its
    // window): a menu opened from it closes, so that it does not keep the
    // pointer.
    static void openerWillGo(const NSResponder* opener);

    void itemChanged();
    void close(NSMenuItem* chosen);
    void choose(NSMenuItem* item);
    void highlight(NSMenuItem* item);
    // Moves the highlight to the next (or previous) enabled item.
    void moveHighlight(bool down);

    std::string title_;
    std::vector<std::shared_ptr<NSMenuItem>> items_;
    std::optional<NSFont> font_;
    CGFloat minimumWidth_ = 0;
    bool autoenablesItems_ = true;
    std::weak_ptr<NSMenuDelegate> delegate_;
    std::weak_ptr<NSMenuItem> highlighted_;
    // A pop-up button's menu: a chosen item goes to the button first.
    std::function<void(NSMenuItem*)> chooseHandler_;
    // The item this menu is the submenu of; cleared when it lets go.
    NSMenuItem* parentItem_ = nullptr;
    // A status item's menu: told of every change of its items, also of
    // those in its submenus.
    std::function<void()> changeHandler_;
};

using NSMenuPtr = std::shared_ptr<NSMenu>;
