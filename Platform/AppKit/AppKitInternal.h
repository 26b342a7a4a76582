#pragma once

// Helpers shared by the view classes; not part of the interface.

#include "CGContext.h"
#include "Geometry.h"
#include "NSColor.h"
#include "NSFont.h"

#include <string>
#include <string_view>

class NSView;

namespace appkit {

// Problems the caller made (bad arguments, impossible constraints) go to
// standard error, never to an abort.
void log(std::string_view message);

bool isFinite(CGPoint point);
bool isFinite(CGSize size);
bool isFinite(CGRect rect);
bool nearlyEqual(CGFloat a, CGFloat b, CGFloat tolerance = 1e-7);
bool nearlyEqual(CGRect a, CGRect b, CGFloat tolerance = 1e-7);

// The current graphics context's CGContext; null outside drawing.
CGContext* currentContext();

// One line of text with its line box's top at `top`, in a view whose
// coordinates may be flipped or not: `rect` gives the horizontal room
// (alignment) in the view's coordinates, `top` the distance of the line box
// from the rect's visual top. A truncating line break mode shortens a text
// wider than the rect with "…", as a text field's layout does; any other
// mode draws it whole (the caller clips).
void drawTextLine(CGContext& context, const NSView& view, std::string_view text, const NSFont& font,
                  const NSColor& color, CGRect rect, CGFloat top, NSTextAlignment alignment,
                  NSLineBreakMode lineBreakMode = NSLineBreakMode::byClipping);

// A rectangle with rounded corners, filled and/or stroked.
void fillRoundedRect(CGContext& context, CGRect rect, CGFloat radius, const NSColor& color);
void strokeRoundedRect(CGContext& context, CGRect rect, CGFloat radius, const NSColor& color, CGFloat width = 1);

// Whether the view has the keyboard focus: first responder of the key window.
bool hasKeyboardFocus(const NSView& view);
// The ring a focused control shows, just inside `rect`: the focus colour of
// the drawing appearance with a white line inside it.
void drawFocusRing(CGContext& context, CGRect rect, CGFloat radius);

}  // namespace appkit
