/*
 * Builds the outline from the top-right corner, going down the right side, along the bottom and up
 * the left in y-down coordinates. Each chosen corner gets a straight run ending r short of it and
 * a quadratic curve whose control point is the sharp corner itself; other corners are plain lines.
 */
#include "RoundedCornerShape.h"

Path RoundedCornerShape::path(CGRect in) const {
    const CGFloat w = in.size.width;
    const CGFloat h = in.size.height;
    const CGFloat r = radius;
    Path path;
    path.move({w, 0});
    if (corners.contains(RectCorners::topRight)) {
        path.addLine({w - r, 0});
        // E.g. w 100, r 5: a line to (95, 0), then a curve to (100, 5) pulled toward (100, 0).
        path.addQuadCurve({w, r}, {w, 0});
    } else {
        path.addLine({w, 0});
    }
    if (corners.contains(RectCorners::bottomRight)) {
        path.addLine({w, h - r});
        path.addQuadCurve({w - r, h}, {w, h});
    } else {
        path.addLine({w, h});
    }
    if (corners.contains(RectCorners::bottomLeft)) {
        path.addLine({r, h});
        path.addQuadCurve({0, h - r}, {0, h});
    } else {
        path.addLine({0, h});
    }
    if (corners.contains(RectCorners::topLeft)) {
        path.addLine({0, r});
        path.addQuadCurve({r, 0}, {0, 0});
    } else {
        path.addLine({0, 0});
    }
    return path;
}
