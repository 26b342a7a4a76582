/*
 * Implements the drawing helpers declared in the header and keeps no state between calls. Shapes
 * go either through the context's own path calls (drawArc) or through NSBezierPath, which draws
 * with the colour set on the current graphics context. Text measuring and drawing share one path:
 * a paragraph style chosen by alignment and wrapping is attached, and the text is laid out against
 * a width with unlimited height. The resulting bounds are then either rounded into a size or used
 * to shift the anchor point. Dash helpers set a pattern on the context, stroke, then reset it to
 * an empty pattern so later strokes are solid.
 */
#include "Drawing.h"

#include <cmath>
#include <limits>
#include <numbers>

#include "NSBezierPath.h"
#include "NSImage.h"

namespace {

// The height bound used for measuring, so layout is limited only by width and text may grow as
// tall as it needs.
constexpr CGFloat unlimited = std::numeric_limits<CGFloat>::max();

NSParagraphStyle paragraphStyle(NSTextAlignment alignment, bool wraps) {
    NSParagraphStyle style;
    style.alignment = alignment;
    // Wrapping text breaks at words; non-wrapping text keeps its start and end and truncates the
    // middle.
    style.lineBreakMode = wraps ? NSLineBreakMode::byWordWrapping : NSLineBreakMode::byTruncatingMiddle;
    return style;
}

CGRect measure(const NSAttributedString& text, CGFloat width) {
    // NSStringDrawingUsesLineFragmentOrigin measures the text as multi-line layout, so wrapped
    // lines count toward the height.
    return text.boundingRect(CGSize(width, unlimited), NSStringDrawingUsesLineFragmentOrigin);
}

// Each side goes up to the next half: a width of 40.2 gives 40.5, and a height of 16.5 gives 17.
CGSize rounded(CGRect rect) { return CGSize(roundedUpToHalf(rect.width()), roundedUpToHalf(rect.height())); }

}  // namespace

// MARK: Layer shadows

void applyShadow(CALayer& layer) {
    layer.setShadowColor(NSColor::black().cgColor());
    layer.setShadowOpacity(0.2f);
    layer.setShadowOffset(CGSize(0, 0));
    layer.setShadowRadius(4);
    layer.setMasksToBounds(false);
}

void applyLiftedShadow(CALayer& layer) {
    layer.setShadowColor(NSColor::black().cgColor());
    layer.setShadowOpacity(0.2f);
    // The y offset flips with the layer's geometry so the shadow falls on the same side on screen
    // either way.
    layer.setShadowOffset(layer.isGeometryFlipped() ? CGSize(2, 5) : CGSize(2, -5));
    layer.setShadowRadius(8);
    layer.setMasksToBounds(false);
}

void removeShadow(CALayer& layer) {
    layer.setShadowColor(std::nullopt);
    layer.setShadowOpacity(0);
    layer.setShadowOffset(CGSize(0, 0));
    layer.setShadowRadius(0);
    // Clipping is turned back on here because both shadow presets turn it off so that the shadow
    // can show.
    layer.setMasksToBounds(true);
}

// MARK: Context drawing

std::optional<TextVerticalAlignment> textVerticalAlignment(int rawValue) {
    // Raw values follow the enum's declared values.
    switch (rawValue) {
    case 0: return TextVerticalAlignment::top;
    case 1: return TextVerticalAlignment::bottom;
    case 2: return TextVerticalAlignment::center;
    default: return std::nullopt;
    }
}

void drawArc(CGContext& context, const NSColor& color, bool fill, CGPoint center, CGFloat radius, CGFloat startAngle,
             CGFloat endAngle, CGFloat lineWidth) {
    constexpr CGFloat quarter = std::numbers::pi / 2;
    // Worked case: start 0.5 and end 0.2 shift to about -1.07 and -1.37; since the end is before
    // the start, the arc runs from 0 to about 1.37.
    CGFloat start = startAngle - quarter, end = endAngle - quarter;
    if (end < start) {
        start = 0;
        end = std::abs(end);
    }
    if (fill) {
        context.setFillColor(color.cgColor());
    } else {
        context.setStrokeColor(color.cgColor());
        // Width and cap matter only when stroking; butt caps end the line exactly at the arc's
        // angles.
        context.setLineWidth(lineWidth);
        context.setLineCap(CGLineCap::butt);
    }
    context.beginPath();
    context.addArc(center, radius, start, end, false);
    if (fill) context.fillPath(CGPathFillRule::winding);
    else context.strokePath();
}

void drawOval(CGContext& context, const NSColor& color, bool fill, CGRect rect) {
    (void)context;
    // The context parameter is not used: the colour is set on the current graphics context, and
    // the path draws there too.
    color.set();
    NSBezierPath path = NSBezierPath::ovalIn(rect);
    path.setLineWidth(NSBezierPath::defaultLineWidth());
    if (fill) path.fill();
    else path.stroke();
}

void drawRoundedRect(CGContext& context, const NSColor& color, bool fill, CGRect rect, CGFloat radius) {
    (void)context;
    color.set();
    NSBezierPath path = NSBezierPath::roundedRect(rect, radius, radius);
    if (fill) path.fill();
    else path.stroke();
}

void drawDashedRoundedRect(CGContext& context, const NSColor& color, CGRect rect, CGFloat radius) {
    // The pattern is 2 on and 4 off, starting at phase 0; it is reset to empty after the stroke so
    // later strokes are solid.
    context.setLineDash(0, {2, 4});
    // A stroke is centred on its path, so insetting by half a point keeps a stroke of
    // NSBezierPath's default width (1) within the rectangle.
    const CGRect inset = rect.insetBy(0.5, 0.5);
    color.set();
    NSBezierPath::roundedRect(inset, radius, radius).stroke();
    context.setLineDash(0, {});
}

void drawLine(CGContext& context, const NSColor& color, std::optional<CGFloat> lineWidth, CGPoint from, CGPoint to) {
    (void)context;
    color.set();
    NSBezierPath path;
    path.move(from);
    path.line(to);
    path.setLineWidth(lineWidth.value_or(NSBezierPath::defaultLineWidth()));
    path.stroke();
}

void drawDashedLine(CGContext& context, const NSColor& color, std::optional<CGFloat> lineWidth, CGPoint from, CGPoint to,
                    const std::vector<CGFloat>& pattern) {
    context.setLineDash(0, pattern);
    drawLine(context, color, lineWidth, from, to);
    context.setLineDash(0, {});
}

CGSize textSize(CGContext& context, std::string_view text, const NSFont& font, bool wraps, CGFloat width) {
    (void)context;
    // Only paragraph style and font are set: colour does not change the measured size.
    const NSAttributedString string(text, NSAttributes{{NSAttributedStringKey::paragraphStyle,
                                                        paragraphStyle(NSTextAlignment::natural, wraps)},
                                                       {NSAttributedStringKey::font, font}});
    return rounded(measure(string, width));
}

CGSize attributedTextSize(CGContext& context, const NSAttributedString& text, CGFloat width) {
    (void)context;
    return rounded(measure(text, width));
}

void drawText(CGContext& context, std::string_view text, const NSFont& font, NSTextAlignment alignment,
              TextVerticalAlignment verticalAlignment, const NSColor& color, bool wraps,
              const std::optional<NSColor>& shadowColor, CGPoint at, CGFloat width) {
    // Colour and font are set here; drawAttributedText adds the paragraph style over the whole
    // text.
    const NSAttributedString string(
        text, NSAttributes{{NSAttributedStringKey::foregroundColor, color}, {NSAttributedStringKey::font, font}});
    drawAttributedText(context, string, alignment, verticalAlignment, wraps, shadowColor, at, width);
}

void drawAttributedText(CGContext& context, const NSAttributedString& text, NSTextAlignment alignment,
                        TextVerticalAlignment verticalAlignment, bool wraps, const std::optional<NSColor>& shadowColor,
                        CGPoint at, CGFloat width) {
    // A mutable copy, so that applying the paragraph style leaves the caller's string unchanged.
    NSMutableAttributedString copy(text);
    copy.addAttribute(NSAttributedStringKey::paragraphStyle, paragraphStyle(alignment, wraps), {0, copy.length()});
    // Measured with the same paragraph style that is drawn, and not rounded, so the rectangle fits
    // what is drawn.
    const CGRect r = measure(copy, width);

    CGFloat x = at.x;
    // With at.x 100 and a measured width of 40, right alignment gives x 60 and centre gives 80;
    // other alignments start at 100.
    if (alignment == NSTextAlignment::right) x -= r.width();
    else if (alignment == NSTextAlignment::center) x -= r.width() / 2;
    CGFloat y = at.y;
    // Top leaves y as it is; a height of 20 at y 50 gives 40 for centre and 30 for bottom.
    if (verticalAlignment == TextVerticalAlignment::center) y -= r.height() / 2;
    else if (verticalAlignment == TextVerticalAlignment::bottom) y -= r.height();

    if (shadowColor) context.setShadow(CGSize(0, 0), 2, shadowColor);
    context.drawAttributedString(copy, CGRect(x, y, r.width(), r.height()));
    // Blur 0 with no colour clears the shadow that was set just above.
    if (shadowColor) context.setShadow(CGSize(0, 0), 0, std::nullopt);
}

NSColor stripePatternColor(const NSColor& color) {
    constexpr CGFloat angle = -0.6108652381980153;  // -35 degrees
    auto image = NSImage::make(CGSize(60, 50));
    image->lockFocus();
    color.setFill();
    // The stripes stand 30 apart. Each is 10 wide and 150 tall from y -75, long enough to cross
    // the 50-point-high tile after turning.
    for (CGFloat x : {-30.0, 0.0, 30.0}) {
        const CGRect stripe(x, -75, 10, 150);
        NSBezierPath path = NSBezierPath::rect(stripe);
        // Moves the stripe's centre to the origin, rotates it, then moves it back, so each stripe
        // turns about its own centre rather than the image origin.
        const CGAffineTransform turn = CGAffineTransform::translation(-stripe.midX(), -stripe.midY())
                                           .concatenating(CGAffineTransform::rotation(angle))
                                           .concatenating(CGAffineTransform::translation(stripe.midX(), stripe.midY()));
        path.transform(turn);
        path.fill();
    }
    // Focus is released before the image becomes a pattern, so later drawing no longer lands in
    // it.
    image->unlockFocus();
    return NSColor::colorWithPatternImage(image);
}

// MARK: Fonts and sizes

NSFont monospacedDigitFont(CGFloat size, NSFont::Weight weight) { return NSFont::monospacedDigitSystemFont(size, weight); }

CGFloat roundedUpToHalf(CGFloat value) {
    if (!std::isfinite(value)) return value;
    const CGFloat whole = std::trunc(value);
    // Negative values also gain a half: -2.3 has whole part -2 and difference -0.3, which is below
    // 0.5, so it gives -1.5.
    return value - whole >= 0.5 ? whole + 1 : whole + 0.5;
}
