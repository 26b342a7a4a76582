#pragma once

#include "Geometry.h"

#include <memory>
#include <string>
#include <vector>

class NSView;

using NSLayoutPriority = float;

// A linear relation between two layout attributes of views:
//     firstItem.firstAttribute  <relation>  multiplier * secondItem.secondAttribute + constant
// or, without a second item, firstItem.firstAttribute <relation> constant
// (dimensions only).
//
// Vertical attributes grow downwards whatever the views' flippedness: a
// positive constant in `a.top == b.bottom + 8` puts a 8 points below b.
// Position attributes are measured from the left and top edges of the view
// that holds the constraint, so multipliers on them scale from there.
//
// Constraints hold their items weakly; an active constraint is held by the
// nearest common ancestor of its items (see NSView::constraints()).
class NSLayoutConstraint : public std::enable_shared_from_this<NSLayoutConstraint> {
public:
    // Raw values as on the platform.
    enum class Attribute {
        notAnAttribute = 0,
        left = 1,
        right = 2,
        top = 3,
        bottom = 4,
        leading = 5,
        trailing = 6,
        width = 7,
        height = 8,
        centerX = 9,
        centerY = 10,
        lastBaseline = 11,
        firstBaseline = 12,
    };
    enum class Relation { lessThanOrEqual = -1, equal = 0, greaterThanOrEqual = 1 };
    enum class Orientation { horizontal = 0, vertical = 1 };

    struct Priority {
        static constexpr NSLayoutPriority required = 1000;
        static constexpr NSLayoutPriority defaultHigh = 750;
        static constexpr NSLayoutPriority dragThatCanResizeWindow = 510;
        static constexpr NSLayoutPriority windowSizeStayPut = 500;
        static constexpr NSLayoutPriority dragThatCannotResizeWindow = 490;
        static constexpr NSLayoutPriority defaultLow = 250;
        static constexpr NSLayoutPriority fittingSizeCompression = 50;
    };

    // The platform's constraint(item:attribute:relatedBy:toItem:attribute:multiplier:constant:).
    // Items must be owned by std::shared_ptr; a constraint whose first item
    // is missing, or that relates attributes of different axes, is logged and
    // stays inert (activation fails).
    static std::shared_ptr<NSLayoutConstraint> make(const std::shared_ptr<NSView>& item, Attribute attribute,
                                                    Relation relatedBy, const std::shared_ptr<NSView>& toItem,
                                                    Attribute toAttribute, CGFloat multiplier, CGFloat constant);

    // Activates each; false when any could not be (they are logged).
    static bool activate(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints);
    static void deactivate(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints);

    std::shared_ptr<NSView> firstItem() const { return firstItem_.lock(); }
    Attribute firstAttribute() const { return firstAttribute_; }
    std::shared_ptr<NSView> secondItem() const { return secondItem_.lock(); }
    Attribute secondAttribute() const { return secondAttribute_; }
    Relation relation() const { return relation_; }
    CGFloat multiplier() const { return multiplier_; }

    CGFloat constant() const { return constant_; }
    // Takes effect at the next layout pass (the holder's window is marked).
    void setConstant(CGFloat constant);

    NSLayoutPriority priority() const { return priority_; }
    // Priorities run from 1 to 1000 (required); others are clamped. An active
    // constraint may not switch between required and optional (logged,
    // ignored), as on the platform.
    void setPriority(NSLayoutPriority priority);

    bool isActive() const { return holder_ != nullptr; }
    // Activation adds the constraint to the nearest common ancestor of its
    // items; returns false (and logs) when they have none or the constraint
    // is invalid.
    bool setActive(bool active);

    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }

    // The view holding the active constraint; null when inactive.
    NSView* holder() const { return holder_; }
    bool isValid() const { return valid_; }
    // "label.firstBaseline == field.firstBaseline + 0 @1000 (identifier)".
    std::string description() const;

    static bool isHorizontal(Attribute attribute);
    static bool isDimension(Attribute attribute);
    static const char* name(Attribute attribute);

private:
    friend class NSView;
    NSLayoutConstraint() = default;
    void markLayoutDirty() const;

    std::weak_ptr<NSView> firstItem_;
    std::weak_ptr<NSView> secondItem_;
    Attribute firstAttribute_ = Attribute::notAnAttribute;
    Attribute secondAttribute_ = Attribute::notAnAttribute;
    Relation relation_ = Relation::equal;
    CGFloat multiplier_ = 1;
    CGFloat constant_ = 0;
    NSLayoutPriority priority_ = Priority::required;
    std::string identifier_;
    bool valid_ = false;
    // Set by NSView::addConstraint / removeConstraint; the holder clears it
    // when it goes away.
    NSView* holder_ = nullptr;
};

using NSLayoutConstraintPtr = std::shared_ptr<NSLayoutConstraint>;
using NSLayoutAttribute = NSLayoutConstraint::Attribute;
using NSLayoutRelation = NSLayoutConstraint::Relation;
using NSUserInterfaceLayoutOrientation = NSLayoutConstraint::Orientation;

inline constexpr NSLayoutAttribute NSLayoutAttributeLeft = NSLayoutAttribute::left;
inline constexpr NSLayoutAttribute NSLayoutAttributeRight = NSLayoutAttribute::right;
inline constexpr NSLayoutAttribute NSLayoutAttributeTop = NSLayoutAttribute::top;
inline constexpr NSLayoutAttribute NSLayoutAttributeBottom = NSLayoutAttribute::bottom;
inline constexpr NSLayoutAttribute NSLayoutAttributeLeading = NSLayoutAttribute::leading;
inline constexpr NSLayoutAttribute NSLayoutAttributeTrailing = NSLayoutAttribute::trailing;
inline constexpr NSLayoutAttribute NSLayoutAttributeWidth = NSLayoutAttribute::width;
inline constexpr NSLayoutAttribute NSLayoutAttributeHeight = NSLayoutAttribute::height;
inline constexpr NSLayoutAttribute NSLayoutAttributeCenterX = NSLayoutAttribute::centerX;
inline constexpr NSLayoutAttribute NSLayoutAttributeCenterY = NSLayoutAttribute::centerY;
inline constexpr NSLayoutAttribute NSLayoutAttributeLastBaseline = NSLayoutAttribute::lastBaseline;
inline constexpr NSLayoutAttribute NSLayoutAttributeFirstBaseline = NSLayoutAttribute::firstBaseline;
inline constexpr NSLayoutAttribute NSLayoutAttributeNotAnAttribute = NSLayoutAttribute::notAnAttribute;

// Anchors: a view and one of its attributes, for building constraints. The
// three kinds only relate to their own kind (x-axis positions, y-axis
// positions, dimensions). An anchor holds its view weakly.
class NSLayoutAnchorBase {
public:
    std::shared_ptr<NSView> item() const { return view_.lock(); }
    NSLayoutAttribute attribute() const { return attribute_; }

    NSLayoutAnchorBase(std::weak_ptr<NSView> view, NSLayoutAttribute attribute)
        : view_(std::move(view)), attribute_(attribute) {}

protected:
    std::shared_ptr<NSLayoutConstraint> relate(NSLayoutRelation relation, const NSLayoutAnchorBase* other,
                                               CGFloat multiplier, CGFloat constant) const;

    std::weak_ptr<NSView> view_;
    NSLayoutAttribute attribute_;
};

template <class AnchorType>
class NSLayoutAnchor : public NSLayoutAnchorBase {
public:
    using NSLayoutAnchorBase::NSLayoutAnchorBase;

    // constraint(equalTo:constant:), constraint(greaterThanOrEqualTo:constant:),
    // constraint(lessThanOrEqualTo:constant:). The result is inactive.
    std::shared_ptr<NSLayoutConstraint> constraintEqualTo(const AnchorType& anchor, CGFloat constant = 0) const {
        return relate(NSLayoutRelation::equal, &anchor, 1, constant);
    }
    std::shared_ptr<NSLayoutConstraint> constraintGreaterThanOrEqualTo(const AnchorType& anchor,
                                                                       CGFloat constant = 0) const {
        return relate(NSLayoutRelation::greaterThanOrEqual, &anchor, 1, constant);
    }
    std::shared_ptr<NSLayoutConstraint> constraintLessThanOrEqualTo(const AnchorType& anchor,
                                                                    CGFloat constant = 0) const {
        return relate(NSLayoutRelation::lessThanOrEqual, &anchor, 1, constant);
    }
};

class NSLayoutXAxisAnchor : public NSLayoutAnchor<NSLayoutXAxisAnchor> {
public:
    using NSLayoutAnchor::NSLayoutAnchor;
};

class NSLayoutYAxisAnchor : public NSLayoutAnchor<NSLayoutYAxisAnchor> {
public:
    using NSLayoutAnchor::NSLayoutAnchor;
};

class NSLayoutDimension : public NSLayoutAnchor<NSLayoutDimension> {
public:
    using NSLayoutAnchor::NSLayoutAnchor;

    // constraint(equalTo:multiplier:constant:) and its inequalities.
    std::shared_ptr<NSLayoutConstraint> constraintEqualToMultiplier(const NSLayoutDimension& anchor, CGFloat multiplier,
                                                                    CGFloat constant = 0) const {
        return relate(NSLayoutRelation::equal, &anchor, multiplier, constant);
    }
    std::shared_ptr<NSLayoutConstraint> constraintGreaterThanOrEqualToMultiplier(const NSLayoutDimension& anchor,
                                                                                 CGFloat multiplier,
                                                                                 CGFloat constant = 0) const {
        return relate(NSLayoutRelation::greaterThanOrEqual, &anchor, multiplier, constant);
    }
    std::shared_ptr<NSLayoutConstraint> constraintLessThanOrEqualToMultiplier(const NSLayoutDimension& anchor,
                                                                              CGFloat multiplier,
                                                                              CGFloat constant = 0) const {
        return relate(NSLayoutRelation::lessThanOrEqual, &anchor, multiplier, constant);
    }
    // constraint(equalToConstant:) and its inequalities.
    std::shared_ptr<NSLayoutConstraint> constraintEqualToConstant(CGFloat constant) const {
        return relate(NSLayoutRelation::equal, nullptr, 0, constant);
    }
    std::shared_ptr<NSLayoutConstraint> constraintGreaterThanOrEqualToConstant(CGFloat constant) const {
        return relate(NSLayoutRelation::greaterThanOrEqual, nullptr, 0, constant);
    }
    std::shared_ptr<NSLayoutConstraint> constraintLessThanOrEqualToConstant(CGFloat constant) const {
        return relate(NSLayoutRelation::lessThanOrEqual, nullptr, 0, constant);
    }
};
