/*
 * Tests the drawing helpers: rounding sizes up to the half point, mapping raw vertical alignment
 * values, layer shadow presets, arcs, ovals, rounded rects, plain and dashed lines, text, a stripe
 * pattern and a monospaced-digit font. Pixel tests draw into the DrawingTest fixture's flipped
 * context and read colours back through painted. Other tests switch on the context's recording and
 * inspect the recorded operations, widths, dashes and text rects. The test that changes the
 * default line width sets it back before it ends, so later tests see the usual width.
 */
#include <cmath>
#include <limits>
#include <numbers>

#include "Drawing.h"
#include "ViewsTestSupport.h"

namespace {

constexpr double pi = std::numbers::pi;

// The result is the whole part plus 0.5, or one more half when that is not above the value. So
// 10.0 gives 10.5 and 10.7 gives 11.0, while -10.3 keeps its whole part -10 and gives -9.5. Values
// beyond the int64 range come back unchanged.
TEST(RoundedUpToHalf, GrowsToTheNextHalfAboveTheWholePart) {
    const double huge = 1e300, beyondInt64 = 9.3e18;
    const struct {
        double value, expected;
    } cases[] = {{10.0, 10.5}, {10.3, 10.5}, {10.5, 11.0}, {10.7, 11.0}, {0.0, 0.5},   {20.2, 20.5},
                 {14.9, 15.0}, {-10.3, -9.5}, {huge, huge},  {beyondInt64, beyondInt64}};
    for (const auto& c : cases) EXPECT_EQ(roundedUpToHalf(c.value), c.expected) << c.value;
}

// Infinities and NaN pass through instead of being rounded.
TEST(RoundedUpToHalf, NonFiniteValuesComeBackAsTheyAre) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(roundedUpToHalf(inf), inf);
    EXPECT_EQ(roundedUpToHalf(-inf), -inf);
    EXPECT_TRUE(std::isnan(roundedUpToHalf(std::numeric_limits<double>::quiet_NaN())));
}

// The raw order is top, bottom, center, not top to bottom; anything outside 0 to 2, negatives
// included, gives no alignment.
TEST(TextVerticalAlignment, FollowsItsRawValues) {
    EXPECT_EQ(textVerticalAlignment(0), TextVerticalAlignment::top);
    EXPECT_EQ(textVerticalAlignment(1), TextVerticalAlignment::bottom);
    EXPECT_EQ(textVerticalAlignment(2), TextVerticalAlignment::center);
    EXPECT_EQ(textVerticalAlignment(3), std::nullopt);
    EXPECT_EQ(textVerticalAlignment(-1), std::nullopt);
}

// masksToBounds is switched on first so the test shows each preset turning it off and removeShadow
// turning it back on.
TEST(LayerShadows, PresetsSetEveryShadowProperty) {
    CALayer plain, lifted, liftedFlipped, removed;
    plain.setMasksToBounds(true);
    applyShadow(plain);
    EXPECT_EQ(plain.shadowColor(), NSColor::black());
    EXPECT_FLOAT_EQ(plain.shadowOpacity(), 0.2f);
    EXPECT_EQ(plain.shadowOffset(), CGSize(0, 0));
    EXPECT_EQ(plain.shadowRadius(), 4);
    EXPECT_FALSE(plain.masksToBounds());

    lifted.setMasksToBounds(true);
    applyLiftedShadow(lifted);
    EXPECT_EQ(lifted.shadowOffset(), CGSize(2, -5));
    EXPECT_EQ(lifted.shadowRadius(), 8);
    EXPECT_FLOAT_EQ(lifted.shadowOpacity(), 0.2f);
    EXPECT_FALSE(lifted.masksToBounds());
    // On a flipped layer the lifted preset mirrors its vertical offset, so -5 becomes 5.
    liftedFlipped.setGeometryFlipped(true);
    applyLiftedShadow(liftedFlipped);
    EXPECT_EQ(liftedFlipped.shadowOffset(), CGSize(2, 5));

    applyShadow(removed);
    removeShadow(removed);
    EXPECT_EQ(removed.shadowColor(), std::nullopt);
    EXPECT_EQ(removed.shadowOpacity(), 0);
    EXPECT_EQ(removed.shadowOffset(), CGSize(0, 0));
    EXPECT_EQ(removed.shadowRadius(), 0);
    EXPECT_TRUE(removed.masksToBounds());
}

// A flipped 100 x 100 context, current while the test draws, as in a view.
class DrawingTest : public ViewsTest {
protected:
    // A point with no colour, or one that is mostly transparent, counts as unpainted.
    bool painted(CGFloat x, CGFloat y) const {
        auto color = context.colorAt(CGPoint(x, y));
        return color && color->alphaComponent() > 0.5;
    }

    CGContext context{CGSize(100, 100), 1, true};
    // Declared after context, so the context is built first and outlives the scope that keeps it
    // current.
    NSGraphicsContextScope current{context};
};

// A stroke of width 4 on radius 30 is sampled every 30 degrees on the circle. The unfilled centre
// stays clear, and the context keeps the butt cap and the width afterwards.
TEST_F(DrawingTest, AFullArcStrokesTheCircle) {
    drawArc(context, NSColor::black(), false, CGPoint(50, 50), 30, 0, 2 * pi, 4);
    for (double degrees = 0; degrees < 360; degrees += 30) {
        const double a = degrees * pi / 180;
        EXPECT_TRUE(painted(50 + 30 * std::cos(a), 50 + 30 * std::sin(a))) << degrees;
    }
    EXPECT_FALSE(painted(50, 50));
    EXPECT_EQ(context.lineCap(), CGLineCap::butt);
    EXPECT_EQ(context.lineWidth(), 4);
}

TEST_F(DrawingTest, ArcAnglesStartAtTwelveOClock) {
    // 0 to pi: from twelve to six o'clock through three, the right half.
    drawArc(context, NSColor::black(), true, CGPoint(50, 50), 30, 0, pi, 1);
    // Flipped, so y grows downward: (70, 50) lies at three o'clock and (55, 25) just right of
    // twelve, both inside the filled right half.
    EXPECT_TRUE(painted(70, 50));
    EXPECT_TRUE(painted(55, 25));
    EXPECT_FALSE(painted(30, 50));
}

TEST_F(DrawingTest, AnArcEndingBeforeItsStartRunsFromZeroToTheShiftedEnd) {
    // Shifted: start pi, end pi / 2, so it draws 0 to pi / 2: three to six o'clock.
    drawArc(context, NSColor::black(), true, CGPoint(50, 50), 30, 3 * pi / 2, pi, 1);
    // Radius 25 sits inside the filled wedge. pi/4 is down and right, between three and six
    // o'clock. -pi/4 is up and right, and the mirrored point is down and left, so neither is
    // painted.
    EXPECT_TRUE(painted(50 + 25 * std::cos(pi / 4), 50 + 25 * std::sin(pi / 4)));
    EXPECT_FALSE(painted(50 + 25 * std::cos(-pi / 4), 50 + 25 * std::sin(-pi / 4)));
    EXPECT_FALSE(painted(50 - 25 * std::cos(pi / 4), 50 + 25 * std::sin(pi / 4)));
}

TEST_F(DrawingTest, OvalsAndRoundedRectsFillOrStroke) {
    drawOval(context, NSColor::red(), true, CGRect(10, 10, 40, 20));
    EXPECT_TRUE(painted(30, 20));
    // (11, 11) is in the oval's box corner but outside the ellipse.
    EXPECT_FALSE(painted(11, 11));
    drawRoundedRect(context, NSColor::blue(), false, CGRect(55, 55, 40, 40), 8);
    // 55.2 lies on the stroked top edge. The centre is unfilled, and (55.5, 55.5) is cut away by
    // the radius 8 corner.
    EXPECT_TRUE(painted(75, 55.2));
    EXPECT_FALSE(painted(75, 75));
    EXPECT_FALSE(painted(55.5, 55.5));
    drawRoundedRect(context, NSColor::blue(), true, CGRect(10, 55, 40, 40), 8);
    EXPECT_TRUE(painted(30, 75));
}

TEST_F(DrawingTest, LinesUseTheDefaultWidthWhenNoneIsGiven) {
    context.setRecording(true);
    // With no width, the NSBezierPath default is read at draw time: 1 here, then 2 after the
    // change below.
    drawLine(context, NSColor::black(), std::nullopt, CGPoint(10, 10), CGPoint(90, 10));
    drawLine(context, NSColor::black(), 3, CGPoint(10, 20), CGPoint(90, 20));
    NSBezierPath::setDefaultLineWidth(2);
    drawLine(context, NSColor::black(), std::nullopt, CGPoint(10, 30), CGPoint(90, 30));
    // Restores the global default so later tests draw with width 1.
    NSBezierPath::setDefaultLineWidth(1);
    ASSERT_EQ(context.records().size(), 3u);
    EXPECT_EQ(context.records()[0].lineWidth, 1);
    EXPECT_EQ(context.records()[1].lineWidth, 3);
    EXPECT_EQ(context.records()[2].lineWidth, 2);
    EXPECT_TRUE(context.records()[0].lineDash.empty());
}

TEST_F(DrawingTest, DashedShapesLeaveTheContextWithoutADash) {
    context.setRecording(true);
    // The dashed rounded rect records its own 2-on, 4-off dash. After each shape the context's
    // dash lengths and phase are back to empty and zero.
    drawDashedLine(context, NSColor::black(), 1, CGPoint(10, 10), CGPoint(90, 10), {3, 1});
    drawDashedRoundedRect(context, NSColor::black(), CGRect(10, 20, 40, 30), 4);
    ASSERT_EQ(context.records().size(), 2u);
    EXPECT_EQ(context.records()[0].lineDash, (std::vector<CGFloat>{3, 1}));
    EXPECT_EQ(context.records()[1].lineDash, (std::vector<CGFloat>{2, 4}));
    EXPECT_TRUE(context.lineDashLengths().empty());
    EXPECT_EQ(context.lineDashPhase(), 0);

    // The outline lies half a point inside the rectangle, in dashes.
    context.setRecording(false);
    int on = 0, off = 0;
    // Scans 30 pixels along the top edge at y 20.5. With 2 on and 4 off, about a third should be
    // painted.
    for (int x = 15; x < 45; ++x) (painted(x + 0.5, 20.5) ? on : off)++;
    EXPECT_GT(on, 5);
    EXPECT_GT(off, 10);
}

TEST_F(DrawingTest, TextSizesAreRoundedUpToTheHalf) {
    const NSFont font = NSFont::systemFont(10);
    // Fixed metrics: 5 points a character, 10 a line.
    EXPECT_EQ(textSize(context, "Hello", font, true, 1000), CGSize(25.5, 10.5));
    // Wrapping breaks the words into lines; truncation keeps one line.
    EXPECT_EQ(textSize(context, "aaa bbb ccc", font, true, 30), CGSize(15.5, 30.5));
    EXPECT_EQ(textSize(context, "aaa bbb ccc", font, false, 30).height, 10.5);
    NSAttributedString two("ab\ncd", {{NSAttributedStringKey::font, NSFont::systemFont(20)}});
    // At 20 points "ab" is 20 wide and two lines are 40 high.
    EXPECT_EQ(attributedTextSize(context, two, 1000), CGSize(20.5, 40.5));
}

// The anchor is (50, 40) and the text is 25 x 10. Right subtracts 25 from x, center subtracts
// 12.5, bottom subtracts 10 from y and center subtracts 5. Justified and natural place the text
// like left. The drawn rect keeps the unrounded 25 x 10.
TEST_F(DrawingTest, TextIsAnchoredByItsAlignments) {
    const NSFont font = NSFont::systemFont(10);  // "Hello": 25 x 10
    const struct {
        NSTextAlignment alignment;
        TextVerticalAlignment vertical;
        CGPoint origin;
    } cases[] = {
        {NSTextAlignment::left, TextVerticalAlignment::top, CGPoint(50, 40)},
        {NSTextAlignment::natural, TextVerticalAlignment::top, CGPoint(50, 40)},
        {NSTextAlignment::justified, TextVerticalAlignment::center, CGPoint(50, 35)},
        {NSTextAlignment::right, TextVerticalAlignment::bottom, CGPoint(25, 30)},
        {NSTextAlignment::center, TextVerticalAlignment::center, CGPoint(37.5, 35)},
    };
    for (const auto& c : cases) {
        context.setRecording(true);
        // Cleared each pass so records[0] is this case's text.
        context.clearRecords();
        drawText(context, "Hello", font, c.alignment, c.vertical, NSColor::black(), false, std::nullopt,
                 CGPoint(50, 40), 100);
        ASSERT_EQ(context.records().size(), 1u);
        EXPECT_EQ(context.records()[0].text, "Hello");
        EXPECT_EQ(context.records()[0].rect.origin, c.origin)
            << static_cast<int>(c.alignment) << " " << static_cast<int>(c.vertical);
        EXPECT_EQ(context.records()[0].rect.size, CGSize(25, 10));
    }
}

TEST_F(DrawingTest, AShadowColourIsClearedAfterTheTextOtherwiseTheShadowIsLeftAlone) {
    const NSFont font = NSFont::systemFont(10);
    context.setShadow(CGSize(1, 1), 3, NSColor::red());
    // Without a shadow colour the red shadow already on the context stays there.
    drawText(context, "Hi", font, NSTextAlignment::left, TextVerticalAlignment::top, NSColor::black(), true,
             std::nullopt, CGPoint(10, 10), 100);
    ASSERT_TRUE(context.shadow());
    EXPECT_EQ(context.shadow()->color, NSColor::red());

    drawText(context, "Hi", font, NSTextAlignment::left, TextVerticalAlignment::top, NSColor::black(), true,
             NSColor::blue(), CGPoint(10, 30), 100);
    // Drawing with the blue shadow leaves the context with no shadow at all, the earlier red one
    // included.
    EXPECT_FALSE(context.shadow());
    // The blue shadow spreads around the glyphs, outside their box.
    bool blueAround = false;
    // Row 29.5 lies just above the text's top at 30, where only the spread shadow can reach. Blue
    // outweighing red shows it is the blue shadow, not the red one.
    for (int x = 8; x < 22 && !blueAround; ++x) {
        auto color = context.colorAt(CGPoint(x + 0.5, 29.5));
        blueAround = color && color->alphaComponent() > 0.02 && color->blueComponent() > color->redComponent();
    }
    EXPECT_TRUE(blueAround);
}

TEST_F(DrawingTest, StripePatternTilesTurnedStripes) {
    const NSColor stripes = stripePatternColor(NSColor::green());
    ASSERT_TRUE(stripes.isPattern());
    const auto& image = stripes.patternImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), CGSize(60, 50));
    int filled = 0, empty = 0;
    // Every second pixel of the 60 x 50 tile is sampled, 750 samples in all.
    for (int y = 0; y < 50; y += 2)
        for (int x = 0; x < 60; x += 2) {
            auto color = image->colorAt(CGPoint(x + 0.5, y + 0.5));
            (color && color->alphaComponent() > 0.5 ? filled : empty)++;
        }
    // Three 10-point stripes every 30 points: about a third is filled.
    EXPECT_GT(filled, 150);
    EXPECT_GT(empty, 350);
    // A stripe turned by -35 degrees: along a row the filled run moves.
    auto firstFilled = [&](int y) {
        for (int x = 0; x < 60; ++x) {
            auto color = image->colorAt(CGPoint(x + 0.5, y + 0.5));
            if (color && color->alphaComponent() > 0.5) return x;
        }
        return -1;
    };
    // On a slanted stripe the first filled column differs between rows 5 and 25.
    EXPECT_NE(firstFilled(5), firstFilled(25));
}

TEST(MonospacedDigitFont, IsTheSystemFontWithEqualDigits) {
    const NSFont font = monospacedDigitFont(12, NSFont::Weight::bold);
    // The result is the same font as the system monospaced-digit font at that size and weight.
    EXPECT_EQ(font, NSFont::monospacedDigitSystemFont(12, NSFont::Weight::bold));
    EXPECT_TRUE(font.hasMonospacedDigits());
    EXPECT_EQ(font.pointSize(), 12);
}

}  // namespace
