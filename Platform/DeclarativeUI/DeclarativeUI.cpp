/*
 * Turns a Path's recorded elements into an NSBezierPath, tracking the current point so that each
 * quadratic curve can be raised to a cubic.
 */
#include "DeclarativeUI.h"

NSBezierPath Path::bezierPath() const {
    NSBezierPath path;
    // Starts at the origin, so a curve recorded before any move begins at (0, 0).
    CGPoint current{0, 0};
    for (const auto& element : elements_) {
        switch (element.type) {
            case ElementType::move:
                path.move(element.points[0]);
                current = element.points[0];
                break;
            case ElementType::line:
                path.line(element.points[0]);
                current = element.points[0];
                break;
            case ElementType::quadCurve: {
                // A quadratic curve is the cubic whose controls lie two
                // thirds of the way from each end to the quadratic control.
                const CGPoint end = element.points[0];
                const CGPoint control = element.points[1];
                // Example: from (0, 0) with control (3, 3) to end (6, 0), c1 is (2, 2) and c2 is
                // (4, 2).
                const CGPoint c1{current.x + 2.0 / 3.0 * (control.x - current.x),
                                 current.y + 2.0 / 3.0 * (control.y - current.y)};
                const CGPoint c2{end.x + 2.0 / 3.0 * (control.x - end.x), end.y + 2.0 / 3.0 * (control.y - end.y)};
                path.curve(end, c1, c2);
                current = end;
                break;
            }
            case ElementType::curve:
                path.curve(element.points[0], element.points[1], element.points[2]);
                // For a cubic, the end point is stored first, ahead of the two controls.
                current = element.points[0];
                break;
            case ElementType::closeSubpath:
                path.close();
                break;
        }
    }
    return path;
}
