/*
 * Implements the base view's plumbing: the NSView mouse, draw and layout overrides turn events
 * into view points and call the virtual hooks, which do nothing here. Drawing and layout hooks run
 * only while the bounds are non-empty, and a press first reports mouseLeft so hover state ends
 * before the click hook. The tracking area is rebuilt from interactionEnabled_ on every
 * updateTrackingAreas, and hitTest lets clicks pass through while interaction is off. Layout and
 * redraw requests go through onMainThread, which applies them directly on the main thread and
 * otherwise posts them, holding the view only weakly.
 */
#include "PlatformView.h"

#include <cmath>

#include "CALayer.h"
#include "CGContext.h"
#include "Logger.h"
#include "NSEvent.h"
#include "NSWindow.h"
#include "RunLoop.h"

// Layer backing is requested at once; the frame starts empty, so draw and layout skip the hooks
// until the owner gives the view a size.
PlatformView::PlatformView(Token) : NSView(CGRect()) { setWantsLayer(true); }

PlatformView::~PlatformView() = default;

template <class Apply>
void PlatformView::onMainThread(Apply apply) {
    if (RunLoop::isMainThread()) {
        apply(*this);
        return;
    }
    // Off the main thread the posted closure captures only a weak reference, so a pending request
    // neither keeps the view alive nor touches it after destruction.
    std::weak_ptr<NSView> weak = std::static_pointer_cast<NSView>(weak_from_this().lock());
    // Expired already means no shared owner is left, so the request is logged and dropped instead
    // of posted.
    if (weak.expired()) {
        Logger::log("redraw request from another thread for a view being destroyed; dropped", __FILE__, __func__,
                    __LINE__, true);
        return;
    }
    RunLoop::main().post([weak, apply] {
        // Checked again when the posted task runs, since the last owner may have released the view
        // in between.
        if (auto view = std::static_pointer_cast<PlatformView>(weak.lock())) apply(*view);
    });
}

void PlatformView::setInteractionEnabled(bool enabled) {
    interactionEnabled_ = enabled;
    // Applied at once so the tracking area and the reported pointer state follow the new setting.
    updateTrackingAreas();
}

void PlatformView::setViewNeedsLayout(bool needsLayout) {
    onMainThread([needsLayout](PlatformView& view) {
        view.viewNeedsLayout_ = needsLayout;
        // Writing false only clears the flag; it does not withdraw a layout request already made.
        if (needsLayout) view.setNeedsLayout(true);
    });
}

void PlatformView::setViewNeedsRedraw(bool needsRedraw) {
    onMainThread([needsRedraw](PlatformView& view) {
        view.viewNeedsRedraw_ = needsRedraw;
        if (needsRedraw) view.setNeedsDisplay(true);
    });
}

CALayer& PlatformView::backingLayer() {
    if (!layer()) setLayer(std::make_shared<CALayer>());
    return *layer();
}

CGContext* PlatformView::currentContext() const {
    NSGraphicsContext* current = NSGraphicsContext::current();
    return current ? &current->cgContext() : nullptr;
}

CGPoint PlatformView::toolTipOrigin(const NSView& toolTip, CGPoint at) const {
    const CGSize size = toolTip.frame().size;
    CGFloat x = at.x;
    // Flips to the left when the tip would pass the right edge; e.g. bounds width 300, at.x 250,
    // tip width 80: 330 > 300, so x becomes 170.
    if (bounds().width() < x + size.width) x -= size.width;
    // A tip wider than the room to the left is pinned at 1 instead of going negative.
    if (x < 0) x = 1;
    // Above the point with a 5-point gap in y-down coordinates; e.g. tip height 30: at.y 40 gives
    // 5, but at.y 20 gives -15, so the tip goes below at 25.
    CGFloat y = at.y - size.height - 5;
    if (y < 0) y = at.y + 5;
    return CGPoint(std::round(x), std::round(y));
}

void PlatformView::setupView() {}
void PlatformView::drawContent(CGContext& context) { (void)context; }
void PlatformView::layoutContent() {}
void PlatformView::mouseDown(CGPoint at) { (void)at; }
void PlatformView::rightMouseDown(CGPoint at) { (void)at; }
void PlatformView::mouseMoved(CGPoint at) { (void)at; }
void PlatformView::mouseLeft() {}

CGPoint PlatformView::pointOf(const NSEvent& event) const { return convertFrom(event.locationInWindow(), nullptr); }

void PlatformView::updateTrackingAreas() {
    // The old area is removed on every call, so this view keeps at most one installed area of its
    // own.
    if (trackingArea_) removeTrackingArea(trackingArea_);
    if (interactionEnabled_) {
        const auto options = NSTrackingArea::Options::mouseEnteredAndExited | NSTrackingArea::Options::mouseMoved |
                             NSTrackingArea::Options::activeAlways;
        // Tracks the whole bounds whether or not the window is active; the view itself is named as
        // owner, held weakly.
        trackingArea_ = std::make_shared<NSTrackingArea>(bounds(), options, weak_from_this());
        addTrackingArea(trackingArea_);
        // Reports the pointer's current place right away, so hover state matches the new area
        // without waiting for the next move.
        if (NSWindow* w = window()) {
            const CGPoint point = convertFrom(w->mouseLocationOutsideOfEventStream(), nullptr);
            if (mouse(point, bounds())) mouseMoved(point);
            else mouseLeft();
        }
    }
    NSView::updateTrackingAreas();
}

// Returning null lets clicks fall through to the views beneath while interaction is off.
NSView* PlatformView::hitTest(CGPoint point) { return interactionEnabled_ ? NSView::hitTest(point) : nullptr; }

void PlatformView::mouseDown(NSEvent& event) {
    // Ends hover state before the press hook runs.
    mouseLeft();
    mouseDown(pointOf(event));
}

void PlatformView::rightMouseDown(NSEvent& event) {
    mouseLeft();
    rightMouseDown(pointOf(event));
}

void PlatformView::mouseMoved(NSEvent& event) { mouseMoved(pointOf(event)); }

// Entering is reported as a move, so subclasses handle both in one hook.
void PlatformView::mouseEntered(NSEvent& event) { mouseMoved(pointOf(event)); }

void PlatformView::mouseExited(NSEvent& event) {
    (void)event;
    mouseLeft();
}

void PlatformView::draw(CGRect dirtyRect) {
    NSView::draw(dirtyRect);
    // An empty view gets no drawContent call, so subclasses need not guard against zero sizes.
    if (bounds().isEmpty()) return;
    if (CGContext* context = currentContext()) drawContent(*context);
}

void PlatformView::layout() {
    NSView::layout();
    if (bounds().isEmpty()) return;
    layoutContent();
}
