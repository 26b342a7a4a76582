/*
 * Implements the view tree: each view has a frame in its superview's coordinates and a bounds
 * origin, owns its subviews through shared_ptr and points back to its superview and window raw.
 * Coordinate conversion walks up to the root and back down, mirroring y wherever a view and its
 * superview differ in flippedness; hit testing, redraw invalidation and drawing use the same
 * steps. Frame and tree changes mark layout dirty, invalidate the union of old and new drawn
 * frames in the superview, and notify it. Moving a subtree into or out of a window runs leave
 * notices, then every will hook, then every did hook. Layout dirtiness goes to the window, or to
 * the root view's own engine when there is no window.
 */
#include "NSView.h"

#include <cairo.h>
#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <unordered_set>

#include "AppKitInternal.h"
#include "CALayer.h"
#include "CGContext.h"
#include "LayoutEngine.h"
#include "NSApplication.h"
#include "NSScrollView.h"
#include "NotificationCenter.h"
#include "NSWindow.h"

namespace {

// The platform's NSMouseInRect: the left edge and the visual top edge are
// inside, the right and visual bottom edges outside.
bool mouseInRect(CGPoint point, CGRect rect, bool flipped) {
    // Example for rect (0,0,10,10): x = 0 is inside and x = 10 outside; unflipped, y = 10 is
    // inside and y = 0 outside, and flipped the reverse.
    if (rect.isEmpty()) return false;
    if (point.x < rect.minX() || point.x >= rect.maxX()) return false;
    if (flipped) return point.y >= rect.minY() && point.y < rect.maxY();
    return point.y > rect.minY() && point.y <= rect.maxY();
}

// Clamps negative sizes to zero; the origin is kept as given.
CGRect sanitized(CGRect rect) {
    if (rect.size.width < 0) rect.size.width = 0;
    if (rect.size.height < 0) rect.size.height = 0;
    return rect;
}

// The subtree in pre-order, kept alive while hooks run.
void collectSubtree(NSView* view, std::vector<std::shared_ptr<NSView>>& out) {
    // Holding shared_ptrs keeps every collected view alive even if a hook detaches it.
    for (const auto& subview : view->subviews()) {
        out.push_back(subview);
        collectSubtree(subview.get(), out);
    }
}

}  // namespace

NSView::NSView() = default;

// A non-finite frame leaves the default zero frame.
NSView::NSView(CGRect frame) {
    if (appkit::isFinite(frame)) {
        frame_ = sanitized(frame);
    } else {
        appkit::log("NSView created with a non-finite frame; using a zero frame");
    }
}

NSView::~NSView() {
    const bool inWindow = window_ != nullptr;
    if (window_) window_->viewLeavingWindow(this, false);
    // Constraints held here, and subviews, lose their pointers back to this view, so subviews that
    // outlive it become roots.
    for (const auto& constraint : constraints_) constraint->holder_ = nullptr;
    for (const auto& subview : subviews_) subview->superview_ = nullptr;
    // Subviews share their superview's window: outside one there is nothing
    // to undo (a tree torn down from its root walks it once, not per view).
    if (!inWindow) return;
    // The subtree may outlive this view (others can hold it); it is in no
    // window any more.
    std::vector<std::shared_ptr<NSView>> subtree;
    // Collected after the subviews were detached; collectSubtree reads subviews_, which is still
    // filled.
    collectSubtree(this, subtree);
    for (const auto& view : subtree) {
        if (view->window_) view->window_->viewLeavingWindow(view.get(), false);
        view->window_ = nullptr;
    }
}

// Null when the view is not owned by a shared_ptr, including while it is being destroyed.
std::shared_ptr<NSView> NSView::sharedView() {
    return std::static_pointer_cast<NSView>(weak_from_this().lock());
}

std::shared_ptr<const NSView> NSView::sharedView() const {
    return std::static_pointer_cast<const NSView>(weak_from_this().lock());
}

std::weak_ptr<NSView> NSView::weakView() {
    return sharedView();
}

// Demangled type name, falling back to the mangled one when demangling fails, then the identifier
// if any and the address.
std::string NSView::description() const {
    const char* mangled = typeid(*this).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::ostringstream out;
    out << (status == 0 && demangled ? demangled : mangled);
    std::free(demangled);
    if (!identifier_.empty()) out << " '" << identifier_ << "'";
    out << " (" << static_cast<const void*>(this) << ")";
    return out.str();
}

// MARK: Geometry

void NSView::setFrame(CGRect frame) {
    if (!appkit::isFinite(frame)) {
        appkit::log("setFrame with a non-finite rectangle ignored for " + description());
        return;
    }
    frame = sanitized(frame);
    // Origin then size, so a change of both runs two invalidations and may post two notifications.
    setFrameOrigin(frame.origin);
    setFrameSize(frame.size);
}

void NSView::setFrameOrigin(CGPoint origin) {
    if (!appkit::isFinite(origin)) {
        appkit::log("setFrameOrigin with a non-finite point ignored for " + description());
        return;
    }
    // Runs even when the origin is unchanged, so any caller set records the superview size as the
    // autoresizing reference.
    frameSetByCaller();
    if (frame_.origin == origin) return;
    const bool shown = superview_ && window_ && !hidden_;
    // Measured before the change so the union below redraws both the old and the new place.
    const CGRect before = shown ? drawnFrame() : CGRect::null;
    frame_.origin = origin;
    markLayoutDirty();
    if (shown) superview_->setNeedsDisplayInRect(before.union_(drawnFrame()));
    if (superview_) superview_->subviewDidChangeFrame(this);
    if (postsFrameChanged_) NotificationCenter::defaultCenter().post(NSViewFrameDidChangeNotification, this);
}

void NSView::setFrameSize(CGSize size) {
    if (!appkit::isFinite(size)) {
        appkit::log("setFrameSize with a non-finite size ignored for " + description());
        return;
    }
    if (size.width < 0) size.width = 0;
    if (size.height < 0) size.height = 0;
    frameSetByCaller();
    // Compared after clamping: setting a height of -5 on a view already 0 high changes nothing.
    if (frame_.size == size) return;
    const bool shown = superview_ && window_ && !hidden_;
    const CGRect before = shown ? drawnFrame() : CGRect::null;
    frame_.size = size;
    needsLayout_ = true;
    needsDisplay_ = true;
    markLayoutDirty();
    if (shown) {
        superview_->setNeedsDisplayInRect(before.union_(drawnFrame()));
    } else if (window_ && !superview_) {
        window_->noteNeedsDisplay();
    }
    if (superview_) superview_->subviewDidChangeFrame(this);
    if (postsFrameChanged_) NotificationCenter::defaultCenter().post(NSViewFrameDidChangeNotification, this);
}

void NSView::frameSetByCaller() {
    // Frames set by the layout engine keep the old reference; only caller sets, and only with a
    // superview, record a new one.
    if (settingFrameFromEngine_ || !superview_) return;
    autoresizingReference_ = superview_->frame_.size;
    hasAutoresizingReference_ = true;
}

void NSView::setBoundsOrigin(CGPoint origin) {
    if (!appkit::isFinite(origin)) {
        appkit::log("setBoundsOrigin with a non-finite point ignored for " + description());
        return;
    }
    if (boundsOrigin_ == origin) return;
    boundsOrigin_ = origin;
    setNeedsDisplay(true);
    // What lies under the pointer moved.
    if (window_) window_->setTrackingAreasDirty();
    if (postsBoundsChanged_) NotificationCenter::defaultCenter().post(NSViewBoundsDidChangeNotification, this);
}

void NSView::setHidden(bool hidden) {
    if (hidden_ == hidden) return;
    hidden_ = hidden;
    // Hiding moves first responder away from any view inside this subtree.
    if (hidden) resignFirstResponderInside();
    if (superview_) {
        superview_->subviewDidChangeHidden(this);
        // drawnFrame ignores this view's own hidden flag, so both hiding and showing invalidate
        // the same area of the superview.
        if (window_) superview_->setNeedsDisplayInRect(drawnFrame());
    }
    markLayoutDirty();
}

void NSView::subviewDidChangeHidden(NSView* subview) {
    (void)subview;
}

bool NSView::isHiddenOrHasHiddenAncestor() const {
    // Checks this view and every ancestor.
    for (const NSView* view = this; view; view = view->superview_) {
        if (view->hidden_) return true;
    }
    return false;
}

void NSView::setAlphaValue(CGFloat alpha) {
    if (!std::isfinite(alpha)) return;
    // Example: 1.5 becomes 1 and -0.2 becomes 0; NaN and infinities are ignored before this.
    alpha = std::clamp(alpha, CGFloat(0), CGFloat(1));
    if (alpha == alpha_) return;
    alpha_ = alpha;
    setNeedsDisplay(true);
}

NSView* NSView::viewWithTag(long tag) {
    // Pre-order search: this view first, then each subview's tree in list order; the first match
    // wins.
    if (tag_ == tag) return this;
    for (const auto& subview : subviews_) {
        if (NSView* found = subview->viewWithTag(tag)) return found;
    }
    return nullptr;
}

// MARK: View tree

void NSView::addSubview(const std::shared_ptr<NSView>& view) {
    addSubview(view, NSWindowOrderingMode::above, nullptr);
}

void NSView::addSubview(const std::shared_ptr<NSView>& view, NSWindowOrderingMode positioned,
                        const NSView* relativeTo) {
    if (!view) {
        appkit::log("addSubview with no view ignored");
        return;
    }
    // Refused because the view would become its own ancestor.
    if (view.get() == this || isDescendantOf(view.get())) {
        appkit::log("addSubview refused: " + view->description() + " contains " + description());
        return;
    }
    // Position: the end by default, 0 for below; a found relativeTo gives its index, plus one for
    // above. Example: [A,B,C] with B gives 2 above and 1 below; out or an unknown relativeTo keeps
    // the default.
    std::size_t index = subviews_.size();
    if (positioned == NSWindowOrderingMode::below) index = 0;
    if (relativeTo && positioned != NSWindowOrderingMode::out) {
        auto it = std::find_if(subviews_.begin(), subviews_.end(),
                               [&](const std::shared_ptr<NSView>& subview) { return subview.get() == relativeTo; });
        if (it != subviews_.end()) {
            index = static_cast<std::size_t>(it - subviews_.begin());
            if (positioned == NSWindowOrderingMode::above) ++index;
        }
    }
    if (view->superview_ == this) {
        // Already here: only the z-order changes.
        auto it = std::find(subviews_.begin(), subviews_.end(), view);
        const auto current = static_cast<std::size_t>(it - subviews_.begin());
        auto keep = view;
        subviews_.erase(it);
        // Erasing shifts later entries left. Example: [A,B,C] moving A above C gives index 3,
        // current 0, then 2 after the erase, so [B,C,A].
        if (index > current) --index;
        subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(std::min(index, subviews_.size())), keep);
        if (window_) setNeedsDisplayInRect(view->drawnFrame());
        return;
    }
    auto keep = view;
    if (view->superview_) {
        view->removeFromSuperview();
        // Removal from the old superview runs hooks that may shrink this list, so the index is
        // clamped again.
        index = std::min(index, subviews_.size());
    }
    insertSubview(view, index);
}

void NSView::insertSubview(const std::shared_ptr<NSView>& view, std::size_t index) {
    // The will hook runs before insertion, and the window is set only after superview_ so hooks
    // during setWindowRecursive see the new superview.
    view->viewWillMoveToSuperview(this);
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
    view->superview_ = this;
    // The superview's current size becomes the reference for autoresizing.
    view->autoresizingReference_ = frame_.size;
    view->hasAutoresizingReference_ = true;
    view->setWindowRecursive(window_);
    view->viewDidMoveToSuperview();
    didAddSubview(view.get());
    view->needsLayout_ = true;
    markLayoutDirty();
    if (window_) setNeedsDisplayInRect(view->drawnFrame());
}

void NSView::removeFromSuperview() {
    NSView* superview = superview_;
    if (!superview) return;
    auto it = std::find_if(superview->subviews_.begin(), superview->subviews_.end(),
                           [&](const std::shared_ptr<NSView>& subview) { return subview.get() == this; });
    // The back pointer without a list entry is only cleared; no hooks run.
    if (it == superview->subviews_.end()) {
        superview_ = nullptr;
        return;
    }
    // Keep this view alive until the end, whoever else held it.
    std::shared_ptr<NSView> keep = *it;
    // Measured before any change so the superview redraws where the view was.
    const CGRect covered = window_ ? drawnFrame() : CGRect::null;
    superview->willRemoveSubview(this);
    viewWillMoveToSuperview(nullptr);
    // Constraints in ancestors that refer to this subtree are dropped before it leaves.
    dropConstraintsCrossing(this);
    setWindowRecursive(nullptr);
    // Hooks may have changed the list.
    auto position = std::find(superview->subviews_.begin(), superview->subviews_.end(), keep);
    if (position != superview->subviews_.end()) superview->subviews_.erase(position);
    superview_ = nullptr;
    viewDidMoveToSuperview();
    superview->markLayoutDirty();
    superview->setNeedsDisplayInRect(covered);
    markLayoutDirty();
}

void NSView::replaceSubview(const NSView* oldView, const std::shared_ptr<NSView>& with) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(),
                           [&](const std::shared_ptr<NSView>& subview) { return subview.get() == oldView; });
    if (it == subviews_.end()) {
        appkit::log("replaceSubview: the view to replace is not a subview of " + description());
        return;
    }
    // A null replacement only removes the old view.
    if (!with) {
        (*it)->removeFromSuperview();
        return;
    }
    if (with.get() == oldView) return;
    if (with.get() == this || isDescendantOf(with.get())) {
        appkit::log("replaceSubview refused: " + with->description() + " contains " + description());
        return;
    }
    auto index = static_cast<std::size_t>(it - subviews_.begin());
    auto keepOld = *it;
    auto keepNew = with;
    if (with->superview_ == this) {
        auto own = std::find(subviews_.begin(), subviews_.end(), with);
        // Example: [W,O] replacing O with W gives index 1, dropped to 0 because W sits before it;
        // after both removals W goes in at 0.
        if (static_cast<std::size_t>(own - subviews_.begin()) < index) --index;
    }
    if (with->superview_) with->removeFromSuperview();
    keepOld->removeFromSuperview();
    insertSubview(with, index);
}

bool NSView::isDescendantOf(const NSView* view) const {
    if (!view) return false;
    for (const NSView* current = this; current; current = current->superview_) {
        if (current == view) return true;
    }
    return false;
}

// Views in different trees climb together to null and give null.
NSView* NSView::ancestorSharedWithView(const NSView* view) const {
    if (!view) return nullptr;
    // Bring both to the same depth, then climb together until they meet.
    auto depth = [](const NSView* v) {
        std::size_t d = 0;
        for (; v->superview_; v = v->superview_) ++d;
        return d;
    };
    const NSView* a = this;
    const NSView* b = view;
    std::size_t da = depth(a);
    std::size_t db = depth(b);
    for (; da > db; --da) a = a->superview_;
    for (; db > da; --db) b = b->superview_;
    while (a != b) {
        a = a->superview_;
        b = b->superview_;
    }
    return const_cast<NSView*>(a);
}

// Starts at the superview, so a scroll view is never its own enclosing scroll view.
NSScrollView* NSView::enclosingScrollView() const {
    for (NSView* current = superview_; current; current = current->superview_) {
        if (auto* scrollView = dynamic_cast<NSScrollView*>(current)) return scrollView;
    }
    return nullptr;
}

NSView* NSView::root() {
    NSView* current = this;
    while (current->superview_) current = current->superview_;
    return current;
}

void NSView::setWindowRecursive(NSWindow* window) {
    // The whole subtree is collected and held first, so hooks that detach views cannot free them
    // mid-walk.
    std::vector<std::shared_ptr<NSView>> subtree;
    auto self = sharedView();
    collectSubtree(this, subtree);
    std::vector<NSView*> views;
    views.push_back(this);
    for (const auto& view : subtree) views.push_back(view.get());

    std::vector<NSView*> moving;
    for (NSView* view : views) {
        if (view->window_ != window) moving.push_back(view);
    }
    if (moving.empty()) return;
    for (NSView* view : moving) {
        if (view->window_) view->window_->viewLeavingWindow(view);
    }
    for (NSView* view : moving) {
        // Re-checked because a hook run earlier in this loop may already have moved the view.
        if (view->window_ == window) continue;
        view->viewWillMoveToWindow(window);
        view->window_ = window;
        view->needsLayout_ = true;
        view->needsUpdateConstraints_ = true;
    }
    for (NSView* view : moving) {
        // Only views still in the target window get the did hook.
        if (view->window_ == window) view->viewDidMoveToWindow();
    }
    if (window) window->setLayoutDirty();
}

void NSView::viewWillMoveToWindow(NSWindow* newWindow) {
    (void)newWindow;
}
void NSView::viewDidMoveToWindow() {}
void NSView::viewWillMoveToSuperview(NSView* newSuperview) {
    (void)newSuperview;
}
void NSView::viewDidMoveToSuperview() {}
void NSView::didAddSubview(NSView* subview) {
    (void)subview;
}
void NSView::willRemoveSubview(NSView* subview) {
    (void)subview;
}

void NSView::dropConstraintsCrossing(const NSView* subtreeRoot) {
    // A constraint crosses when either item lies inside the subtree; a missing second item does
    // not count.
    auto inside = [&](const std::shared_ptr<NSView>& item) { return item && item->isDescendantOf(subtreeRoot); };
    for (NSView* ancestor = subtreeRoot->superview_; ancestor; ancestor = ancestor->superview_) {
        // Copied because removeConstraint edits the list; only ancestors are searched, so
        // constraints held inside the subtree stay with it.
        const auto held = ancestor->constraints_;
        for (const auto& constraint : held) {
            if (inside(constraint->firstItem()) || inside(constraint->secondItem())) {
                ancestor->removeConstraint(constraint);
            }
        }
    }
}

void NSView::resignFirstResponderInside() {
    if (!window_) return;
    // Only a first responder that is a view inside this subtree is cleared.
    auto* responder = dynamic_cast<NSView*>(window_->firstResponder());
    if (responder && responder->isDescendantOf(this)) window_->makeFirstResponder(nullptr);
}

// MARK: Coordinate conversion

CGPoint NSView::toSuperview(CGPoint point) const {
    // Example: frame origin (10,20), height 100, zero bounds origin, flipped view in an unflipped
    // superview: y = 30 maps to 20 + 100 - 30 = 90.
    const bool superFlipped = superview_ ? superview_->isFlipped() : false;
    CGPoint result;
    result.x = frame_.origin.x + (point.x - boundsOrigin_.x);
    if (isFlipped() == superFlipped) {
        result.y = frame_.origin.y + (point.y - boundsOrigin_.y);
    } else {
        result.y = frame_.origin.y + frame_.size.height - (point.y - boundsOrigin_.y);
    }
    return result;
}

CGPoint NSView::fromSuperview(CGPoint point) const {
    const bool superFlipped = superview_ ? superview_->isFlipped() : false;
    CGPoint result;
    result.x = point.x - frame_.origin.x + boundsOrigin_.x;
    if (isFlipped() == superFlipped) {
        result.y = point.y - frame_.origin.y + boundsOrigin_.y;
    } else {
        // Inverse of toSuperview: with the same numbers y = 90 maps back to 100 - (90 - 20) = 30.
        result.y = boundsOrigin_.y + frame_.size.height - (point.y - frame_.origin.y);
    }
    return result;
}

CGPoint NSView::convertTo(CGPoint point, const NSView* view) const {
    const NSView* myRoot = this;
    CGPoint base = point;
    // The root applies its own frame too, so the result is in window coordinates when the root is
    // a window's content view.
    for (const NSView* current = this; current; current = current->superview_) {
        base = current->toSuperview(base);
        myRoot = current;
    }
    if (!view) return base;
    const NSView* theirRoot = view;
    std::vector<const NSView*> chain;
    for (const NSView* current = view; current; current = current->superview_) {
        chain.push_back(current);
        theirRoot = current;
    }
    const bool sameWindow = window_ && window_ == view->window_;
    // Different roots in one window are still converted through window coordinates; otherwise the
    // point comes back unchanged.
    if (theirRoot != myRoot && !sameWindow) {
        appkit::log("convert: " + description() + " and " + view->description() + " are in different trees");
        return point;
    }
    CGPoint result = base;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) result = (*it)->fromSuperview(result);
    return result;
}

CGPoint NSView::convertFrom(CGPoint point, const NSView* view) const {
    if (!view) {
        std::vector<const NSView*> chain;
        for (const NSView* current = this; current; current = current->superview_) chain.push_back(current);
        CGPoint result = point;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) result = (*it)->fromSuperview(result);
        return result;
    }
    return view->convertTo(point, this);
}

namespace {
// Takes min and max of each axis, so corners swapped by a flip still give a positive size.
CGRect rectFromCorners(CGPoint a, CGPoint b) {
    return CGRect(std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(a.x - b.x), std::fabs(a.y - b.y));
}
}  // namespace

CGRect NSView::convertTo(CGRect rect, const NSView* view) const {
    if (rect.isNull()) return rect;
    // Only two opposite corners are converted, which is exact because conversion only shifts and
    // mirrors.
    const CGRect r = rect.standardized();
    return rectFromCorners(convertTo(r.origin, view), convertTo(CGPoint(r.maxX(), r.maxY()), view));
}

CGRect NSView::convertFrom(CGRect rect, const NSView* view) const {
    if (rect.isNull()) return rect;
    const CGRect r = rect.standardized();
    return rectFromCorners(convertFrom(r.origin, view), convertFrom(CGPoint(r.maxX(), r.maxY()), view));
}

bool NSView::mouse(CGPoint point, CGRect in) const {
    return mouseInRect(point, in, isFlipped());
}

// MARK: Events

NSView* NSView::hitTest(CGPoint point) {
    // The point is in superview coordinates and the frame is tested with the superview's flip
    // rule; a hidden view or a point outside the frame misses its whole subtree, even subviews
    // that reach beyond it.
    if (hidden_) return nullptr;
    const bool superFlipped = superview_ ? superview_->isFlipped() : false;
    if (!mouseInRect(point, frame_, superFlipped)) return nullptr;
    const CGPoint local = fromSuperview(point);
    // The last subview is in front, so it is tried first.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        if (NSView* hit = (*it)->hitTest(local)) return hit;
    }
    return this;
}

NSResponder* NSView::nextResponder() const {
    // An explicit next responder wins, then the superview, then the window for its content view
    // only.
    if (NSResponder* explicitNext = NSResponder::nextResponder()) return explicitNext;
    if (superview_) return superview_;
    if (window_ && window_->contentView().get() == this) return window_;
    return nullptr;
}

bool NSView::performKeyEquivalent(NSEvent& event) {
    // Iterates a copy, front-most first, so handlers may change subviews.
    const auto snapshot = subviews_;
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
        if ((*it)->hidden_) continue;
        if ((*it)->performKeyEquivalent(event)) return true;
    }
    return false;
}

// MARK: Key-view loop

NSView* NSView::nextKeyView() const {
    return nextKeyView_.lock().get();
}

NSView* NSView::previousKeyView() const {
    return previousKeyView_.lock().get();
}

void NSView::setNextKeyView(const std::shared_ptr<NSView>& view) {
    // The old target loses its back link only if it still pointed here.
    if (auto old = nextKeyView_.lock()) {
        if (old->previousKeyView_.lock().get() == this) old->previousKeyView_.reset();
    }
    nextKeyView_ = view;
    if (view) view->previousKeyView_ = weakView();
}

NSView* NSView::nextValidKeyView() const {
    // The visited set stops the walk when the loop comes back round without a candidate, returning
    // null.
    std::unordered_set<const NSView*> visited{this};
    for (NSView* view = nextKeyView(); view && visited.insert(view).second; view = view->nextKeyView()) {
        if (view->canBecomeKeyView()) return view;
    }
    return nullptr;
}

NSView* NSView::previousValidKeyView() const {
    std::unordered_set<const NSView*> visited{this};
    for (NSView* view = previousKeyView(); view && visited.insert(view).second; view = view->previousKeyView()) {
        if (view->canBecomeKeyView()) return view;
    }
    return nullptr;
}

bool NSView::canBecomeKeyView() const {
    return window_ && acceptsFirstResponder() && !isHiddenOrHasHiddenAncestor();
}

// MARK: Drawing

NSAppearance NSView::effectiveAppearance() const {
    if (window_) return window_->effectiveAppearance();
    return NSApplication::shared().effectiveAppearance();
}

void NSView::setNeedsDisplay(bool needsDisplay) {
    needsDisplay_ = needsDisplay;
    // Invalidates this view's own drawn area, without subviews.
    if (needsDisplay && window_) setNeedsDisplayInRect(drawnBounds(false));
}

void NSView::setNeedsDisplayInRect(CGRect rect) {
    if (!window_) return;
    // Up to the content view, cut where a view clips what it holds (a
    // document inside a scroll view may be far larger than what shows).
    const NSView* view = this;
    for (;;) {
        // A hidden view or ancestor means nothing there shows, so nothing is invalidated.
        if (view->hidden_) return;
        if (view->clipsToBounds()) rect = rect.intersection(view->bounds());
        if (rect.isNull() || rect.isEmpty()) return;
        if (!view->superview_) break;
        rect = rectFromCorners(view->toSuperview(rect.origin), view->toSuperview(CGPoint(rect.maxX(), rect.maxY())));
        view = view->superview_;
    }
    // At the root, convertTo with null adds the root's own frame to reach window coordinates.
    window_->noteNeedsDisplayInRect(view->convertTo(rect, nullptr));
}

CGRect NSView::drawnBounds(bool withSubviews) const {
    CGRect covered = bounds();
    // Example: shadow offset (3,-4) and radius 6 give a reach of 4 + 3 + 1 = 8 on every side.
    if (layer_ && layer_->shadowColor() && layer_->shadowOpacity() > 0 && layer_->backgroundColor()) {
        // The soft shadow spreads half its radius around its offset.
        const CGSize offset = layer_->shadowOffset();
        const CGFloat reach = std::max(std::fabs(offset.width), std::fabs(offset.height)) + layer_->shadowRadius() / 2 + 1;
        covered = covered.insetBy(-reach, -reach);
    }
    if (withSubviews && !clipsToBounds()) {
        for (const auto& subview : subviews_) {
            if (!subview->hidden_) covered = covered.union_(subview->drawnFrame());
        }
    }
    // Example: bounds (0,0,40,30) with anchor (0.5,0.5) give pivot (20,15), dx 20, dy 15, radius
    // 25, adding (-5,-10,50,50).
    if (layer_ && layer_->isAnimating()) {
        // A turning layer sweeps the circle about its anchor through the
        // farthest corner, whatever angle it shows now.
        const CGRect visible = bounds();
        const CGPoint anchor = layer_->anchorPoint();
        const CGPoint pivot(visible.minX() + anchor.x * visible.width(), visible.minY() + anchor.y * visible.height());
        const CGFloat dx = std::max(std::fabs(covered.minX() - pivot.x), std::fabs(covered.maxX() - pivot.x));
        const CGFloat dy = std::max(std::fabs(covered.minY() - pivot.y), std::fabs(covered.maxY() - pivot.y));
        const CGFloat radius = std::ceil(std::hypot(dx, dy));
        covered = covered.union_(CGRect(pivot.x - radius, pivot.y - radius, 2 * radius, 2 * radius));
    }
    return covered;
}

CGRect NSView::drawnFrame() const {
    const CGRect covered = drawnBounds(true);
    return rectFromCorners(toSuperview(covered.origin), toSuperview(CGPoint(covered.maxX(), covered.maxY())));
}

void NSView::draw(CGRect dirtyRect) {
    (void)dirtyRect;
}

void NSView::drawOverSubviews(CGRect dirtyRect) {
    (void)dirtyRect;
}

void NSView::setWantsLayer(bool wantsLayer) {
    wantsLayer_ = wantsLayer;
    if (wantsLayer && !layer_) layer_ = std::make_shared<CALayer>();
}

void NSView::setLayer(std::shared_ptr<CALayer> layer) {
    layer_ = std::move(layer);
    setNeedsDisplay(true);
}

void NSView::drawHierarchy(CGContext& context, CGFloat inheritedAlpha) {
    if (hidden_) return;
    // Own alpha times layer opacity times the inherited value; zero or less skips the whole
    // subtree.
    const CGFloat alpha = inheritedAlpha * alpha_ * (layer_ ? layer_->opacity() : 1);
    if (alpha <= 0) return;
    auto keep = sharedView();
    context.saveGState();
    const bool superFlipped = superview_ ? superview_->isFlipped() : false;
    // Same steps as toSuperview, applied to the context.
    context.translateBy(frame_.origin.x, frame_.origin.y);
    if (isFlipped() != superFlipped) {
        context.translateBy(0, frame_.size.height);
        context.scaleBy(1, -1);
    }
    context.translateBy(-boundsOrigin_.x, -boundsOrigin_.y);
    context.setAlpha(alpha);
    const CGRect visible = bounds();
    // Outside the part being drawn again (a partial redraw's clip), the
    // view keeps what it drew. Subviews may lie outside an unclipped view.
    if (clipsToBounds() || subviews_.empty()) {
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        cairo_clip_extents(context.cairo(), &x1, &y1, &x2, &y2);
        if (!CGRect(x1, y1, x2 - x1, y2 - y1).intersects(drawnBounds(false).insetBy(-1, -1))) {
            context.restoreGState();
            return;
        }
    }
    if (clipsToBounds()) context.clip(visible);
    // A running rotation turns the view about its layer's anchor point. The
    // view draws into a group that is then painted turned, since images and
    // text are always drawn upright and would not turn with the context.
    CGFloat turn = layer_ ? layer_->presentationRotation() : 0;
    if (!std::isfinite(turn)) turn = 0;
    if (turn != 0) cairo_push_group(context.cairo());
    const auto layer = layer_;
    // Order: background, the view's draw, subviews, drawOverSubviews, then the border on top.
    if (layer) layer->renderBackground(context, visible);
    if (visible.width() > 0 && visible.height() > 0) {
        context.saveGState();
        draw(visible);
        context.restoreGState();
    }
    const auto snapshot = subviews_;
    for (const auto& subview : snapshot) subview->drawHierarchy(context, alpha);
    // Subviews set their own alpha on the context, so this view's is set again.
    context.setAlpha(alpha);
    drawOverSubviews(visible);
    if (layer) layer->renderBorder(context, visible);
    if (turn != 0) {
        cairo_t* cr = context.cairo();
        cairo_pattern_t* group = cairo_pop_group(cr);
        const CGPoint anchor = layer->anchorPoint();
        const CGPoint pivot(visible.minX() + anchor.x * visible.width(), visible.minY() + anchor.y * visible.height());
        // Seen counter-clockwise: y up turns with the angle, y down against it.
        const CGFloat angle = context.isFlipped() ? -turn : turn;
        cairo_matrix_t back, toGroup, matrix;
        // Composes a turn about the pivot with the group's existing pattern matrix, so the painted
        // group appears rotated by the angle.
        cairo_matrix_init_translate(&back, pivot.x, pivot.y);
        cairo_matrix_rotate(&back, -angle);
        cairo_matrix_translate(&back, -pivot.x, -pivot.y);
        cairo_pattern_get_matrix(group, &toGroup);
        cairo_matrix_multiply(&matrix, &back, &toGroup);
        cairo_pattern_set_matrix(group, &matrix);
        cairo_set_source(cr, group);
        cairo_paint(cr);
        cairo_pattern_destroy(group);
    }
    context.restoreGState();
    // Cleared only after drawing, so a setNeedsDisplay during draw is overwritten.
    needsDisplay_ = false;
}

// MARK: Layout

void NSView::markLayoutDirty() {
    // Outside a window the flag lives on the root view and is consumed by layoutSubtreeIfNeeded.
    if (window_) {
        window_->setLayoutDirty();
        return;
    }
    root()->rootLayoutDirty_ = true;
}

void NSView::setNeedsLayout(bool needsLayout) {
    needsLayout_ = needsLayout;
    if (needsLayout) markLayoutDirty();
}

void NSView::layout() {}

LayoutEngine* NSView::engineForLayout() {
    // Each root view creates its engine on first use.
    if (!rootEngine_) rootEngine_ = std::make_unique<LayoutEngine>();
    return rootEngine_.get();
}

void NSView::layoutSubtreeIfNeeded() {
    if (window_) {
        window_->layoutIfNeeded();
        return;
    }
    NSView* top = root();
    if (!top->rootLayoutDirty_) return;
    // Keeps the root alive while the engine lays it out.
    auto keep = top->sharedView();
    top->engineForLayout()->layout(*top, nullptr);
    top->rootLayoutDirty_ = false;
}

void NSView::setNeedsUpdateConstraints(bool needsUpdateConstraints) {
    needsUpdateConstraints_ = needsUpdateConstraints;
    if (needsUpdateConstraints) markLayoutDirty();
}

void NSView::updateConstraints() {}

void NSView::updateConstraintsForSubtreeIfNeeded() {
    // Subviews update before their superview.
    const auto snapshot = subviews_;
    for (const auto& subview : snapshot) subview->updateConstraintsForSubtreeIfNeeded();
    if (needsUpdateConstraints_) {
        needsUpdateConstraints_ = false;
        updateConstraints();
    }
}

CGSize NSView::intrinsicContentSize() const {
    return CGSize(noIntrinsicMetric, noIntrinsicMetric);
}

void NSView::invalidateIntrinsicContentSize() {
    markLayoutDirty();
    if (superview_) superview_->subviewDidInvalidateIntrinsicContentSize(this);
}

NSLayoutPriority NSView::contentHuggingPriority(NSLayoutConstraint::Orientation forOrientation) const {
    // Index 0 holds horizontal, index 1 vertical.
    return hugging_[forOrientation == NSLayoutConstraint::Orientation::horizontal ? 0 : 1];
}

void NSView::setContentHuggingPriority(NSLayoutPriority priority, NSLayoutConstraint::Orientation forOrientation) {
    if (!std::isfinite(priority)) return;
    hugging_[forOrientation == NSLayoutConstraint::Orientation::horizontal ? 0 : 1] = priority;
    markLayoutDirty();
}

NSLayoutPriority NSView::contentCompressionResistancePriority(NSLayoutConstraint::Orientation forOrientation) const {
    return compression_[forOrientation == NSLayoutConstraint::Orientation::horizontal ? 0 : 1];
}

void NSView::setContentCompressionResistancePriority(NSLayoutPriority priority,
                                                     NSLayoutConstraint::Orientation forOrientation) {
    if (!std::isfinite(priority)) return;
    compression_[forOrientation == NSLayoutConstraint::Orientation::horizontal ? 0 : 1] = priority;
    markLayoutDirty();
}

void NSView::setDefaultPriorities(NSLayoutPriority horizontalHugging, NSLayoutPriority verticalHugging,
                                  NSLayoutPriority horizontalCompression, NSLayoutPriority verticalCompression) {
    hugging_[0] = horizontalHugging;
    hugging_[1] = verticalHugging;
    compression_[0] = horizontalCompression;
    compression_[1] = verticalCompression;
}

void NSView::setTranslatesAutoresizingMaskIntoConstraints(bool translates) {
    if (translatesAutoresizingMask_ == translates) return;
    translatesAutoresizingMask_ = translates;
    markLayoutDirty();
}

void NSView::setAutoresizingMask(AutoresizingMask mask) {
    autoresizingMask_ = mask;
    markLayoutDirty();
}

void NSView::addConstraint(const NSLayoutConstraintPtr& constraint) {
    if (!constraint) return;
    // A constraint already held here is left as is.
    if (constraint->holder_ == this) return;
    if (!constraint->valid_) {
        appkit::log("addConstraint refused an invalid constraint: " + constraint->description());
        return;
    }
    auto first = constraint->firstItem();
    auto second = constraint->secondItem();
    // Both items must be this view or descendants; the second is not checked when there is no
    // second attribute.
    const bool firstInside = first && first->isDescendantOf(this);
    const bool hasSecond = constraint->secondAttribute_ != NSLayoutAttribute::notAnAttribute;
    const bool secondInside = !hasSecond || (second && second->isDescendantOf(this));
    if (!firstInside || !secondInside) {
        appkit::log("addConstraint: " + constraint->description() + " refers to views outside " + description());
        return;
    }
    // A constraint has one holder, so it is taken from the previous one first.
    if (constraint->holder_) constraint->holder_->removeConstraint(constraint);
    constraints_.push_back(constraint);
    constraint->holder_ = this;
    markLayoutDirty();
}

void NSView::addConstraints(const std::vector<NSLayoutConstraintPtr>& constraints) {
    for (const auto& constraint : constraints) addConstraint(constraint);
}

void NSView::removeConstraint(const NSLayoutConstraintPtr& constraint) {
    if (!constraint) return;
    auto it = std::find(constraints_.begin(), constraints_.end(), constraint);
    if (it == constraints_.end()) return;
    // Held until its holder pointer is cleared.
    auto keep = *it;
    constraints_.erase(it);
    keep->holder_ = nullptr;
    markLayoutDirty();
}

void NSView::removeConstraints(const std::vector<NSLayoutConstraintPtr>& constraints) {
    for (const auto& constraint : constraints) removeConstraint(constraint);
}

CGSize NSView::fittingSize() {
    return LayoutEngine::fittingSize(*this);
}
