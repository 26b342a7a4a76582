/*
 * Builds the toolkit's appearance-dependent colours, each pairing a light-appearance colour with a
 * dark-appearance one; the accent face reuses the selected-content background colour.
 */
#include "AppearanceDrawing.h"

namespace appkit {

NSColor inkColor(CGFloat alpha, CGFloat darkAlpha) {
    return NSColor::colorWithName("", NSColor::colorWithWhite(0, alpha), NSColor::colorWithWhite(1, darkAlpha));
}

NSColor bezelColor() {
    return NSColor::colorWithName("", NSColor::white(), NSColor::colorWithRGBHex(0x5A5A5A));
}

NSColor pressedBezelColor() {
    return NSColor::colorWithName("", NSColor::colorWithWhite(0.82), NSColor::colorWithRGBHex(0x787878));
}

NSColor accentFaceColor() { return NSColor::selectedContentBackgroundColor(); }

}  // namespace appkit
