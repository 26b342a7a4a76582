/*
 * Holds a row's drawing state. Each setter stores its flag and asks for a redraw only when the
 * value changes; the background colour always redraws. draw paints the background, then the
 * selection when the row is selected and its highlight style isn't none.
 */
#include "NSTableRowView.h"

#include "AppKitInternal.h"
#include "CGContext.h"

NSTableRowView::NSTableRowView() = default;

NSTableRowView::NSTableRowView(CGRect frame) : NSView(frame) {}

void NSTableRowView::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    setNeedsDisplay(true);
}

void NSTableRowView::setEmphasized(bool emphasized) {
    if (emphasized_ == emphasized) return;
    emphasized_ = emphasized;
    setNeedsDisplay(true);
}

void NSTableRowView::setGroupRowStyle(bool groupRowStyle) {
    if (groupRowStyle_ == groupRowStyle) return;
    groupRowStyle_ = groupRowStyle;
    setNeedsDisplay(true);
}

void NSTableRowView::setSelectionHighlightStyle(NSTableViewSelectionHighlightStyle style) {
    if (selectionHighlightStyle_ == style) return;
    selectionHighlightStyle_ = style;
    setNeedsDisplay(true);
}

void NSTableRowView::setBackgroundColor(const NSColor& color) {
    backgroundColor_ = color;
    setNeedsDisplay(true);
}

void NSTableRowView::draw(CGRect dirtyRect) {
    drawBackground(dirtyRect);
    if (selected_ && selectionHighlightStyle_ != NSTableViewSelectionHighlightStyle::none) drawSelection(dirtyRect);
}

void NSTableRowView::drawBackground(CGRect dirtyRect) {
    CGContext* context = appkit::currentContext();
    // A clear background (alpha 0), the default, or a missing context paints nothing.
    if (!context || backgroundColor_.alphaComponent() <= 0) return;
    context->setFillColor(backgroundColor_);
    context->fill(dirtyRect);
}

void NSTableRowView::drawSelection(CGRect dirtyRect) {
    (void)dirtyRect;
    CGContext* context = appkit::currentContext();
    if (!context) return;
    // Goes through the virtual isEmphasized, so a subclass's override picks the colour.
    const NSColor color = isEmphasized() ? NSColor::selectedContentBackgroundColor()
                                         : NSColor::unemphasizedSelectedContentBackgroundColor();
    if (selectionHighlightStyle_ == NSTableViewSelectionHighlightStyle::sourceList) {
        // The whole bounds are painted, not just the dirty rect. A source list gets a rounded fill
        // inset 4 points at each side: in a 200-point row it spans x 4 to 196.
        appkit::fillRoundedRect(*context, bounds().insetBy(4, 0), 5, color);
    } else {
        context->setFillColor(color);
        context->fill(bounds());
    }
}
