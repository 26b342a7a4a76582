/*
 * Draws a visual effect view as a flat fill of one colour chosen from its material. The blending
 * mode, state and emphasis are stored but do not change what is drawn, so only setMaterial asks
 * for a redraw.
 */
#include "NSVisualEffectView.h"

#include "AppKitInternal.h"
#include "CGContext.h"

void NSVisualEffectView::setMaterial(Material material) {
    material_ = material;
    setNeedsDisplay(true);
}

NSColor NSVisualEffectView::backgroundColor() const {
    // Materials share colours in groups. Those not listed (appearanceBased, sheet,
    // windowBackground, underPageBackground) fall to the window background colour, and selection
    // is the accent colour at 0.3 alpha.
    switch (material_) {
        case Material::sidebar:
        case Material::underWindowBackground:
            return NSColor::colorWithName("", NSColor::colorWithWhite(0.91), NSColor::colorWithRGBHex(0x2A2A2A));
        case Material::titlebar:
        case Material::headerView:
            return NSColor::colorWithName("", NSColor::colorWithWhite(0.94), NSColor::colorWithRGBHex(0x2E2E2E));
        case Material::menu:
        case Material::popover:
        case Material::toolTip:
            return NSColor::colorWithName("", NSColor::colorWithWhite(0.97), NSColor::colorWithRGBHex(0x3A3A3A));
        case Material::selection:
            return NSColor::controlAccentColor().withAlphaComponent(0.3);
        case Material::hudWindow:
        case Material::fullScreenUI:
            return NSColor::colorWithWhite(0.15, 0.9);
        case Material::contentBackground:
            return NSColor::controlBackgroundColor();
        default:
            return NSColor::windowBackgroundColor();
    }
}

void NSVisualEffectView::draw(CGRect dirtyRect) {
    (void)dirtyRect;
    // With no current context nothing is drawn; otherwise the whole bounds are filled, whatever
    // dirtyRect says.
    CGContext* context = appkit::currentContext();
    if (!context) return;
    context->setFillColor(backgroundColor());
    context->fill(bounds());
}
