/*
 * Builds, opens and closes pop-up menus. NSMenuItem setters and changes to NSMenu's item list go
 * through itemChanged, which retiles the open menu, runs the change handler and passes the change
 * up to the supermenu. popUp stores one OpenMenu in a process-wide slot, so at most one menu is
 * open; it holds the menu, a borderless MenuWindow and a MenuContentView that lays rows out and
 * draws them. Mouse and key events reach the menu through the content view, the window's keyDown
 * and routeEventWhileOpen. Choosing an item first closes the menu, clearing the slot and telling
 * the delegate and the context view, and only then performs the item's action.
 */
#include "NSMenu.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "AppKitInternal.h"
#include "CGContext.h"
#include "NSApplication.h"
#include "NSEvent.h"
#include "NSScreen.h"
#include "NSTrackingArea.h"
#include "NSView.h"
#include "NSWindow.h"
#include "NotificationCenter.h"
#include "TextBreaks.h"

namespace {

// Horizontal layout of a plain row: state mark column, indentation per level, optional image and
// gap, title, then the key equivalent after a gap and before the right padding.
constexpr CGFloat kStateColumn = 22;
constexpr CGFloat kImageSize = 16;
constexpr CGFloat kImageGap = 4;
constexpr CGFloat kKeyGap = 20;
constexpr CGFloat kRightPadding = 14;
constexpr CGFloat kIndentation = 10;

// Puts the mark for each modifier in control, option, shift, command order, then the key,
// uppercased when it is a single lowercase letter: "s" with shift and command yields the shift
// mark, the command mark, then "S".
std::string keyEquivalentText(const NSMenuItem& item) {
    if (item.keyEquivalent().empty()) return {};
    std::string text;
    const auto mask = item.keyEquivalentModifierMask();
    if (mask.contains(NSEvent::ModifierFlags::control)) text += "\u2303";
    if (mask.contains(NSEvent::ModifierFlags::option)) text += "\u2325";
    if (mask.contains(NSEvent::ModifierFlags::shift)) text += "\u21E7";
    if (mask.contains(NSEvent::ModifierFlags::command)) text += "\u2318";
    std::string key = item.keyEquivalent();
    if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z') key[0] = static_cast<char>(key[0] - 'a' + 'A');
    return text + key;
}

// With indentation level 1, an image, a title 50 wide and no key: 22 + 10 + 16 + 4 + 50 + 14 =
// 116.
CGFloat plainItemWidth(const NSMenuItem& item, const NSFont& font) {
    CGFloat width = kStateColumn + kIndentation * item.indentationLevel();
    if (item.image()) width += kImageSize + kImageGap;
    width += font.widthOfString(onOneLine(item.title()));
    const std::string key = keyEquivalentText(item);
    if (!key.empty()) width += kKeyGap + font.widthOfString(key);
    return width + kRightPadding;
}

// An item view sets its own row height; separators and plain items use the menu's fixed heights.
CGFloat rowHeight(const NSMenuItem& item) {
    if (item.view()) return item.view()->frame().height();
    if (item.isSeparatorItem()) return NSMenu::separatorHeight;
    return NSMenu::itemHeight;
}

}  // namespace

// MARK: The open menu's window

// Lays the open menu's items out from the top and draws the ones without
// a view; item views are its subviews while the menu is open.
class MenuContentView : public NSView {
public:
    explicit MenuContentView(const std::shared_ptr<NSMenu>& menu) : menu_(menu) {}

    bool isFlipped() const override { return true; }

    // Places the rows; returns the menu's size. Over `maxHeight`, item
    // views that resize with the height give up what is too much.
    CGSize tile(std::optional<CGFloat> maxHeight = std::nullopt) {
        // Rows run down from the top padding because the view is flipped; hidden items get no row.
        auto menu = menu_.lock();
        rows_.clear();
        if (!menu) return CGSize();
        if (maxHeight) shrinkToFit(*menu, *maxHeight);
        const CGSize size = menu->size();
        CGFloat y = NSMenu::verticalPadding;
        for (const auto& item : menu->items()) {
            if (item->isHidden()) continue;
            const CGFloat height = rowHeight(*item);
            rows_.push_back({item, CGRect(0, y, size.width, height)});
            if (const auto& view = item->view()) {
                if (view->superview() != this) addSubview(view);
                CGRect frame = view->frame();
                frame.origin = CGPoint(0, y);
                // Only views that resize with the width are stretched to the menu's width; the
                // others keep their width at x = 0.
                if (view->autoresizingMask().contains(NSView::AutoresizingMask::width)) frame.size.width = size.width;
                view->setFrame(frame);
            }
            y += height;
        }
        // Views of items that left the menu leave the window too.
        const auto subviews = this->subviews();
        // A copy of the subviews is walked because removeFromSuperview changes the list.
        for (const auto& subview : subviews) {
            const bool shown = std::any_of(rows_.begin(), rows_.end(), [&](const Row& row) {
                auto item = row.item.lock();
                return item && item->view() == subview;
            });
            if (!shown) subview->removeFromSuperview();
        }
        setNeedsDisplay(true);
        return size;
    }

    // An item without a row, such as a hidden one, gets an empty rect at the origin.
    CGRect rectOfItem(const NSMenuItem* item) const {
        for (const auto& row : rows_) {
            if (row.item.lock().get() == item) return row.rect;
        }
        return CGRect();
    }

    NSMenuItem* itemAt(CGPoint point) const {
        for (const auto& row : rows_) {
            if (mouse(point, row.rect)) return row.item.lock().get();
        }
        return nullptr;
    }

    void updateTrackingAreas() override {
        // The old area is replaced so tracking always covers the current bounds after a resize.
        if (area_) removeTrackingArea(area_);
        using Options = NSTrackingArea::Options;
        area_ = std::make_shared<NSTrackingArea>(
            bounds(), Options::mouseEnteredAndExited | Options::mouseMoved | Options::activeAlways, this);
        addTrackingArea(area_);
    }

    void mouseMoved(NSEvent& event) override { highlightAt(event); }
    void mouseEntered(NSEvent& event) override { highlightAt(event); }
    void mouseExited(NSEvent& event) override {
        (void)event;
        if (auto menu = menu_.lock()) menu->highlight(nullptr);
    }
    // Presses do nothing; an item is chosen on release over it.
    void mouseDown(NSEvent& event) override { (void)event; }
    void mouseUp(NSEvent& event) override {
        auto menu = menu_.lock();
        if (!menu) return;
        NSMenuItem* item = itemAt(convertFrom(event.locationInWindow(), nullptr));
        // Item views handle their own clicks; separators and disabled items cannot be chosen.
        if (!item || item->view() || item->isSeparatorItem() || !item->isEnabled()) return;
        menu->choose(item);
    }

    void draw(CGRect dirtyRect) override {
        (void)dirtyRect;
        CGContext* context = appkit::currentContext();
        auto menu = menu_.lock();
        if (!context || !menu) return;
        const CGRect box = bounds();
        // Background and border come first, then each row is drawn over them.
        appkit::fillRoundedRect(*context, box, 6, NSColor::controlBackgroundColor());
        appkit::strokeRoundedRect(*context, box.insetBy(0.5, 0.5), 6, NSColor::separatorColor(), 1);
        const NSFont font = menu->font();
        for (const auto& row : rows_) {
            auto item = row.item.lock();
            // Rows with an item view are drawn by that view as a subview.
            if (!item || item->view()) continue;
            if (item->isSeparatorItem()) {
                context->setFillColor(NSColor::separatorColor());
                context->fill(CGRect(row.rect.minX() + 10, row.rect.midY() - 0.5, row.rect.width() - 20, 1));
                continue;
            }
            const bool highlighted = item.get() == menu->highlightedItem();
            if (highlighted) {
                appkit::fillRoundedRect(*context, row.rect.insetBy(5, 0), 4, NSColor::selectedContentBackgroundColor());
            }
            const NSColor color = !item->isEnabled()  ? NSColor::disabledControlTextColor()
                                  : highlighted        ? NSColor::selectedMenuItemTextColor()
                                                       : NSColor::controlTextColor();
            // The text line's offset within the row that centers a line of the menu font
            // vertically.
            const CGFloat top = (row.rect.height() - font.defaultLineHeight()) / 2;
            CGFloat x = row.rect.minX() + kIndentation * item->indentationLevel();
            // The on state draws one mark and any other non-off state draws the other, in the
            // 22-wide state column.
            if (item->state() != NSControl::StateValue::off) {
                const char* mark = item->state() == NSControl::StateValue::on ? "\u2713" : "\u2013";
                appkit::drawTextLine(*context, *this, mark, font, color, CGRect(x + 6, row.rect.minY(), 16, row.rect.height()),
                                     top, NSTextAlignment::left);
            }
            x += kStateColumn;
            if (const auto& image = item->image()) {
                const CGFloat imageTop = row.rect.minY() + (row.rect.height() - kImageSize) / 2;
                context->draw(*image, CGRect(x, imageTop, kImageSize, kImageSize));
                x += kImageSize + kImageGap;
            }
            appkit::drawTextLine(*context, *this, onOneLine(item->title()), font, color,
                                 CGRect(x, row.rect.minY(), row.rect.maxX() - x, row.rect.height()), top,
                                 NSTextAlignment::left);
            const std::string key = keyEquivalentText(*item);
            if (!key.empty()) {
                // The key text is right-aligned, ending kRightPadding before the row's right edge.
                appkit::drawTextLine(*context, *this, key, font, color,
                                     CGRect(row.rect.minX(), row.rect.minY(), row.rect.width() - kRightPadding,
                                            row.rect.height()),
                                     top, NSTextAlignment::right);
            }
        }
    }

private:
    // Items are held weakly so a row never keeps a removed item alive; every lookup locks and
    // checks.
    struct Row {
        std::weak_ptr<NSMenuItem> item;
        CGRect rect;
    };

    // Takes the excess from height-resizable item views in menu order: with 100 too much, a
    // 60-high view gives all 60 and the next gives 40. Views are never made shorter than 0.
    static void shrinkToFit(NSMenu& menu, CGFloat maxHeight) {
        CGFloat excess = menu.size().height - maxHeight;
        for (const auto& item : menu.items()) {
            if (excess <= 0) return;
            const auto& view = item->view();
            if (item->isHidden() || !view || !view->autoresizingMask().contains(NSView::AutoresizingMask::height)) {
                continue;
            }
            const CGFloat given = std::min(excess, view->frame().height());
            view->setFrameSize(CGSize(view->frame().width(), view->frame().height() - given));
            excess -= given;
        }
    }

    void highlightAt(NSEvent& event) {
        auto menu = menu_.lock();
        if (!menu) return;
        NSMenuItem* item = itemAt(convertFrom(event.locationInWindow(), nullptr));
        // Only plain, enabled, non-separator items can be highlighted; over anything else the
        // highlight is cleared.
        if (item && (item->view() || item->isSeparatorItem() || !item->isEnabled())) item = nullptr;
        menu->highlight(item);
    }

    std::weak_ptr<NSMenu> menu_;
    std::vector<Row> rows_;
    std::shared_ptr<NSTrackingArea> area_;
};

// A borderless window above the others that never becomes key: the menu
// routes key events to it itself.
class MenuWindow : public NSWindow {
public:
    MenuWindow(CGRect contentRect, const std::shared_ptr<NSMenu>& menu)
        : NSWindow(contentRect, StyleMask::borderless), menu_(menu) {
        // The pop-up level keeps it above ordinary windows.
        setLevel(Level::popUpMenu);
    }

    bool canBecomeKeyWindow() const override { return false; }

    void keyDown(NSEvent& event) override {
        auto menu = menu_.lock();
        if (!menu) return;
        const std::string chars = event.charactersIgnoringModifiers().value_or("");
        // The arrows move the highlight without wrapping; return, enter and space choose the
        // highlighted item, and do nothing when none is highlighted.
        if (chars == NSEventKey::downArrow || chars == NSEventKey::upArrow) {
            menu->moveHighlight(chars == NSEventKey::downArrow);
        } else if (chars == NSEventKey::carriageReturn || chars == NSEventKey::enter || chars == NSEventKey::space) {
            if (NSMenuItem* item = menu->highlightedItem()) menu->choose(item);
        }
    }

private:
    std::weak_ptr<NSMenu> menu_;
};

namespace {

// The state of the one open menu; it owns the window and content view, so resetting it releases
// them.
struct OpenMenu {
    std::shared_ptr<NSMenu> menu;
    std::shared_ptr<MenuWindow> window;
    std::shared_ptr<MenuContentView> content;
    std::weak_ptr<NSView> contextView;
    std::shared_ptr<NSEvent> contextEvent;
    // Holds the frame-change observer; resetting it in close stops the retiling callbacks.
    NotificationCenter::ObserverToken frameObserver;
    // Set while retiling so the frame changes that tile makes to item views cannot start another
    // retile.
    bool tiling = false;
    // Where it was asked to open, on the screen: the top-left corner (of
    // the positioning item's row, if any), and where its bottom goes when
    // it opens upwards (none: it moves up instead).
    CGPoint at;
    // None when the menu opens at a positioning item.
    std::optional<CGFloat> bottomWhenAbove;
    std::weak_ptr<NSMenuItem> positioningItem;
    // The visible frame of the opener's screen; none without screens.
    std::optional<CGRect> visibleFrame;
    // What it opened from (identities only).
    const NSWindow* openerWindow = nullptr;
    // Compared by address only, never dereferenced, so they may point at objects that are gone.
    const NSView* openerView = nullptr;
};

// A single process-wide slot, so opening a menu must first close the one in it.
std::unique_ptr<OpenMenu>& openState() {
    static std::unique_ptr<OpenMenu> state;
    return state;
}

// `frame` cut to `visible` and moved into it: where it is when it fits,
// else with its bottom at `bottomWhenAbove` when that fits, else as close
// as it fits.
CGRect fitted(CGRect frame, std::optional<CGFloat> bottomWhenAbove, CGRect visible) {
    // Screen coordinates with y up: the top is kept while the size is cut. Example: visible
    // 0..800, frame height 200 with origin y -50 and bottomWhenAbove 180: 180 + 200 <= 800, so the
    // origin moves to 180; a final clamp keeps the frame fully inside.
    const CGFloat top = frame.maxY();
    frame.size.width = std::min(frame.width(), visible.width());
    frame.size.height = std::min(frame.height(), visible.height());
    frame.origin.y = top - frame.height();
    if (frame.minY() < visible.minY() && bottomWhenAbove && *bottomWhenAbove + frame.height() <= visible.maxY()) {
        frame.origin.y = *bottomWhenAbove;
    }
    frame.origin.x = std::clamp(frame.minX(), visible.minX(), visible.maxX() - frame.width());
    frame.origin.y = std::clamp(frame.minY(), visible.minY(), visible.maxY() - frame.height());
    return frame;
}

// Sizes and places the open menu (again, after a change of its items).
void retile(OpenMenu& state) {
    // tile may move item views and post frame changes whose observer calls retile again.
    if (state.tiling) return;
    state.tiling = true;
    std::optional<CGFloat> maxHeight;
    if (state.visibleFrame) maxHeight = state.visibleFrame->height();
    const CGSize size = state.content->tile(maxHeight);
    auto item = state.positioningItem.lock();
    const CGFloat itemTop = item ? state.content->rectOfItem(item.get()).minY() : 0;
    // Moves the frame up by the positioning item's row top so that row's top lands at the
    // requested point: at.y 500, row top 50, height 200 gives origin y 350 and top 550.
    CGRect frame(state.at.x, state.at.y + itemTop - size.height, size.width, size.height);
    if (state.visibleFrame) frame = fitted(frame, state.bottomWhenAbove, *state.visibleFrame);
    // Setting the same frame again is skipped to avoid needless window updates.
    if (frame != state.window->frame()) state.window->setFrame(frame);
    state.tiling = false;
}

}  // namespace

// MARK: NSMenuItem

NSMenuItem::NSMenuItem(std::string title, Action action, std::string keyEquivalent)
    : title_(std::move(title)), keyEquivalent_(std::move(keyEquivalent)), action_(std::move(action)) {}

NSMenuItem::~NSMenuItem() {
    // The submenu is cleared only if it still names this item as its parent.
    if (submenu_ && submenu_->parentItem_ == this) submenu_->parentItem_ = nullptr;
}

void NSMenuItem::setSubmenu(std::shared_ptr<NSMenu> submenu) {
    if (submenu == submenu_) return;
    if (submenu) {
        // A menu may hang from only one item; the request is logged and refused.
        if (submenu->parentItem_) {
            appkit::log("NSMenuItem setSubmenu: the menu is already the submenu of another item");
            return;
        }
        // Walks this item's menu and its supermenus: if menu A has an item opening B, an item in B
        // cannot open A.
        for (const NSMenu* menu = menu_; menu; menu = menu->supermenu()) {
            if (menu == submenu.get()) {
                appkit::log("NSMenuItem setSubmenu: a menu cannot open from its own item");
                return;
            }
        }
    }
    if (submenu_) submenu_->parentItem_ = nullptr;
    submenu_ = std::move(submenu);
    if (submenu_) submenu_->parentItem_ = this;
    changed();
}

std::shared_ptr<NSMenuItem> NSMenuItem::separatorItem() {
    auto item = std::make_shared<NSMenuItem>();
    item->separator_ = true;
    // Disabled so a separator is never highlighted or chosen.
    item->enabled_ = false;
    return item;
}

void NSMenuItem::changed() {
    if (menu_) menu_->itemChanged();
}

void NSMenuItem::setTitle(std::string title) {
    title_ = std::move(title);
    changed();
}

void NSMenuItem::setImage(std::shared_ptr<NSImage> image) {
    image_ = std::move(image);
    changed();
}

void NSMenuItem::setState(NSControl::StateValue state) {
    state_ = state;
    changed();
}

void NSMenuItem::setEnabled(bool enabled) {
    enabled_ = enabled;
    changed();
}

void NSMenuItem::setHidden(bool hidden) {
    hidden_ = hidden;
    changed();
}

bool NSMenuItem::isHighlighted() const {
    return menu_ && menu_->highlightedItem() == this;
}

void NSMenuItem::setKeyEquivalent(std::string key) {
    keyEquivalent_ = std::move(key);
    changed();
}

void NSMenuItem::setKeyEquivalentModifierMask(NSEvent::ModifierFlags mask) {
    keyEquivalentModifierMask_ = mask;
    changed();
}

void NSMenuItem::setIndentationLevel(int level) {
    // Levels outside 0 to 15 are clamped, so 20 becomes 15 and -1 becomes 0.
    indentationLevel_ = std::clamp(level, 0, 15);
    changed();
}

void NSMenuItem::setView(std::shared_ptr<NSView> view) {
    // The old view is removed only from an open menu's content view, not from any other superview.
    if (view_ && view_ != view && view_->superview()) {
        // The old view leaves the open menu's window with the item.
        if (dynamic_cast<MenuContentView*>(view_->superview())) view_->removeFromSuperview();
    }
    view_ = std::move(view);
    changed();
}

bool NSMenuItem::sendAction() {
    if (!action_) return false;
    std::shared_ptr<void> target;
    // With a target set, the action runs only while that target still exists; without one it
    // always runs.
    if (hasTarget_) {
        target = target_.lock();
        if (!target) return false;
    }
    // The item, its target and a copy of the action are held for the call, so the action can
    // release any of them safely.
    auto keep = weak_from_this().lock();
    auto action = action_;
    action(this);
    return true;
}

// MARK: NSMenu items

NSMenu::NSMenu(std::string title) : title_(std::move(title)) {}

NSMenu::~NSMenu() {
    // Items can outlive the menu, so their back pointers are cleared.
    for (const auto& item : items_) item->menu_ = nullptr;
}

NSMenu* NSMenu::supermenu() const {
    return parentItem_ ? parentItem_->menu() : nullptr;
}

NSMenuItem* NSMenu::item(int at) const {
    // Out-of-range indexes, including the -1 from a failed lookup, give null.
    if (at < 0 || at >= numberOfItems()) return nullptr;
    return items_[static_cast<std::size_t>(at)].get();
}

NSMenuItem* NSMenu::itemWithTag(long tag) const {
    return item(indexOfItemWithTag(tag));
}

NSMenuItem* NSMenu::itemWithTitle(const std::string& title) const {
    return item(indexOfItemWithTitle(title));
}

int NSMenu::indexOfItem(const NSMenuItem* item) const {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].get() == item) return static_cast<int>(i);
    }
    return -1;
}

// Lookups return the first match, so with duplicate tags or titles the earlier item wins.
int NSMenu::indexOfItemWithTag(long tag) const {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i]->tag() == tag) return static_cast<int>(i);
    }
    return -1;
}

int NSMenu::indexOfItemWithTitle(const std::string& title) const {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i]->title() == title) return static_cast<int>(i);
    }
    return -1;
}

void NSMenu::addItem(const std::shared_ptr<NSMenuItem>& item) {
    insertItem(item, numberOfItems());
}

std::shared_ptr<NSMenuItem> NSMenu::addItem(std::string title, NSMenuItem::Action action, std::string keyEquivalent) {
    auto item = std::make_shared<NSMenuItem>(std::move(title), std::move(action), std::move(keyEquivalent));
    addItem(item);
    return item;
}

void NSMenu::insertItem(const std::shared_ptr<NSMenuItem>& item, int at) {
    if (!item) {
        appkit::log("NSMenu insertItem with no item ignored");
        return;
    }
    // An item whose submenu is this menu or one of its supermenus would make a cycle and is
    // refused.
    for (const NSMenu* menu = this; menu; menu = menu->supermenu()) {
        if (item->submenu_.get() == menu) {
            appkit::log("NSMenu insertItem: an item cannot open the menu that holds it");
            return;
        }
    }
    // The item is held while it is removed from its old place, which could otherwise drop its last
    // owner.
    auto keep = item;
    if (item->menu_ == this) removeItem(item.get());
    if (item->menu_) item->menu_->removeItem(item.get());
    // The index is clamped after removal: moving A in [A, B, C] to 2 gives [B, C] and then [B, C,
    // A].
    at = std::clamp(at, 0, numberOfItems());
    items_.insert(items_.begin() + at, item);
    item->menu_ = this;
    itemChanged();
}

void NSMenu::removeItem(int at) {
    if (at < 0 || at >= numberOfItems()) return;
    auto item = items_[static_cast<std::size_t>(at)];
    items_.erase(items_.begin() + at);
    item->menu_ = nullptr;
    // A removed item can no longer stay highlighted.
    if (highlighted_.lock() == item) highlighted_.reset();
    itemChanged();
}

void NSMenu::removeItem(const NSMenuItem* item) {
    removeItem(indexOfItem(item));
}

void NSMenu::removeAllItems() {
    // The list is moved out first, so the menu is already empty when back pointers are cleared.
    auto removed = std::move(items_);
    items_.clear();
    for (const auto& item : removed) item->menu_ = nullptr;
    highlighted_.reset();
    itemChanged();
}

NSFont NSMenu::font() const {
    return font_ ? *font_ : NSFont::menuFont(0);
}

void NSMenu::setFont(std::optional<NSFont> font) {
    font_ = std::move(font);
    itemChanged();
}

void NSMenu::setMinimumWidth(CGFloat width) {
    // Non-finite widths become 0, negatives 0.
    minimumWidth_ = std::isfinite(width) ? std::max(CGFloat(0), width) : 0;
    itemChanged();
}

CGSize NSMenu::size() const {
    const NSFont menuFont = font();
    CGFloat width = minimumWidth_;
    CGFloat height = 2 * verticalPadding;
    for (const auto& item : items_) {
        if (item->isHidden()) continue;
        height += rowHeight(*item);
        if (item->view()) {
            width = std::max(width, item->view()->frame().width());
        } else if (!item->isSeparatorItem()) {
            width = std::max(width, plainItemWidth(*item, menuFont));
        }
    }
    // Width is the widest of the minimum, item views and plain rows; height is both paddings plus
    // every visible row; each is rounded up.
    return CGSize(std::ceil(width), std::ceil(height));
}

void NSMenu::itemChanged() {
    auto& state = openState();
    if (state && state->menu.get() == this) retile(*state);
    if (changeHandler_) {
        // The handler is copied so it may replace or clear itself while it runs.
        auto handler = changeHandler_;
        handler();
    }
    // The change goes up the menu chain, so every supermenu also sees it.
    if (NSMenu* parent = supermenu()) parent->itemChanged();
}

// MARK: Opening and closing

bool NSMenu::isTracking() const {
    // Only the menu stored in the open slot is tracking.
    const auto& state = openState();
    return state && state->menu.get() == this;
}

NSWindow* NSMenu::trackingWindow() const {
    const auto& state = openState();
    return state && state->menu.get() == this ? state->window.get() : nullptr;
}

std::shared_ptr<NSMenu> NSMenu::openMenu() {
    const auto& state = openState();
    return state ? state->menu : nullptr;
}

// Depth-first from the view through all its subviews, comparing addresses against the stored
// opener.
bool NSMenu::isOpenFrom(const NSView& view) {
    const auto& state = openState();
    if (!state || !state->openerView) return false;
    // From the view down: the opener is known by identity only.
    std::vector<const NSView*> pending{&view};
    while (!pending.empty()) {
        const NSView* current = pending.back();
        pending.pop_back();
        if (current == state->openerView) return true;
        for (const auto& subview : current->subviews()) pending.push_back(subview.get());
    }
    return false;
}

bool NSMenu::popUp(NSMenuItem* positioningItem, CGPoint location, NSView* inView) {
    // The menu must already be owned by a shared_ptr, since the open state keeps it alive through
    // one.
    auto self = weak_from_this().lock();
    if (!self) {
        appkit::log("NSMenu popUp: a menu must be owned by a std::shared_ptr to open");
        return false;
    }
    if (!appkit::isFinite(location)) {
        appkit::log("NSMenu popUp at a non-finite location ignored");
        return false;
    }
    // Any open menu, this one included, is closed before the delegate is asked to update.
    closeOpenMenu();
    if (auto d = delegate()) d->menuNeedsUpdate(*this);
    if (auto d = delegate()) d->menuWillOpen(*this);

    // Where the location and the view are on the screen (window frames
    // are in screen coordinates; a view outside any window counts from its
    // root).
    CGPoint screen = location;
    // Without a view the location is already on the screen and the opener is an empty rect there.
    CGRect opener(location, CGSize());
    if (inView) {
        screen = inView->convertTo(location, nullptr);
        opener = inView->convertTo(inView->bounds(), nullptr);
        if (NSWindow* window = inView->window()) {
            const CGRect content = window->contentRectForFrameRect(window->frame());
            // The view's root coordinates are offset by the content rect's origin to reach the
            // screen.
            screen = CGPoint(content.minX() + screen.x, content.minY() + screen.y);
            opener = opener.offsetBy(content.minX(), content.minY());
        }
    }

    // The open menu takes the pointer: the opener's window no longer sees
    // it, so nothing there stays hovered.
    if (NSWindow* window = inView ? inView->window() : nullptr) window->mouseExitedWindow();

    auto state = std::make_unique<OpenMenu>();
    state->menu = self;
    state->content = std::make_shared<MenuContentView>(self);
    state->window = std::make_shared<MenuWindow>(CGRect(screen.x, screen.y, 1, 1), self);
    state->window->setContentView(state->content);
    state->at = screen;
    // With a positioning item the item's row is placed at the point. Otherwise, opening upwards
    // puts the bottom above the view at the same gap: a view spanning 400..430 and a point at 396
    // give a bottom at 434.
    if (positioningItem) {
        state->positioningItem = positioningItem->weak_from_this();
    } else if (inView && opener.minY() >= screen.y) {
        // Opened below the view: upwards it opens as far above it.
        state->bottomWhenAbove = opener.maxY() + (opener.minY() - screen.y);
    } else {
        // With no view, or the point not below it, upwards the bottom sits at the point itself.
        state->bottomWhenAbove = screen.y;
    }
    // Without a screen for the opener there is no visible frame and the menu is not fitted or
    // height-limited.
    if (auto onScreen = NSScreen::screenShowing(inView ? opener : CGRect(screen, CGSize()))) {
        state->visibleFrame = onScreen->visibleFrame();
    }
    state->openerView = inView;
    state->openerWindow = inView ? inView->window() : nullptr;
    openState() = std::move(state);
    OpenMenu& open = *openState();
    // The state must be in the slot before tiling, since retile and itemChanged find the open menu
    // through it.
    retile(open);

    // The menu follows its item views' sizes.
    for (const auto& item : items_) {
        // Item views must post frame changes for the observer below to see them.
        if (item->view()) item->view()->setPostsFrameChangedNotifications(true);
    }
    std::weak_ptr<NSMenu> weakMenu = self;
    open.frameObserver = NotificationCenter::defaultCenter().addObserver(
        NSViewFrameDidChangeNotification, [weakMenu](const Notification& notification) {
            auto menu = weakMenu.lock();
            auto& current = openState();
            // The callback ignores notifications once this menu is gone or no longer open.
            if (!menu || !current || current->menu != menu) return;
            const auto* view = std::any_cast<NSView*>(&notification.object);
            if (!view) return;
            // Only frame changes of this menu's item views retile it.
            const bool ours = std::any_of(menu->items_.begin(), menu->items_.end(),
                                          [&](const auto& item) { return item->view().get() == *view; });
            if (ours) retile(*current);
        });
    open.window->orderFront(nullptr);
    return true;
}

void NSMenu::popUpContextMenu(const std::shared_ptr<NSMenu>& menu, NSEvent& withEvent, NSView* forView) {
    if (!menu) return;
    std::shared_ptr<NSView> view = forView ? forView->sharedView() : nullptr;
    // A copy of the event is kept so it outlives the caller's reference and can be passed to
    // didCloseMenu.
    std::shared_ptr<NSEvent> event = NSEvent::mouseEvent(withEvent.type(), withEvent.locationInWindow(),
                                                         withEvent.modifierFlags(), withEvent.timestamp(),
                                                         withEvent.windowShared(), withEvent.clickCount());
    if (view) view->willOpenMenu(*menu, withEvent);
    const CGPoint location =
        forView ? forView->convertFrom(withEvent.locationInWindow(), nullptr) : withEvent.locationInWindow();
    // If the menu could not open, the view still gets didCloseMenu, so each willOpenMenu is paired
    // with a close.
    if (!menu->popUp(nullptr, location, forView)) {
        if (view) view->didCloseMenu(*menu, event.get());
        return;
    }
    auto& state = openState();
    // The context view and event are recorded only if this menu is the one now open.
    if (state && state->menu == menu) {
        state->contextView = view;
        state->contextEvent = event;
    }
}

void NSMenu::cancelTracking() {
    if (isTracking()) close(nullptr);
}

void NSMenu::closeOpenMenu() {
    // Closing goes through the open menu itself, since close ignores any other menu.
    if (auto& state = openState()) state->menu->close(nullptr);
}

void NSMenu::openerWillGo(const NSResponder* opener) {
    const auto& state = openState();
    if (!state || !opener) return;
    // Closes the menu when the window or view it opened from is going away.
    if (opener == state->openerWindow || opener == state->openerView) state->menu->close(nullptr);
}

void NSMenu::close(NSMenuItem* chosen) {
    auto& slot = openState();
    if (!slot || slot->menu.get() != this) return;
    // The slot is emptied first, so during the callbacks below no menu is open and a nested close
    // does nothing.
    std::unique_ptr<OpenMenu> state = std::move(slot);
    slot.reset();
    // The menu and the chosen item are held so the callbacks cannot free them before the action.
    auto keepMenu = state->menu;
    std::shared_ptr<NSMenuItem> keepChosen = chosen ? chosen->weak_from_this().lock() : nullptr;
    state->frameObserver.reset();
    state->window->orderOut(nullptr);
    // Item views leave the menu window with the menu.
    const auto views = state->content->subviews();
    for (const auto& view : views) view->removeFromSuperview();
    highlighted_.reset();
    if (auto d = delegate()) d->menuDidClose(*this);
    if (auto view = state->contextView.lock()) view->didCloseMenu(*this, state->contextEvent.get());
    state.reset();
    // The action runs last, and only if the chosen item is still in this menu after the delegate
    // and view callbacks.
    if (keepChosen && keepChosen->menu() == this) performActionForItem(indexOfItem(keepChosen.get()));
}

void NSMenu::choose(NSMenuItem* item) {
    close(item);
}

void NSMenu::performActionForItem(int at) {
    NSMenuItem* chosen = item(at);
    // Missing, disabled and separator items do nothing.
    if (!chosen || !chosen->isEnabled() || chosen->isSeparatorItem()) return;
    auto keepMenu = weak_from_this().lock();
    auto keepItem = chosen->weak_from_this().lock();
    // A choose handler replaces the item's own action; it is copied so it may clear itself while
    // running.
    if (chooseHandler_) {
        auto handler = chooseHandler_;
        handler(chosen);
        return;
    }
    chosen->sendAction();
}

void NSMenu::highlight(NSMenuItem* item) {
    NSMenuItem* current = highlighted_.lock().get();
    // Repeating the current highlight does nothing and does not redraw.
    if (current == item) return;
    highlighted_ = item ? item->weak_from_this() : std::weak_ptr<NSMenuItem>();
    auto& state = openState();
    if (state && state->menu.get() == this) state->content->setNeedsDisplay(true);
}

void NSMenu::moveHighlight(bool down) {
    std::vector<NSMenuItem*> candidates;
    for (const auto& item : items_) {
        // Candidates are the rows a mouse could highlight: visible, enabled, not separators and
        // without a view.
        if (!item->isHidden() && !item->isSeparatorItem() && !item->view() && item->isEnabled()) {
            candidates.push_back(item.get());
        }
    }
    if (candidates.empty()) return;
    auto it = std::find(candidates.begin(), candidates.end(), highlightedItem());
    // With nothing highlighted, down picks the first candidate and up the last; at either end the
    // highlight stays put.
    if (it == candidates.end()) {
        highlight(down ? candidates.front() : candidates.back());
    } else if (down) {
        if (std::next(it) != candidates.end()) highlight(*std::next(it));
    } else if (it != candidates.begin()) {
        highlight(*std::prev(it));
    }
}

bool NSMenu::routeEventWhileOpen(const std::shared_ptr<NSEvent>& event) {
    auto& state = openState();
    if (!state || !event) return false;
    using Type = NSEvent::EventType;
    // Local copies keep the menu and window alive if the event closes the menu.
    auto menu = state->menu;
    auto window = state->window;
    const Type type = event->type();
    const bool inMenuWindow = event->windowShared() == window;
    if (event->isKeyEvent() || type == Type::flagsChanged) {
        // Escape cancels tracking wherever it was sent.
        if (type == Type::keyDown && event->charactersIgnoringModifiers().value_or("") == NSEventKey::escape) {
            menu->cancelTracking();
            return true;
        }
        // Key events sent to the menu window are left to normal dispatch; others are sent to it,
        // since it never becomes key.
        if (inMenuWindow) return false;
        window->sendEvent(event);
        return true;
    }
    // Events that are neither key nor mouse events are not handled here.
    if (!event->isMouseEvent()) return false;
    if (inMenuWindow) {
        const CGRect content = window->contentView()->frame();
        const CGPoint point = event->locationInWindow();
        const bool inside = point.x >= content.minX() && point.x < content.maxX() && point.y >= content.minY() &&
                            point.y < content.maxY();
        // Mouse events inside the content pass on, as do non-press events in the menu window
        // outside it.
        if (inside || (type != Type::leftMouseDown && type != Type::rightMouseDown)) return false;
    }
    // A press outside closes the menu and goes nowhere; other mouse events
    // outside the menu are not the other windows' business while it is open.
    if (type == Type::leftMouseDown || type == Type::rightMouseDown) menu->cancelTracking();
    return true;
}

// MARK: NSView context menus

std::shared_ptr<NSMenu> NSView::menuForEvent(NSEvent& event) {
    (void)event;
    return menu_;
}

void NSView::willOpenMenu(NSMenu& menu, NSEvent& event) {
    (void)menu;
    (void)event;
}

void NSView::didCloseMenu(NSMenu& menu, NSEvent* event) {
    (void)menu;
    (void)event;
}

// Opens the view's context menu when it has one; otherwise the event goes to NSResponder's
// handler.
void NSView::rightMouseDown(NSEvent& event) {
    if (auto contextMenu = menuForEvent(event)) {
        NSMenu::popUpContextMenu(contextMenu, event, this);
        return;
    }
    NSResponder::rightMouseDown(event);
}
