#pragma once

#include "Geometry.h"
#include "NSImage.h"

#include <array>
#include <vector>

class CGContext;

enum class NSLineCapStyle { butt = 0, round = 1, square = 2 };
enum class NSLineJoinStyle { miter = 0, round = 1, bevel = 2 };
enum class NSWindingRule { nonZero = 0, evenOdd = 1 };

// A path of lines and cubic curves with its own stroke settings. fill(),
// stroke() and addClip() act on the current graphics context and do
// nothing without one.
class NSBezierPath {
public:
    enum class ElementType { moveTo, lineTo, curveTo, closePath };
    struct Element {
        ElementType type;
        // moveTo/lineTo: points[0]; curveTo: control 1, control 2, end.
        std::array<CGPoint, 3> points;
        bool operator==(const Element&) const = default;
    };

    NSBezierPath() = default;
    static NSBezierPath rect(CGRect rect);
    static NSBezierPath ovalIn(CGRect rect);
    // Radii are clamped to half the rectangle's width and height.
    static NSBezierPath roundedRect(CGRect rect, CGFloat xRadius, CGFloat yRadius);

    // Stroke width of new paths; 1 unless changed.
    static CGFloat defaultLineWidth();
    static void setDefaultLineWidth(CGFloat width);

    void move(CGPoint to);
    // Without a current point these start the path at `to`.
    void line(CGPoint to);
    void curve(CGPoint to, CGPoint controlPoint1, CGPoint controlPoint2);
    void close();
    void relativeMove(CGPoint to);
    void relativeLine(CGPoint to);

    void appendRect(CGRect rect);
    void appendOval(CGRect inRect);
    void appendRoundedRect(CGRect rect, CGFloat xRadius, CGFloat yRadius);
    // Angles in degrees, as on the platform; counter-clockwise in y-up
    // coordinates unless `clockwise`.
    void appendArc(CGPoint withCenter, CGFloat radius, CGFloat startAngle, CGFloat endAngle, bool clockwise = false);
    void append(const NSBezierPath& path);
    void removeAllPoints();
    void transform(const CGAffineTransform& using_);

    bool isEmpty() const { return elements_.empty(); }
    const std::vector<Element>& elements() const { return elements_; }
    std::size_t elementCount() const { return elements_.size(); }
    // The point after the last element; (0, 0) for an empty path.
    CGPoint currentPoint() const;
    // Tight bounds of the shape (curves by their extremes, not their control
    // points); zero for an empty path.
    CGRect bounds() const;
    CGRect controlPointBounds() const;
    // Whether the point is inside the filled area under windingRule.
    bool contains(CGPoint point) const;

    CGFloat lineWidth() const { return lineWidth_; }
    void setLineWidth(CGFloat width) { lineWidth_ = width; }
    NSLineCapStyle lineCapStyle() const { return lineCap_; }
    void setLineCapStyle(NSLineCapStyle style) { lineCap_ = style; }
    NSLineJoinStyle lineJoinStyle() const { return lineJoin_; }
    void setLineJoinStyle(NSLineJoinStyle style) { lineJoin_ = style; }
    NSWindingRule windingRule() const { return windingRule_; }
    void setWindingRule(NSWindingRule rule) { windingRule_ = rule; }
    CGFloat miterLimit() const { return miterLimit_; }
    void setMiterLimit(CGFloat limit) { miterLimit_ = limit; }
    // Empty pattern: solid line.
    void setLineDash(std::vector<CGFloat> pattern, CGFloat phase);
    const std::vector<CGFloat>& lineDashPattern() const { return dash_; }
    CGFloat lineDashPhase() const { return dashPhase_; }

    // With the context's fill or stroke colour.
    void fill() const;
    void stroke() const;
    // Intersects the current clip with the path.
    void addClip() const;
    void fill(CGContext& context) const;
    void stroke(CGContext& context) const;
    void addClip(CGContext& context) const;

    static void fill(CGRect rect);
    static void stroke(CGRect rect);
    static void strokeLine(CGPoint from, CGPoint to);

    bool operator==(const NSBezierPath&) const = default;

private:
    std::vector<Element> elements_;
    CGFloat lineWidth_ = defaultLineWidth();
    NSLineCapStyle lineCap_ = NSLineCapStyle::butt;
    NSLineJoinStyle lineJoin_ = NSLineJoinStyle::miter;
    NSWindingRule windingRule_ = NSWindingRule::nonZero;
    CGFloat miterLimit_ = 10;
    std::vector<CGFloat> dash_;
    CGFloat dashPhase_ = 0;
    CGPoint subpathStart_;
};

// Fills a rectangle of the current context with its fill colour (the
// operation defaults to copy, as on the platform); nothing without one.
void NSRectFill(CGRect rect);
void NSRectFillUsingOperation(CGRect rect, NSCompositingOperation operation);
// A frame of width 1 inside the rectangle, in the fill colour.
void NSFrameRect(CGRect rect);
void NSFrameRectWithWidth(CGRect rect, CGFloat width);
