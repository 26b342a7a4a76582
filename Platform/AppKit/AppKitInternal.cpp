/*
 * Geometry checks and drawing helpers shared by the view classes: finiteness and tolerance tests,
 * a lookup of the current context, one line of text placed in flipped or y-up views, rounded-rect
 * fill and stroke, and the two-tone focus ring built from the stroke helper. Each drawing helper
 * brackets its state changes with saveGState and restoreGState, so colour, line width and alpha
 * set here do not leak to the caller.
 */
#include "AppKitInternal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "NSBezierPath.h"
#include "NSLog.h"
#include "NSView.h"
#include "NSWindow.h"

namespace appkit {

void log(std::string_view message) {
    NSLog("AppKit: " + std::string(message));
}

bool isFinite(CGPoint point) {
    return std::isfinite(point.x) && std::isfinite(point.y);
}
bool isFinite(CGSize size) {
    return std::isfinite(size.width) && std::isfinite(size.height);
}
bool isFinite(CGRect rect) {
    return isFinite(rect.origin) && isFinite(rect.size);
}

// The tolerance is absolute and inclusive: with the default 1e-7, values exactly 1e-7 apart count
// as equal, and a NaN on either side never does, because the comparison is false.
bool nearlyEqual(CGFloat a, CGFloat b, CGFloat tolerance) {
    return std::fabs(a - b) <= tolerance;
}

bool nearlyEqual(CGRect a, CGRect b, CGFloat tolerance) {
    return nearlyEqual(a.origin.x, b.origin.x, tolerance) && nearlyEqual(a.origin.y, b.origin.y, tolerance) &&
           nearlyEqual(a.size.width, b.size.width, tolerance) && nearlyEqual(a.size.height, b.size.height, tolerance);
}

CGContext* currentContext() {
    NSGraphicsContext* context = NSGraphicsContext::current();
    return context ? &context->cgContext() : nullptr;
}

void drawTextLine(CGContext& context, const NSView& view, std::string_view text, const NSFont& font,
                  const NSColor& color, CGRect rect, CGFloat top, NSTextAlignment alignment,
                  NSLineBreakMode lineBreakMode) {
    (void)view;
    if (text.empty()) return;
    // Truncating modes go through a full TextLayout, which does the shortening itself; every other
    // mode is measured with the font and placed by hand below.
    if (lineBreakMode == NSLineBreakMode::byTruncatingHead || lineBreakMode == NSLineBreakMode::byTruncatingTail ||
        lineBreakMode == NSLineBreakMode::byTruncatingMiddle) {
        // The layout places the shortened line in the rect's width itself.
        TextLayout::Options options;
        options.width = rect.width();
        options.lineBreakMode = lineBreakMode;
        options.alignment = alignment;
        const TextLayout layout(NSAttributedString(text, NSAttributes{{NSAttributedStringKey::font, font},
                                                                     {NSAttributedStringKey::foregroundColor, color}}),
                                options);
        // The point given is the line box's visual top in both coordinate systems: minY + top when
        // flipped, and maxY - top when y points up.
        context.draw(layout, CGPoint(rect.minX(), context.isFlipped() ? rect.minY() + top : rect.maxY() - top));
        return;
    }
    const CGFloat width = font.widthOfString(text);
    CGFloat x = rect.minX();
    switch (alignment) {
        case NSTextAlignment::right:
            x = rect.maxX() - width;
            break;
        case NSTextAlignment::center:
            // Example: a rect 100 wide at minX 10 and a text 60 wide give x = 10 + 20 = 30; any
            // alignment not listed keeps minX, and a text wider than the rect then starts left of
            // it.
            x = rect.minX() + (rect.width() - width) / 2;
            break;
        default:
            break;
    }
    const CGFloat lineHeight = font.defaultLineHeight();
    if (context.isFlipped()) {
        context.drawText(text, font, color, CGPoint(x, rect.minY() + top));
    } else {
        // Unlike the truncating branch, the y-up point here also drops one line height, so it is
        // the line box's lower edge: maxY 100, top 4 and line height 16 give y = 80.
        context.drawText(text, font, color, CGPoint(x, rect.maxY() - top - lineHeight));
    }
}

void fillRoundedRect(CGContext& context, CGRect rect, CGFloat radius, const NSColor& color) {
    if (rect.isEmpty()) return;
    context.saveGState();
    context.setFillColor(color);
    context.beginPath();
    context.addPath(NSBezierPath::roundedRect(rect, radius, radius));
    context.fillPath();
    context.restoreGState();
}

void strokeRoundedRect(CGContext& context, CGRect rect, CGFloat radius, const NSColor& color, CGFloat width) {
    if (rect.isEmpty() || width <= 0) return;
    // A stroke is centred on its path, so insetting by half the width keeps the whole line inside
    // rect: width 2 on a 20 by 10 rect strokes an 18 by 8 path, one point in.
    const CGRect inset = rect.insetBy(width / 2, width / 2);
    if (inset.isNull()) return;
    context.saveGState();
    context.setStrokeColor(color);
    context.setLineWidth(width);
    context.beginPath();
    context.addPath(NSBezierPath::roundedRect(inset, radius, radius));
    context.strokePath();
    context.restoreGState();
}

bool hasKeyboardFocus(const NSView& view) {
    const NSWindow* window = view.window();
    return window && window->isKeyWindow() && window->firstResponder() == &view;
}

void drawFocusRing(CGContext& context, CGRect rect, CGFloat radius) {
    // Two tones, so that the ring reads on every face and every window: the
    // focus colour, opaque, outside against the surround, and white inside
    // it against a face in the accent (a default button, a toggle that is
    // on). The half-transparent focus colour alone read on neither. A
    // control shown faded (a toggle that is off) has its ring at full
    // strength all the same.
    context.saveGState();
    // The alpha is reset inside the saved state, so a faded caller does not dim the ring, and its
    // own alpha is back after restoreGState.
    context.setAlpha(1);
    strokeRoundedRect(context, rect, radius, NSColor::keyboardFocusIndicatorColor().withAlphaComponent(1), 2);
    // The white line sits just inside the 2-point outer ring. Its radius shrinks by the same 2 so
    // the corners stay concentric, floored at 0: radius 6 gives 4, and radius 1 gives 0.
    strokeRoundedRect(context, rect.insetBy(2, 2), std::max<CGFloat>(radius - 2, 0), NSColor::white(), 1);
    context.restoreGState();
}

}  // namespace appkit
