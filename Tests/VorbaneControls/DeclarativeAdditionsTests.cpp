/*
 * Tests the declarative-UI additions: text styles mapped to platform font styles, the modifier
 * that scales a style's preferred size, and colours wrapped or built from packed hex. It also
 * tests the RectCorners option set and RoundedCornerShape paths. Shape tests first compare the
 * exact element list, then fill the converted bezier path and probe points inside and outside.
 * That checks both the geometry and how the open path is closed.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "Colors.h"
#include "CustomFontSizeModifier.h"
#include "RoundedCornerShape.h"

namespace {

TEST(PlatformTextStyle, MapsEveryStyleAndFallsBackToBody) {
    const std::pair<Font::TextStyle, NSFont::TextStyle> table[] = {
        {Font::TextStyle::largeTitle, NSFont::TextStyle::largeTitle},
        {Font::TextStyle::title, NSFont::TextStyle::title1},
        {Font::TextStyle::title2, NSFont::TextStyle::title2},
        {Font::TextStyle::title3, NSFont::TextStyle::title3},
        {Font::TextStyle::headline, NSFont::TextStyle::headline},
        {Font::TextStyle::subheadline, NSFont::TextStyle::subheadline},
        {Font::TextStyle::body, NSFont::TextStyle::body},
        {Font::TextStyle::callout, NSFont::TextStyle::callout},
        {Font::TextStyle::footnote, NSFont::TextStyle::footnote},
        {Font::TextStyle::caption, NSFont::TextStyle::caption1},
        {Font::TextStyle::caption2, NSFont::TextStyle::caption2},
    };
    for (auto [style, expected] : table) EXPECT_EQ(platformTextStyle(style), expected) << int(style);
    // A value outside every listed style falls back to body.
    EXPECT_EQ(platformTextStyle(static_cast<Font::TextStyle>(99)), NSFont::TextStyle::body);
}

TEST(CustomFontSizeModifier, ScalesThePreferredSizeOfTheStyle) {
    const CGFloat body = NSFont::preferredFont(NSFont::TextStyle::body).pointSize();
    // At scale 1.0 the font is the system font at the platform body size with the requested
    // weight, and the text content is kept.
    auto full = customFontSize(Text("Hello"), Font::TextStyle::body, Font::Weight::regular, 1.0).body();
    ASSERT_TRUE(full.currentFont);
    EXPECT_EQ(*full.currentFont, Font::system(body, Font::Weight::regular));
    EXPECT_EQ(full.content, "Hello");

    auto half = customFontSize(Text("Hello"), Font::TextStyle::body, Font::Weight::bold, 0.5).body();
    ASSERT_TRUE(half.currentFont);
    EXPECT_DOUBLE_EQ(half.currentFont->size, body / 2);
    EXPECT_EQ(half.currentFont->weight, Font::Weight::bold);
    EXPECT_EQ(half.currentFont->design, Font::Design::default_);

    const CGFloat title = NSFont::preferredFont(NSFont::TextStyle::title1).pointSize();
    // title maps to title1 as the table shows, so the expected size is title1's preferred size
    // doubled.
    auto big = customFontSize(Text("T"), Font::TextStyle::title, Font::Weight::regular, 2).body();
    EXPECT_DOUBLE_EQ(big.currentFont->size, title * 2);
}

TEST(DeclarativeColor, WrapsTheColourUnchanged) {
    // A system colour stays dynamic: the framework resolves it when it draws.
    EXPECT_EQ(declarativeColor(NSColor::labelColor()).nsColor(), NSColor::labelColor());
    EXPECT_EQ(declarativeColor(NSColor::orange()).nsColor(), NSColor::orange());
}

TEST(DeclarativeColor, FromAPackedValueInSRGB) {
    // Only the low 24 bits are used, one byte per channel, each divided by 255. For example
    // 0x12ABEF gives 18, 171 and 239, and 0xAB00FF80 drops 0xAB to give 0, 255 and 128.
    const struct {
        std::uint64_t hexValue;
        CGFloat alpha;
        CGFloat red, green, blue;
    } cases[] = {
        {0x12ABEF, 1, 18, 171, 239},
        {0xFF0000, 0.25, 255, 0, 0},
        {0x000000, 0, 0, 0, 0},
        // Bits above the colour are not part of it.
        {0xAB00FF80, 0.5, 0, 255, 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hexValue);
        const Color color = declarativeColorWithHexValue(c.hexValue, c.alpha);
        EXPECT_EQ(color.colorSpace(), Color::RGBColorSpace::sRGB);
        EXPECT_DOUBLE_EQ(color.nsColor().redComponent(), c.red / 255);
        EXPECT_DOUBLE_EQ(color.nsColor().greenComponent(), c.green / 255);
        EXPECT_DOUBLE_EQ(color.nsColor().blueComponent(), c.blue / 255);
        EXPECT_DOUBLE_EQ(color.opacity(), c.alpha);
    }
}

TEST(RectCorners, SetOperations) {
    RectCorners top{RectCorners::topLeft, RectCorners::topRight};
    // The raw values imply topLeft=1, bottomLeft=2, topRight=4 and bottomRight=8. Flipping swaps
    // top and bottom on each side, so 5 becomes 10, and the full set stays the same.
    EXPECT_EQ(top.rawValue, 5);
    EXPECT_EQ(top.verticallyFlipped().rawValue, 10);
    RectCorners all{RectCorners::topLeft, RectCorners::topRight, RectCorners::bottomLeft, RectCorners::bottomRight};
    EXPECT_EQ(all.verticallyFlipped(), all);
    EXPECT_EQ(RectCorners{RectCorners::bottomLeft}.verticallyFlipped(), RectCorners::topLeft);
    EXPECT_TRUE(RectCorners{}.isEmpty());

    RectCorners set;
    // insert reports whether the member was new, update returns the member already present or
    // nothing, and remove returns what it took out or nothing.
    EXPECT_TRUE(set.insert(RectCorners::topLeft));
    EXPECT_FALSE(set.insert(RectCorners::topLeft));
    EXPECT_EQ(set.update(RectCorners::topLeft), RectCorners::topLeft);
    EXPECT_EQ(set.update(RectCorners::bottomRight), std::nullopt);
    EXPECT_EQ(set.rawValue, 9);
    EXPECT_EQ(set.remove(RectCorners::topRight), std::nullopt);
    EXPECT_EQ(set.remove(RectCorners::topLeft), RectCorners::topLeft);
    EXPECT_EQ(set, RectCorners::bottomRight);

    // Union with bottomLeft gives 5+2=7, and the symmetric difference with {topLeft,bottomLeft}
    // leaves topRight and bottomLeft, 4+2=6.
    EXPECT_EQ(top.unionWith(RectCorners::bottomLeft).rawValue, 7);
    EXPECT_EQ(top.intersection(RectCorners{RectCorners::topLeft, RectCorners::bottomLeft}), RectCorners::topLeft);
    EXPECT_EQ(top.symmetricDifference(RectCorners{RectCorners::topLeft, RectCorners::bottomLeft}).rawValue, 6);
    EXPECT_TRUE(RectCorners{RectCorners::topLeft}.isSubset(top));
    EXPECT_TRUE(top.isSuperset(RectCorners::topRight));
    EXPECT_TRUE(top.isDisjoint(top.verticallyFlipped()));
    EXPECT_FALSE(top.isDisjoint(RectCorners::topLeft));
}

using E = Path::ElementType;

TEST(RoundedCornerShape, NoCornersIsThePlainRectangleFromTheLocalOrigin) {
    // The frame's origin (50,60) is ignored: the path starts at the local origin. It moves to
    // (100,0), lines to the same point, then goes round the rectangle to (0,0) without a closing
    // element.
    Path path = RoundedCornerShape{10, {}}.path(CGRect(50, 60, 100, 40));
    std::vector<Path::Element> expected = {
        {E::move, {CGPoint(100, 0), {}, {}}}, {E::line, {CGPoint(100, 0), {}, {}}},
        {E::line, {CGPoint(100, 40), {}, {}}}, {E::line, {CGPoint(0, 40), {}, {}}},
        {E::line, {CGPoint(0, 0), {}, {}}},
    };
    EXPECT_EQ(path.elements(), expected);
    NSBezierPath filled = path.bezierPath();
    // Filling closes back to the start, so the corners are inside.
    EXPECT_TRUE(filled.contains({0.5, 0.5}));
    EXPECT_TRUE(filled.contains({99.5, 39.5}));
    EXPECT_FALSE(filled.contains({100.5, 20}));
}

TEST(RoundedCornerShape, AllCornersAreQuadraticCurvesWithTheControlAtTheCorner) {
    RectCorners all{RectCorners::topLeft, RectCorners::topRight, RectCorners::bottomLeft, RectCorners::bottomRight};
    // With radius 10 each side stops 10 short of a corner, and a quadratic curve goes to the point
    // 10 along the next side with its control at the corner itself, for example (90,0) to (100,10)
    // with control (100,0).
    Path path = RoundedCornerShape{10, all}.path(CGRect(0, 0, 100, 40));
    std::vector<Path::Element> expected = {
        {E::move, {CGPoint(100, 0), {}, {}}},
        {E::line, {CGPoint(90, 0), {}, {}}},
        {E::quadCurve, {CGPoint(100, 10), CGPoint(100, 0), {}}},
        {E::line, {CGPoint(100, 30), {}, {}}},
        {E::quadCurve, {CGPoint(90, 40), CGPoint(100, 40), {}}},
        {E::line, {CGPoint(10, 40), {}, {}}},
        {E::quadCurve, {CGPoint(0, 30), CGPoint(0, 40), {}}},
        {E::line, {CGPoint(0, 10), {}, {}}},
        {E::quadCurve, {CGPoint(10, 0), CGPoint(0, 0), {}}},
    };
    EXPECT_EQ(path.elements(), expected);
    NSBezierPath filled = path.bezierPath();
    // Points one unit in from each corner lie outside the curves.
    for (CGPoint corner : {CGPoint(1, 1), CGPoint(99, 1), CGPoint(1, 39), CGPoint(99, 39)})
        EXPECT_FALSE(filled.contains(corner)) << corner.x << "," << corner.y;
    // The quadratic curve's midpoint lies a quarter of the radius in from
    // the corner on each axis: (2.5, 2.5) is on it, (3, 3) inside.
    EXPECT_TRUE(filled.contains({3, 3}));
    EXPECT_TRUE(filled.contains({50, 20}));
}

TEST(RoundedCornerShape, OnlyTheChosenCornersAreCut) {
    // With radius 8 only topLeft and bottomRight are cut, so only their corner pixels fall outside
    // and the other two corners stay square.
    Path path = RoundedCornerShape{8, RectCorners{RectCorners::topLeft, RectCorners::bottomRight}}.path(
        CGRect(0, 0, 40, 40));
    NSBezierPath filled = path.bezierPath();
    EXPECT_FALSE(filled.contains({0.5, 0.5}));
    EXPECT_TRUE(filled.contains({39.5, 0.5}));
    EXPECT_TRUE(filled.contains({0.5, 39.5}));
    EXPECT_FALSE(filled.contains({39.5, 39.5}));
}

}  // namespace
