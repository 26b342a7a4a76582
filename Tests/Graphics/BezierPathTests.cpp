/*
 * Checks NSBezierPath geometry: bounds traced along the curves against the looser control-point
 * box, point containment under both winding rules, corner-radius handling, arcs and affine
 * transforms, the current point after closing, and the class-wide default line width.
 */
#include "NSBezierPath.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Compares the four edges and sizes separately within a tolerance, since bounds found along curves
// carry rounding error that exact equality would reject.
void expectRectNear(const CGRect& a, const CGRect& b, double tolerance = 1e-9) {
    EXPECT_NEAR(a.minX(), b.minX(), tolerance);
    EXPECT_NEAR(a.minY(), b.minY(), tolerance);
    EXPECT_NEAR(a.width(), b.width(), tolerance);
    EXPECT_NEAR(a.height(), b.height(), tolerance);
}

}  // namespace

TEST(NSBezierPathTest, BoundsFollowTheCurvesNotTheirControlPoints) {
    NSBezierPath p;
    p.move({0, 0});
    // Control points reach y = 10; the curve itself only 7.5.
    p.curve({10, 0}, {0, 10}, {10, 10});
    // The expected 7.5 fits the first argument being the end point: y runs 0, 10, 10, 0, so y(t) =
    // 30t(1 − t), which peaks at t = 0.5 with 7.5 while the control points reach 10.
    expectRectNear(p.bounds(), CGRect(0, 0, 10, 7.5));
    expectRectNear(p.controlPointBounds(), CGRect(0, 0, 10, 10));

    expectRectNear(NSBezierPath::ovalIn({10, 20, 30, 40}).bounds(), CGRect(10, 20, 30, 40));
    expectRectNear(NSBezierPath::roundedRect({0, 0, 20, 10}, 4, 4).bounds(), CGRect(0, 0, 20, 10));
    // An empty path reports the zero rectangle.
    EXPECT_EQ(NSBezierPath().bounds(), CGRect::zero);
}

TEST(NSBezierPathTest, ContainsFollowsTheShape) {
    NSBezierPath rounded = NSBezierPath::roundedRect({0, 0, 20, 20}, 8, 8);
    EXPECT_TRUE(rounded.contains({10, 10}));
    EXPECT_TRUE(rounded.contains({10, 0.5}));
    // The corner arc of radius 8 is centred at (8, 8); (0.5, 0.5) lies about 10.6 from it,
    // outside, while (10, 0.5) is on the straight bottom edge.
    EXPECT_FALSE(rounded.contains({0.5, 0.5})) << "the rounded corner is cut away";
    EXPECT_FALSE(rounded.contains({25, 10}));

    NSBezierPath oval = NSBezierPath::ovalIn({0, 0, 10, 10});
    EXPECT_TRUE(oval.contains({5, 5}));
    // (0.5, 0.5) is about 6.4 from the centre (5, 5), beyond the radius of 5.
    EXPECT_FALSE(oval.contains({0.5, 0.5}));

    // A ring: the hole is inside under non-zero winding (same direction)
    // and outside under even-odd.
    NSBezierPath ring = NSBezierPath::rect({0, 0, 30, 30});
    ring.appendRect({10, 10, 10, 10});
    // Both rectangles wind the same way, so the hole has winding number 2, non-zero, and counts as
    // inside.
    EXPECT_TRUE(ring.contains({15, 15}));
    ring.setWindingRule(NSWindingRule::evenOdd);
    EXPECT_FALSE(ring.contains({15, 15}));
    EXPECT_TRUE(ring.contains({5, 5}));
    // A NaN coordinate is never inside.
    EXPECT_FALSE(ring.contains({NAN, 5}));
}

TEST(NSBezierPathTest, RadiiAreClampedToTheRectangle) {
    // Radii far beyond half the sides still give a shape that fills exactly its 10 by 4 box and
    // holds the centre.
    NSBezierPath p = NSBezierPath::roundedRect({0, 0, 10, 4}, 50, 50);
    expectRectNear(p.bounds(), CGRect(0, 0, 10, 4));
    EXPECT_TRUE(p.contains({5, 2}));
    // Zero radii make a plain rectangle.
    EXPECT_EQ(NSBezierPath::roundedRect({0, 0, 10, 4}, 0, 0), NSBezierPath::rect({0, 0, 10, 4}));
}

TEST(NSBezierPathTest, ArcsTransformsAndCurrentPoint) {
    NSBezierPath arc;
    // Angles are in degrees; sweeping 0 to 90 on radius 10 ends at (0, 10).
    arc.appendArc({0, 0}, 10, 0, 90);
    CGPoint end = arc.currentPoint();
    EXPECT_NEAR(end.x, 0, 1e-9);
    EXPECT_NEAR(end.y, 10, 1e-9);
    expectRectNear(arc.bounds(), CGRect(0, 0, 10, 10), 1e-3);

    NSBezierPath clockwise;
    // Going clockwise from 0 to 90 passes 270 and 180, so the arc reaches −10 on both axes.
    clockwise.appendArc({0, 0}, 10, 0, 90, true);  // three quarters the other way
    expectRectNear(clockwise.bounds(), CGRect(-10, -10, 20, 20), 1e-3);

    // Rotating about a centre: translate, rotate, translate back.
    NSBezierPath r = NSBezierPath::rect({-5, -1, 10, 2});
    r.transform(CGAffineTransform::rotation(M_PI / 2));
    r.transform(CGAffineTransform::translation(20, 20));
    // The quarter turn makes the 10 by 2 rectangle 2 by 10 (x −1 to 1, y −5 to 5); the translation
    // then moves it to x 19 to 21, y 15 to 25.
    expectRectNear(r.bounds(), CGRect(19, 15, 2, 10));

    NSBezierPath closed = NSBezierPath::rect({1, 2, 3, 4});
    EXPECT_EQ(closed.currentPoint(), (CGPoint{1, 2})) << "closing returns to the subpath's start";
}

TEST(NSBezierPathTest, LineWidthDefaultsToTheClassDefault) {
    EXPECT_EQ(NSBezierPath().lineWidth(), 1);
    // The default is class-wide state, so the test puts back 1 at the end for later tests.
    NSBezierPath::setDefaultLineWidth(3);
    EXPECT_EQ(NSBezierPath().lineWidth(), 3);
    NSBezierPath::setDefaultLineWidth(-1);
    EXPECT_EQ(NSBezierPath::defaultLineWidth(), 3) << "negative widths are refused";
    NSBezierPath::setDefaultLineWidth(1);
}
