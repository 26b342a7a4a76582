/*
 * Implements tracking areas and the view and window side of pointer tracking. Each view keeps its
 * areas in trackingAreas_, and each area records the view holding it and whether the pointer was
 * last seen inside. On a mouse event, dispatchTrackingEvents walks the visible views, decides for
 * each area whether it is active and whether the pointer lies in its rect clipped to the view's
 * visible rectangle, and queues exits, enters and moves, delivered in that order. When views
 * change under a still pointer, setTrackingAreasDirty posts one check to the main run loop; that
 * check rebuilds areas and reruns dispatch with crossings only. Leaving the window clears every
 * inside flag and sends the exits.
 */
#include "NSTrackingArea.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "NSApplication.h"
#include "NSEvent.h"
#include "NSView.h"
#include "NSWindow.h"
#include "RunLoop.h"

NSTrackingArea::NSTrackingArea(CGRect rect, Options options, const std::weak_ptr<NSResponder>& owner,
                               std::any userInfo)
    : rect_(rect), options_(options), owner_(owner), userInfo_(std::move(userInfo)) {}

// A null owner, or one not held by a shared_ptr, leaves owner_ empty, so owner() returns null and
// no events are delivered.
NSTrackingArea::NSTrackingArea(CGRect rect, Options options, NSResponder* owner, std::any userInfo)
    : NSTrackingArea(rect, options, owner ? owner->weak_from_this() : std::weak_ptr<NSResponder>(),
                     std::move(userInfo)) {}

NSResponder* NSTrackingArea::owner() const {
    return owner_.lock().get();
}

// MARK: NSView

void NSView::addTrackingArea(const std::shared_ptr<NSTrackingArea>& area) {
    if (!area) return;
    // Adding an area again to the same view changes nothing: no duplicate entry and inside_ is
    // kept.
    if (area->view_ == this) return;
    // An area sits in at most one view's list, so it is detached from its previous view first.
    if (area->view_) area->view_->removeTrackingArea(area);
    area->view_ = this;
    // With assumeInside the area starts inside, so the first check that finds the pointer outside
    // delivers an exit.
    area->inside_ = area->options_.contains(NSTrackingArea::Options::assumeInside);
    trackingAreas_.push_back(area);
}

void NSView::removeTrackingArea(const std::shared_ptr<NSTrackingArea>& area) {
    if (!area) return;
    auto it = std::find(trackingAreas_.begin(), trackingAreas_.end(), area);
    if (it == trackingAreas_.end()) return;
    area->view_ = nullptr;
    // Reset so that adding it again later starts from outside.
    area->inside_ = false;
    trackingAreas_.erase(it);
}

// Does nothing here; overrides rebuild their areas, and it runs only from
// updateTrackingAreasIfNeeded.
void NSView::updateTrackingAreas() {}

CGRect NSView::visibleRect() const {
    CGRect visible = bounds();
    for (const NSView* ancestor = superview_; ancestor; ancestor = ancestor->superview_) {
        const CGRect inAncestor = convertTo(visible, ancestor).intersection(ancestor->bounds());
        // Fully clipped gives an empty rect at the bounds origin, which mouse() never counts as
        // containing the pointer.
        if (inAncestor.isNull() || inAncestor.isEmpty()) return CGRect(bounds().origin, CGSize());
        visible = convertFrom(inAncestor, ancestor);
    }
    return visible;
}

// MARK: NSWindow

namespace {

// A hidden view's whole subtree is skipped; a view not owned by a shared_ptr is left out but its
// subviews are still walked.
void collectVisible(NSView* view, std::vector<std::shared_ptr<NSView>>& out) {
    if (view->isHidden()) return;
    if (auto shared = view->sharedView()) out.push_back(shared);
    for (const auto& subview : view->subviews()) collectVisible(subview.get(), out);
}

// Includes hidden views, so their areas are rebuilt and cleared too.
void collectAll(NSView* view, std::vector<std::shared_ptr<NSView>>& out) {
    if (auto shared = view->sharedView()) out.push_back(shared);
    for (const auto& subview : view->subviews()) collectAll(subview.get(), out);
}

}  // namespace

// Runs at most once per setTrackingAreasDirty; the flag is cleared before hooks so they may dirty
// it again.
void NSWindow::updateTrackingAreasIfNeeded() {
    if (!trackingAreasDirty_) return;
    trackingAreasDirty_ = false;
    std::vector<std::shared_ptr<NSView>> views;
    collectAll(contentView_.get(), views);
    for (const auto& view : views) {
        if (view->window() != this) continue;
        // A view that replaces the area the pointer is in gets the new one
        // inside as well, so the next move still tells it the pointer left.
        // A hidden one starts afresh and hears the entry once it shows.
        std::vector<std::pair<NSResponder*, NSTrackingArea::Options>> inside;
        if (!view->isHiddenOrHasHiddenAncestor()) {
            for (const auto& area : view->trackingAreas()) {
                // Areas are matched by owner and options, not by object, since updateTrackingAreas
                // may replace them with new ones.
                if (area->inside_) inside.emplace_back(area->owner(), area->options());
            }
        }
        view->updateTrackingAreas();
        if (inside.empty()) continue;
        for (const auto& area : view->trackingAreas()) {
            const auto same = std::find(inside.begin(), inside.end(), std::pair(area->owner(), area->options()));
            if (same != inside.end()) area->inside_ = true;
        }
    }
}

void NSWindow::setTrackingAreasDirty() {
    trackingAreasDirty_ = true;
    // Repeated calls while a check is pending, or with the pointer outside the window, only set
    // the flag.
    if (!pointerInside_ || pointerCheckScheduled_) return;
    pointerCheckScheduled_ = true;
    // After the change is done (a list reloads all its rows at once).
    std::weak_ptr<NSResponder> weak = weak_from_this();
    // Captures the window weakly, so a window gone before the run loop gets here is simply
    // skipped.
    RunLoop::main().post([weak] {
        if (auto self = std::static_pointer_cast<NSWindow>(weak.lock())) self->checkTrackingAtPointer();
    });
}

void NSWindow::checkTrackingAtPointer() {
    // Cleared first so changes made during this check can schedule another.
    pointerCheckScheduled_ = false;
    // Skipped while mouseDownView_ still refers to a live view.
    if (!pointerInside_ || !visible_ || mouseDownView_.lock()) return;
    // Layout comes first so areas are rebuilt and tested against final frames.
    layoutIfNeeded();
    updateTrackingAreasIfNeeded();
    auto self = std::static_pointer_cast<NSWindow>(weak_from_this().lock());
    auto still = NSEvent::mouseEvent(NSEvent::EventType::mouseMoved, mouseLocation_, NSEvent::ModifierFlags{0},
                                     std::nullopt, self, 0);
    // crossingsOnly makes the synthetic move produce enters and exits but no mouseMoved calls.
    dispatchTrackingEvents(*still, true);
}

void NSWindow::mouseExitedWindow() {
    pointerInside_ = false;
    hideToolTip();
    auto self = std::static_pointer_cast<NSWindow>(weak_from_this().lock());
    std::vector<std::pair<std::shared_ptr<NSTrackingArea>, std::shared_ptr<NSResponder>>> exits;
    std::vector<std::shared_ptr<NSView>> views;
    collectAll(contentView_.get(), views);
    for (const auto& view : views) {
        for (const auto& area : view->trackingAreas()) {
            // Every inside area is cleared, whether active or not and regardless of
            // enabledDuringMouseDrag.
            if (!area->inside_) continue;
            area->inside_ = false;
            auto owner = area->owner_.lock();
            if (owner && area->options().contains(NSTrackingArea::Options::mouseEnteredAndExited))
                exits.emplace_back(area, owner);
        }
    }
    // Delivered after the walk, with owners held by shared_ptr, so handlers that change the view
    // tree do not disturb it.
    for (const auto& [area, owner] : exits) {
        auto event = NSEvent::mouseEvent(NSEvent::EventType::mouseExited, mouseLocation_, NSEvent::ModifierFlags{0},
                                         std::nullopt, self, 0);
        owner->mouseExited(*event);
    }
}

void NSWindow::dispatchTrackingEvents(const NSEvent& event, bool crossingsOnly) {
    using Options = NSTrackingArea::Options;
    using Type = NSEvent::EventType;
    const bool dragging = event.type() == Type::leftMouseDragged || event.type() == Type::rightMouseDragged;
    // A synthetic check from checkTrackingAtPointer never counts as a move.
    const bool moved = event.type() == Type::mouseMoved && !crossingsOnly;
    auto self = std::static_pointer_cast<NSWindow>(weak_from_this().lock());
    const CGPoint location = event.locationInWindow();
    NSApplication& app = NSApplication::shared();

    struct Change {
        std::shared_ptr<NSTrackingArea> area;
        std::shared_ptr<NSView> view;
        bool inside;
    };
    std::vector<Change> exits, enters, moves;
    std::vector<std::shared_ptr<NSView>> views;
    collectVisible(contentView_.get(), views);
    for (const auto& view : views) {
        const auto areas = view->trackingAreas();
        for (const auto& area : areas) {
            const Options options = area->options();
            // An area with none of the active options is never active and so always counts as
            // outside.
            bool active = options.contains(Options::activeAlways);
            if (options.contains(Options::activeInActiveApp)) active = active || app.isActive() || isKeyWindow();
            if (options.contains(Options::activeInKeyWindow)) active = active || isKeyWindow();
            if (options.contains(Options::activeWhenFirstResponder)) active = active || firstResponder() == view.get();
            bool inside = false;
            if (active) {
                const CGRect visible = view->visibleRect();
                const CGRect rect =
                    options.contains(Options::inVisibleRect) ? visible : area->rect().intersection(visible);
                inside = !rect.isNull() && view->mouse(view->convertFrom(location, nullptr), rect);
            }
            if (inside != area->inside_) {
                // During a drag only areas that ask for it see the edge.
                if (dragging && !options.contains(Options::enabledDuringMouseDrag)) continue;
                area->inside_ = inside;
                if (options.contains(Options::mouseEnteredAndExited)) (inside ? enters : exits).push_back({area, view, inside});
            }
            // Moves go only to areas still inside after this event.
            if (inside && moved && options.contains(Options::mouseMoved)) moves.push_back({area, view, inside});
        }
    }
    auto deliver = [&](const Change& change, Type type) {
        auto owner = change.area->owner_.lock();
        // Skips areas whose owner is gone or that an earlier handler moved to another view.
        if (!owner || change.area->view_ != change.view.get()) return;
        auto synthesized = NSEvent::mouseEvent(type, location, event.modifierFlags(), event.timestamp(), self, 0);
        switch (type) {
            case Type::mouseEntered:
                owner->mouseEntered(*synthesized);
                break;
            case Type::mouseExited:
                owner->mouseExited(*synthesized);
                break;
            default:
                owner->mouseMoved(*synthesized);
                break;
        }
    };
    // All exits go out before any enters, so an owner leaving one area for another hears the exit
    // first.
    for (const auto& change : exits) deliver(change, Type::mouseExited);
    for (const auto& change : enters) deliver(change, Type::mouseEntered);
    for (const auto& change : moves) deliver(change, Type::mouseMoved);
}
