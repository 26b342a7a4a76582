/*
 * Lays out its arranged subviews as panes along one axis: side by side when vertical, stacked
 * otherwise. Dividers sit only between visible panes. entries_ runs parallel to arranged_ and
 * holds each pane's settings plus a working thickness, where -1 means "read it from the frame".
 * layout calls distribute to fit the thicknesses into the length and adjustSubviews to set the
 * frames, then tells the delegate. A greater-or-equal constraint keeps the split view at least as
 * long as the panes' minima plus the dividers. Divider drags go through setPosition. Items push
 * their settings through apply, and the controller adds each item's child controller and inserts
 * its view.
 */
#include "NSSplitView.h"

#include "AppKitInternal.h"
#include "NSEvent.h"

#include <algorithm>
#include <cmath>
#include <numeric>

// MARK: NSSplitView

NSSplitView::NSSplitView() : NSSplitView(CGRect()) {}

NSSplitView::NSSplitView(CGRect frame) : NSView(frame) {}

void NSSplitView::setVertical(bool vertical) {
    if (vertical_ == vertical) return;
    vertical_ = vertical;
    // The stored thicknesses measured the other axis, so they are reset to be read again from the
    // frames.
    for (auto& entry : entries_) entry.thickness = -1;
    setNeedsUpdateConstraints(true);
    setNeedsLayout(true);
}

void NSSplitView::setDividerStyle(DividerStyle style) {
    dividerStyle_ = style;
    setNeedsUpdateConstraints(true);
    setNeedsLayout(true);
    setNeedsDisplay(true);
}

// A thin divider is 1 point wide; every other style is 9.
CGFloat NSSplitView::dividerThickness() const { return dividerStyle_ == DividerStyle::thin ? 1 : 9; }

NSColor NSSplitView::dividerColor() const { return NSColor::separatorColor(); }

void NSSplitView::addArrangedSubview(const std::shared_ptr<NSView>& view) {
    insertArrangedSubview(view, arranged_.size());
}

void NSSplitView::insertArrangedSubview(const std::shared_ptr<NSView>& view, std::size_t at) {
    // Null views, the split view itself and views already arranged are ignored.
    if (!view || view.get() == this) return;
    if (std::find(arranged_.begin(), arranged_.end(), view) != arranged_.end()) return;
    // An index past the end appends.
    at = std::min(at, arranged_.size());
    addSubview(view);
    arranged_.insert(arranged_.begin() + static_cast<std::ptrdiff_t>(at), view);
    // Inserting at the same index keeps entries_ parallel to arranged_.
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(at), Entry{});
    // Frames come from adjustSubviews; with no autoresizing, a resize of the split view does not
    // also stretch the pane.
    view->setTranslatesAutoresizingMaskIntoConstraints(true);
    view->setAutoresizingMask(AutoresizingMask::none);
    // Until layout places it, its frame is a constraint: one under its own
    // minimum would be refused.
    const CGFloat minimum = paneMinimum(at);
    CGSize size = view->frame().size;
    if (along(size) < minimum) {
        (vertical_ ? size.width : size.height) = minimum;
        view->setFrameSize(size);
    }
    setNeedsUpdateConstraints(true);
    setNeedsLayout(true);
    setNeedsDisplay(true);
}

void NSSplitView::removeArrangedSubview(const NSView* view) {
    auto it = std::find_if(arranged_.begin(), arranged_.end(), [view](const auto& v) { return v.get() == view; });
    if (it == arranged_.end()) return;
    // Holds the view, because erasing it from arranged_ may drop the last reference.
    auto keep = *it;
    const auto index = static_cast<std::size_t>(it - arranged_.begin());
    arranged_.erase(it);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
    // Tells willRemoveSubview that the entry is already gone, so it does not erase a second one.
    removing_ = true;
    if (keep->superview() == this) keep->removeFromSuperview();
    removing_ = false;
    setNeedsUpdateConstraints(true);
    setNeedsLayout(true);
    setNeedsDisplay(true);
}

void NSSplitView::willRemoveSubview(NSView* subview) {
    NSView::willRemoveSubview(subview);
    // Skipped during removeArrangedSubview, which has already updated both vectors.
    if (removing_) return;
    // Removed by removeFromSuperview directly: it stops being a pane too.
    auto it = std::find_if(arranged_.begin(), arranged_.end(), [subview](const auto& v) { return v.get() == subview; });
    if (it == arranged_.end()) return;
    const auto index = static_cast<std::size_t>(it - arranged_.begin());
    arranged_.erase(it);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
    setNeedsUpdateConstraints(true);
    setNeedsLayout(true);
}

NSSplitView::Pane NSSplitView::pane(std::size_t index) const {
    // Out-of-range indexes give a default Pane.
    return index < entries_.size() ? entries_[index].pane : Pane{};
}

void NSSplitView::setPane(std::size_t index, const Pane& pane) {
    if (index >= entries_.size()) return;
    Pane clean = pane;
    // Non-finite or negative limits become 0; a maximum of 0 means no maximum in distribute and
    // setPosition.
    if (!std::isfinite(clean.minimumThickness) || clean.minimumThickness < 0) clean.minimumThickness = 0;
    if (!std::isfinite(clean.maximumThickness) || clean.maximumThickness < 0) clean.maximumThickness = 0;
    // A maximum below the minimum is raised to it: minimum 100 and maximum 50 give 100.
    if (clean.maximumThickness > 0) clean.maximumThickness = std::max(clean.maximumThickness, clean.minimumThickness);
    const bool wasCollapsed = entries_[index].pane.collapsed;
    entries_[index].pane = clean;
    if (wasCollapsed != clean.collapsed) {
        // Collapsing hides the view. Expanding resets the thickness, so the pane returns at its
        // current frame size.
        arranged_[index]->setHidden(clean.collapsed);
        if (!clean.collapsed) entries_[index].thickness = -1;
    }
    setNeedsUpdateConstraints(true);
    setNeedsLayout(true);
    setNeedsDisplay(true);
}

bool NSSplitView::isSubviewCollapsed(const NSView* view) const {
    for (std::size_t i = 0; i < arranged_.size(); ++i)
        if (arranged_[i].get() == view) return entries_[i].pane.collapsed;
    return false;
}

void NSSplitView::setSubviewCollapsed(const NSView* view, bool collapsed) {
    // arranged_ holds no duplicates, so at most one pane matches.
    for (std::size_t i = 0; i < arranged_.size(); ++i) {
        if (arranged_[i].get() != view) continue;
        Pane p = entries_[i].pane;
        p.collapsed = collapsed;
        setPane(i, p);
    }
}

CGFloat NSSplitView::length() const { return along(bounds().size); }

CGFloat NSSplitView::paneMinimum(std::size_t index) const {
    // As with constraint-based panes: a required minimum the pane's view
    // sets on its own width (or height) holds against the split view too.
    CGFloat minimum = entries_[index].pane.minimumThickness;
    const NSView& view = *arranged_[index];
    const auto attribute = vertical_ ? NSLayoutAttribute::width : NSLayoutAttribute::height;
    // Only active, required constraints count, and only those on this view alone and on the split
    // axis that are not "less than or equal". The largest constant wins: a pane minimum of 50 with
    // width ≥ 120 gives 120.
    for (const auto& constraint : view.constraints()) {
        if (!constraint->isActive() || constraint->priority() < NSLayoutConstraint::Priority::required) continue;
        if (constraint->firstItem().get() != &view || constraint->secondItem()) continue;
        if (constraint->firstAttribute() != attribute) continue;
        if (constraint->relation() == NSLayoutConstraint::Relation::lessThanOrEqual) continue;
        if (std::isfinite(constraint->constant())) minimum = std::max(minimum, constraint->constant());
    }
    return minimum;
}

// Collapsed panes add neither a minimum nor a divider: three visible panes with minimum 100 and
// 9-point dividers give 318.
CGFloat NSSplitView::minimumThickness() const {
    CGFloat total = 0;
    std::size_t visible = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].pane.collapsed) continue;
        total += paneMinimum(i);
        ++visible;
    }
    if (visible > 1) total += dividerThickness() * static_cast<CGFloat>(visible - 1);
    return total;
}

void NSSplitView::updateConstraints() {
    NSView::updateConstraints();
    updateMinimumConstraint();
}

void NSSplitView::updateMinimumConstraint() {
    const CGFloat minimum = minimumThickness();
    const auto attribute = vertical_ ? NSLayoutAttribute::width : NSLayoutAttribute::height;
    // After an axis change the old constraint is on the wrong attribute, so it is dropped and a
    // new one is made.
    if (minimumConstraint_ && minimumConstraint_->firstAttribute() != attribute) {
        minimumConstraint_->setActive(false);
        minimumConstraint_.reset();
    }
    if (!minimumConstraint_) {
        auto self = sharedView();
        // Without a shared owner no constraint can name the view, so none is made yet.
        if (!self) return;
        minimumConstraint_ = NSLayoutConstraint::make(self, attribute, NSLayoutConstraint::Relation::greaterThanOrEqual,
                                                      nullptr, NSLayoutAttribute::notAnAttribute, 0, minimum);
        minimumConstraint_->setIdentifier("NSSplitView-minimum");
        minimumConstraint_->setActive(true);
    } else if (!appkit::nearlyEqual(minimumConstraint_->constant(), minimum)) {
        minimumConstraint_->setConstant(minimum);
    }
}

void NSSplitView::distribute(CGFloat available) {
    std::vector<std::size_t> visible;
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (!entries_[i].pane.collapsed) visible.push_back(i);
    if (visible.empty()) return;
    // Dividers come off first: 500 points, three visible panes and thin dividers leave 498 for the
    // panes.
    if (visible.size() > 1) available -= dividerThickness() * static_cast<CGFloat>(visible.size() - 1);
    available = std::max<CGFloat>(available, 0);

    auto clampToPane = [this](std::size_t i, CGFloat value) {
        const Pane& p = entries_[i].pane;
        if (p.maximumThickness > 0) value = std::min(value, p.maximumThickness);
        return std::max(value, paneMinimum(i));
    };
    for (std::size_t i : visible) {
        Entry& entry = entries_[i];
        // A thickness of -1 is taken from the pane's current frame before clamping.
        if (entry.thickness < 0) entry.thickness = along(arranged_[i]->frame().size);
        entry.thickness = clampToPane(i, entry.thickness);
    }
    // Lowest holding priority gives first; among equals the later pane.
    std::vector<std::size_t> order = visible;
    std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
        const auto pa = entries_[a].pane.holdingPriority, pb = entries_[b].pane.holdingPriority;
        if (pa != pb) return pa < pb;
        return a > b;
    });
    // delta is the space left over (positive) or lacking (negative). Each pane, in giving order,
    // takes as much of it as its limits allow. For example, with 498 available and panes of 200
    // and 200 at priorities 250 and 500, the 250 pane grows to 298; had its maximum been 250, it
    // would take 50 and the other pane 48.
    CGFloat delta = available;
    for (std::size_t i : visible) delta -= entries_[i].thickness;
    for (std::size_t i : order) {
        if (std::abs(delta) < 1e-9) break;
        Entry& entry = entries_[i];
        const CGFloat wanted = clampToPane(i, entry.thickness + delta);
        delta -= wanted - entry.thickness;
        entry.thickness = wanted;
    }
}

void NSSplitView::adjustSubviews() {
    distribute(length());
    const CGSize size = bounds().size;
    // Positions start at 0, and a divider is added only before the second and later visible panes.
    CGFloat position = 0;
    bool first = true;
    for (std::size_t i = 0; i < arranged_.size(); ++i) {
        const Entry& entry = entries_[i];
        NSView& view = *arranged_[i];
        if (entry.pane.collapsed) {
            view.setHidden(true);
            continue;
        }
        if (!first) position += dividerThickness();
        first = false;
        const CGFloat t = std::max<CGFloat>(entry.thickness, 0);
        // Each pane spans the full cross-axis extent of the split view.
        view.setFrame(vertical_ ? CGRect(position, 0, t, size.height) : CGRect(0, position, size.width, t));
        position += t;
    }
    setNeedsDisplay(true);
}

std::vector<CGFloat> NSSplitView::paneThicknesses() const {
    std::vector<CGFloat> result;
    for (std::size_t i = 0; i < arranged_.size(); ++i)
        result.push_back(entries_[i].pane.collapsed ? 0 : along(arranged_[i]->frame().size));
    return result;
}

void NSSplitView::layout() {
    NSView::layout();
    // A pane's own minimum may have changed since the constraints were made.
    if (minimumConstraint_) updateMinimumConstraint();
    adjustSubviews();
    // The delegate hears of every layout, not only of divider moves.
    if (auto d = delegate()) d->splitViewDidResizeSubviews(*this);
}

std::optional<CGRect> NSSplitView::dividerRect(std::size_t index) const {
    // Divider n follows the n-th visible pane.
    std::size_t seen = 0;
    const CGSize size = bounds().size;
    for (std::size_t i = 0; i < arranged_.size(); ++i) {
        if (entries_[i].pane.collapsed) continue;
        if (seen == index) {
            bool later = false;
            // The last visible pane has no divider after it, even when collapsed panes follow.
            for (std::size_t j = i + 1; j < arranged_.size(); ++j) later = later || !entries_[j].pane.collapsed;
            if (!later) return std::nullopt;
            const CGRect f = arranged_[i]->frame();
            // The divider starts at the far edge of the pane's frame.
            return vertical_ ? CGRect(f.maxX(), 0, dividerThickness(), size.height)
                             : CGRect(0, f.maxY(), size.width, dividerThickness());
        }
        ++seen;
    }
    return std::nullopt;
}

void NSSplitView::setPosition(CGFloat position, std::size_t ofDividerAt) {
    // Non-finite positions are ignored.
    if (!std::isfinite(position)) return;
    std::vector<std::size_t> visible;
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (!entries_[i].pane.collapsed) visible.push_back(i);
    // A divider needs a visible pane on each side.
    if (ofDividerAt + 1 >= visible.size()) return;
    // Thicknesses are first fitted to the current length, so the pair below matches what is shown.
    distribute(length());
    const std::size_t a = visible[ofDividerAt], b = visible[ofDividerAt + 1];
    CGFloat start = 0;
    // start is where pane a begins: the earlier visible thicknesses plus one divider after each.
    for (std::size_t k = 0; k < ofDividerAt; ++k) start += entries_[visible[k]].thickness + dividerThickness();
    Entry& ea = entries_[a];
    Entry& eb = entries_[b];
    const CGFloat pair = ea.thickness + eb.thickness;
    // The pair's total is kept, and pane a's new thickness must leave both panes within their
    // limits. For example, with a pair of 400, a minimum of 100 for a, and a minimum of 150 and
    // maximum of 250 for b, the range is 150 to 250; asking for 300 gives a 250 and b 150.
    CGFloat low = std::max(paneMinimum(a), eb.pane.maximumThickness > 0 ? pair - eb.pane.maximumThickness : 0);
    CGFloat high = pair - paneMinimum(b);
    if (ea.pane.maximumThickness > 0) high = std::min(high, ea.pane.maximumThickness);
    // Limits that cannot both hold leave the divider where it is.
    if (high < low) return;
    const CGFloat wanted = std::clamp(position - start, low, high);
    ea.thickness = wanted;
    eb.thickness = pair - wanted;
    adjustSubviews();
    if (auto d = delegate()) d->splitViewDidResizeSubviews(*this);
}

void NSSplitView::draw(CGRect dirtyRect) {
    (void)dirtyRect;
    CGContext* context = appkit::currentContext();
    if (!context) return;
    context->setFillColor(dividerColor());
    // Dividers are filled until dividerRect reports none.
    for (std::size_t i = 0;; ++i) {
        auto rect = dividerRect(i);
        if (!rect) break;
        context->fill(*rect);
    }
}

std::optional<std::size_t> NSSplitView::dividerAt(CGPoint point) const {
    for (std::size_t i = 0;; ++i) {
        auto rect = dividerRect(i);
        if (!rect) return std::nullopt;
        // A thin divider is hard to hit: take a few points either side.
        const CGFloat slack = dividerThickness() < 5 ? 3 : 0;
        const CGRect grown = vertical_ ? CGRect(rect->minX() - slack, rect->minY(), rect->width() + 2 * slack, rect->height())
                                       : CGRect(rect->minX(), rect->minY() - slack, rect->width(), rect->height() + 2 * slack);
        if (mouse(point, grown)) return i;
    }
}

void NSSplitView::mouseDown(NSEvent& event) {
    // A press on a divider starts a drag; any other press goes on to the view.
    draggedDivider_ = dividerAt(convertFrom(event.locationInWindow(), nullptr));
    if (!draggedDivider_) NSView::mouseDown(event);
}

void NSSplitView::mouseDragged(NSEvent& event) {
    if (!draggedDivider_) return NSView::mouseDragged(event);
    const CGPoint point = convertFrom(event.locationInWindow(), nullptr);
    // The pointer's coordinate on the split axis becomes the divider's new position.
    setPosition(vertical_ ? point.x : point.y, *draggedDivider_);
}

void NSSplitView::mouseUp(NSEvent& event) {
    if (!draggedDivider_) return NSView::mouseUp(event);
    draggedDivider_.reset();
}

// MARK: NSSplitViewItem

NSSplitViewItem::NSSplitViewItem(std::shared_ptr<NSViewController> viewController, Behavior behavior)
    : viewController_(std::move(viewController)), behavior_(behavior) {
    // A null controller is replaced by an empty one, with a log message.
    if (!viewController_) {
        appkit::log("NSSplitViewItem made without a view controller; using an empty one");
        viewController_ = std::make_shared<NSViewController>();
    }
}

std::shared_ptr<NSSplitViewItem> NSSplitViewItem::sidebarWithViewController(
    std::shared_ptr<NSViewController> viewController) {
    auto item = std::make_shared<NSSplitViewItem>(std::move(viewController), Behavior::sidebar);
    // Sidebars start collapsible, at least 140 points thick, and with full-height layout allowed.
    item->canCollapse_ = true;
    item->minimumThickness_ = 140;
    item->allowsFullHeightLayout_ = true;
    return item;
}

void NSSplitViewItem::setCollapsed(bool collapsed) {
    // Collapsing is refused unless canCollapse_ is set; expanding is always allowed.
    if (collapsed && !canCollapse_) {
        appkit::log("NSSplitViewItem: this item cannot collapse");
        return;
    }
    collapsed_ = collapsed;
    apply();
}

void NSSplitViewItem::setHoldingPriority(NSLayoutPriority priority) {
    // Priorities are clamped to 1 through 1000.
    holdingPriority_ = std::clamp<NSLayoutPriority>(priority, 1, 1000);
    apply();
}

void NSSplitViewItem::setMinimumThickness(CGFloat thickness) {
    // Non-finite or negative values become 0, which for the maximum means no maximum.
    minimumThickness_ = std::isfinite(thickness) ? std::max<CGFloat>(thickness, 0) : 0;
    apply();
}

void NSSplitViewItem::setMaximumThickness(CGFloat thickness) {
    maximumThickness_ = std::isfinite(thickness) ? std::max<CGFloat>(thickness, 0) : 0;
    apply();
}

void NSSplitViewItem::apply() {
    auto splitView = splitView_.lock();
    // Does nothing until the item is in a split view with its view loaded; insertSplitViewItem
    // calls it afterwards, so earlier settings take effect then.
    if (!splitView || !viewController_->isViewLoaded()) return;
    const NSView* view = viewController_->view().get();
    const auto& panes = splitView->arrangedSubviews();
    for (std::size_t i = 0; i < panes.size(); ++i) {
        if (panes[i].get() != view) continue;
        splitView->setPane(i, NSSplitView::Pane{minimumThickness_, maximumThickness_, holdingPriority_, collapsed_});
    }
}

// MARK: NSSplitViewController

NSSplitViewController::NSSplitViewController() = default;

void NSSplitViewController::loadView() {
    splitView_ = std::make_shared<NSSplitView>();
    splitView_->setDividerStyle(NSSplitView::DividerStyle::thin);
    setView(splitView_);
}

const std::shared_ptr<NSSplitView>& NSSplitViewController::splitView() {
    (void)view();
    if (!splitView_) {
        // A subclass's loadView made another view: the split view goes in it.
        splitView_ = std::make_shared<NSSplitView>();
        splitView_->setDividerStyle(NSSplitView::DividerStyle::thin);
        splitView_->setAutoresizingMask(NSView::AutoresizingMask::width | NSView::AutoresizingMask::height);
        splitView_->setFrame(view()->bounds());
        view()->addSubview(splitView_);
    }
    return splitView_;
}

void NSSplitViewController::addSplitViewItem(const std::shared_ptr<NSSplitViewItem>& item) {
    insertSplitViewItem(item, items_.size());
}

void NSSplitViewController::insertSplitViewItem(const std::shared_ptr<NSSplitViewItem>& item, std::size_t at) {
    if (!item) return;
    if (std::find(items_.begin(), items_.end(), item) != items_.end()) return;
    // A live splitView_ means another controller's split view holds this item.
    if (item->splitView_.lock()) {
        appkit::log("NSSplitViewItem is already in a split view controller");
        return;
    }
    const auto& split = splitView();
    at = std::min(at, items_.size());
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), item);
    const auto child = item->viewController();
    addChild(child);
    const auto& paneView = child->view();
    // Events the pane view leaves unhandled go on to its child controller.
    paneView->setNextResponder(child);
    // A pane added while the split view shows appears now.
    const bool shown = isShown();
    if (shown) child->beginAppearanceTransition(true);
    split->insertArrangedSubview(paneView, at);
    // Set before apply, which does nothing without it.
    item->splitView_ = split;
    item->apply();
    if (shown) child->endAppearanceTransition(true);
}

void NSSplitViewController::removeSplitViewItem(const std::shared_ptr<NSSplitViewItem>& item) {
    auto it = std::find(items_.begin(), items_.end(), item);
    if (it == items_.end()) return;
    // Holds the item, because erasing it from items_ may drop the last reference.
    auto keep = item;
    items_.erase(it);
    const auto child = item->viewController();
    child->beginAppearanceTransition(false);
    if (splitView_ && child->isViewLoaded()) splitView_->removeArrangedSubview(child->view().get());
    // Clearing the link lets the item be inserted into a split view controller again.
    item->splitView_.reset();
    child->endAppearanceTransition(false);
    child->removeFromParent();
}

std::shared_ptr<NSSplitViewItem> NSSplitViewController::splitViewItemForViewController(
    const NSViewController* controller) const {
    for (const auto& item : items_)
        if (item->viewController().get() == controller) return item;
    // Returns null when no item wraps the controller.
    return nullptr;
}
