#pragma once

#include <cmath>
#include <limits>

// Points, sizes and rectangles as the drawing code uses them.
using CGFloat = double;

struct CGPoint {
    CGFloat x = 0;
    CGFloat y = 0;

    constexpr CGPoint() = default;
    constexpr CGPoint(CGFloat x_, CGFloat y_) : x(x_), y(y_) {}

    static const CGPoint zero;

    constexpr bool operator==(const CGPoint&) const = default;
};
inline constexpr CGPoint CGPoint::zero{};

struct CGSize {
    CGFloat width = 0;
    CGFloat height = 0;

    constexpr CGSize() = default;
    constexpr CGSize(CGFloat w, CGFloat h) : width(w), height(h) {}

    static const CGSize zero;

    constexpr bool operator==(const CGSize&) const = default;
};
inline constexpr CGSize CGSize::zero{};

struct CGVector {
    CGFloat dx = 0;
    CGFloat dy = 0;
    constexpr bool operator==(const CGVector&) const = default;
};

// A rectangle given by its origin and size. Sizes may be negative; the
// accessors (minX, width, ...) read the standardized rectangle, as the
// platform does.
struct CGRect {
    CGPoint origin;
    CGSize size;

    constexpr CGRect() = default;
    constexpr CGRect(CGPoint o, CGSize s) : origin(o), size(s) {}
    constexpr CGRect(CGFloat x, CGFloat y, CGFloat w, CGFloat h) : origin(x, y), size(w, h) {}

    static const CGRect zero;
    // The result of intersecting rectangles that do not meet; the union
    // ignores it.
    static const CGRect null;
    // Bigger than anything drawn.
    static const CGRect infinite;

    CGFloat minX() const { return size.width < 0 ? origin.x + size.width : origin.x; }
    CGFloat maxX() const { return size.width < 0 ? origin.x : origin.x + size.width; }
    CGFloat midX() const { return origin.x + size.width / 2; }
    CGFloat minY() const { return size.height < 0 ? origin.y + size.height : origin.y; }
    CGFloat maxY() const { return size.height < 0 ? origin.y : origin.y + size.height; }
    CGFloat midY() const { return origin.y + size.height / 2; }
    CGFloat width() const { return std::fabs(size.width); }
    CGFloat height() const { return std::fabs(size.height); }

    bool isNull() const { return std::isinf(origin.x) || std::isinf(origin.y); }
    // Null, or without area.
    bool isEmpty() const { return isNull() || size.width == 0 || size.height == 0; }
    bool isInfinite() const { return *this == infinite; }

    CGRect standardized() const;
    // Smallest rectangle with whole-number edges that contains this one.
    CGRect integral() const;
    // Positive insets shrink; a rectangle shrunk past zero becomes null.
    CGRect insetBy(CGFloat dx, CGFloat dy) const;
    CGRect offsetBy(CGFloat dx, CGFloat dy) const;

    // Half-open: the min edges are inside, the max edges outside.
    bool contains(CGPoint p) const;
    bool contains(const CGRect& r) const;
    // True when the two share area (touching edges do not count).
    bool intersects(const CGRect& r) const;
    CGRect union_(const CGRect& r) const;
    // Null when the rectangles share no area.
    CGRect intersection(const CGRect& r) const;

    bool operator==(const CGRect& other) const;
};
inline constexpr CGRect CGRect::zero{};
inline constexpr CGRect CGRect::null{std::numeric_limits<CGFloat>::infinity(),
                                     std::numeric_limits<CGFloat>::infinity(), 0, 0};
inline constexpr CGRect CGRect::infinite{-std::numeric_limits<CGFloat>::max() / 2,
                                         -std::numeric_limits<CGFloat>::max() / 2,
                                         std::numeric_limits<CGFloat>::max(), std::numeric_limits<CGFloat>::max()};

using NSPoint = CGPoint;
using NSSize = CGSize;
using NSRect = CGRect;

inline constexpr CGPoint NSZeroPoint{};
inline constexpr CGSize NSZeroSize{};
inline constexpr CGRect NSZeroRect{};

inline CGRect NSMakeRect(CGFloat x, CGFloat y, CGFloat w, CGFloat h) { return CGRect(x, y, w, h); }
inline CGRect NSInsetRect(const CGRect& r, CGFloat dx, CGFloat dy) { return r.insetBy(dx, dy); }
inline bool NSPointInRect(CGPoint p, const CGRect& r) { return r.contains(p); }

struct NSEdgeInsets {
    CGFloat top = 0;
    CGFloat left = 0;
    CGFloat bottom = 0;
    CGFloat right = 0;

    constexpr bool operator==(const NSEdgeInsets&) const = default;
};
inline constexpr NSEdgeInsets NSEdgeInsetsZero{};
inline NSEdgeInsets NSEdgeInsetsMake(CGFloat top, CGFloat left, CGFloat bottom, CGFloat right) {
    return {top, left, bottom, right};
}

// x' = a*x + c*y + tx, y' = b*x + d*y + ty
struct CGAffineTransform {
    CGFloat a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static const CGAffineTransform identity;
    static CGAffineTransform translation(CGFloat tx, CGFloat ty);
    static CGAffineTransform scale(CGFloat sx, CGFloat sy);
    static CGAffineTransform rotation(CGFloat radians);

    bool isIdentity() const { return *this == identity; }
    // `this` first, then `t`.
    CGAffineTransform concatenating(const CGAffineTransform& t) const;
    // The transformed coordinate space: translate/scale/rotate first, then this.
    CGAffineTransform translatedBy(CGFloat tx, CGFloat ty) const;
    CGAffineTransform scaledBy(CGFloat sx, CGFloat sy) const;
    CGAffineTransform rotated(CGFloat radians) const;
    // A singular transform inverts to itself.
    CGAffineTransform inverted() const;

    CGPoint apply(CGPoint p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    CGSize apply(CGSize s) const { return {a * s.width + c * s.height, b * s.width + d * s.height}; }
    // Bounding box of the transformed corners.
    CGRect apply(const CGRect& r) const;

    constexpr bool operator==(const CGAffineTransform&) const = default;
};
inline constexpr CGAffineTransform CGAffineTransform::identity{};

using AffineTransform = CGAffineTransform;
