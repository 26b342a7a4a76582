/*
 * Implements the colour well: a click or performClick activates the well, making it the one the
 * shared panel serves, gives the panel its colour and shows the panel. Picks in the panel come
 * back through takeColorFromPanel, which stores the colour and sends the action; setColor only
 * pushes the colour to the panel while this well is active. The destructor and isActive check
 * sharedColorPanelExists first, so neither one makes the panel.
 */
#include "NSColorWell.h"

#include "AppKitInternal.h"
#include "CGContext.h"
#include "NSColorPanel.h"
#include "NSEvent.h"

namespace {

// A cell with no state of its own, so NSControl gets a cell of the right kind.
class ColorWellCell : public NSCell {
public:
    ColorWellCell() = default;
};

}  // namespace

NSColorWell::NSColorWell() : NSColorWell(CGRect()) {}

NSColorWell::NSColorWell(CGRect frame) : NSControl(frame, std::make_unique<ColorWellCell>()) {}

NSColorWell::~NSColorWell() {
    // Clears the panel's well only if it is this one, and never makes the panel just to ask.
    if (NSColorPanel::sharedColorPanelExists() && NSColorPanel::shared().activeColorWell() == this) {
        NSColorPanel::shared().setActiveColorWell(nullptr);
    }
}

void NSColorWell::setColor(const NSColor& color) {
    color_ = color;
    setNeedsDisplay(true);
    if (isActive()) NSColorPanel::shared().setColor(color);
}

void NSColorWell::setBordered(bool bordered) {
    bordered_ = bordered;
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

bool NSColorWell::isActive() const {
    return NSColorPanel::sharedColorPanelExists() && NSColorPanel::shared().activeColorWell() == this;
}

void NSColorWell::activate(bool exclusive) {
    (void)exclusive;
    // The exclusive flag is not read; setActiveColorWell replaces any other well. Without a
    // shared_ptr owner, sharedView could not give the panel its weak pointer, so it logs and
    // returns.
    if (weak_from_this().expired()) {
        appkit::log("NSColorWell activate: a colour well must be owned by a std::shared_ptr");
        return;
    }
    NSColorPanel& panel = NSColorPanel::shared();
    panel.setActiveColorWell(this);
    // Panel's colour follows the well's; setColor on the panel does not call back into the well.
    panel.setColor(color_);
    setNeedsDisplay(true);
}

void NSColorWell::deactivate() {
    if (!isActive()) return;
    NSColorPanel::shared().setActiveColorWell(nullptr);
    setNeedsDisplay(true);
}

void NSColorWell::takeColorFromPanel(const NSColor& color) {
    // keep holds a strong reference so an action that drops the well's last owner does not destroy
    // it during this call.
    auto keep = sharedView();
    color_ = color;
    setNeedsDisplay(true);
    sendAction();
}

// Empty so the press is taken here; the click is decided on mouseUp, and only a release inside the
// bounds counts.
void NSColorWell::mouseDown(NSEvent& event) {
    (void)event;
}

void NSColorWell::mouseUp(NSEvent& event) {
    if (!isEnabled()) return;
    const CGPoint point = convertFrom(event.locationInWindow(), nullptr);
    if (mouse(point, bounds())) performClick(this);
}

void NSColorWell::performClick(NSResponder* sender) {
    (void)sender;
    if (!isEnabled()) return;
    activate(true);
    NSColorPanel& panel = NSColorPanel::shared();
    // Over the well's window, or where it was when that one is gone.
    if (NSWindow* owner = window()) {
        panel.setParentWindow(std::static_pointer_cast<NSWindow>(owner->weak_from_this().lock()));
    }
    panel.orderFront(nullptr);
}

CGSize NSColorWell::intrinsicContentSize() const {
    // Bordered wells are 44 by 23 points, borderless ones 24 by 16.
    return bordered_ ? CGSize(44, 23) : CGSize(24, 16);
}

void NSColorWell::draw(CGRect dirtyRect) {
    (void)dirtyRect;
    CGContext* context = appkit::currentContext();
    if (!context) return;
    CGRect swatch = bounds();
    if (bordered_) {
        appkit::fillRoundedRect(*context, swatch, 4, NSColor::controlColor());
        appkit::strokeRoundedRect(*context, swatch.insetBy(0.5, 0.5), 4,
                                  isActive() ? NSColor::controlAccentColor() : NSColor::colorWithWhite(0, 0.25),
                                  isActive() ? 2 : 1);
        // The colour sits 4 points inside the bezel, whose edge is drawn 2 points wide in the
        // accent colour while this well is active.
        swatch = swatch.insetBy(4, 4);
    }
    appkit::fillRoundedRect(*context, swatch, 2, isEnabled() ? color_ : NSColor::disabledControlTextColor());
}
