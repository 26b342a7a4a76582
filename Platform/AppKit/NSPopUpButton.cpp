/*
 * Shows one item of its menu as the button's title and opens the menu on a press. The menu is
 * stored as the view's menu; the selection is a weak pointer that counts only while the item still
 * belongs to that menu. Each call that changes the menu, its items, the selection or the pull-down
 * mode ends in synchronizeTitleAndSelectedItem, which sets the check marks and the title. A choice
 * in the open menu comes back through the menu's chooseHandler_ to itemChosen, which selects the
 * item (pop-up only) and then sends an action. Sizing and drawing keep the same left inset and
 * right arrow area.
 */
#include "NSPopUpButton.h"

#include <algorithm>
#include <cmath>

#include "AppKitInternal.h"
#include "AppearanceDrawing.h"
#include "CGContext.h"

namespace {

// Gap left of the title; intrinsicContentSize and draw both use it, so the measured width and the
// drawn title agree.
constexpr CGFloat kTitleInset = 8;
// Width kept free at the right for the arrows, also shared by sizing and drawing.
constexpr CGFloat kArrowArea = 22;

}  // namespace

NSPopUpButton::NSPopUpButton() : NSPopUpButton(CGRect(), false) {}

NSPopUpButton::NSPopUpButton(CGRect frame, bool pullsDown) : NSButton(frame), pullsDown_(pullsDown) {
    // Starts empty, as a new menu has no item to show.
    setTitle("");
    setAlignment(NSTextAlignment::left);
    // A title wider than the button ends in "…" before the arrows, as the
    // entries of an open list do.
    setLineBreakMode(NSLineBreakMode::byTruncatingTail);
    // Uses attach rather than the setMenu override, so there is no selection pass; the new menu
    // has no items anyway. From here on menu() is never null.
    attach(std::make_shared<NSMenu>());
}

NSPopUpButton::~NSPopUpButton() {
    // The menu may outlive the button (an open menu is kept alive).
    if (const auto& own = menu()) own->chooseHandler_ = nullptr;
}

void NSPopUpButton::attach(const std::shared_ptr<NSMenu>& menu) {
    // NSButton's setter stores the menu; this override's own setMenu is not re-entered.
    NSButton::setMenu(menu);
    // The handler cannot hold the button: the button owns the menu. A
    // button that no shared_ptr owns yet is found through the raw pointer
    // while it lives, which is as long as it holds the menu.
    NSPopUpButton* raw = this;
    // The destructor and setMenu clear the handler of a menu this button lets go. A kept-alive
    // menu then stops calling back into a released button.
    menu->chooseHandler_ = [raw](NSMenuItem* item) { raw->itemChosen(item); };
}

void NSPopUpButton::setMenu(std::shared_ptr<NSMenu> menu) {
    // Only a different old menu loses its handler; passing the current menu again keeps it, and
    // attach rebinds it anyway.
    if (auto old = this->menu(); old && old != menu) old->chooseHandler_ = nullptr;
    // Null becomes a fresh empty menu, so menu() stays non-null.
    attach(menu ? menu : std::make_shared<NSMenu>());
    selected_.reset();
    // A pop-up takes the new menu's first item, and a pull-down takes none. Example: a menu with
    // A, B selects A and shows "A".
    if (!pullsDown_ && numberOfItems() > 0) selected_ = this->menu()->items().front();
    synchronizeTitleAndSelectedItem();
}

void NSPopUpButton::setPullsDown(bool pullsDown) {
    pullsDown_ = pullsDown;
    // Switching to pull-down clears every check mark and shows item 0's title. Switching back
    // shows the selection's title, which is empty if nothing is selected.
    synchronizeTitleAndSelectedItem();
}

// MARK: Items

void NSPopUpButton::addItem(std::string withTitle) {
    // Appends at the current count; insertItem lowers the index if it removed a duplicate first.
    insertItem(std::move(withTitle), numberOfItems());
}

void NSPopUpButton::addItems(const std::vector<std::string>& withTitles) {
    // Each title goes through addItem, so a later duplicate wins and lands at the end. Example:
    // {"A","B","A"} gives B, A.
    for (const auto& title : withTitles) addItem(title);
}

void NSPopUpButton::insertItem(std::string withTitle, int at) {
    const int existing = indexOfItemWithTitle(withTitle);
    if (existing >= 0) {
        removeItem(existing);
        // Removing an entry before the target shifts the target down. Example: A, B, C with
        // insertItem("A", 3) removes A to give B, C, then inserts at 2 to give B, C, A.
        if (existing < at) --at;
    }
    menu()->insertItem(std::make_shared<NSMenuItem>(std::move(withTitle)), at);
    // A pop-up without a valid selection takes the front item, not necessarily the inserted one.
    // The front exists because an item was just inserted.
    if (!pullsDown_ && !selectedItem()) selected_ = menu()->items().front();
    synchronizeTitleAndSelectedItem();
}

void NSPopUpButton::removeAllItems() {
    menu()->removeAllItems();
    selected_.reset();
    synchronizeTitleAndSelectedItem();
}

void NSPopUpButton::removeItem(int at) {
    menu()->removeItem(at);
    // Drops the stale weak reference once the selection no longer belongs here. Unlike insertItem,
    // no new selection is picked, so the title becomes empty.
    if (!selectedItem()) selected_.reset();
    synchronizeTitleAndSelectedItem();
}

std::vector<std::string> NSPopUpButton::itemTitles() const {
    std::vector<std::string> titles;
    for (const auto& item : itemArray()) titles.push_back(item->title());
    return titles;
}

// MARK: Selection

NSMenuItem* NSPopUpButton::selectedItem() const {
    // The weak pointer may have expired, or the item may now sit in another menu; both give null,
    // so nothing has to drop the reference eagerly.
    NSMenuItem* item = selected_.lock().get();
    return item && item->menu() == menu().get() ? item : nullptr;
}

int NSPopUpButton::indexOfSelectedItem() const {
    NSMenuItem* item = selectedItem();
    return item ? indexOfItem(item) : -1;
}

std::string NSPopUpButton::titleOfSelectedItem() const {
    NSMenuItem* item = selectedItem();
    return item ? item->title() : std::string();
}

void NSPopUpButton::selectItem(NSMenuItem* item) {
    if (item && item->menu() == menu().get()) {
        // weak_from_this needs the item to be owned by a shared_ptr, as the menu's items are.
        selected_ = item->weak_from_this();
    } else {
        selected_.reset();
    }
    synchronizeTitleAndSelectedItem();
}

void NSPopUpButton::selectItem(int at) {
    selectItem(item(at));
}

bool NSPopUpButton::selectItemWithTitle(const std::string& title) {
    NSMenuItem* found = itemWithTitle(title);
    if (!found) return false;
    selectItem(found);
    return true;
}

bool NSPopUpButton::selectItemWithTag(long tag) {
    NSMenuItem* found = menu()->itemWithTag(tag);
    if (!found) return false;
    selectItem(found);
    return true;
}

void NSPopUpButton::synchronizeTitleAndSelectedItem() {
    // A pull-down shows item 0 whatever is selected. An empty menu gives a null item and therefore
    // an empty title.
    NSMenuItem* shown = pullsDown_ ? item(0) : selectedItem();
    // The selected item carries the check mark in the open menu.
    NSMenuItem* current = selectedItem();
    for (const auto& entry : menu()->items()) {
        // A pull-down checks no entry; a pop-up checks exactly the selected one.
        const auto state = !pullsDown_ && entry.get() == current ? StateValue::on : StateValue::off;
        // State is set only where it differs.
        if (entry->state() != state) entry->setState(state);
    }
    setTitle(shown ? shown->title() : std::string());
    // Item lists feed the intrinsic width, and this runs after every insert or remove.
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

void NSPopUpButton::itemChosen(NSMenuItem* item) {
    // Holds a shared reference to the view until the action has run.
    auto keep = sharedView();
    // A pull-down leaves its selection untouched on a choice.
    if (!pullsDown_) selectItem(item);
    // The item's own action is preferred; the button's action is sent only when the item has none.
    if (item->action()) {
        item->sendAction();
    } else {
        sendAction();
    }
}

// MARK: Events

void NSPopUpButton::openMenu() {
    // A disabled button ignores the press.
    if (!isEnabled()) return;
    auto keep = sharedView();
    auto menu = this->menu();
    // The open menu is at least as wide as the button.
    menu->setMinimumWidth(frame().width());
    if (pullsDown_) {
        // A pull-down opens at the bottom-left of the button with no item placed over it.
        menu->popUp(nullptr, CGPoint(0, frame().height()), this);
    } else {
        // A pop-up passes its selection, which may be null, to be placed at the button's origin.
        menu->popUp(selectedItem(), CGPoint(0, 0), this);
    }
}

void NSPopUpButton::performClick(NSResponder* sender) {
    (void)sender;
    openMenu();
}

void NSPopUpButton::mouseDown(NSEvent& event) {
    (void)event;
    // Opens on press, not release.
    openMenu();
}

// Swallowed: not passed up the responder chain as NSResponder's default would do.
void NSPopUpButton::mouseUp(NSEvent& event) {
    (void)event;
}

void NSPopUpButton::mouseDragged(NSEvent& event) {
    (void)event;
}

std::shared_ptr<NSMenu> NSPopUpButton::menuForEvent(NSEvent& event) {
    (void)event;
    return nullptr;
}

// MARK: Size and drawing

CGSize NSPopUpButton::intrinsicContentSize() const {
    const CGSize base = NSButton::intrinsicContentSize();
    const NSFont font = effectiveFont();
    CGFloat widest = 0;
    for (const auto& entry : menu()->items()) {
        // Separators do not count toward the width. Titles are measured with the font the button
        // draws in.
        if (!entry->isSeparatorItem()) widest = std::max(widest, font.widthOfString(entry->title()));
    }
    // Example: the widest title is 60.4 → ceil(8 + 60.4 + 22) = 91.
    return CGSize(std::ceil(kTitleInset + widest + kArrowArea), base.height);
}

void NSPopUpButton::draw(CGRect dirtyRect) {
    (void)dirtyRect;
    CGContext* context = appkit::currentContext();
    // With no current context, nothing is drawn.
    if (!context) return;
    // The half-point inset keeps the 1-point stroke centred on the edge inside the bounds.
    const CGRect box = bounds().insetBy(0.5, 0.5);
    // Radius 5, capped at half the height. Example: a box 8 high gets radius 4.
    const CGFloat radius = std::min(CGFloat(5), box.height() / 2);
    if (isBordered()) {
        appkit::fillRoundedRect(*context, box, radius, appkit::bezelColor());
        appkit::strokeRoundedRect(*context, box, radius, appkit::inkColor(0.25, 0.12), 1);
    }
    const NSFont font = effectiveFont();
    const NSColor color = isEnabled() ? NSColor::controlTextColor() : NSColor::disabledControlTextColor();
    // Room between the inset and the arrow area, never negative. Example: a width of 20 gives 20 −
    // 8 − 22 < 0, so the room is 0.
    const CGRect titleRect(kTitleInset, 0, std::max(CGFloat(0), bounds().width() - kTitleInset - kArrowArea),
                           bounds().height());
    // Centres one line vertically. Example: height 22 with a line of 16 gives top 3.
    const CGFloat top = (bounds().height() - font.defaultLineHeight()) / 2;
    context->saveGState();
    // Keeps a long title out of the arrow area.
    context->clip(titleRect);
    appkit::drawTextLine(*context, *this, title(), font, color, titleRect, top, NSTextAlignment::left,
                         lineBreakMode());
    context->restoreGState();
    // Two small arrows, up and down, in the arrow area.
    const CGFloat cx = bounds().width() - kArrowArea / 2;
    const CGFloat cy = bounds().height() / 2;
    const CGFloat w = 3.5;
    const CGFloat h = 3;
    context->setStrokeColor(color);
    context->setLineWidth(1.5);
    // Points are taken in pairs, one segment each. The first two segments meet at cy−2−h and the
    // last two at cy+2+h, so the two tips point away from the middle. Example: height 22 puts the
    // tips at 6 and 16.
    context->strokeLineSegments({CGPoint(cx - w, cy - 2), CGPoint(cx, cy - 2 - h), CGPoint(cx, cy - 2 - h),
                                 CGPoint(cx + w, cy - 2), CGPoint(cx - w, cy + 2), CGPoint(cx, cy + 2 + h),
                                 CGPoint(cx, cy + 2 + h), CGPoint(cx + w, cy + 2)});
}
