/*
 * Builds, validates, activates and prints linear layout constraints between views. make normalizes
 * its arguments and runs one chain of validity checks. The first failure is logged and leaves the
 * constraint inert, but the constraint is returned either way. setActive then adds valid
 * constraints to a view found from their items, which records itself as holder_, and later changes
 * to the constant or priority mark that holder's layout dirty. Anchors build constraints through
 * relate, which turns their weak views into the arguments make expects.
 */
#include "NSLayoutConstraint.h"

#include <cmath>
#include <sstream>

#include "AppKitInternal.h"
#include "NSView.h"

namespace {

enum class Axis { horizontal, vertical, dimension, none };

// Groups attributes by what they may be related to: width and height share one axis, so a width
// can be tied to a height, but a width cannot be tied to centerX.
Axis axisOf(NSLayoutAttribute attribute) {
    switch (attribute) {
        case NSLayoutAttribute::left:
        case NSLayoutAttribute::right:
        case NSLayoutAttribute::leading:
        case NSLayoutAttribute::trailing:
        case NSLayoutAttribute::centerX:
            return Axis::horizontal;
        case NSLayoutAttribute::top:
        case NSLayoutAttribute::bottom:
        case NSLayoutAttribute::centerY:
        case NSLayoutAttribute::firstBaseline:
        case NSLayoutAttribute::lastBaseline:
            return Axis::vertical;
        case NSLayoutAttribute::width:
        case NSLayoutAttribute::height:
            return Axis::dimension;
        case NSLayoutAttribute::notAnAttribute:
            break;
    }
    return Axis::none;
}

std::string itemName(const std::shared_ptr<NSView>& view) {
    // Items are held weakly, so a released view prints as (gone).
    return view ? view->description() : "(gone)";
}

}  // namespace

const char* NSLayoutConstraint::name(Attribute attribute) {
    switch (attribute) {
        case Attribute::left:
            return "left";
        case Attribute::right:
            return "right";
        case Attribute::top:
            return "top";
        case Attribute::bottom:
            return "bottom";
        case Attribute::leading:
            return "leading";
        case Attribute::trailing:
            return "trailing";
        case Attribute::width:
            return "width";
        case Attribute::height:
            return "height";
        case Attribute::centerX:
            return "centerX";
        case Attribute::centerY:
            return "centerY";
        case Attribute::lastBaseline:
            return "lastBaseline";
        case Attribute::firstBaseline:
            return "firstBaseline";
        case Attribute::notAnAttribute:
            break;
    }
    // Also reached by values outside the enumeration.
    return "notAnAttribute";
}

bool NSLayoutConstraint::isHorizontal(Attribute attribute) {
    // Width counts as horizontal as well; height and the vertical positions return false.
    return axisOf(attribute) == Axis::horizontal || attribute == Attribute::width;
}

bool NSLayoutConstraint::isDimension(Attribute attribute) {
    return axisOf(attribute) == Axis::dimension;
}

std::shared_ptr<NSLayoutConstraint> NSLayoutConstraint::make(const std::shared_ptr<NSView>& item, Attribute attribute,
                                                             Relation relatedBy, const std::shared_ptr<NSView>& toItem,
                                                             Attribute toAttribute, CGFloat multiplier,
                                                             CGFloat constant) {
    auto constraint = std::shared_ptr<NSLayoutConstraint>(new NSLayoutConstraint());
    constraint->firstItem_ = item;
    constraint->firstAttribute_ = attribute;
    constraint->relation_ = relatedBy;
    constraint->secondItem_ = toItem;
    // Without a second item, the stored second attribute and multiplier are forced to
    // notAnAttribute and 0, whatever the caller passed.
    constraint->secondAttribute_ = toItem ? toAttribute : Attribute::notAnAttribute;
    constraint->multiplier_ = toItem ? multiplier : 0;
    constraint->constant_ = constant;

    std::string problem;
    // Only the first failing check is reported. Example: item.left with no second item and
    // notAnAttribute reaches the last branch and is invalid, while item.width == 40 with no second
    // item passes.
    if (!item) {
        problem = "it has no first item (views must be owned by std::shared_ptr)";
    } else if (axisOf(attribute) == Axis::none) {
        problem = "its first attribute is notAnAttribute";
    } else if (!std::isfinite(multiplier) || !std::isfinite(constant)) {
        problem = "its multiplier or constant is not finite";
    } else if (toItem) {
        // A second attribute of notAnAttribute has axis none, so it also fails this check.
        if (axisOf(toAttribute) != axisOf(attribute))
            problem = "it relates attributes of different axes";
        else if (multiplier == 0 && !isDimension(attribute))
            problem = "a position multiplier of 0 places nothing";
    } else if (toAttribute != Attribute::notAnAttribute) {
        // Tested against the caller's toAttribute, not the stored one, which is already
        // notAnAttribute here.
        problem = "its second item is missing";
    } else if (!isDimension(attribute)) {
        problem = "a position cannot equal a constant";
    }
    constraint->valid_ = problem.empty();
    if (!problem.empty()) appkit::log("invalid constraint " + constraint->description() + ": " + problem);
    // Invalid constraints are still returned; setActive refuses them.
    return constraint;
}

bool NSLayoutConstraint::activate(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints) {
    bool all = true;
    for (const auto& constraint : constraints) {
        // Keeps going after a failure, so every valid entry is activated; a null entry counts as a
        // failure.
        if (!constraint || !constraint->setActive(true)) all = false;
    }
    return all;
}

void NSLayoutConstraint::deactivate(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints) {
    for (const auto& constraint : constraints) {
        if (constraint) constraint->setActive(false);
    }
}

void NSLayoutConstraint::markLayoutDirty() const {
    if (holder_) holder_->markLayoutDirty();
}

void NSLayoutConstraint::setConstant(CGFloat constant) {
    if (!std::isfinite(constant)) {
        appkit::log("setConstant with a non-finite value ignored for " + description());
        return;
    }
    constant_ = constant;
    // Does nothing more while inactive, since there is no holder to mark.
    markLayoutDirty();
}

void NSLayoutConstraint::setPriority(NSLayoutPriority priority) {
    // Infinite and NaN priorities are dropped rather than clamped; finite ones are clamped, so 0.5
    // becomes 1 and 2000 becomes 1000.
    if (!std::isfinite(priority)) return;
    if (priority < 1) priority = 1;
    if (priority > Priority::required) priority = Priority::required;
    const bool wasRequired = priority_ >= Priority::required;
    const bool isRequired = priority >= Priority::required;
    // Checked after clamping: an active required constraint set to 999 is refused, while 1200
    // clamps to 1000 and is accepted.
    if (isActive() && wasRequired != isRequired) {
        appkit::log("an active constraint cannot switch between required and optional: " + description());
        return;
    }
    priority_ = priority;
    markLayoutDirty();
}

bool NSLayoutConstraint::setActive(bool active) {
    if (!active) {
        // Deactivating an inactive constraint does nothing but still reports success.
        if (holder_) holder_->removeConstraint(shared_from_this());
        return true;
    }
    // An active constraint is not re-added or moved, even if its items have changed ancestors
    // since.
    if (holder_) return true;
    if (!valid_) {
        appkit::log("cannot activate an invalid constraint: " + description());
        return false;
    }
    auto first = firstItem();
    auto second = secondItem();
    // A set second attribute with a null second item means that view was released after the
    // constraint was made.
    if (!first || (secondAttribute_ != Attribute::notAnAttribute && !second)) {
        appkit::log("cannot activate a constraint whose views are gone: " + description());
        return false;
    }
    // A one-item constraint, a dimension against a constant, is held by its own view.
    NSView* holder = second ? first->ancestorSharedWithView(second.get()) : first.get();
    if (!holder) {
        appkit::log("cannot activate a constraint between views without a common ancestor: " + description());
        return false;
    }
    holder->addConstraint(shared_from_this());
    // Success depends on addConstraint having set holder_.
    return holder_ != nullptr;
}

std::string NSLayoutConstraint::description() const {
    std::ostringstream out;
    out << itemName(firstItem()) << "." << name(firstAttribute_);
    switch (relation_) {
        case Relation::lessThanOrEqual:
            out << " <= ";
            break;
        case Relation::equal:
            out << " == ";
            break;
        case Relation::greaterThanOrEqual:
            out << " >= ";
            break;
    }
    if (secondAttribute_ != Attribute::notAnAttribute) {
        // Example output: box.width == 0.5 * panel.width + 8 @750; a multiplier of 1 and a
        // required priority are omitted.
        if (multiplier_ != 1) out << multiplier_ << " * ";
        out << itemName(secondItem()) << "." << name(secondAttribute_) << " + ";
    }
    out << constant_;
    if (priority_ < Priority::required) out << " @" << priority_;
    if (!identifier_.empty()) out << " (" << identifier_ << ")";
    return out.str();
}

std::shared_ptr<NSLayoutConstraint> NSLayoutAnchorBase::relate(NSLayoutRelation relation,
                                                               const NSLayoutAnchorBase* other, CGFloat multiplier,
                                                               CGFloat constant) const {
    // A released first view yields a null item, which make logs as having no first item.
    auto first = view_.lock();
    if (!other) {
        // A null anchor means a dimension against a constant; make rejects this form for position
        // anchors.
        return NSLayoutConstraint::make(first, attribute_, relation, nullptr, NSLayoutAttribute::notAnAttribute, 0,
                                        constant);
    }
    auto second = other->view_.lock();
    if (!second) {
        // Keep the second attribute so the constraint reports itself invalid
        // instead of turning into a constant.
        auto constraint =
            NSLayoutConstraint::make(first, attribute_, relation, nullptr, other->attribute_, multiplier, constant);
        return constraint;
    }
    return NSLayoutConstraint::make(first, attribute_, relation, second, other->attribute_, multiplier, constant);
}
