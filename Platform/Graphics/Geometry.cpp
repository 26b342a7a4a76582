/*
 * Implements the out-of-line rectangle and affine-transform operations. Rectangle operations
 * standardize first, so negative sizes come out as positive widths and heights. The null rectangle
 * (infinite origin) passes through most operations unchanged, is skipped by union, and is what
 * intersection and an over-shrunk inset return. Transforms compose through concatenating, where
 * the receiver acts first; translatedBy, scaledBy and rotated put their new step ahead of the
 * receiver.
 */
#include "Geometry.h"

#include <algorithm>

CGRect CGRect::standardized() const {
    if (isNull()) return *this;
    // Reads the edges through the sign of the size, e.g. {10, 0, -4, 2} becomes {6, 0, 4, 2}.
    return {minX(), minY(), width(), height()};
}

CGRect CGRect::integral() const {
    if (isNull()) return *this;
    CGRect r = standardized();
    // Rounds the min edges down and the max edges up, e.g. {0.5, 1.2, 2, 1} has edges 0.5..2.5 and
    // 1.2..2.2, giving {0, 1, 3, 2}.
    CGFloat x0 = std::floor(r.minX()), y0 = std::floor(r.minY());
    CGFloat x1 = std::ceil(r.maxX()), y1 = std::ceil(r.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

CGRect CGRect::insetBy(CGFloat dx, CGFloat dy) const {
    if (isNull()) return *this;
    CGRect r = standardized();
    r.origin.x += dx;
    r.origin.y += dy;
    r.size.width -= 2 * dx;
    r.size.height -= 2 * dy;
    // Only a negative result turns null: width 4 inset by 2 keeps a zero-width rectangle, inset by
    // 3 gives null.
    if (r.size.width < 0 || r.size.height < 0) return null;
    return r;
}

CGRect CGRect::offsetBy(CGFloat dx, CGFloat dy) const {
    if (isNull()) return *this;
    CGRect r = standardized();
    r.origin.x += dx;
    r.origin.y += dy;
    return r;
}

bool CGRect::contains(CGPoint p) const {
    // Zero width or height contains no point at all, even its own origin.
    if (isEmpty()) return false;
    return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
}

bool CGRect::contains(const CGRect& r) const {
    if (isEmpty() || r.isNull()) return false;
    // Edges are inclusive here, so a rectangle contains itself; an empty but non-null `r` can
    // still be contained.
    return r.minX() >= minX() && r.maxX() <= maxX() && r.minY() >= minY() && r.maxY() <= maxY();
}

// Rectangles that share only an edge intersect in a zero-width rectangle, which isEmpty reports,
// so this returns false.
bool CGRect::intersects(const CGRect& r) const { return !intersection(r).isEmpty(); }

CGRect CGRect::union_(const CGRect& r) const {
    if (isNull()) return r.standardized();
    if (r.isNull()) return standardized();
    // A non-null rectangle of zero size still stretches the union out to its origin.
    CGFloat x0 = std::min(minX(), r.minX()), y0 = std::min(minY(), r.minY());
    CGFloat x1 = std::max(maxX(), r.maxX()), y1 = std::max(maxY(), r.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

CGRect CGRect::intersection(const CGRect& r) const {
    if (isNull() || r.isNull()) return null;
    CGFloat x0 = std::max(minX(), r.minX()), y0 = std::max(minY(), r.minY());
    CGFloat x1 = std::min(maxX(), r.maxX()), y1 = std::min(maxY(), r.maxY());
    // Rectangles that only touch meet in a line: a rectangle without area.
    if (x1 < x0 || y1 < y0) return null;
    return {x0, y0, x1 - x0, y1 - y0};
}

bool CGRect::operator==(const CGRect& other) const {
    // Any two null rectangles compare equal whatever their sizes; otherwise standardized edges are
    // compared, so {10, 0, -4, 2} equals {6, 0, 4, 2}.
    if (isNull() || other.isNull()) return isNull() && other.isNull();
    return minX() == other.minX() && minY() == other.minY() && width() == other.width() &&
           height() == other.height();
}

CGAffineTransform CGAffineTransform::translation(CGFloat tx, CGFloat ty) { return {1, 0, 0, 1, tx, ty}; }

CGAffineTransform CGAffineTransform::scale(CGFloat sx, CGFloat sy) { return {sx, 0, 0, sy, 0, 0}; }

CGAffineTransform CGAffineTransform::rotation(CGFloat radians) {
    CGFloat c = std::cos(radians), s = std::sin(radians);
    return {c, s, -s, c, 0, 0};
}

CGAffineTransform CGAffineTransform::concatenating(const CGAffineTransform& t) const {
    // Product of the two matrices with the receiver first: translation(1,
    // 0).concatenating(scale(2, 2)) sends (0, 0) to (1, 0), then to (2, 0).
    return {a * t.a + b * t.c,           a * t.b + b * t.d,           c * t.a + d * t.c,
            c * t.b + d * t.d,           tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
}

CGAffineTransform CGAffineTransform::translatedBy(CGFloat x, CGFloat y) const {
    // The translation acts in the receiver's coordinates: scale(2, 2).translatedBy(1, 0) sends (0,
    // 0) to (1, 0), then to (2, 0).
    return translation(x, y).concatenating(*this);
}

CGAffineTransform CGAffineTransform::scaledBy(CGFloat sx, CGFloat sy) const {
    return scale(sx, sy).concatenating(*this);
}

CGAffineTransform CGAffineTransform::rotated(CGFloat radians) const {
    return rotation(radians).concatenating(*this);
}

CGAffineTransform CGAffineTransform::inverted() const {
    CGFloat det = a * d - b * c;
    // A zero or non-finite determinant has no inverse; the receiver comes back unchanged.
    if (det == 0 || !std::isfinite(det)) return *this;
    return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
}

CGRect CGAffineTransform::apply(const CGRect& r) const {
    // The result is axis-aligned, so rotating {0, 0, 2, 1} by a quarter turn yields about {-1, 0,
    // 1, 2}.
    if (r.isNull()) return r;
    CGPoint p[4] = {apply(CGPoint{r.minX(), r.minY()}), apply(CGPoint{r.maxX(), r.minY()}),
                    apply(CGPoint{r.minX(), r.maxY()}), apply(CGPoint{r.maxX(), r.maxY()})};
    CGFloat x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (const CGPoint& q : p) {
        x0 = std::min(x0, q.x);
        x1 = std::max(x1, q.x);
        y0 = std::min(y0, q.y);
        y1 = std::max(y1, q.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}
