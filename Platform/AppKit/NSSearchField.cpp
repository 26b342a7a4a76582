/*
 * Adds a search button and a cancel button to a text field: it widens the text insets for each
 * button the cell has, draws both over the field's own drawing, and hit-tests the cancel button in
 * mouseDown before the text field sees the click. Typing reaches searchTextChanged through
 * textDidChange, which then sends the action at once, sends nothing, or schedules it on the main
 * run loop. pendingSearch_ holds the scheduled item's id, with zero meaning none.
 * cancelPendingSearch clears it before each reschedule, on Return, on a cancel click and in the
 * destructor.
 */
#include "NSSearchField.h"

#include <algorithm>

#include "AppKitInternal.h"
#include "CGContext.h"
#include "NSEvent.h"
#include "RunLoop.h"

namespace {
// Each button is a 14-point square set 5 points in from its edge; the text inset grows by
// kButtonRoom for each button present.
constexpr CGFloat kButtonSize = 14;
constexpr CGFloat kButtonRoom = 18;
}  // namespace

NSSearchField::NSSearchField() : NSSearchField(CGRect()) {}

NSSearchField::NSSearchField(CGRect frame) : NSTextField(frame, std::make_unique<NSSearchFieldCell>()) {
    setBezelStyle(BezelStyle::roundedBezel);
    setLineBreakMode(NSLineBreakMode::byTruncatingTail);
}

NSSearchField::~NSSearchField() {
    cancelPendingSearch();
}

NSEdgeInsets NSSearchField::textInsets() const {
    NSEdgeInsets insets = NSTextField::textInsets();
    // Room is taken only for the buttons the cell actually has.
    if (cell()->searchButtonCell()) insets.left += kButtonRoom;
    if (cell()->cancelButtonCell()) insets.right += kButtonRoom;
    return insets;
}

CGRect NSSearchField::searchButtonBounds() const {
    if (!cell()->searchButtonCell()) return CGRect::zero;
    const CGRect box = bounds();
    // Centred vertically: in a field 22 points high the button starts at minY + 4.
    return CGRect(box.minX() + 5, box.minY() + (box.height() - kButtonSize) / 2, kButtonSize, kButtonSize);
}

CGRect NSSearchField::cancelButtonBounds() const {
    if (!cell()->cancelButtonCell()) return CGRect::zero;
    const CGRect box = bounds();
    // Mirrors the search button from the right edge: in a field 200 points wide it starts at x =
    // 181.
    return CGRect(box.maxX() - 5 - kButtonSize, box.minY() + (box.height() - kButtonSize) / 2, kButtonSize,
                  kButtonSize);
}

bool NSSearchField::isCancelButtonVisible() const {
    // An empty field shows no cancel button, so a click there goes on to the text field.
    return cell()->cancelButtonCell() != nullptr && !stringValue().empty();
}

void NSSearchField::mouseDown(NSEvent& event) {
    const CGPoint point = convertFrom(event.locationInWindow(), nullptr);
    if (isEnabled() && isCancelButtonVisible() && mouse(point, cancelButtonBounds())) {
        // Holds a strong reference so the field outlives the action even if the action drops its
        // last owner.
        auto keep = sharedView();
        // A delayed send from earlier typing would otherwise fire after this one, with the text
        // now empty.
        cancelPendingSearch();
        setStringValue("");
        sendAction();
        return;
    }
    NSTextField::mouseDown(event);
}

void NSSearchField::setStringValue(std::string value) {
    NSTextField::setStringValue(std::move(value));
    // Redraws so that the cancel button shows or hides with the new value.
    setNeedsDisplay(true);
}

void NSSearchField::textDidChange(NSTextView& textView) {
    auto keep = sharedView();
    NSTextField::textDidChange(textView);
    searchTextChanged();
}

void NSSearchField::textDidEndEditing(NSTextView& textView, NSTextMovement movement) {
    // Return sends the action itself; a pending one would repeat it.
    if (movement == NSTextMovement::return_) cancelPendingSearch();
    NSTextField::textDidEndEditing(textView, movement);
}

void NSSearchField::searchTextChanged() {
    // Sends nothing per keystroke; the text field's own Return handling sends the action.
    if (sendsWholeString_) return;
    if (sendsImmediately_) {
        sendAction();
        return;
    }
    // Each change restarts the delay: typing "abc" quickly sends one action, searchDelay seconds
    // after the "c".
    cancelPendingSearch();
    // The closure holds only a weak reference, so a destroyed field is skipped instead of being
    // kept alive by the run loop.
    std::weak_ptr<NSView> weak = sharedView();
    pendingSearch_ = RunLoop::main().postAfter(searchDelay, [weak] {
        auto strong = std::static_pointer_cast<NSSearchField>(weak.lock());
        if (!strong) return;
        // The id is cleared before sending, so a later cancel never targets an item that has
        // already run.
        strong->pendingSearch_ = 0;
        strong->sendAction();
    });
}

void NSSearchField::cancelPendingSearch() {
    if (pendingSearch_ == 0) return;
    RunLoop::main().cancel(pendingSearch_);
    pendingSearch_ = 0;
}

void NSSearchField::draw(CGRect dirtyRect) {
    NSTextField::draw(dirtyRect);
    // Without a context only the text field's own drawing happens.
    CGContext* context = appkit::currentContext();
    if (!context) return;
    const NSColor gray = NSColor::secondaryLabelColor();
    if (cell()->searchButtonCell()) {
        const CGRect glass = searchButtonBounds();
        // The lens is a circle 60% of the 14-point square (8.4 points), 1 point in; the handle
        // runs from its far corner to the square's far corner.
        const CGRect lens(glass.minX() + 1, glass.minY() + 1, glass.width() * 0.6, glass.height() * 0.6);
        context->saveGState();
        context->setStrokeColor(gray);
        context->setLineWidth(1.5);
        context->strokeEllipse(lens);
        context->strokeLineSegments(
            {CGPoint(lens.maxX() - 1, lens.maxY() - 1), CGPoint(glass.maxX() - 1, glass.maxY() - 1)});
        context->restoreGState();
    }
    if (isCancelButtonVisible()) {
        const CGRect cancel = cancelButtonBounds();
        context->saveGState();
        // The cross is cut out of the disc in the field's own face, so it
        // shows in either appearance.
        context->setFillColor(NSColor::secondaryLabelColor());
        context->fillEllipse(cancel);
        context->setStrokeColor(NSColor::textBackgroundColor());
        context->setLineWidth(1.5);
        // Insetting 4 points leaves a 6-point square whose two diagonals form the cross.
        const CGRect cross = cancel.insetBy(4, 4);
        context->strokeLineSegments({CGPoint(cross.minX(), cross.minY()), CGPoint(cross.maxX(), cross.maxY()),
                                     CGPoint(cross.minX(), cross.maxY()), CGPoint(cross.maxX(), cross.minY())});
        context->restoreGState();
    }
}
