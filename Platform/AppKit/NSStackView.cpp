/*
 * Builds the stack's layout entirely from constraints it owns. Every setter records its value and
 * calls arrangementChanged, which only marks constraints for update. updateConstraints then
 * deactivates the previous arrangement_ list, rebuilds it from the visible arranged subviews and
 * activates it in one batch. Hidden spacer views from spacers() measure flexible or centred gaps.
 * Natural sizes recorded during a rebuild let subviewDidInvalidateIntrinsicContentSize skip a
 * rebuild when a view's size along the orientation has not changed. The stack must be owned by a
 * std::shared_ptr, because constraints need a shared handle to it.
 */
#include "NSStackView.h"

#include <algorithm>
#include <cmath>

#include "AppKitInternal.h"

namespace {

using Attribute = NSLayoutAttribute;
using Relation = NSLayoutRelation;
using Orientation = NSUserInterfaceLayoutOrientation;

// Decides whether an attribute lies on the x axis. Baselines, top, bottom, centerY, height and any
// attribute not listed give false.
bool isHorizontalAttribute(Attribute attribute) {
    switch (attribute) {
        case Attribute::left:
        case Attribute::right:
        case Attribute::leading:
        case Attribute::trailing:
        case Attribute::centerX:
        case Attribute::width:
            return true;
        default:
            return false;
    }
}

// Only measures gaps; never drawn or hit.
class StackSpacer : public NSView {
public:
    // Autoresizing is off, so the only constraints on a spacer are the ones updateConstraints
    // adds.
    StackSpacer() {
        setHidden(true);
        setTranslatesAutoresizingMaskIntoConstraints(false);
    }
};

}  // namespace

NSStackView::NSStackView() : NSStackView(CGRect()) {}

NSStackView::NSStackView(CGRect frame) : NSView(frame) {}

NSStackView::~NSStackView() = default;

// Autoresizing is turned off on the stack itself, so the caller places it with constraints. The
// views keep the order they have in the vector.
std::shared_ptr<NSStackView> NSStackView::stackViewWithViews(const std::vector<std::shared_ptr<NSView>>& views) {
    auto stack = std::make_shared<NSStackView>();
    stack->setTranslatesAutoresizingMaskIntoConstraints(false);
    for (const auto& view : views) stack->addArrangedSubview(view);
    return stack;
}

// Nothing is rebuilt here, so several setters called in a row cost a single rebuild on the next
// constraint pass.
void NSStackView::arrangementChanged() {
    setNeedsUpdateConstraints(true);
    setNeedsDisplay(true);
}

// Example: a row aligned centerY that becomes a column turns centerX, because centerY is not a
// horizontal attribute. A stored width (row) or height (column) is kept, but updateConstraints
// still arranges it as the centre.
void NSStackView::setOrientation(Orientation orientation) {
    orientation_ = orientation;
    const bool alignmentIsHorizontal = isHorizontalAttribute(alignment_);
    // A row aligns across with vertical attributes, a column with horizontal ones.
    if (isHorizontal() && alignmentIsHorizontal && alignment_ != Attribute::width) alignment_ = Attribute::centerY;
    if (!isHorizontal() && !alignmentIsHorizontal && alignment_ != Attribute::height) alignment_ = Attribute::centerX;
    arrangementChanged();
}

void NSStackView::setAlignment(Attribute alignment) {
    alignment_ = alignment;
    arrangementChanged();
}

void NSStackView::setDistribution(Distribution distribution) {
    distribution_ = distribution;
    arrangementChanged();
}

// A non-finite value is refused and the old spacing stays. Negative values are accepted and make
// neighbours overlap.
void NSStackView::setSpacing(CGFloat spacing) {
    if (!std::isfinite(spacing)) {
        appkit::log("NSStackView spacing must be finite; ignored");
        return;
    }
    spacing_ = spacing;
    arrangementChanged();
}

void NSStackView::setEdgeInsets(NSEdgeInsets insets) {
    if (!std::isfinite(insets.top) || !std::isfinite(insets.left) || !std::isfinite(insets.bottom) ||
        !std::isfinite(insets.right)) {
        appkit::log("NSStackView edge insets must be finite; ignored");
        return;
    }
    edgeInsets_ = insets;
    arrangementChanged();
}

// Keyed by raw pointer with no ownership. A null view is ignored. The sentinel or a non-finite
// value erases the entry, so the gap falls back to spacing_.
void NSStackView::setCustomSpacing(CGFloat spacing, const NSView* after) {
    if (!after) return;
    if (spacing == useDefaultSpacing || !std::isfinite(spacing)) {
        customSpacing_.erase(after);
    } else {
        customSpacing_[after] = spacing;
    }
    arrangementChanged();
}

CGFloat NSStackView::customSpacing(const NSView* after) const {
    auto it = customSpacing_.find(after);
    return it == customSpacing_.end() ? useDefaultSpacing : it->second;
}

void NSStackView::setDetachesHiddenViews(bool detaches) {
    detachesHiddenViews_ = detaches;
    arrangementChanged();
}

// Slot 0 holds the horizontal value and slot 1 the vertical one; any orientation other than
// horizontal maps to slot 1.
NSLayoutPriority NSStackView::huggingPriority(Orientation forOrientation) const {
    return stackHugging_[forOrientation == Orientation::horizontal ? 0 : 1];
}

void NSStackView::setHuggingPriority(NSLayoutPriority priority, Orientation forOrientation) {
    stackHugging_[forOrientation == Orientation::horizontal ? 0 : 1] = priority;
    arrangementChanged();
}

NSLayoutPriority NSStackView::clippingResistancePriority(Orientation forOrientation) const {
    return clippingResistance_[forOrientation == Orientation::horizontal ? 0 : 1];
}

void NSStackView::setClippingResistancePriority(NSLayoutPriority priority, Orientation forOrientation) {
    clippingResistance_[forOrientation == Orientation::horizontal ? 0 : 1] = priority;
    arrangementChanged();
}

void NSStackView::addArrangedSubview(const std::shared_ptr<NSView>& view) {
    insertArrangedSubview(view, arranged_.size());
}

// Passing an already arranged view moves it, and `at` counts positions after it has been taken
// out. Example: [A,B,C] with A inserted at 2 becomes [B,C] and then [B,C,A]. A view that is the
// stack or one of its ancestors is refused, since adding it would make a cycle.
void NSStackView::insertArrangedSubview(const std::shared_ptr<NSView>& view, std::size_t at) {
    if (!view) {
        appkit::log("insertArrangedSubview with no view ignored");
        return;
    }
    if (view.get() == this || isDescendantOf(view.get())) {
        appkit::log("insertArrangedSubview refused: " + view->description() + " contains the stack view");
        return;
    }
    auto keep = view;
    auto existing = std::find(arranged_.begin(), arranged_.end(), view);
    if (existing != arranged_.end()) arranged_.erase(existing);
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    // addSubview runs only when the view is not already a direct child, so arranging an existing
    // subview does not add it twice.
    if (view->superview() != this) addSubview(view);
    arranged_.insert(arranged_.begin() + static_cast<std::ptrdiff_t>(std::min(at, arranged_.size())), view);
    arrangementChanged();
}

// Views are matched by pointer, and one that is not arranged is a no-op. The custom gap after the
// view is dropped with it, so a later view at the same address does not inherit it.
void NSStackView::removeArrangedSubview(const NSView* view) {
    auto it = std::find_if(arranged_.begin(), arranged_.end(),
                           [&](const std::shared_ptr<NSView>& arranged) { return arranged.get() == view; });
    if (it == arranged_.end()) return;
    arranged_.erase(it);
    customSpacing_.erase(view);
    arrangementChanged();
}

// Runs before the base class, so a subview leaving the stack is taken out of arranged_ and
// customSpacing_ first. Spacers are never arranged, so removing one changes nothing here.
void NSStackView::willRemoveSubview(NSView* subview) {
    removeArrangedSubview(subview);
    NSView::willRemoveSubview(subview);
}

// Hiding a view changes the layout only when hidden views detach; otherwise the hidden view keeps
// its space and no rebuild is needed.
void NSStackView::subviewDidChangeHidden(NSView* subview) {
    const bool arranged = std::any_of(arranged_.begin(), arranged_.end(),
                                      [&](const std::shared_ptr<NSView>& view) { return view.get() == subview; });
    if (arranged && detachesHiddenViews_) arrangementChanged();
}

// Only views measured in the last rebuild are in naturalSizes_, and only the size along the
// orientation is compared. A change across the orientation therefore causes no rebuild here.
void NSStackView::subviewDidInvalidateIntrinsicContentSize(NSView* subview) {
    auto it = naturalSizes_.find(subview);
    if (it == naturalSizes_.end()) return;
    const CGSize intrinsic = subview->intrinsicContentSize();
    const CGFloat along = isHorizontal() ? intrinsic.width : intrinsic.height;
    // The shares follow the natural sizes.
    if (along != it->second) setNeedsUpdateConstraints(true);
}

// Same filter as updateConstraints. With detaching off, hidden views are included.
std::vector<NSView*> NSStackView::visibleArrangedSubviews() const {
    std::vector<NSView*> result;
    for (const auto& view : arranged_) {
        if (detachesHiddenViews_ && view->isHidden()) continue;
        result.push_back(view.get());
    }
    return result;
}

NSView* NSStackView::viewForFirstBaselineLayout() {
    const auto visible = visibleArrangedSubviews();
    return visible.empty() ? this : visible.front();
}

// In a row both baselines come from the first visible view; in a column the last baseline comes
// from the last one. With nothing visible, the stack answers for itself.
NSView* NSStackView::viewForLastBaselineLayout() {
    const auto visible = visibleArrangedSubviews();
    if (visible.empty()) return this;
    return isHorizontal() ? visible.front() : visible.back();
}

// Extra spacers are removed from the back. New ones are added below the other subviews so they
// never cover arranged views. The returned list copies the shared pointers, so callers index it
// freely.
std::vector<std::shared_ptr<NSView>> NSStackView::spacers(std::size_t count) {
    while (spacers_.size() > count) {
        spacers_.back()->removeFromSuperview();
        spacers_.pop_back();
    }
    while (spacers_.size() < count) {
        auto spacer = std::make_shared<StackSpacer>();
        addSubview(spacer, NSWindowOrderingMode::below, nullptr);
        spacers_.push_back(spacer);
    }
    return spacers_;
}

// The old constraints are deactivated before anything is built, so stale and new constraints never
// compete. Without a shared owner the stack is left with no arrangement at all.
void NSStackView::updateConstraints() {
    NSLayoutConstraint::deactivate(arrangement_);
    arrangement_.clear();
    auto self = sharedView();
    if (!self) {
        appkit::log("an NSStackView must be owned by a std::shared_ptr to arrange its views");
        return;
    }

    // Views that have moved to another superview are skipped, since constraints to self would
    // relate views in different trees.
    std::vector<std::shared_ptr<NSView>> views;
    for (const auto& view : arranged_) {
        if (detachesHiddenViews_ && view->isHidden()) continue;
        if (view->superview() != this) continue;
        views.push_back(view);
    }

    const bool horizontal = isHorizontal();
    // main and across index the two-slot priority arrays; the attribute and inset variables below
    // name edges relative to the orientation, so one code path serves rows and columns.
    const int main = horizontal ? 0 : 1;
    const int across = 1 - main;
    const Attribute lead = horizontal ? Attribute::leading : Attribute::top;
    const Attribute trail = horizontal ? Attribute::trailing : Attribute::bottom;
    const Attribute center = horizontal ? Attribute::centerX : Attribute::centerY;
    const Attribute size = horizontal ? Attribute::width : Attribute::height;
    const Attribute crossLead = horizontal ? Attribute::top : Attribute::leading;
    const Attribute crossTrail = horizontal ? Attribute::bottom : Attribute::trailing;
    const Attribute crossCenter = horizontal ? Attribute::centerY : Attribute::centerX;
    const Attribute crossSize = horizontal ? Attribute::height : Attribute::width;
    const CGFloat leadInset = horizontal ? edgeInsets_.left : edgeInsets_.top;
    const CGFloat trailInset = horizontal ? edgeInsets_.right : edgeInsets_.bottom;
    const CGFloat crossLeadInset = horizontal ? edgeInsets_.top : edgeInsets_.left;
    const CGFloat crossTrailInset = horizontal ? edgeInsets_.bottom : edgeInsets_.right;
    // Just below the stack's hugging priority, so views that hug at the same
    // priority keep their natural size and the stack's spare room goes to
    // its gaps.
    const NSLayoutPriority hugMain = std::max(NSLayoutPriority(1), stackHugging_[main] - 0.5f);
    const NSLayoutPriority clipMain = clippingResistance_[main];
    const NSLayoutPriority hugAcross = std::max(NSLayoutPriority(1), stackHugging_[across] - 0.5f);
    const NSLayoutPriority clipAcross = clippingResistance_[across];
    const NSLayoutPriority required = NSLayoutConstraint::Priority::required;

    // The multiplier defaults to 1. With no second view, notAnAttribute and multiplier 0, the
    // constraint fixes the size to `constant`.
    auto relate = [&](const std::shared_ptr<NSView>& a, Attribute aa, Relation relation,
                      const std::shared_ptr<NSView>& b, Attribute ba, CGFloat constant, NSLayoutPriority priority,
                      CGFloat multiplier = 1) {
        auto constraint = NSLayoutConstraint::make(a, aa, relation, b, ba, multiplier, constant);
        constraint->setPriority(priority);
        constraint->setIdentifier("NSStackView arrangement");
        arrangement_.push_back(constraint);
    };

    // An empty stack hugs only its insets. Example: left 10 and right 10 give a width of 20 at the
    // reduced hugging priority.
    if (views.empty()) {
        spacers(0);
        relate(self, size, Relation::equal, nullptr, Attribute::notAnAttribute, leadInset + trailInset, hugMain, 0);
        relate(self, crossSize, Relation::equal, nullptr, Attribute::notAnAttribute, crossLeadInset + crossTrailInset,
               hugAcross, 0);
        NSLayoutConstraint::activate(arrangement_);
        return;
    }

    // Custom spacing belongs to the view before the gap, not after it.
    auto gapAfter = [&](const std::shared_ptr<NSView>& view) {
        const CGFloat custom = customSpacing(view.get());
        return custom == useDefaultSpacing ? spacing_ : custom;
    };
    const auto& first = views.front();
    const auto& last = views.back();
    // Cleared so that only views measured in this pass trigger later rebuilds.
    naturalSizes_.clear();
    auto natural = [&](const std::shared_ptr<NSView>& view) {
        const CGSize intrinsic = view->intrinsicContentSize();
        const CGFloat along = horizontal ? intrinsic.width : intrinsic.height;
        naturalSizes_[view.get()] = along;
        return along;
    };

    // Along the orientation.
    if (distribution_ == Distribution::gravityAreas) {
        // Row: trailing or right packs at the trailing end and centerX centres. Column: bottom
        // packs at the end and centerY centres. Every other alignment packs at the leading end.
        enum class Pack { leading, center, trailing } pack = Pack::leading;
        if (horizontal) {
            if (alignment_ == Attribute::trailing || alignment_ == Attribute::right) pack = Pack::trailing;
            if (alignment_ == Attribute::centerX) pack = Pack::center;
        } else {
            if (alignment_ == Attribute::bottom) pack = Pack::trailing;
            if (alignment_ == Attribute::centerY) pack = Pack::center;
        }
        // The equality that packs the views stays below required, so it can give way. The ≥ and ≤
        // bounds at clipMain below keep the first and last views inside the insets.
        const NSLayoutPriority packing = clipMain >= required ? required - 1 : clipMain;
        relate(first, lead, Relation::greaterThanOrEqual, self, lead, leadInset, clipMain);
        relate(last, trail, Relation::lessThanOrEqual, self, trail, -trailInset, clipMain);
        // Two spacers fill the space before the first view and after the last. They are kept equal
        // at the packing priority, and the leading one hugs to zero so the stack can shrink around
        // its views. Example: 300 points of room and 100 points of views give spacers of 100 each.
        if (pack == Pack::center) {
            auto gaps = spacers(2);
            relate(gaps[0], lead, Relation::equal, self, lead, leadInset, required);
            relate(gaps[0], trail, Relation::equal, first, lead, 0, required);
            relate(gaps[1], lead, Relation::equal, last, trail, 0, required);
            relate(gaps[1], trail, Relation::equal, self, trail, -trailInset, required);
            relate(gaps[1], size, Relation::equal, gaps[0], size, 0, packing);
            relate(gaps[0], size, Relation::equal, nullptr, Attribute::notAnAttribute, 0, hugMain, 0);
        } else {
            spacers(0);
            const bool atLead = pack == Pack::leading;
            // For leading packing the first view is pinned at packing and the last only at
            // hugMain, so spare room lands after the last view. Trailing packing swaps these.
            relate(first, lead, Relation::equal, self, lead, leadInset, atLead ? packing : hugMain);
            relate(last, trail, Relation::equal, self, trail, -trailInset, atLead ? hugMain : packing);
        }
        // Neighbours sit exactly their gap apart, and this is required.
        for (std::size_t i = 1; i < views.size(); ++i) {
            relate(views[i], lead, Relation::equal, views[i - 1], trail, gapAfter(views[i - 1]), required);
        }
    } else {
        // Every other distribution pins both ends at the clipping-resistance priority.
        relate(first, lead, Relation::equal, self, lead, leadInset, clipMain);
        relate(last, trail, Relation::equal, self, trail, -trailInset, clipMain);
        // Gaps for these two are only bounded below by the spacing; the spacers added next make
        // them equal.
        const bool flexibleGaps =
            distribution_ == Distribution::equalSpacing || distribution_ == Distribution::equalCentering;
        for (std::size_t i = 1; i < views.size(); ++i) {
            relate(views[i], lead, flexibleGaps ? Relation::greaterThanOrEqual : Relation::equal, views[i - 1], trail,
                   gapAfter(views[i - 1]), required);
        }
        if (flexibleGaps && views.size() > 1) {
            auto gaps = spacers(views.size() - 1);
            // Spacer i-1 spans from view i-1 to view i: edge to edge for equalSpacing, centre to
            // centre for equalCentering. Each spacer after the first is tied to the first one's
            // size.
            const Attribute from = distribution_ == Distribution::equalSpacing ? trail : center;
            const Attribute to = distribution_ == Distribution::equalSpacing ? lead : center;
            for (std::size_t i = 1; i < views.size(); ++i) {
                relate(gaps[i - 1], lead, Relation::equal, views[i - 1], from, 0, required);
                relate(gaps[i - 1], trail, Relation::equal, views[i], to, 0, required);
                if (i > 1) relate(gaps[i - 1], size, Relation::equal, gaps[0], size, 0, required);
            }
        } else {
            spacers(0);
        }
        if (distribution_ == Distribution::fillEqually) {
            for (std::size_t i = 1; i < views.size(); ++i) {
                relate(views[i], size, Relation::equal, first, size, 0, required);
            }
        } else if (distribution_ == Distribution::fillProportionally) {
            // Each view's size is a multiple of the first's. Example: naturals 50 and 100 make the
            // second twice as long as the first. With a first natural of 0 or less no ratios are
            // set, and views with a negative natural are left free.
            const CGFloat base = natural(first);
            if (base > 0) {
                for (std::size_t i = 1; i < views.size(); ++i) {
                    const CGFloat mine = natural(views[i]);
                    if (mine >= 0) relate(views[i], size, Relation::equal, first, size, 0, required, mine / base);
                }
            }
        }
    }

    // Views that cannot all have their natural sizes give up room (or take
    // spare room) in proportion to them. At the lowest priority this only
    // settles what everything else leaves open, which the solver would
    // otherwise settle by the sizes the views had before.
    if (distribution_ != Distribution::fillEqually && distribution_ != Distribution::fillProportionally) {
        // The base is the first view with a positive, finite natural size. Example: naturals 40
        // and 80 tie the second at twice the first, at priority 1.
        const std::shared_ptr<NSView>* base = nullptr;
        CGFloat baseSize = 0;
        for (const auto& view : views) {
            const CGFloat mine = natural(view);
            if (!std::isfinite(mine) || mine <= 0) continue;
            if (!base) {
                base = &view;
                baseSize = mine;
                continue;
            }
            relate(view, size, Relation::equal, *base, size, 0, 1, mine / baseSize);
        }
    }

    // Across the orientation.
    Attribute alignment = alignment_;
    // In a row, horizontal alignments fall back to centerY. In a column, vertical ones fall back
    // to centerX, and left and right become leading and trailing, because the constraints below
    // use only the cross-axis edges.
    if (horizontal) {
        if (isHorizontalAttribute(alignment)) alignment = Attribute::centerY;
    } else {
        if (!isHorizontalAttribute(alignment)) alignment = Attribute::centerX;
        if (alignment == Attribute::left) alignment = Attribute::leading;
        if (alignment == Attribute::right) alignment = Attribute::trailing;
    }
    // Fill applies when the alignment names the cross size: height for a row, width for a column.
    const bool fill = alignment == crossSize;
    for (const auto& view : views) {
        if (fill) {
            relate(view, crossLead, Relation::equal, self, crossLead, crossLeadInset, required);
            relate(view, crossTrail, Relation::equal, self, crossTrail, -crossTrailInset, required);
            continue;
        }
        // These bounds keep each view within the cross insets unless clipping resistance is
        // lowered.
        relate(view, crossLead, Relation::greaterThanOrEqual, self, crossLead, crossLeadInset, clipAcross);
        relate(view, crossTrail, Relation::lessThanOrEqual, self, crossTrail, -crossTrailInset, clipAcross);
        // One edge is pinned as required while the opposite edge is equal only at the hugging
        // priority, so the stack fits its tallest (widest) view and leaves the others short.
        if (alignment == crossLead) {
            relate(view, crossLead, Relation::equal, self, crossLead, crossLeadInset, required);
            relate(view, crossTrail, Relation::equal, self, crossTrail, -crossTrailInset, hugAcross);
        } else if (alignment == crossTrail) {
            relate(view, crossTrail, Relation::equal, self, crossTrail, -crossTrailInset, required);
            relate(view, crossLead, Relation::equal, self, crossLead, crossLeadInset, hugAcross);
        } else if (alignment == Attribute::firstBaseline || alignment == Attribute::lastBaseline) {
            if (view != first) relate(view, alignment, Relation::equal, first, alignment, 0, required);
            relate(view, crossLead, Relation::equal, self, crossLead, crossLeadInset, hugAcross);
            relate(view, crossTrail, Relation::equal, self, crossTrail, -crossTrailInset, hugAcross);
        } else {
            relate(view, crossCenter, Relation::equal, self, crossCenter, (crossLeadInset - crossTrailInset) / 2,
                   required);
            relate(view, crossLead, Relation::equal, self, crossLead, crossLeadInset, hugAcross);
        }
    }
    // Activating the whole list at once avoids activating constraints one by one against a
    // half-built arrangement.
    NSLayoutConstraint::activate(arrangement_);
}
