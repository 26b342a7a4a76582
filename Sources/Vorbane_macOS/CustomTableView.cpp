/*
 * Keyboard and context-menu handling for a table: Return/Enter, space, the left and right move
 * commands and double clicks go to a weakly held key delegate, each with selectedRow.
 * rowForLastMenu_ is set whenever a menu is built, opened or popped up by control-click, and is
 * cleared by a main-run-loop timer posted menuRowLifetime after a menu closes. Every place that
 * sets the row first cancels any pending clear, so a menu reopened within the delay keeps its row.
 * menuRow reads that row and falls back to the selection.
 */
#include "CustomTableView.h"

#include <algorithm>

#include "NSAnimationContext.h"
#include "NSMenu.h"

namespace {

// Control key in an event's modifier flags.
constexpr std::uint64_t controlKeyMask = 0x40000;

// The first UTF-16 unit of a UTF-8 text (a unit of a surrogate pair for
// characters outside the basic plane, which match no key here).
char32_t firstUnit(const std::string& utf8) {
    // Callers must pass a non-empty text; keyDown checks this before calling.
    const auto c = static_cast<unsigned char>(utf8[0]);
    // An ASCII byte is its own unit. Any lead byte of a multi-byte sequence gives 0xFFFD, which
    // matches none of 0x03, 0x0D or 0x20 in keyDown.
    if (c < 0x80) return c;
    return 0xFFFD;
}

}  // namespace

CustomTableView::CustomTableView() : NSTableView(CGRect()) {
    // The action lives in the table itself, so it can never outlive it.
    setDoubleAction([this](NSControl* sender) { doubleClicked(sender); });
}

CustomTableView::~CustomTableView() { cancelPendingClear(); }

// A menu opened below the last row stores -1 from rowAtPoint, so menuRow gives -1 until the clear
// runs, even while rows are selected.
int CustomTableView::menuRow() const { return rowForLastMenu_ ? *rowForLastMenu_ : selectedRow(); }

void CustomTableView::doubleClicked(NSControl* sender) {
    (void)sender;
    // A delegate that is already gone drops the double click silently.
    if (auto delegate = keyDelegate()) delegate->doubleClicked(*this, selectedRow());
}

void CustomTableView::selectRow(int row, bool extendingSelection) {
    selectRowIndexes(IndexSet(row), extendingSelection && allowsMultipleSelection());
}

void CustomTableView::scrollRowToTop(int row) {
    const CGRect rect = rectOfRow(row);
    NSAnimationContext::beginGrouping();
    NSAnimationContext::current().setTimingFunction(NSAnimationContext::TimingFunction::easeOut);
    // Nothing scrolls without a superview. Clamping at 0 keeps the origin from going above the
    // content, for example a rect at y -4 scrolls to 0.
    if (NSView* clip = superview()) clip->animator().setBoundsOrigin(CGPoint(rect.minX(), std::max<CGFloat>(rect.minY(), 0)));
    NSAnimationContext::endGrouping();
}

int CustomTableView::rowAtEvent(const NSEvent& event) const {
    return rowAtPoint(convertFrom(event.locationInWindow(), nullptr));
}

void CustomTableView::cancelPendingClear() {
    // 0 means no timer is pending; the clearing block also resets it to 0 when it runs.
    if (pendingClear_ == 0) return;
    RunLoop::main().cancel(pendingClear_);
    pendingClear_ = 0;
}

std::shared_ptr<NSMenu> CustomTableView::menuForEvent(NSEvent& event) {
    cancelPendingClear();
    auto menu = NSTableView::menuForEvent(event);
    // The row is recorded after the base class builds the menu, so it reflects the click that
    // opened this menu.
    rowForLastMenu_ = rowAtEvent(event);
    return menu;
}

void CustomTableView::willOpenMenu(NSMenu& menu, NSEvent& event) {
    cancelPendingClear();
    const int row = rowAtEvent(event);
    rowForLastMenu_ = row;
    NSTableView::willOpenMenu(menu, event);
    // Right-clicking an unselected row makes it the only selection, while a row inside the
    // selection keeps the whole multiple selection.
    if (row >= 0 && !selectedRowIndexes().contains(row)) selectRowIndexes(IndexSet(row), false);
}

void CustomTableView::didCloseMenu(NSMenu& menu, NSEvent* event) {
    NSTableView::didCloseMenu(menu, event);
    // The pending clear is cancelled before posting, so at most one clear is ever pending.
    cancelPendingClear();
    std::weak_ptr<NSView> weak = sharedView();
    // The block holds the table weakly so a pending clear never keeps it alive, and the destructor
    // cancels it anyway.
    pendingClear_ = RunLoop::main().postAfter(menuRowLifetime, [weak] {
        auto strong = std::dynamic_pointer_cast<CustomTableView>(weak.lock());
        if (!strong) return;
        // Zeroing the ID first stops a later cancelPendingClear from cancelling a timer that has
        // already fired.
        strong->pendingClear_ = 0;
        strong->rowForLastMenu_.reset();
    });
}

void CustomTableView::mouseDown(NSEvent& event) {
    // A control-click on a table with a menu opens the menu here and skips the base mouseDown, so
    // the selection is not changed by the click.
    if (menu() && (event.modifierFlags().rawValue & controlKeyMask) != 0) {
        cancelPendingClear();
        rowForLastMenu_ = rowAtEvent(event);
        NSMenu::popUpContextMenu(menu(), event, this);
        return;
    }
    NSTableView::mouseDown(event);
}

void CustomTableView::keyDown(NSEvent& event) {
    const auto& characters = event.characters();
    if (!characters || characters->empty()) {
        NSTableView::keyDown(event);
        return;
    }
    const char32_t unit = firstUnit(*characters);
    // The key is consumed even when there is no delegate, so the base class never sees Return,
    // Enter or space.
    if (unit == 0x03 || unit == 0x0D) {
        if (auto delegate = keyDelegate()) delegate->enterPressed(*this, selectedRow());
        return;
    }
    if (unit == 0x20) {
        if (auto delegate = keyDelegate()) delegate->spacePressed(*this, selectedRow());
        return;
    }
    NSTableView::keyDown(event);
}

bool CustomTableView::performCommand(const Selector& selector) {
    // Both commands return true with or without a delegate, which keeps the base table from moving
    // on them.
    if (selector == "moveLeft:" || selector == "moveRight:") {
        if (auto delegate = keyDelegate()) {
            if (selector == "moveLeft:") delegate->moveLeft(*this, selectedRow());
            else delegate->moveRight(*this, selectedRow());
        }
        return true;
    }
    return NSTableView::performCommand(selector);
}
