/*
 * Builds and queries a path of move, line, cubic-curve and close elements, and draws it through
 * the CGContext of the current NSGraphicsContext or a given one. Every builder funnels into move,
 * line, curve and close, which replace non-finite coordinates with 0, so elements_ never holds NaN
 * or infinity. Rectangles, ovals, rounded rectangles and arcs are approximated by those elements,
 * using the kappa constant or a tangent formula for each arc piece. bounds walks the elements
 * tracking the current point and adds each curve's axis extremes, while contains replays the
 * elements into a throwaway cairo context. The free functions fill and frame rectangles of the
 * current context and do nothing without one.
 */
#include "NSBezierPath.h"

#include "CGContext.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

// Control point distance for a quarter circle of radius 1.
constexpr CGFloat kappa = 0.5522847498307936;

// A function-local static, so the shared default exists before its first use and is read and
// written atomically from any thread.
std::atomic<CGFloat>& defaultWidth() {
    static std::atomic<CGFloat> width{1.0};
    return width;
}

// Non-finite coordinates become 0, so later bounds and drawing maths never sees NaN or infinity.
CGPoint sane(CGPoint p) { return {std::isfinite(p.x) ? p.x : 0, std::isfinite(p.y) ? p.y : 0}; }

// Values of t in (0, 1) where the cubic's derivative on one axis is zero.
void cubicExtremes(CGFloat p0, CGFloat p1, CGFloat p2, CGFloat p3, std::vector<CGFloat>& out) {
    // B'(t) / 3 = a t^2 + b t + c
    CGFloat a = -p0 + 3 * p1 - 3 * p2 + p3;
    // From B'(t) = 3[(p1-p0)(1-t)^2 + 2(p2-p1)t(1-t) + (p3-p2)t^2], expanded into a t^2 + b t + c
    // with the factor 3 dropped.
    CGFloat b = 2 * (p0 - 2 * p1 + p2);
    CGFloat c = p1 - p0;
    auto keep = [&](CGFloat t) {
        // Only interior roots are kept; the caller adds the curve's end point itself, and its
        // start point is the previous element's end.
        if (t > 0 && t < 1) out.push_back(t);
    };
    // A near-zero a makes the derivative linear, so its single root is -c/b; if b is also near
    // zero the curve is straight on this axis and has no interior extreme.
    if (std::fabs(a) < 1e-12) {
        if (std::fabs(b) > 1e-12) keep(-c / b);
        return;
    }
    CGFloat d = b * b - 4 * a * c;
    // A negative discriminant means the derivative never reaches zero, so the axis is monotonic
    // over the curve.
    if (d < 0) return;
    CGFloat s = std::sqrt(d);
    keep((-b + s) / (2 * a));
    keep((-b - s) / (2 * a));
}

// Bernstein form of the cubic on one axis; t = 0 gives p0 and t = 1 gives p3.
CGFloat cubicAt(CGFloat p0, CGFloat p1, CGFloat p2, CGFloat p3, CGFloat t) {
    CGFloat u = 1 - t;
    return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
}

// Any value not listed falls through to normal blending (source over).
CGBlendMode blendFor(NSCompositingOperation op) {
    switch (op) {
        case NSCompositingOperation::clear: return CGBlendMode::clear;
        case NSCompositingOperation::copy: return CGBlendMode::copy;
        case NSCompositingOperation::sourceOver: return CGBlendMode::normal;
        case NSCompositingOperation::sourceIn: return CGBlendMode::sourceIn;
        case NSCompositingOperation::sourceOut: return CGBlendMode::sourceOut;
        case NSCompositingOperation::sourceAtop: return CGBlendMode::sourceAtop;
        case NSCompositingOperation::destinationOver: return CGBlendMode::destinationOver;
        case NSCompositingOperation::destinationIn: return CGBlendMode::destinationIn;
        case NSCompositingOperation::destinationOut: return CGBlendMode::destinationOut;
        case NSCompositingOperation::destinationAtop: return CGBlendMode::destinationAtop;
        case NSCompositingOperation::xor_: return CGBlendMode::xor_;
        case NSCompositingOperation::plusDarker: return CGBlendMode::plusDarker;
        case NSCompositingOperation::plusLighter: return CGBlendMode::plusLighter;
        case NSCompositingOperation::multiply: return CGBlendMode::multiply;
        case NSCompositingOperation::screen: return CGBlendMode::screen;
    }
    return CGBlendMode::normal;
}

CGContext* currentContext() {
    auto* ns = NSGraphicsContext::current();
    return ns ? &ns->cgContext() : nullptr;
}

}  // namespace

CGFloat NSBezierPath::defaultLineWidth() { return defaultWidth().load(); }

void NSBezierPath::setDefaultLineWidth(CGFloat width) {
    if (std::isfinite(width) && width >= 0) defaultWidth().store(width);
}

NSBezierPath NSBezierPath::rect(CGRect r) {
    NSBezierPath p;
    p.appendRect(r);
    return p;
}

NSBezierPath NSBezierPath::ovalIn(CGRect r) {
    NSBezierPath p;
    p.appendOval(r);
    return p;
}

NSBezierPath NSBezierPath::roundedRect(CGRect r, CGFloat xRadius, CGFloat yRadius) {
    NSBezierPath p;
    p.appendRoundedRect(r, xRadius, yRadius);
    return p;
}

void NSBezierPath::move(CGPoint to) {
    to = sane(to);
    elements_.push_back({ElementType::moveTo, {to, CGPoint{}, CGPoint{}}});
    subpathStart_ = to;
}

void NSBezierPath::line(CGPoint to) {
    // A line with no current point starts the path at `to`, so the first element is always a
    // moveTo.
    if (elements_.empty()) return move(to);
    elements_.push_back({ElementType::lineTo, {sane(to), CGPoint{}, CGPoint{}}});
}

void NSBezierPath::curve(CGPoint to, CGPoint controlPoint1, CGPoint controlPoint2) {
    // A curve on an empty path starts at its first control point, not at its end point.
    if (elements_.empty()) move(controlPoint1);
    elements_.push_back({ElementType::curveTo, {sane(controlPoint1), sane(controlPoint2), sane(to)}});
}

void NSBezierPath::close() {
    // Nothing to close on an empty path, and a second close in a row adds nothing.
    if (elements_.empty() || elements_.back().type == ElementType::closePath) return;
    elements_.push_back({ElementType::closePath, {}});
}

void NSBezierPath::relativeMove(CGPoint to) {
    // currentPoint rescans every element, so each relative step costs time proportional to the
    // path's length.
    CGPoint c = currentPoint();
    move({c.x + to.x, c.y + to.y});
}

void NSBezierPath::relativeLine(CGPoint to) {
    CGPoint c = currentPoint();
    line({c.x + to.x, c.y + to.y});
}

void NSBezierPath::appendRect(CGRect r) {
    if (r.isNull()) return;
    // Standardizing gives a negative-size rectangle the same corner order as its positive twin:
    // minX/minY first, then around through maxX.
    r = r.standardized();
    move({r.minX(), r.minY()});
    line({r.maxX(), r.minY()});
    line({r.maxX(), r.maxY()});
    line({r.minX(), r.maxY()});
    close();
}

void NSBezierPath::appendOval(CGRect r) {
    if (r.isNull()) return;
    r = r.standardized();
    CGFloat rx = r.width() / 2, ry = r.height() / 2, cx = r.midX(), cy = r.midY();
    CGFloat kx = rx * kappa, ky = ry * kappa;
    // Starts at the right-most point and runs through the top (cy + ry), left and bottom,
    // counter-clockwise in y-up coordinates; each quarter uses handles of kappa times the radius.
    move({cx + rx, cy});
    curve({cx, cy + ry}, {cx + rx, cy + ky}, {cx + kx, cy + ry});
    curve({cx - rx, cy}, {cx - kx, cy + ry}, {cx - rx, cy + ky});
    curve({cx, cy - ry}, {cx - rx, cy - ky}, {cx - kx, cy - ry});
    curve({cx + rx, cy}, {cx + kx, cy - ry}, {cx + rx, cy - ky});
    close();
}

void NSBezierPath::appendRoundedRect(CGRect r, CGFloat xRadius, CGFloat yRadius) {
    if (r.isNull()) return;
    r = r.standardized();
    // A radius that is not finite becomes 0, and any other is clamped to [0, half the side]; e.g.
    // a 40 by 20 rectangle with xRadius 30 gets rx = 20.
    CGFloat rx = std::isfinite(xRadius) ? std::clamp(xRadius, 0.0, r.width() / 2) : 0;
    CGFloat ry = std::isfinite(yRadius) ? std::clamp(yRadius, 0.0, r.height() / 2) : 0;
    // If either radius ends up 0 the corners collapse, so the plain four-line rectangle is used
    // instead.
    if (rx == 0 || ry == 0) return appendRect(r);
    CGFloat kx = rx * kappa, ky = ry * kappa;
    CGFloat x0 = r.minX(), x1 = r.maxX(), y0 = r.minY(), y1 = r.maxY();
    // Starts just past the bottom-left corner on the minY edge and goes round counter-clockwise in
    // y-up coordinates, one straight edge then one corner curve each time.
    move({x0 + rx, y0});
    line({x1 - rx, y0});
    curve({x1, y0 + ry}, {x1 - rx + kx, y0}, {x1, y0 + ry - ky});
    line({x1, y1 - ry});
    curve({x1 - rx, y1}, {x1, y1 - ry + ky}, {x1 - rx + kx, y1});
    line({x0 + rx, y1});
    curve({x0, y1 - ry}, {x0 + rx - kx, y1}, {x0, y1 - ry + ky});
    line({x0, y0 + ry});
    curve({x0 + rx, y0}, {x0, y0 + ry - ky}, {x0 + rx - kx, y0});
    close();
}

void NSBezierPath::appendArc(CGPoint c, CGFloat radius, CGFloat startAngle, CGFloat endAngle, bool clockwise) {
    // A bad radius or angle leaves the path untouched.
    if (!std::isfinite(radius) || radius < 0 || !std::isfinite(startAngle) || !std::isfinite(endAngle)) return;
    c = sane(c);
    CGFloat start = startAngle, end = endAngle;
    // Sweep at most one full turn in the asked direction.
    if (!clockwise) {
        // Counter-clockwise example: start 0, end -90 gives end += 360 * ceil(90 / 360), so end is
        // 270 and the sweep is +270. Clockwise, start 0 and end 90 gives end -270.
        if (end < start) end += 360 * std::ceil((start - end) / 360);
        end = std::min(end, start + 360);
    } else {
        if (end > start) end -= 360 * std::ceil((end - start) / 360);
        end = std::max(end, start - 360);
    }
    auto point = [&](CGFloat deg) {
        CGFloat rad = deg * M_PI / 180;
        return CGPoint{c.x + radius * std::cos(rad), c.y + radius * std::sin(rad)};
    };
    // If the path already has a current point, a straight line joins it to the arc's start point.
    CGPoint first = point(start);
    if (elements_.empty()) move(first);
    else line(first);
    CGFloat sweep = end - start;
    // One curve per started 90 degrees, e.g. a 270-degree sweep gives 3 and a 100-degree sweep
    // gives 2. The 1e-9 stops rounding error just above a multiple of 90 from adding a segment. A
    // zero sweep still gives one degenerate curve.
    int segments = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / 90 - 1e-9)));
    CGFloat step = sweep / segments;
    for (int i = 0; i < segments; ++i) {
        CGFloat a0 = (start + step * i) * M_PI / 180, a1 = (start + step * (i + 1)) * M_PI / 180;
        // Handle length for a circular arc of angle (a1 - a0); for a 90-degree piece tan(pi/8) *
        // 4/3 equals kappa. A negative step makes k negative and so reverses the handles for
        // clockwise arcs.
        CGFloat k = 4.0 / 3.0 * std::tan((a1 - a0) / 4) * radius;
        CGPoint p0{c.x + radius * std::cos(a0), c.y + radius * std::sin(a0)};
        CGPoint p3{c.x + radius * std::cos(a1), c.y + radius * std::sin(a1)};
        // Handles lie along the tangent (-sin a, cos a), which points in the direction of
        // increasing angle at each end.
        CGPoint c1{p0.x - k * std::sin(a0), p0.y + k * std::cos(a0)};
        CGPoint c2{p3.x + k * std::sin(a1), p3.y - k * std::cos(a1)};
        curve(p3, c1, c2);
    }
}

void NSBezierPath::append(const NSBezierPath& path) {
    // The elements are copied first, so appending a path to itself does not iterate a vector that
    // is growing.
    std::vector<Element> copy = path.elements_;
    for (const Element& e : copy) {
        elements_.push_back(e);
        if (e.type == ElementType::moveTo) subpathStart_ = e.points[0];
    }
}

void NSBezierPath::removeAllPoints() {
    elements_.clear();
    subpathStart_ = {};
}

void NSBezierPath::transform(const CGAffineTransform& t) {
    for (Element& e : elements_)
        for (CGPoint& p : e.points) p = t.apply(p);
    subpathStart_ = t.apply(subpathStart_);
}

CGPoint NSBezierPath::currentPoint() const {
    // Replays the elements because closePath returns to the start of the current subpath, which
    // only the last moveTo records.
    CGPoint current, start;
    for (const Element& e : elements_) {
        switch (e.type) {
            case ElementType::moveTo: current = start = e.points[0]; break;
            case ElementType::lineTo: current = e.points[0]; break;
            case ElementType::curveTo: current = e.points[2]; break;
            case ElementType::closePath: current = start; break;
        }
    }
    return current;
}

CGRect NSBezierPath::bounds() const {
    if (elements_.empty()) return CGRect::zero;
    // The extremes start at the opposite infinities so that the first point added sets all four;
    // an empty path never reaches this point.
    CGFloat x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    auto add = [&](CGPoint p) {
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    };
    // `current` is the point each curve starts from, because an element stores only its control
    // and end points.
    CGPoint current, start;
    std::vector<CGFloat> ts;
    for (const Element& e : elements_) {
        switch (e.type) {
            case ElementType::moveTo:
                current = start = e.points[0];
                add(current);
                break;
            case ElementType::lineTo:
                current = e.points[0];
                add(current);
                break;
            case ElementType::curveTo: {
                const CGPoint &p1 = e.points[0], &p2 = e.points[1], &p3 = e.points[2];
                ts.clear();
                cubicExtremes(current.x, p1.x, p2.x, p3.x, ts);
                cubicExtremes(current.y, p1.y, p2.y, p3.y, ts);
                for (CGFloat t : ts)
                    add({cubicAt(current.x, p1.x, p2.x, p3.x, t), cubicAt(current.y, p1.y, p2.y, p3.y, t)});
                add(p3);
                current = p3;
                break;
            }
            case ElementType::closePath: current = start; break;
        }
    }
    return CGRect(x0, y0, x1 - x0, y1 - y0);
}

CGRect NSBezierPath::controlPointBounds() const {
    if (elements_.empty()) return CGRect::zero;
    CGFloat x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const Element& e : elements_) {
        // moveTo and lineTo use one point, curveTo all three, and closePath none, so its unused
        // slots never widen the box.
        int count = e.type == ElementType::curveTo ? 3 : e.type == ElementType::closePath ? 0 : 1;
        for (int i = 0; i < count; ++i) {
            x0 = std::min(x0, e.points[static_cast<std::size_t>(i)].x);
            y0 = std::min(y0, e.points[static_cast<std::size_t>(i)].y);
            x1 = std::max(x1, e.points[static_cast<std::size_t>(i)].x);
            y1 = std::max(y1, e.points[static_cast<std::size_t>(i)].y);
        }
    }
    return CGRect(x0, y0, x1 - x0, y1 - y0);
}

bool NSBezierPath::contains(CGPoint point) const {
    if (elements_.empty() || !std::isfinite(point.x) || !std::isfinite(point.y)) return false;
    // The 1x1 surface only exists to get a cairo context; cairo_in_fill tests the path in user
    // space regardless of the surface size.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(surface);
    for (const Element& e : elements_) {
        switch (e.type) {
            case ElementType::moveTo: cairo_move_to(cr, e.points[0].x, e.points[0].y); break;
            case ElementType::lineTo: cairo_line_to(cr, e.points[0].x, e.points[0].y); break;
            case ElementType::curveTo:
                cairo_curve_to(cr, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y, e.points[2].x,
                               e.points[2].y);
                break;
            case ElementType::closePath: cairo_close_path(cr); break;
        }
    }
    // The path's own winding rule decides whether overlapping or nested subpaths count as inside.
    cairo_set_fill_rule(cr, windingRule_ == NSWindingRule::evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    bool inside = cairo_in_fill(cr, point.x, point.y);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return inside;
}

void NSBezierPath::setLineDash(std::vector<CGFloat> pattern, CGFloat phase) {
    dash_ = std::move(pattern);
    // A non-finite phase becomes 0; the pattern is stored as given.
    dashPhase_ = std::isfinite(phase) ? phase : 0;
}

void NSBezierPath::fill(CGContext& context) const {
    context.beginPath();
    context.addPath(*this);
    context.fillPath(windingRule_ == NSWindingRule::evenOdd ? CGPathFillRule::evenOdd : CGPathFillRule::winding);
}

void NSBezierPath::stroke(CGContext& context) const {
    // The state is saved and restored so this path's width, cap, join, miter and dash do not
    // remain set on the context after the stroke.
    context.saveGState();
    context.setLineWidth(lineWidth_);
    // Converted by raw value, so NSLineCapStyle and NSLineJoinStyle must keep the same numbering
    // as the context's cap and join types.
    context.setLineCap(static_cast<CGLineCap>(lineCap_));
    context.setLineJoin(static_cast<CGLineJoin>(lineJoin_));
    context.setMiterLimit(miterLimit_);
    // A path without its own dash strokes with the context's.
    if (!dash_.empty()) context.setLineDash(dashPhase_, dash_);
    // The context's current path is cleared first so leftovers from earlier drawing are not
    // stroked too.
    context.beginPath();
    context.addPath(*this);
    context.strokePath();
    context.restoreGState();
}

void NSBezierPath::addClip(CGContext& context) const {
    context.beginPath();
    context.addPath(*this);
    context.clip(windingRule_ == NSWindingRule::evenOdd ? CGPathFillRule::evenOdd : CGPathFillRule::winding);
}

void NSBezierPath::fill() const {
    if (auto* ctx = currentContext()) fill(*ctx);
}

void NSBezierPath::stroke() const {
    if (auto* ctx = currentContext()) stroke(*ctx);
}

void NSBezierPath::addClip() const {
    if (auto* ctx = currentContext()) addClip(*ctx);
}

void NSBezierPath::fill(CGRect r) { rect(r).fill(); }

void NSBezierPath::stroke(CGRect r) { rect(r).stroke(); }

void NSBezierPath::strokeLine(CGPoint from, CGPoint to) {
    NSBezierPath p;
    p.move(from);
    p.line(to);
    p.stroke();
}

void NSRectFill(CGRect rect) { NSRectFillUsingOperation(rect, NSCompositingOperation::copy); }

// The blend mode is set only between saveGState and restoreGState, so it applies to this one fill.
void NSRectFillUsingOperation(CGRect rect, NSCompositingOperation operation) {
    CGContext* ctx = currentContext();
    if (!ctx) return;
    ctx->saveGState();
    ctx->setBlendMode(blendFor(operation));
    ctx->fill(rect);
    ctx->restoreGState();
}

void NSFrameRect(CGRect rect) { NSFrameRectWithWidth(rect, 1); }

void NSFrameRectWithWidth(CGRect rect, CGFloat width) {
    CGContext* ctx = currentContext();
    if (!ctx || rect.isEmpty() || !std::isfinite(width) || width <= 0) return;
    CGRect r = rect.standardized();
    // The width is capped at half the shorter side so the top and bottom bands never overlap; e.g.
    // a 10 by 4 rectangle with width 3 uses w = 2 and the side bands get height 0.
    CGFloat w = std::min(width, std::min(r.width(), r.height()) / 2);
    ctx->fill(CGRect(r.minX(), r.minY(), r.width(), w));
    ctx->fill(CGRect(r.minX(), r.maxY() - w, r.width(), w));
    // The side bands run only between the top and bottom bands, so no area is filled twice.
    ctx->fill(CGRect(r.minX(), r.minY() + w, w, r.height() - 2 * w));
    ctx->fill(CGRect(r.maxX() - w, r.minY() + w, w, r.height() - 2 * w));
}
