/*
 * Turns a view tree's constraints, autoresizing masks and intrinsic sizes into linear constraints
 * for an incremental solver, and writes the solved frames back. A pass gathers everything as
 * Desired constraints keyed by a view or constraint plus a kind, seeds the variables of views the
 * solver has not seen from their frames, and lets sync diff that list against entries_, changing,
 * removing and adding only what differs. Stays wait dormant until wakeStays finds their variable
 * free. applyFrames turns layout space, where top runs down from each superview's top, back into
 * frames; layout() callbacks follow, and passes repeat while the tree is marked dirty.
 */
#include "LayoutEngine.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <unordered_set>

#include "AppKitInternal.h"
#include "NSView.h"
#include "NSWindow.h"

namespace {

using Orientation = NSLayoutConstraint::Orientation;

// Synthetic constraints, keyed by their view and one of these.
enum Kind : int {
    // Real constraints all share kind 0 and are told apart by the constraint pointer in the key.
    // The other kinds are keyed by their view, so a view holds at most one constraint of each
    // kind.
    kConstraint = 0,
    kAutoresizingLeft = 1,
    kAutoresizingWidth,
    kAutoresizingTop,
    kAutoresizingHeight,
    kHugWidth,
    kCompressWidth,
    kHugHeight,
    kCompressHeight,
    kStayLeft,
    kStayTop,
    kStayWidth,
    kStayHeight,
    kRootLeft = 20,
    kRootTop,
    kRootWidth,
    kRootHeight,
};

// These names are used in log messages; a kind without a case here prints as "constraint".
const char* kindName(int kind) {
    switch (kind) {
        case kAutoresizingLeft:
            return "autoresizing x";
        case kAutoresizingWidth:
            return "autoresizing width";
        case kAutoresizingTop:
            return "autoresizing y";
        case kAutoresizingHeight:
            return "autoresizing height";
        case kHugWidth:
            return "content hugging (width)";
        case kCompressWidth:
            return "compression resistance (width)";
        case kHugHeight:
            return "content hugging (height)";
        case kCompressHeight:
            return "compression resistance (height)";
        case kStayLeft:
            return "position stay (x)";
        case kStayTop:
            return "position stay (y)";
        case kRootLeft:
            return "root x";
        case kRootTop:
            return "root y";
        case kRootWidth:
            return "root width";
        case kRootHeight:
            return "root height";
        default:
            return "constraint";
    }
}

// This check relies on the four stay kinds being consecutive: left, top, width, height.
bool isStay(int kind) { return kind >= kStayLeft && kind <= kStayHeight; }

double solverPriority(NSLayoutPriority priority) {
    // A priority stronger than required is treated as required.
    return std::min(static_cast<double>(priority), LayoutPriority::required);
}

LayoutRelation solverRelation(NSLayoutRelation relation) {
    // equal, and any value outside the listed cases, map to equal.
    switch (relation) {
        case NSLayoutRelation::lessThanOrEqual:
            return LayoutRelation::lessThanOrEqual;
        case NSLayoutRelation::greaterThanOrEqual:
            return LayoutRelation::greaterThanOrEqual;
        case NSLayoutRelation::equal:
            break;
    }
    return LayoutRelation::equal;
}

// The share of a superview's size change that one part of the springs model
// takes: flexible parts in proportion to their current sizes.
double share(double part, bool flexible, double flexibleSum, int flexibleCount) {
    // Example: left 20, width 100 and right 280 with width and right flexible give a sum of 380,
    // so width takes 100/380 of any change. When the flexible parts sum to zero, they split the
    // change evenly.
    if (!flexible) return 0;
    if (flexibleSum > 1e-9) return part / flexibleSum;
    return 1.0 / flexibleCount;
}

}  // namespace

// A linear expression built in place, terms merged as they come, so a
// constraint costs one allocation instead of a chain of temporaries.
struct LayoutEngine::Linear {
    std::vector<LayoutTerm> terms;
    double constant = 0;

    Linear() { terms.reserve(6); }
    // A linear search over a handful of terms; a repeated variable adds to its existing
    // coefficient instead of making a second term.
    Linear& add(const LayoutVariable& variable, double coefficient = 1) {
        for (auto& term : terms) {
            if (term.variable == variable) {
                term.coefficient += coefficient;
                return *this;
            }
        }
        terms.push_back(LayoutTerm{variable, coefficient});
        return *this;
    }
    Linear& add(double value) {
        constant += value;
        return *this;
    }
    LayoutExpression finish() {
        // Example: a view's left equal to its superview's left, both measured from a common
        // holder, walks through the superview's left with +1 and −1. That term sums to 0 and is
        // dropped, leaving the view's own left.
        std::erase_if(terms, [](const LayoutTerm& term) { return term.coefficient == 0; });
        return LayoutExpression(std::move(terms), constant);
    }
};

LayoutEngine::LayoutEngine() = default;
LayoutEngine::~LayoutEngine() = default;

bool LayoutEngine::Desired::sameAs(const LayoutConstraint& constraint) const {
    // Constants within 1e-7 count as equal, so a frame moved by rounding alone does not replace
    // the solver row.
    return std::fabs(expression.constant() - constraint.expression().constant()) <= 1e-7 &&
           sameButConstant(constraint);
}

bool LayoutEngine::Desired::sameButConstant(const LayoutConstraint& constraint) const {
    // Relation and priority must match exactly, and the terms must match in the same order with
    // each coefficient within 1e-9; the same terms in another order count as different.
    if (relation != constraint.relation() || priority != constraint.priority()) return false;
    const auto& mine = expression.terms();
    const auto& theirs = constraint.expression().terms();
    if (mine.size() != theirs.size()) return false;
    for (std::size_t i = 0; i < mine.size(); ++i) {
        if (!(mine[i].variable == theirs[i].variable)) return false;
        if (std::fabs(mine[i].coefficient - theirs[i].coefficient) > 1e-9) return false;
    }
    return true;
}

LayoutConstraint LayoutEngine::Desired::take() {
    // The expression is moved out, so this Desired is used up. The right side is 0 because every
    // gathered expression already has its constant folded in.
    return LayoutConstraint(std::move(expression), relation, LayoutExpression(0.0), priority);
}

std::size_t LayoutEngine::failedConstraintCount() const {
    std::size_t count = 0;
    for (const auto& [key, entry] : entries_) {
        // This counts constraints the solver refused; dormant stays are waiting, not failed.
        if (!entry.added && !entry.dormant) ++count;
    }
    return count;
}

NSView* LayoutEngine::baselineView(NSView& view, bool first) {
    NSView* current = &view;
    // At most 16 hops. The walk stops at a view that returns nothing, itself, or a view outside
    // the current one, and keeps the last good view.
    for (int depth = 0; depth < 16; ++depth) {
        NSView* next = first ? current->viewForFirstBaselineLayout() : current->viewForLastBaselineLayout();
        if (!next || next == current || !next->isDescendantOf(current)) break;
        current = next;
    }
    return current;
}

void LayoutEngine::addOffset(Linear& into, NSView& view, NSView& holder, bool horizontal, double factor) {
    // Sums the view's own left (or top) and that of each ancestor below holder, giving the
    // position relative to holder: a view at 10 inside a child at 20 yields 30.
    for (NSView* current = &view; current && current != &holder; current = current->superview_)
        into.add(horizontal ? current->vars_.left : current->vars_.top, factor);
}

void LayoutEngine::addAttribute(Linear& into, NSView& view, NSLayoutAttribute attribute, NSView& holder,
                                double factor) {
    const auto& v = view.vars_;
    switch (attribute) {
        case NSLayoutAttribute::left:
        case NSLayoutAttribute::leading:
            addOffset(into, view, holder, true, factor);
            return;
        case NSLayoutAttribute::right:
        case NSLayoutAttribute::trailing:
            addOffset(into, view, holder, true, factor);
            // right is the left offset plus the width; centerX below adds half the width.
            into.add(v.width, factor);
            return;
        case NSLayoutAttribute::centerX:
            addOffset(into, view, holder, true, factor);
            into.add(v.width, 0.5 * factor);
            return;
        case NSLayoutAttribute::top:
            addOffset(into, view, holder, false, factor);
            return;
        case NSLayoutAttribute::bottom:
            addOffset(into, view, holder, false, factor);
            into.add(v.height, factor);
            return;
        case NSLayoutAttribute::centerY:
            addOffset(into, view, holder, false, factor);
            into.add(v.height, 0.5 * factor);
            return;
        case NSLayoutAttribute::width:
            into.add(v.width, factor);
            return;
        case NSLayoutAttribute::height:
            into.add(v.height, factor);
            return;
        case NSLayoutAttribute::firstBaseline: {
            NSView* baseline = baselineView(view, true);
            const CGFloat offset = baseline->firstBaselineOffsetFromTop();
            addOffset(into, *baseline, holder, false, factor);
            // Baseline constants are scaled by the factor too, so a multiplier on the second item
            // applies to the whole baseline position. A non-finite offset counts as 0.
            into.add(std::isfinite(offset) ? offset * factor : 0.0);
            return;
        }
        case NSLayoutAttribute::lastBaseline: {
            NSView* baseline = baselineView(view, false);
            const CGFloat offset = baseline->lastBaselineOffsetFromBottom();
            addOffset(into, *baseline, holder, false, factor);
            // The last baseline is the baseline view's bottom (top offset plus height) minus its
            // distance from the bottom.
            into.add(baseline->vars_.height, factor).add(std::isfinite(offset) ? -offset * factor : 0.0);
            return;
        }
        case NSLayoutAttribute::notAnAttribute:
            return;
    }
}

std::string LayoutEngine::describe(const Gathered& item) {
    // Real constraints describe themselves; synthetic ones are named by their kind and view.
    if (item.source) return item.source->description();
    std::ostringstream out;
    out << kindName(item.key.kind) << " of " << (item.view ? item.view->description() : "a view");
    return out.str();
}

void LayoutEngine::gather(NSView& root, Mode mode, NSWindow* window, std::vector<Gathered>& out,
                          std::vector<NSView*>& views) const {
    views.clear();
    // Depth first, with parents before their children; subviews are pushed in reverse so they come
    // out in their own order.
    std::vector<NSView*> stack{&root};
    while (!stack.empty()) {
        NSView* view = stack.back();
        stack.pop_back();
        views.push_back(view);
        for (auto it = view->subviews_.rbegin(); it != view->subviews_.rend(); ++it) stack.push_back(it->get());
    }

    const auto& r = root.vars_;
    auto add = [&](int kind, Linear&& linear, LayoutRelation relation, double priority) {
        out.push_back({Key{&root, kind}, Desired{linear.finish(), relation, priority}, nullptr, &root});
    };
    // The root's own position is fixed at 0 in layout space, and everything else is measured from
    // it.
    add(kRootLeft, std::move(Linear().add(r.left)), LayoutRelation::equal, LayoutPriority::required);
    add(kRootTop, std::move(Linear().add(r.top)), LayoutRelation::equal, LayoutPriority::required);
    const CGSize size = root.frame_.size;
    switch (mode) {
        case Mode::window: {
            const double stayPut = NSLayoutConstraint::Priority::windowSizeStayPut;
            (void)window;
            // In a window, the current content size holds only at the window-size priority, so
            // stronger constraints can resize the window.
            add(kRootWidth, std::move(Linear().add(r.width).add(-size.width)), LayoutRelation::equal, stayPut);
            add(kRootHeight, std::move(Linear().add(r.height).add(-size.height)), LayoutRelation::equal, stayPut);
            break;
        }
        case Mode::rootView:
            // A root view that translates its mask keeps its size as required; otherwise the size
            // stays added in gatherView hold it weakly.
            if (root.translatesAutoresizingMask_) {
                add(kRootWidth, std::move(Linear().add(r.width).add(-size.width)), LayoutRelation::equal,
                    LayoutPriority::required);
                add(kRootHeight, std::move(Linear().add(r.height).add(-size.height)), LayoutRelation::equal,
                    LayoutPriority::required);
            }
            break;
        case Mode::fitting: {
            const double compression = NSLayoutConstraint::Priority::fittingSizeCompression;
            // Fitting pulls the root's size toward 0 at the fitting priority, so the result is the
            // smallest size the stronger constraints allow.
            add(kRootWidth, std::move(Linear().add(r.width)), LayoutRelation::equal, compression);
            add(kRootHeight, std::move(Linear().add(r.height)), LayoutRelation::equal, compression);
            break;
        }
    }
    for (NSView* view : views) gatherView(*view, root, mode, out);
}

void LayoutEngine::gatherView(NSView& view, NSView& root, Mode mode, std::vector<Gathered>& out) const {
    const auto& v = view.vars_;
    auto add = [&](int kind, Linear&& linear, LayoutRelation relation, double priority) {
        // Non-positive priorities and non-finite numbers never reach the solver, so a NaN frame or
        // intrinsic size cannot enter it.
        if (priority <= 0 || !std::isfinite(linear.constant)) return;
        for (const auto& term : linear.terms) {
            if (!std::isfinite(term.coefficient)) return;
        }
        out.push_back({Key{&view, kind}, Desired{linear.finish(), relation, priority}, nullptr, &view});
    };

    const bool isRoot = &view == &root;
    if (!isRoot && view.translatesAutoresizingMask_ && view.superview_) {
        NSView& superview = *view.superview_;
        const auto& s = superview.vars_;
        // The reference is the superview's size at the last applyFrames, so the shares measure the
        // change since then. Without a recorded reference, it is the superview's current size.
        const CGSize reference = view.hasAutoresizingReference_ ? view.autoresizingReference_ : superview.frame_.size;
        const CGRect frame = view.frame_;
        const auto mask = view.autoresizingMask_;
        using Mask = NSView::AutoresizingMask;

        const double left = frame.origin.x;
        const double width = frame.size.width;
        const double right = reference.width - left - width;
        const bool flexLeft = mask.contains(Mask::minXMargin);
        const bool flexWidth = mask.contains(Mask::width);
        const bool flexRight = mask.contains(Mask::maxXMargin);
        const int countX = int(flexLeft) + int(flexWidth) + int(flexRight);
        const double sumX = (flexLeft ? left : 0) + (flexWidth ? width : 0) + (flexRight ? right : 0);
        const double shareLeft = share(left, flexLeft, sumX, countX);
        const double shareWidth = share(width, flexWidth, sumX, countX);
        // This holds left = shareLeft × superview width + (left − shareLeft × reference width), so
        // left moves by its share of the width change and no more.
        add(kAutoresizingLeft,
            std::move(Linear()
                          .add(v.left)
                          .add(s.width, -shareLeft)
                          .add(-(left - shareLeft * reference.width))),
            LayoutRelation::equal, LayoutPriority::required);
        // With the example in share, a superview growing from 400 to 476 adds 76 × 100/380 = 20 to
        // the width, while left stays 20 because its share is 0.
        add(kAutoresizingWidth,
            std::move(Linear().add(v.width).add(s.width, -shareWidth).add(-(width - shareWidth * reference.width))),
            LayoutRelation::equal, LayoutPriority::required);

        const bool superFlipped = superview.isFlipped();
        const double height = frame.size.height;
        // Layout space measures top down from the superview's top: in a y-up superview 300 tall, a
        // frame at y 50 with height 20 has top 230.
        const double top = superFlipped ? frame.origin.y : reference.height - frame.origin.y - height;
        const double bottom = reference.height - top - height;
        // Vertical masks name y-up margins, so which one is the visual top flips with the
        // superview.
        const bool flexTop = mask.contains(superFlipped ? Mask::minYMargin : Mask::maxYMargin);
        const bool flexHeight = mask.contains(Mask::height);
        const bool flexBottom = mask.contains(superFlipped ? Mask::maxYMargin : Mask::minYMargin);
        const int countY = int(flexTop) + int(flexHeight) + int(flexBottom);
        const double sumY = (flexTop ? top : 0) + (flexHeight ? height : 0) + (flexBottom ? bottom : 0);
        // With nothing flexible the frame origin holds: the bottom margin of
        // a y-up superview, the top margin of a flipped one.
        const double shareTop = countY == 0 ? (superFlipped ? 0.0 : 1.0) : share(top, flexTop, sumY, countY);
        const double shareHeight = share(height, flexHeight, sumY, countY);
        add(kAutoresizingTop,
            std::move(
                Linear().add(v.top).add(s.height, -shareTop).add(-(top - shareTop * reference.height))),
            LayoutRelation::equal, LayoutPriority::required);
        add(kAutoresizingHeight,
            std::move(
                Linear().add(v.height).add(s.height, -shareHeight).add(-(height - shareHeight * reference.height))),
            LayoutRelation::equal, LayoutPriority::required);
    }

    // A view placed by constraints stays where it is relative to its
    // superview unless something asks otherwise, so an under-constrained
    // position follows its superview instead of jumping.
    if (!isRoot && !view.translatesAutoresizingMask_ && view.superview_ && mode != Mode::fitting) {
        const NSView& superview = *view.superview_;
        const CGRect frame = view.frame_;
        // Top in layout space, computed as in the autoresizing case.
        const double top = superview.isFlipped() ? frame.origin.y : superview.frame_.size.height - frame.maxY();
        add(kStayLeft, std::move(Linear().add(v.left).add(-frame.origin.x)), LayoutRelation::equal,
            LayoutPriority::stay);
        add(kStayTop, std::move(Linear().add(v.top).add(-top)), LayoutRelation::equal,
            LayoutPriority::stay);
    }

    // Likewise an under-constrained size keeps its current value. (Weak
    // constraints rather than solver stays: they cost nothing to update
    // until the frame actually changes.)
    if (!view.translatesAutoresizingMask_ && mode != Mode::fitting && (!isRoot || mode == Mode::rootView)) {
        add(kStayWidth, std::move(Linear().add(v.width).add(-view.frame_.size.width)), LayoutRelation::equal,
            LayoutPriority::stay);
        add(kStayHeight, std::move(Linear().add(v.height).add(-view.frame_.size.height)), LayoutRelation::equal,
            LayoutPriority::stay);
    }

    // A root outside window mode gets its intrinsic-size constraints even when it translates its
    // mask.
    if (!view.translatesAutoresizingMask_ || (isRoot && mode != Mode::window)) {
        const CGSize intrinsic = view.intrinsicContentSize();
        // A negative or non-finite intrinsic width adds neither constraint. Index 0 of hugging_
        // and compression_ is horizontal, and index 1 is vertical.
        if (std::isfinite(intrinsic.width) && intrinsic.width >= 0) {
            // Hugging keeps width ≤ intrinsic at its priority and compression resistance keeps it
            // ≥ intrinsic, so together they pull toward the intrinsic width from both sides.
            add(kHugWidth, std::move(Linear().add(v.width).add(-intrinsic.width)), LayoutRelation::lessThanOrEqual,
                solverPriority(view.hugging_[0]));
            add(kCompressWidth, std::move(Linear().add(v.width).add(-intrinsic.width)),
                LayoutRelation::greaterThanOrEqual, solverPriority(view.compression_[0]));
        }
        if (std::isfinite(intrinsic.height) && intrinsic.height >= 0) {
            add(kHugHeight, std::move(Linear().add(v.height).add(-intrinsic.height)), LayoutRelation::lessThanOrEqual,
                solverPriority(view.hugging_[1]));
            add(kCompressHeight, std::move(Linear().add(v.height).add(-intrinsic.height)),
                LayoutRelation::greaterThanOrEqual, solverPriority(view.compression_[1]));
        }
    }

    for (const auto& constraint : view.constraints_) {
        if (!constraint->isValid()) continue;
        auto first = constraint->firstItem();
        // A constraint counts only when its items lie inside the view that holds it, and offsets
        // are measured relative to that view.
        if (!first || !first->isDescendantOf(&view)) continue;
        Linear linear;
        addAttribute(linear, *first, constraint->firstAttribute(), view, 1);
        // The expression is first − constant − multiplier × second, compared with 0: first = 2 ×
        // second + 8 becomes first − 8 − 2 × second.
        linear.add(-constraint->constant());
        if (constraint->secondAttribute() != NSLayoutAttribute::notAnAttribute) {
            auto second = constraint->secondItem();
            if (!second || !second->isDescendantOf(&view)) continue;
            addAttribute(linear, *second, constraint->secondAttribute(), view, -constraint->multiplier());
        }
        const double priority = solverPriority(constraint->priority());
        if (priority <= 0 || !std::isfinite(linear.constant)) continue;
        out.push_back({Key{constraint.get(), kConstraint},
                       Desired{linear.finish(), solverRelation(constraint->relation()), priority}, constraint.get(),
                       &view});
    }
}

int LayoutEngine::sync(std::vector<Gathered>& gathered) {
    int changes = 0;
    // Set by anything that can make room for a constraint refused earlier.
    bool retryRefused = false;
    // Set by a new stay, which must be judged even when nothing else changed.
    bool newStays = false;
    // Each entry confirmed this pass gets this stamp in seen; entries still without it afterwards
    // are gone from the tree.
    const std::uint64_t stamp = ++syncCount_;
    pending_.clear();
    // Everything this pass removes and adds is optimised once, at the end.
    solver_.beginUpdates();

    // What is gone or changed leaves the solver before anything is added, so
    // a replacement never conflicts with what it replaces.
    for (auto& item : gathered) {
        auto it = entries_.find(item.key);
        if (it != entries_.end()) {
            if (it->second.seen == stamp) continue;  // the same key twice: the first wins
            if (item.desired.sameAs(it->second.constraint)) {
                it->second.seen = stamp;
                continue;
            }
            if (it->second.dormant) {
                // Not in the solver: only the target to wake up with moves.
                it->second.constraint = item.desired.take();
                it->second.seen = stamp;
                continue;
            }
            // A moved constant (a new inset, a stay at a new frame) is
            // changed in place: the solver shifts a few row constants
            // instead of taking the row out and building it again.
            if (it->second.added && item.desired.sameButConstant(it->second.constraint)) {
                LayoutConstraint replacement(item.desired.expression, item.desired.relation, LayoutExpression(0.0),
                                             item.desired.priority);
                const LayoutResult result = solver_.replaceConstraint(it->second.constraint, replacement);
                // The replacement is taken as in the solver whenever the solver holds it, even if
                // the result reported a problem; otherwise the old entry is dropped below and the
                // item is added fresh.
                if (solver_.hasConstraint(replacement)) {
                    if (!result.ok()) appkit::log("layout: " + result.reason);
                    it->second = Entry{replacement, true, stamp};
                    ++changes;
                    retryRefused = true;
                    continue;
                }
            }
            if (it->second.added) {
                solver_.removeConstraint(it->second.constraint);
                retryRefused = true;
            }
            // Anything not kept in place falls through to pending and is added again as new.
            entries_.erase(it);
        }
        pending_.push_back(&item);
    }
    // Entries whose view or constraint was not gathered this pass leave the solver.
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.seen == stamp) {
            ++it;
            continue;
        }
        if (it->second.added) {
            solver_.removeConstraint(it->second.constraint);
            retryRefused = true;
        }
        ++changes;
        it = entries_.erase(it);
    }

    // A first pass adds every key: one table of the right size, no rehashing.
    entries_.reserve(entries_.size() + pending_.size());
    for (Gathered* item : pending_) {
        // A key gathered twice is added once, the first time.
        if (entries_.count(item->key)) continue;
        LayoutConstraint constraint = item->desired.take();
        // New stays wait until the rest is solved: most views are placed and
        // sized by their constraints, and a stay on a variable those fix
        // changes nothing but costs a row that repeats the variable's own.
        if (isStay(item->key.kind)) {
            Entry entry{std::move(constraint), false, stamp};
            entry.dormant = true;
            entries_.emplace(item->key, std::move(entry));
            newStays = true;
            continue;
        }
        const LayoutResult result = solver_.addConstraint(constraint);
        // A solver failure is still treated as added. Other errors leave the constraint refused
        // and logged, and failedConstraintCount counts it.
        const bool added = result.ok() || result.error == LayoutError::solverFailure;
        if (!result.ok()) {
            appkit::log((result.error == LayoutError::unsatisfiableConstraint
                             ? "unable to satisfy all constraints; breaking "
                             : "constraint not applied (" + result.reason + "): ") +
                        describe(*item));
        }
        entries_.emplace(item->key, Entry{std::move(constraint), added, stamp});
        ++changes;
    }
    pending_.clear();

    // Refused constraints get another try only when something left or changed, since only that can
    // make room.
    if (retryRefused) {
        for (auto& [key, entry] : entries_) {
            if (entry.added || entry.dormant) continue;
            if (solver_.addConstraint(entry.constraint).ok()) {
                entry.added = true;
                ++changes;
            }
        }
    }
    if (LayoutResult result = solver_.endUpdates(); !result.ok()) appkit::log("layout: " + result.reason);
    // Stays are judged after the rest is in, and only when something was changed, removed or
    // added, or when new stays arrived.
    if (changes > 0 || newStays) changes += wakeStays();
    return changes;
}

int LayoutEngine::wakeStays() {
    std::vector<Entry*> dormant;
    std::vector<LayoutVariable> variables;
    for (auto& [key, entry] : entries_) {
        if (!entry.dormant) continue;
        dormant.push_back(&entry);
        const auto& terms = entry.constraint.expression().terms();
        // A stay holds one variable; anything else is never judged fixed.
        variables.push_back(terms.size() == 1 ? terms.front().variable : LayoutVariable());
    }
    if (dormant.empty()) return 0;
    // Stays are the weakest wishes: only what is above them can fix a variable.
    const std::vector<bool> fixed = solver_.determined(variables, LayoutPriority::stay);
    int woken = 0;
    solver_.beginUpdates();
    for (std::size_t i = 0; i < dormant.size(); ++i) {
        if (fixed[i]) continue;
        Entry& entry = *dormant[i];
        // A woken stay remains in the solver while it is unchanged or changed in place; a stay
        // re-added as new starts dormant again.
        entry.dormant = false;
        const LayoutResult result = solver_.addConstraint(entry.constraint);
        entry.added = result.ok() || result.error == LayoutError::solverFailure;
        if (!result.ok()) appkit::log("layout: " + result.reason);
        // Counted even when the solver refused it, so the caller sees a change.
        ++woken;
    }
    if (LayoutResult result = solver_.endUpdates(); !result.ok()) appkit::log("layout: " + result.reason);
    return woken;
}

void LayoutEngine::seedVariables(const std::vector<NSView*>& views, NSView& root) {
    // Variables the solver has not seen start at the current frames (in
    // layout space), so views that nothing moves stay where they are.
    std::unordered_set<const NSView*> present;
    present.reserve(views.size());
    for (NSView* view : views) {
        present.insert(view);
        auto it = seeded_.find(view);
        // The width variable identifies a view's variables. A view seen before with the same
        // variable keeps the solver's value; a new view, or one whose variables were replaced, is
        // seeded afresh.
        if (it != seeded_.end() && it->second == view->vars_.width) continue;
        const CGRect frame = view->frame_;
        double left = 0;
        double top = 0;
        // The root is seeded at 0, 0, matching the root position constraints.
        if (view != &root && view->superview_) {
            const NSView& superview = *view->superview_;
            left = frame.origin.x;
            top = superview.isFlipped() ? frame.origin.y : superview.frame_.size.height - frame.maxY();
        }
        view->vars_.left.setValue(left);
        view->vars_.top.setValue(top);
        view->vars_.width.setValue(frame.size.width);
        view->vars_.height.setValue(frame.size.height);
        seeded_[view] = view->vars_.width;
    }
    // Views that left the tree are forgotten, so one that returns is seeded from its frame again.
    std::erase_if(seeded_, [&](const auto& entry) { return !present.count(entry.first); });
}

void LayoutEngine::applyFrames(NSView& root, NSWindow* window, const std::vector<NSView*>& views) {
    // Pulls the solved values into the variables before they are read.
    solver_.updateVariables();
    auto value = [](const LayoutVariable& variable) {
        const double result = variable.value();
        return std::isfinite(result) ? result : 0.0;
    };
    // Non-finite values read as 0, and sizes below 0 become 0.
    const CGSize rootSize(std::max(0.0, value(root.vars_.width)), std::max(0.0, value(root.vars_.height)));
    if (!appkit::nearlyEqual(rootSize.width, root.frame_.size.width) ||
        !appkit::nearlyEqual(rootSize.height, root.frame_.size.height)) {
        if (window) {
            // A window resizes its content to the solved root size; a plain root sets its own
            // frame size, with settingFrameFromEngine_ raised only for that call.
            window->setContentSizeFromLayout(rootSize);
        } else {
            root.settingFrameFromEngine_ = true;
            root.setFrameSize(rootSize);
            root.settingFrameFromEngine_ = false;
        }
    }
    for (NSView* view : views) {
        if (view == &root || !view->superview_) continue;
        NSView& superview = *view->superview_;
        // A child of the root reads the root's frame height rather than its variable; deeper views
        // use their superview's solved height.
        const double superHeight = &superview == &root ? root.frame_.size.height : value(superview.vars_.height);
        const double left = value(view->vars_.left);
        const double top = value(view->vars_.top);
        const double width = std::max(0.0, value(view->vars_.width));
        const double height = std::max(0.0, value(view->vars_.height));
        // This inverts the seeding: top 230 and height 20 in a y-up superview 300 tall give y =
        // 300 − 250 = 50.
        const double y = superview.isFlipped() ? top : superHeight - (top + height);
        const CGRect frame(left, y, width, height);
        // A frame within 1e-7 in every component is not set again.
        if (!appkit::nearlyEqual(frame, view->frame_)) {
            view->settingFrameFromEngine_ = true;
            view->setFrameOrigin(frame.origin);
            view->setFrameSize(frame.size);
            view->settingFrameFromEngine_ = false;
        }
    }
    for (NSView* view : views) {
        if (!view->superview_) continue;
        // Each view records its superview's new size as the reference that the next autoresizing
        // constraints measure change from.
        view->autoresizingReference_ = view->superview_->frame_.size;
        view->hasAutoresizingReference_ = true;
    }
}

void LayoutEngine::runLayoutCallbacks(NSView& root, const std::vector<NSView*>& views) {
    // Views needing layout are collected first, because layout() callbacks may change the tree
    // while they run.
    std::vector<std::weak_ptr<NSView>> pending;
    bool rootPending = false;
    for (NSView* view : views) {
        if (!view->needsLayout_) continue;
        if (view == &root) {
            rootPending = true;
        } else {
            pending.push_back(view->weakView());
        }
    }
    if (rootPending) {
        root.needsLayout_ = false;
        // The root's layout() runs before any other view's.
        root.layout();
    }
    for (const auto& weak : pending) {
        auto view = weak.lock();
        // Skipped when the view was destroyed, moved under another root, or already laid out by an
        // earlier callback.
        if (!view || view->root() != &root || !view->needsLayout_) continue;
        // Cleared before the call, so the view can ask for layout again from inside it.
        view->needsLayout_ = false;
        view->layout();
    }
}

bool LayoutEngine::layout(NSView& root, NSWindow* window) {
    const Mode mode = window ? Mode::window : Mode::rootView;
    // Frames that move and views that ask for more mark the tree dirty again.
    auto dirty = [&]() -> bool& { return window ? window->layoutDirty_ : root.rootLayoutDirty_; };
    // The gathered lists are kept from one layout to the next: they are
    // large, and growing them afresh each time costs more than filling them.
    // A layout() called from a view's layout() gets lists of its own.
    std::vector<Gathered> ownGathered;
    std::vector<NSView*> ownViews;
    const bool nested = inLayout_;
    std::vector<Gathered>& gathered = nested ? ownGathered : gathered_;
    std::vector<NSView*>& views = nested ? ownViews : views_;
    inLayout_ = true;
    // Nothing gathered outlives the layout (it points at views), only the capacity.
    struct Leave {
        bool& flag;
        bool value;
        std::vector<Gathered>& gathered;
        std::vector<NSView*>& views;
        // Runs on every return and restores inLayout_ to what it was, so a nested layout leaves
        // the outer one still marked as running.
        ~Leave() {
            flag = value;
            gathered.clear();
            views.clear();
        }
    } leave{inLayout_, nested, gathered, views};
    for (int pass = 0; pass < maximumPasses; ++pass) {
        // Views update their constraints first, so what is gathered reflects them.
        root.updateConstraintsForSubtreeIfNeeded();
        gathered.clear();
        gather(root, mode, window, gathered, views);
        seedVariables(views, root);
        const int changes = sync(gathered);
        // The first pass always applies frames; a later pass with no solver changes means the
        // layout has settled.
        if (pass > 0 && changes == 0) return true;
        // Cleared before frames are applied, so only frame moves and callbacks from this pass mark
        // the tree dirty again.
        dirty() = false;
        applyFrames(root, window, views);
        runLayoutCallbacks(root, views);
        if (!dirty()) return true;
    }
    // After maximumPasses unsettled passes, the frames stay as last applied and false is returned.
    appkit::log("the layout of " + root.description() + " did not settle after " + std::to_string(maximumPasses) +
                " passes");
    return false;
}

CGSize LayoutEngine::fittingSize(NSView& root) {
    root.updateConstraintsForSubtreeIfNeeded();
    // A fresh engine, so this engine's entries and solver are untouched; the temporary one is
    // discarded on return.
    LayoutEngine engine;
    std::vector<Gathered> gathered;
    std::vector<NSView*> views;
    engine.gather(root, Mode::fitting, nullptr, gathered, views);
    // One sync, with no seeding and no frames written; the sizes are read straight from the
    // solver.
    engine.sync(gathered);
    const double width = engine.solver_.value(root.vars_.width);
    const double height = engine.solver_.value(root.vars_.height);
    return CGSize(std::isfinite(width) ? std::max(0.0, width) : 0.0,
                  std::isfinite(height) ? std::max(0.0, height) : 0.0);
}
