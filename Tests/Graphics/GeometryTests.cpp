/*
 * Checks CGRect and CGAffineTransform: accessors read the standardized rectangle, containment is
 * half-open, intersection, union, inset, offset and integral handle touching, disjoint and null
 * rectangles, and transforms compose in a fixed order and invert.
 */
#include "Geometry.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(CGRectTest, AccessorsReadTheStandardizedRectangle) {
    // Negative sizes flip the rectangle: x spans 10 − 4 = 6 to 10, y spans 14 to 20, so the middle
    // x is 8.
    CGRect r(10, 20, -4, -6);
    EXPECT_EQ(r.minX(), 6);
    EXPECT_EQ(r.maxX(), 10);
    EXPECT_EQ(r.minY(), 14);
    EXPECT_EQ(r.maxY(), 20);
    EXPECT_EQ(r.width(), 4);
    EXPECT_EQ(r.height(), 6);
    EXPECT_EQ(r.midX(), 8);
    // Equality compares the standardized forms.
    EXPECT_EQ(r, CGRect(6, 14, 4, 6));
}

TEST(CGRectTest, ContainsIsHalfOpen) {
    CGRect r(0, 0, 10, 10);
    struct Case {
        CGPoint p;
        bool inside;
    };
    // The minimum edges are inside and the maximum edges outside, so (10, 5) and (5, 10) miss.
    for (const Case& c : std::vector<Case>{{{0, 0}, true},
                                           {{9.999, 9.999}, true},
                                           {{10, 5}, false},
                                           {{5, 10}, false},
                                           {{-0.001, 5}, false},
                                           {{5, 5}, true}})
        EXPECT_EQ(r.contains(c.p), c.inside) << c.p.x << "," << c.p.y;
    // A zero-width rectangle holds not even its own origin.
    EXPECT_FALSE(CGRect(0, 0, 0, 10).contains(CGPoint{0, 0})) << "an empty rectangle holds nothing";
    EXPECT_TRUE(r.contains(CGRect(0, 0, 10, 10)));
    // This rectangle reaches x = 11, past the edge at 10.
    EXPECT_FALSE(r.contains(CGRect(1, 1, 10, 1)));
}

TEST(CGRectTest, IntersectionAndUnion) {
    struct Case {
        CGRect a, b;
        CGRect intersection;
        CGRect union_;
        bool intersects;
    };
    const std::vector<Case> cases{
        {{0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}, {0, 0, 15, 15}, true},
        {{0, 0, 10, 10}, {2, 2, 2, 2}, {2, 2, 2, 2}, {0, 0, 10, 10}, true},
        // Touching edges share a line, not area.
        {{0, 0, 10, 10}, {10, 0, 5, 10}, {10, 0, 0, 10}, {0, 0, 15, 10}, false},
        {{0, 0, 10, 10}, {20, 20, 1, 1}, CGRect::null, {0, 0, 21, 21}, false},
        // The null rectangle leaves a union alone.
        {CGRect::null, {3, 4, 5, 6}, CGRect::null, {3, 4, 5, 6}, false},
    };
    for (const Case& c : cases) {
        // Each intersection is checked in both orders; union and intersects only one way.
        EXPECT_EQ(c.a.intersection(c.b), c.intersection);
        EXPECT_EQ(c.b.intersection(c.a), c.intersection);
        EXPECT_EQ(c.a.union_(c.b), c.union_);
        EXPECT_EQ(c.a.intersects(c.b), c.intersects);
    }
    // Disjoint rectangles intersect in the null rectangle.
    EXPECT_TRUE(CGRect(0, 0, 1, 1).intersection(CGRect(5, 5, 1, 1)).isNull());
    // The null rectangle also counts as empty.
    EXPECT_TRUE(CGRect::null.isEmpty());
}

TEST(CGRectTest, InsetOffsetAndIntegral) {
    // Each inset comes off both sides: width 10 − 2 = 8, height 8 − 4 = 4.
    EXPECT_EQ(CGRect(0, 0, 10, 8).insetBy(1, 2), CGRect(1, 2, 8, 4));
    EXPECT_EQ(CGRect(0, 0, 10, 8).insetBy(-1, -1), CGRect(-1, -1, 12, 10));
    // Insetting 6 on each side of a width of 10 would leave −2.
    EXPECT_TRUE(CGRect(0, 0, 10, 8).insetBy(6, 0).isNull()) << "shrinking past zero gives null";
    // Shrinking to exactly zero leaves a zero-size rectangle at the centre (5, 4), not null.
    EXPECT_EQ(CGRect(0, 0, 10, 8).insetBy(5, 4), CGRect(5, 4, 0, 0));
    EXPECT_EQ(CGRect(1, 1, 2, 2).offsetBy(3, -1), CGRect(4, 0, 2, 2));
    // Edges round outward: x 0.5 to 1.5 becomes 0 to 2, y 0.2 to 1.2 becomes 0 to 2.
    EXPECT_EQ(CGRect(0.5, 0.2, 1, 1).integral(), CGRect(0, 0, 2, 2));
    EXPECT_EQ(NSZeroRect, CGRect::zero);
    EXPECT_TRUE(NSZeroRect.isEmpty());
    // The zero rectangle is empty yet distinct from null.
    EXPECT_FALSE(NSZeroRect.isNull());
}

TEST(CGAffineTransformTest, ConcatenationOrderAndInverse) {
    // Scale first, then move: (1, 1) -> (2, 2) -> (12, 2).
    CGAffineTransform t = CGAffineTransform::scale(2, 2).concatenating(CGAffineTransform::translation(10, 0));
    EXPECT_EQ(t.apply(CGPoint{1, 1}), (CGPoint{12, 2}));
    // translatedBy moves the coordinate space first.
    CGAffineTransform u = CGAffineTransform::scale(2, 2).translatedBy(10, 0);
    // (1, 1) moves to (11, 1) first, then scales to (22, 2).
    EXPECT_EQ(u.apply(CGPoint{1, 1}), (CGPoint{22, 2}));
    CGPoint back = t.inverted().apply(CGPoint{12, 2});
    EXPECT_NEAR(back.x, 1, 1e-12);
    EXPECT_NEAR(back.y, 1, 1e-12);
    CGPoint r = CGAffineTransform::rotation(M_PI / 2).apply(CGPoint{1, 0});
    EXPECT_NEAR(r.x, 0, 1e-12);
    EXPECT_NEAR(r.y, 1, 1e-12);
    CGAffineTransform singular = CGAffineTransform::scale(0, 1);
    // A transform with no inverse comes back unchanged.
    EXPECT_EQ(singular.inverted(), singular);
    CGRect box = CGAffineTransform::rotation(M_PI / 4).apply(CGRect(0, 0, 1, 1));
    // The unit square turned 45 degrees spans its diagonal, √2, across.
    EXPECT_NEAR(box.width(), std::sqrt(2.0), 1e-12);
}
