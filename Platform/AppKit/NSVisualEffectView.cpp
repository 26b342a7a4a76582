#include "NSVisualEffectView.h"

#include "AppKitInternal.h"
#include "CGContext.h"

void NSVisualEffectView::setMaterial(Material material) {
    material_ = material;
    setNeedsDisplay(true);
}

NSColor NSVisualEffectView::backgroundColor() const {
    switch (material_) {
        case Material::sidebar:
        case Material::underWindowBackground:
            return NSColor::colorWithWhite(0.91);
        case Material::titlebar:
        case Material::headerView:
            return NSColor::colorWithWhite(0.94);
        case Material::menu:
        case Material::popover:
        case Material::toolTip:
            return NSColor::colorWithWhite(0.97);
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
    CGContext* context = appkit::currentContext();
    if (!context) return;
    context->setFillColor(backgroundColor());
    context->fill(bounds());
}
