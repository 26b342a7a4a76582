#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "CALayer.h"
#include "CGContext.h"
#include "NSAttributedString.h"
#include "NSColor.h"
#include "NSFont.h"

// Drawing conveniences: layer shadow presets, shapes and anchored text on a
// graphics context, a rounding rule for measured sizes, a monospaced-digit
// font and a stripe pattern. Stateless; they run on the thread that draws
// (the main thread here).
//
// The shape functions that build an NSBezierPath (drawOval, drawRoundedRect,
// drawDashedRoundedRect, drawLine, drawDashedLine) draw into the current
// graphics context, which is the receiver whenever a view draws; the dash
// is set on the receiver.

// MARK: Layer shadows

// Black, opacity 0.2, offset (0, 0), radius 4; not clipped.
void applyShadow(CALayer& layer);
// Black, opacity 0.2, offset (2, -5) (or (2, 5) for flipped geometry),
// radius 8; not clipped.
void applyLiftedShadow(CALayer& layer);
// No shadow; clips to the bounds.
void removeShadow(CALayer& layer);

// MARK: Context drawing

enum class TextVerticalAlignment { top = 0, bottom = 1, center = 2 };
// None for any other raw value.
std::optional<TextVerticalAlignment> textVerticalAlignment(int rawValue);

// Angles in radians, turned a quarter back so that 0 points to twelve
// o'clock in a flipped view. When the shifted end lies before the shifted
// start the arc runs from 0 to the shifted end's absolute value.
void drawArc(CGContext& context, const NSColor& color, bool fill, CGPoint center, CGFloat radius, CGFloat startAngle,
             CGFloat endAngle, CGFloat lineWidth);
void drawOval(CGContext& context, const NSColor& color, bool fill, CGRect rect);
void drawRoundedRect(CGContext& context, const NSColor& color, bool fill, CGRect rect, CGFloat radius);
// Dashes 2 on, 4 off, inside the rectangle by half a point.
void drawDashedRoundedRect(CGContext& context, const NSColor& color, CGRect rect, CGFloat radius);
// No width: NSBezierPath's default line width.
void drawLine(CGContext& context, const NSColor& color, std::optional<CGFloat> lineWidth, CGPoint from, CGPoint to);
void drawDashedLine(CGContext& context, const NSColor& color, std::optional<CGFloat> lineWidth, CGPoint from, CGPoint to,
                    const std::vector<CGFloat>& pattern);

// Sizes of laid-out text within `width`, each side rounded by
// roundedUpToHalf. `wraps` chooses word wrapping, else truncation in the
// middle.
CGSize textSize(CGContext& context, std::string_view text, const NSFont& font, bool wraps, CGFloat width);
CGSize attributedTextSize(CGContext& context, const NSAttributedString& text, CGFloat width);

// Text anchored at `at`: right alignment puts the text's right edge there,
// centre its middle; `top` puts its top there (in a flipped context),
// `bottom` its bottom, `center` its middle. A shadow colour draws a soft
// shadow (blur 2) under the text and clears the shadow afterwards; without
// one the context's shadow is left as it is.
void drawText(CGContext& context, std::string_view text, const NSFont& font, NSTextAlignment alignment,
              TextVerticalAlignment verticalAlignment, const NSColor& color, bool wraps,
              const std::optional<NSColor>& shadowColor, CGPoint at, CGFloat width);
void drawAttributedText(CGContext& context, const NSAttributedString& text, NSTextAlignment alignment,
                        TextVerticalAlignment verticalAlignment, bool wraps, const std::optional<NSColor>& shadowColor,
                        CGPoint at, CGFloat width);

// A pattern colour of diagonal stripes (10 wide, turned by -35 degrees) in
// the colour, tiled from a 60 x 50 image.
NSColor stripePatternColor(const NSColor& color);

// MARK: Fonts and sizes

NSFont monospacedDigitFont(CGFloat size, NSFont::Weight weight);

// The next half above the value's whole part: 10 and 10.3 give 10.5, 10.5
// and 10.7 give 11 (the whole part is taken toward zero). Computed in
// floating point, so values outside the integer range are safe: they
// (and infinities) come back as they are, and not-a-number stays so.
CGFloat roundedUpToHalf(CGFloat value);
