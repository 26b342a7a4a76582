/*
 * Tests for a cairo-backed drawing context and the image, text, shadow, layer and current-context
 * APIs built on it. Each test draws into a CGContext and reads the result back in one of two ways.
 * One is colorAt, which reads the context's own starting space, flipped or not. The other is the
 * raw premultiplied ARGB bytes of its cairo image surface, whose first row is the top; these need
 * cairo_surface_flush first. The FixedMetricsTest fixture gives fixed glyph metrics, and a few
 * tests swap in Pango metrics through ScopedFontMetricsProvider for as long as that object lives.
 */
#include "CGContext.h"
#include "FixedMetrics.h"
#include "RequiredTool.h"
#include "TempDir.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

namespace {

// True when all four components lie within the tolerance. An empty optional, which colorAt gives
// for a point outside the context, is never near anything, so EXPECT_FALSE(near(...)) also passes
// off the surface.
bool near(const std::optional<NSColor>& c, const NSColor& expected, double tolerance = 0.02) {
    if (!c) return false;
    return std::fabs(c->redComponent() - expected.redComponent()) <= tolerance &&
           std::fabs(c->greenComponent() - expected.greenComponent()) <= tolerance &&
           std::fabs(c->blueComponent() - expected.blueComponent()) <= tolerance &&
           std::fabs(c->alphaComponent() - expected.alphaComponent()) <= tolerance;
}

// Points of a scale-1 context inside `area` (default space) whose pixel
// passes `test`.
int countPixels(const CGContext& ctx, CGRect area, const std::function<bool(const NSColor&)>& test) {
    int count = 0;
    // Starting half a point in samples each unit cell at its centre, once: a 40 x 14 area takes
    // 560 samples. Points outside the context give no colour and are not counted.
    for (CGFloat y = area.minY() + 0.5; y < area.maxY(); y += 1)
        for (CGFloat x = area.minX() + 0.5; x < area.maxX(); x += 1)
            if (auto c = ctx.colorAt({x, y}); c && test(*c)) ++count;
    return count;
}

// Alpha above 0.1, so the faintest antialiased fringe does not count as ink.
bool isInk(const NSColor& c) { return c.alphaComponent() > 0.1; }

// Only `area` is filled; the rest of the image stays transparent. lockFocus makes the image the
// current target, so setFill and NSRectFill act on it until unlockFocus.
std::shared_ptr<NSImage> solidImage(CGSize size, const NSColor& color, CGRect area) {
    auto image = NSImage::make(size);
    image->lockFocus();
    color.setFill();
    NSRectFill(area);
    image->unlockFocus();
    return image;
}

}  // namespace

// Each test gets its own temporary directory for the files it writes.
class RenderingTest : public FixedMetricsTest {
protected:
    TempDir dir_;
};

TEST_F(RenderingTest, WritesAPNGOfTheRequestedSizeWithTheDrawnPixels) {
    // 100 x 50 points at scale 2, so the PNG must be 200 x 100 pixels.
    CGContext ctx(CGSize{100, 50}, 2);
    ctx.setFillColor(NSColor::white());
    ctx.fill(CGRect(0, 0, 100, 50));
    ctx.setFillColor(NSColor::red());
    ctx.fill(CGRect(10, 10, 20, 20));
    ctx.setStrokeColor(NSColor::blue());
    ctx.setLineWidth(2);
    ctx.strokeEllipse(CGRect(50, 5, 40, 40));
    ctx.drawText("Hello", NSFont::systemFont(12), NSColor::black(), CGPoint{40, 20});

    std::string path = dir_.file("shot.png");
    ASSERT_TRUE(ctx.writePNG(path));
    cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png), 200);
    EXPECT_EQ(cairo_image_surface_get_height(png), 100);
    // The red square is at y 10...30 with y up: pixel rows 40...80 from the top.
    cairo_surface_flush(png);
    const unsigned char* data = cairo_image_surface_get_data(png);
    int stride = cairo_image_surface_get_stride(png);
    std::uint32_t pixel;
    // Row 60 of 100 at scale 2 is y = 50 - 30 = 20 points with y up, and column 40 is x = 20:
    // inside the red square. The pixel is a native-endian ARGB word, so its low 24 bits are RGB.
    std::memcpy(&pixel, data + 60 * stride + 40 * 4, 4);
    EXPECT_EQ(pixel & 0xFFFFFF, 0xFF0000u);
    // Row 10 is y = 45 points, above the square, where only the white fill lies.
    std::memcpy(&pixel, data + 10 * stride + 40 * 4, 4);
    EXPECT_EQ(pixel & 0xFFFFFF, 0xFFFFFFu);
    cairo_surface_destroy(png);

    EXPECT_TRUE(near(ctx.colorAt({20, 20}), NSColor::red()));
    // The circle spans y 5...45 with a 2-point stroke centred on its edge, so y 44.5 lies in the
    // stroke; the wide tolerance allows for antialiasing.
    EXPECT_TRUE(near(ctx.colorAt({70, 44.5}), NSColor::blue(), 0.3)) << "top of the circle";
    // x 100 is one past the last column of a 100-point-wide context, so there is no colour there.
    EXPECT_FALSE(ctx.colorAt({100, 0}));
    // Writing fails when the target folder does not exist.
    EXPECT_FALSE(ctx.writePNG(dir_.file("missing/folder/shot.png")));
}

TEST_F(RenderingTest, FlippedContextsStartAtTheTop) {
    for (bool flipped : {false, true}) {
        CGContext ctx(CGSize{20, 20}, 1, flipped);
        EXPECT_EQ(ctx.isFlipped(), flipped);
        ctx.setFillColor(NSColor::green());
        ctx.fill(CGRect(0, 0, 10, 5));
        // colorAt reads the default space, so the square is at (0, 0) both ways.
        EXPECT_TRUE(near(ctx.colorAt({1, 1}), NSColor::green()));
        cairo_surface_flush(ctx.surface());
        const unsigned char* data = cairo_image_surface_get_data(ctx.surface());
        std::uint32_t topLeft;
        std::memcpy(&topLeft, data, 4);
        // The first bytes of the surface are the top-left pixel. With y up the green square at y
        // 0...5 sits at the bottom and leaves that pixel transparent; flipped, it sits at the top.
        EXPECT_EQ(topLeft != 0, flipped) << "the first pixel row is the top";
        // Translating by the height and then scaling y by -1 inverts the transform, so isFlipped
        // must report the opposite orientation afterwards.
        ctx.translateBy(0, 20);
        ctx.scaleBy(1, -1);
        EXPECT_EQ(ctx.isFlipped(), !flipped);
    }
}

TEST_F(RenderingTest, TextInkStaysInItsLaidOutBox) {
    for (bool flipped : {false, true}) {
        CGContext ctx(CGSize{200, 60}, 1, flipped);
        NSFont font = NSFont::systemFont(20);
        // 5 clusters at 10 points: the box is 50 x 20 from the anchor.
        ctx.drawText("HHHHH", font, NSColor::black(), CGPoint{20, 20});
        // The anchor is the top-left corner when flipped, the bottom-left
        // otherwise: y 20...40 of the default space either way.
        CGRect box(20, 20, 50, 20);
        // Equal counts inside the box and over the whole context mean no ink fell outside the box;
        // the lower bound makes sure something was drawn at all.
        int inside = countPixels(ctx, box, isInk);
        int all = countPixels(ctx, CGRect(0, 0, 200, 60), isInk);
        EXPECT_GT(inside, 50) << "flipped " << flipped;
        EXPECT_EQ(all, inside) << "flipped " << flipped;
    }
}

// A trigger's name may hold an emoji: with real fonts it is drawn in colour
// from the colour emoji font the program installs, not as a box in the
// text's colour.
TEST_F(RenderingTest, AnEmojiInANameIsDrawnInColour) {
    // The test runs only when the colour emoji font file is present.
    CADENSOR_REQUIRE_TOOL(std::filesystem::exists("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"),
                          "the colour emoji font (fonts-noto-color-emoji)");
    // Pango metrics are used only while this object lives, so the emoji is shaped with real fonts.
    ScopedFontMetricsProvider realFonts{std::make_shared<PangoFontMetricsProvider>()};
    CGContext ctx(CGSize{200, 40}, 1, true);
    ctx.setFillColor(NSColor::white());
    ctx.fill(CGRect(0, 0, 200, 40));
    // A pixel counts as coloured when its channels spread by more than 0.3. Black, white and
    // antialiased greys have no spread.
    auto coloured = [](const NSColor& c) {
        return std::max({c.redComponent(), c.greenComponent(), c.blueComponent()}) -
                   std::min({c.redComponent(), c.greenComponent(), c.blueComponent()}) > 0.3;
    };
    ctx.drawText("Lights", NSFont::systemFont(20), NSColor::black(), CGPoint{5, 5});
    EXPECT_EQ(countPixels(ctx, CGRect(0, 0, 200, 40), coloured), 0) << "black text has no colour";
    ctx.drawText("\U0001F4A1\U0001F319", NSFont::systemFont(20), NSColor::black(), CGPoint{100, 5});
    // The image is also written to the temporary directory.
    EXPECT_TRUE(ctx.writePNG(dir_.path() + "/emoji.png"));
    // Only the emoji lie in the right half, x 100...200.
    EXPECT_GT(countPixels(ctx, CGRect(100, 0, 100, 40), coloured), 40);
}

TEST_F(RenderingTest, TextIsDrawnUprightInBothOrientations) {
    // "T" has its bar at the top: more ink in the upper half of its box.
    for (bool flipped : {false, true}) {
        CGContext ctx(CGSize{40, 40}, 1, flipped);
        ctx.drawAttributedString(
            NSAttributedString("T", {{NSAttributedStringKey::font, NSFont::systemFont(30)},
                                     {NSAttributedStringKey::foregroundColor, NSColor::black()}}),
            CGRect(5, 5, 30, 30));
        // Two adjacent 14-point bands. Flipped, y 0 is the top, so the upper band is y 0...14;
        // with y up, the upper band is y 26...40.
        CGRect upper = flipped ? CGRect(0, 0, 40, 14) : CGRect(0, 26, 40, 14);
        CGRect lower = flipped ? CGRect(0, 14, 40, 14) : CGRect(0, 12, 40, 14);
        EXPECT_GT(countPixels(ctx, upper, isInk), countPixels(ctx, lower, isInk)) << "flipped " << flipped;
    }
}

TEST_F(RenderingTest, AttributedTextHonoursAlignmentAndUnderline) {
    CGContext ctx(CGSize{100, 20}, 1, true);
    NSParagraphStyle right;
    right.alignment = NSTextAlignment::right;
    NSAttributedString s("ab", {{NSAttributedStringKey::font, NSFont::systemFont(10)},
                                {NSAttributedStringKey::paragraphStyle, right},
                                {NSAttributedStringKey::foregroundColor, NSColor::blue()},
                                {NSAttributedStringKey::underlineStyle, 1},
                                {NSAttributedStringKey::underlineColor, NSColor::red()}});
    ctx.drawAttributedString(s, CGRect(0, 0, 100, 20));
    // At font size 10, "ab" is 10 points wide, so right alignment in 100 points puts it at x
    // 90...100 and leaves the first 89 points bare.
    EXPECT_EQ(countPixels(ctx, CGRect(0, 0, 89, 20), isInk), 0);
    EXPECT_GT(countPixels(ctx, CGRect(90, 0, 10, 12), isInk), 0);
    // The underline lies one point under the baseline (8 + 1).
    EXPECT_TRUE(near(ctx.colorAt({95, 9.5}), NSColor::red(), 0.3));
}

TEST_F(RenderingTest, LinesBelowTheRectangleAreLeftOut) {
    CGContext ctx(CGSize{40, 40}, 1, true);
    NSAttributedString s("HH\nHH\nHH", {{NSAttributedStringKey::font, NSFont::systemFont(10)}});
    // Lines are 10 high and the rectangle is 15 high. The second line would end at 20, so only the
    // first is drawn.
    ctx.drawAttributedString(s, CGRect(0, 0, 40, 15));
    EXPECT_GT(countPixels(ctx, CGRect(0, 0, 40, 10), isInk), 0);
    EXPECT_EQ(countPixels(ctx, CGRect(0, 10, 40, 30), isInk), 0);
}

TEST_F(RenderingTest, ImagesDrawScaledAndTemplatesTakeTheTint) {
    // Left half opaque blue, right half transparent.
    auto image = solidImage(CGSize{10, 10}, NSColor::blue(), CGRect(0, 0, 5, 10));
    EXPECT_TRUE(near(image->colorAt({2, 5}), NSColor::blue()));
    EXPECT_TRUE(near(image->colorAt({7, 5}), NSColor::clear()));

    CGContext ctx(CGSize{40, 20}, 1);
    // The 10-point image is drawn at 20 points, so its blue half now covers x 0...10.
    image->draw(ctx, CGRect(0, 0, 20, 20));
    EXPECT_TRUE(near(ctx.colorAt({5, 10}), NSColor::blue()));
    EXPECT_TRUE(near(ctx.colorAt({15, 10}), NSColor::clear()));

    // With a tint colour, opaque pixels take the tint and transparent ones stay clear. The zero
    // source rect draws the whole image, as the checks at x 25 and 35 show.
    image->draw(ctx, CGRect(20, 0, 20, 20), CGRect::zero, NSCompositingOperation::sourceOver, 1, NSColor::red());
    EXPECT_TRUE(near(ctx.colorAt({25, 10}), NSColor::red()));
    EXPECT_TRUE(near(ctx.colorAt({35, 10}), NSColor::clear()));

    // Half the opacity with a fraction.
    CGContext faded(CGSize{10, 10}, 1);
    // A fraction of 0.5 halves the opacity of the opaque half.
    image->draw(faded, CGRect(0, 0, 10, 10), CGRect::zero, NSCompositingOperation::sourceOver, 0.5);
    EXPECT_NEAR(faded.colorAt({2, 5})->alphaComponent(), 0.5, 0.02);
}

TEST_F(RenderingTest, SourceAtopFillTintsOnlyOpaquePixelsOfACopy) {
    auto image = solidImage(CGSize{10, 10}, NSColor::blue(), CGRect(0, 0, 5, 10));
    auto tinted = image->copy();
    tinted->lockFocus();
    NSColor::red().set();
    // sourceAtop paints only where the copy is already opaque, so the transparent right half stays
    // clear.
    NSRectFillUsingOperation(CGRect(0, 0, 10, 10), NSCompositingOperation::sourceAtop);
    tinted->unlockFocus();
    EXPECT_TRUE(near(tinted->colorAt({2, 5}), NSColor::red()));
    EXPECT_TRUE(near(tinted->colorAt({7, 5}), NSColor::clear()));
    EXPECT_TRUE(near(image->colorAt({2, 5}), NSColor::blue())) << "the original is unchanged";
    EXPECT_EQ(NSGraphicsContext::current(), nullptr) << "unlockFocus puts back the previous context";
}

TEST_F(RenderingTest, DrawingHandlersDrawUprightInEitherOrientation) {
    for (bool handlerFlipped : {false, true}) {
        // The handler marks its own origin corner.
        auto image = NSImage::make(CGSize{10, 10}, handlerFlipped, [](CGRect) {
            NSColor::green().setFill();
            NSRectFill(CGRect(0, 0, 3, 3));
            return true;
        });
        CGContext ctx(CGSize{10, 10}, 1, true);
        image->draw(ctx, CGRect(0, 0, 10, 10));
        // Flipped handlers draw from the top, the others from the bottom.
        EXPECT_EQ(near(ctx.colorAt({1, 1}), NSColor::green()), handlerFlipped);
        EXPECT_EQ(near(ctx.colorAt({1, 8.5}), NSColor::green()), !handlerFlipped);
    }
}

TEST_F(RenderingTest, CurrentContextStack) {
    EXPECT_EQ(NSGraphicsContext::current(), nullptr);
    CGContext a(CGSize{4, 4});
    {
        // Each scope makes its context current and puts back the previous one when it ends.
        NSGraphicsContextScope outer(a);
        EXPECT_EQ(&NSGraphicsContext::current()->cgContext(), &a);
        {
            CGContext b(CGSize{4, 4});
            NSGraphicsContextScope inner(b);
            EXPECT_EQ(&NSGraphicsContext::current()->cgContext(), &b);
            // Save and restore act on the current context, b. Its fill colour goes back to the
            // default black.
            NSGraphicsContext::saveGraphicsState();
            NSColor::red().setFill();
            NSGraphicsContext::restoreGraphicsState();
            EXPECT_EQ(b.fillColor(), NSColor::black()) << "restore puts back the fill colour";
        }
        EXPECT_EQ(&NSGraphicsContext::current()->cgContext(), &a);
    }
    EXPECT_EQ(NSGraphicsContext::current(), nullptr);
    // Unbalanced restores do nothing.
    NSGraphicsContext::restoreGraphicsState();
    a.restoreGState();
    EXPECT_EQ(a.gStateDepth(), 0);
    // A context destroyed while current stops being current.
    {
        auto c = std::make_unique<CGContext>(CGSize{4, 4});
        // Destroying the context must clear the current pointer rather than leave it dangling.
        NSGraphicsContext::setCurrent(&c->graphicsContext());
        c.reset();
        EXPECT_EQ(NSGraphicsContext::current(), nullptr);
    }
    // Without a current context, drawing calls do nothing.
    NSColor::red().set();
    NSBezierPath::rect({0, 0, 1, 1}).fill();
    NSRectFill(CGRect(0, 0, 1, 1));
}

TEST_F(RenderingTest, PathsUseTheContextDashUnlessTheyHaveTheirOwn) {
    CGContext ctx(CGSize{50, 50}, 1, true);
    // While recording, each drawing operation is stored with the state it used.
    ctx.setRecording(true);
    NSGraphicsContextScope scope(ctx);
    ctx.setLineDash(0, {2, 4});
    NSBezierPath line;
    line.move({0, 10});
    line.line({50, 10});
    line.stroke();
    // An empty dash list means a solid line.
    ctx.setLineDash(0, {});
    line.stroke();
    ASSERT_EQ(ctx.records().size(), 2u);
    EXPECT_EQ(ctx.records()[0].lineDash, (std::vector<CGFloat>{2, 4}));
    EXPECT_TRUE(ctx.records()[1].lineDash.empty());
    // The default line width of 1 is recorded with the first stroke.
    EXPECT_EQ(ctx.records()[0].lineWidth, 1);
    EXPECT_TRUE(ctx.lineDashLengths().empty());
    // A dashed line leaves gaps: 2 on, 4 off.
    EXPECT_EQ(countPixels(ctx, CGRect(0, 40, 50, 1), isInk), 0);
}

TEST_F(RenderingTest, RecordsAreInTheDefaultSpace) {
    CGContext ctx(CGSize{100, 100}, 2, true);
    ctx.setRecording(true);
    // The translation shows up in the recorded rect: (0, 0) becomes (10, 20). Records are in
    // points, so scale 2 does not change them.
    ctx.translateBy(10, 20);
    ctx.setFillColor(NSColor::orange());
    ctx.fill(CGRect(0, 0, 5, 5));
    ctx.drawText("abc", NSFont::systemFont(10), NSColor::purple(), CGPoint{0, 0});
    ctx.setRecording(false);
    // Recording is off, so this fill adds no third record.
    ctx.fill(CGRect(0, 0, 1, 1));
    ASSERT_EQ(ctx.records().size(), 2u);
    EXPECT_EQ(ctx.records()[0].kind, CGDrawingRecord::Kind::fillRect);
    EXPECT_EQ(ctx.records()[0].rect, CGRect(10, 20, 5, 5));
    EXPECT_EQ(ctx.records()[0].color, NSColor::orange());
    EXPECT_EQ(ctx.records()[1].kind, CGDrawingRecord::Kind::text);
    EXPECT_EQ(ctx.records()[1].text, "abc");
    // "abc" at size 10 is 3 clusters of 5 points by a 10-point line.
    EXPECT_EQ(ctx.records()[1].rect, CGRect(10, 20, 15, 10));
    EXPECT_EQ(ctx.records()[1].color, NSColor::purple());
}

TEST_F(RenderingTest, ShadowFallsBelowWithYUpOffsets) {
    CGContext ctx(CGSize{40, 40}, 1, true);
    // The offset is given with y up. In this flipped context, -5 therefore moves the shadow down,
    // toward larger y.
    ctx.setShadow(CGSize{0, -5}, 0, NSColor::black());
    ctx.setFillColor(NSColor::white());
    ctx.fill(CGRect(10, 10, 10, 10));
    // A missing shadow colour turns the shadow off.
    ctx.setShadow(CGSize{}, 0, std::nullopt);
    EXPECT_FALSE(ctx.shadow());
    EXPECT_TRUE(near(ctx.colorAt({15, 15}), NSColor::white()));
    // The square covers y 10...20 and its shadow covers y 15...25, so y 22 shows only the shadow.
    EXPECT_TRUE(near(ctx.colorAt({15, 22}), NSColor::black())) << "a negative y offset is downwards";
    EXPECT_TRUE(near(ctx.colorAt({15, 8}), NSColor::clear()));
}

// Translucent drawings go through a layer of their own, clipped to what
// they draw: each kind, turned and scaled, must come out whole, at half
// the strength of the same drawing made opaque.
TEST_F(RenderingTest, TranslucentDrawingsComeOutWholeAtTheirAlpha) {
    auto image = solidImage(CGSize{10, 10}, NSColor::blue(), CGRect(0, 0, 10, 10));
    const std::vector<std::pair<const char*, std::function<void(CGContext&)>>> drawings = {
        {"fill", [](CGContext& ctx) { ctx.fillEllipse(CGRect(20, 10, 50, 30)); }},
        {"mitred stroke",
         [](CGContext& ctx) {
             // Width 9 with a miter limit of 20 makes the sharp join reach well past the path's
             // points. The layer's clip must include that tip.
             ctx.setLineWidth(9);
             ctx.setLineJoin(CGLineJoin::miter);
             ctx.setMiterLimit(20);
             ctx.beginPath();
             ctx.move(CGPoint{20, 20});
             ctx.addLine(CGPoint{60, 26});
             ctx.addLine(CGPoint{20, 32});
             ctx.strokePath();
         }},
        {"text", [](CGContext& ctx) { ctx.drawText("Wg_|", NSFont::systemFont(22), NSColor::black(), {15, 15}); }},
        {"image", [&](CGContext& ctx) { ctx.draw(*image, CGRect(30, 12, 25, 20)); }},
    };
    for (const auto& [name, draw] : drawings) {
        SCOPED_TRACE(name);
        // Both contexts use scale 2, which gives 200 x 120 pixels, and both get the same
        // transform.
        CGContext opaque(CGSize{100, 60}, 2), translucent(CGSize{100, 60}, 2);
        for (CGContext* ctx : {&opaque, &translucent}) {
            // Rotates 0.4 radians about the centre (50, 30) by moving there, turning and moving
            // back.
            ctx->translateBy(50, 30);
            ctx->rotate(0.4);
            ctx->translateBy(-50, -30);
        }
        translucent.setAlpha(0.5);
        draw(opaque);
        draw(translucent);
        cairo_surface_flush(opaque.surface());
        cairo_surface_flush(translucent.surface());
        const unsigned char* full = cairo_image_surface_get_data(opaque.surface());
        const unsigned char* half = cairo_image_surface_get_data(translucent.surface());
        const int stride = cairo_image_surface_get_stride(opaque.surface());
        int ink = 0, wrong = 0;
        for (int y = 0; y < opaque.pixelsHigh(); ++y) {
            for (int x = 0; x < opaque.pixelsWide(); ++x) {
                // Premultiplied ARGB, little-endian: alpha is the fourth byte.
                const int a = full[y * stride + x * 4 + 3], b = half[y * stride + x * 4 + 3];
                ink += a > 0;
                // The translucent alpha must be within 2 of half the opaque alpha at every pixel.
                // Any part of the drawing missing from the layer would show up here.
                wrong += std::abs(a / 2 - b) > 2;
            }
        }
        // At least 100 inked pixels, so an empty drawing cannot pass.
        EXPECT_GT(ink, 100);
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(RenderingTest, BlurredShadowsReachAsFarAsTheirBlur) {
    CGContext ctx(CGSize{120, 120}, 2, true);
    // Flipped, the offset (20, -20) moves the shadow right and down: the square at 20...50 casts
    // onto 40...70. Half of the 16 blur adds 8 more, reaching 78.
    ctx.setShadow(CGSize{20, -20}, 16, NSColor::black());
    ctx.setFillColor(NSColor::white());
    ctx.fill(CGRect(20, 20, 30, 30));
    // Offset down and right; the blur spreads it by half its radius more.
    EXPECT_TRUE(near(ctx.colorAt({35, 35}), NSColor::white()));
    EXPECT_GT(countPixels(ctx, CGRect(75, 40, 2, 10), isInk), 0) << "the blur's far edge";
    EXPECT_GT(countPixels(ctx, CGRect(40, 75, 10, 2), isInk), 0) << "the blur's far edge";
    // Beyond 80 in both directions the blur has died out.
    EXPECT_EQ(countPixels(ctx, CGRect(80, 80, 40, 40), isInk), 0);
}

// A part drawn again under a clip, as a window redraws what changed, comes
// out as in the whole drawing: the shadow falling into the part from
// what lies outside it included.
TEST_F(RenderingTest, AShadowedDrawingRedrawnUnderAClipMatchesTheWholeDrawing) {
    auto draw = [](CGContext& ctx) {
        ctx.saveGState();
        ctx.setAlpha(0.5);
        ctx.setShadow(CGSize{6, -6}, 8, NSColor::black());
        ctx.setFillColor(NSColor::blue());
        ctx.fill(CGRect(10, 10, 80, 50));
        ctx.restoreGState();
    };
    CGContext whole(CGSize{100, 80}, 1, true), redrawn(CGSize{100, 80}, 1, true);
    draw(whole);
    draw(redrawn);
    // Under the clip, clear erases only the clipped part, and the second draw repaints that part
    // over the first drawing.
    redrawn.saveGState();
    redrawn.clip(CGRect(40, 30, 30, 20));
    redrawn.clear(CGRect(0, 0, 100, 80));
    draw(redrawn);
    redrawn.restoreGState();
    cairo_surface_flush(whole.surface());
    cairo_surface_flush(redrawn.surface());
    const int stride = cairo_image_surface_get_stride(whole.surface());
    // All 80 rows of both surfaces must match byte for byte.
    EXPECT_EQ(std::memcmp(cairo_image_surface_get_data(whole.surface()),
                          cairo_image_surface_get_data(redrawn.surface()), std::size_t(stride) * 80),
              0);
}

// A line of text drawn again under a clip that cuts it, as a window redraws
// the part that changed, comes out as in the whole drawing, wherever the
// clip ends: the pixels that two neighbouring letters share too.
TEST_F(RenderingTest, TextRedrawnUnderAClipThatCutsItMatchesTheWholeDrawing) {
    ScopedFontMetricsProvider realFonts{std::make_shared<PangoFontMetricsProvider>()};
    // Each case draws the same text over an opaque background, at fractional anchors, with a
    // translucent colour, or with alpha below 1.
    struct Case {
        const char* text;
        CGFloat size;
        NSColor color;
        CGPoint at;
        // Of the drawing as a whole: below 1 it is drawn in a layer.
        CGFloat alpha = 1;
    };
    const std::vector<Case> cases{
        {"keeps the computer awake through logind's idle inhibitor.", 11, NSColor::black(), {11, 12.447}},
        {"keeps the computer awake through logind's idle inhibitor.", 11, NSColor::black(), {11, 12.447}, 0.6},
        {"keeps the computer awake through logind's idle inhibitor.", 11, NSColor::black(), {11.25, 12.75}},
        {"Stops idle sleep so that timed triggers run on time.", 13, NSColor::black(), {11.5, 12.2}},
        {"Trigger 12, last run 1/5/26, 10:00 AM: fiffl AVAWAY", 12, NSColor(0, 0, 0, 0.5), {11, 12.5}},
    };
    const CGSize size{400, 40};
    const NSColor background(0.925, 0.925, 0.925, 1);
    auto draw = [&](CGContext& ctx, const Case& c) {
        ctx.setFillColor(background);
        ctx.fill(CGRect(0, 0, size.width, size.height));
        ctx.saveGState();
        ctx.setAlpha(c.alpha);
        ctx.drawText(c.text, NSFont::systemFont(c.size), c.color, c.at);
        ctx.restoreGState();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.size) + ", alpha " + std::to_string(c.alpha));
        CGContext whole(size, 1, true);
        draw(whole, c);
        cairo_surface_flush(whole.surface());
        const int stride = cairo_image_surface_get_stride(whole.surface());
        // Clips ending at every x, then clips starting at every x.
        std::vector<CGRect> differing;
        // For edge 12 to 787, clips first run from x 2 to edge; from edge 400 on, they run from
        // edge - 400 to x 400. For example, edge 500 gives x 100...400.
        for (int edge = 12; edge < 2 * int(size.width) - 12; ++edge) {
            const CGRect clip = edge < size.width ? CGRect(2, 0, edge - 2, size.height)
                                                  : CGRect(edge - size.width, 0, 2 * size.width - edge, size.height);
            CGContext redrawn(size, 1, true);
            // The whole drawing goes down first; then, under the clip, the background and text are
            // drawn again over it.
            draw(redrawn, c);
            redrawn.saveGState();
            redrawn.clip(clip);
            draw(redrawn, c);
            redrawn.restoreGState();
            cairo_surface_flush(redrawn.surface());
            if (std::memcmp(cairo_image_surface_get_data(whole.surface()),
                            cairo_image_surface_get_data(redrawn.surface()),
                            std::size_t(stride) * std::size_t(size.height)) != 0) {
                differing.push_back(clip);
            }
        }
        // gtest streams the message only when the check fails, so front() is reached only when the
        // list is not empty.
        EXPECT_TRUE(differing.empty()) << differing.size() << " clips differ from the whole drawing, the first from x "
                                       << differing.front().minX() << " to " << differing.front().maxX();
    }
}

TEST_F(RenderingTest, PatternColoursTileTheirImage) {
    // A 4 x 4 tile whose left 2 columns are red.
    auto tile = solidImage(CGSize{4, 4}, NSColor::red(), CGRect(0, 0, 2, 4));
    CGContext ctx(CGSize{16, 4}, 1);
    ctx.setFillColor(NSColor::colorWithPatternImage(tile));
    ctx.fill(CGRect(0, 0, 16, 4));
    // Four tiles across 16 points, each inking 2 x 4 pixels: 32 in all.
    EXPECT_EQ(countPixels(ctx, CGRect(0, 0, 16, 4), isInk), 32) << "half of every tile";
}

TEST_F(RenderingTest, NamedImagesComeFromTheRegistryFoldersAndStandardNames) {
    // Clears registered images and search folders, so "Logo" cannot be found yet.
    NSImage::resetNamedImages();
    EXPECT_EQ(NSImage::named("Logo"), nullptr);
    CGContext drawn(CGSize{8, 6}, 1);
    drawn.setFillColor(NSColor::blue());
    drawn.fill(CGRect(0, 0, 8, 6));
    ASSERT_TRUE(drawn.writePNG(dir_.file("Logo.png")));
    // An 8 x 6 pixel file named @2x becomes a 4 x 3 point image.
    ASSERT_TRUE(drawn.writePNG(dir_.file("Sharp@2x.png")));
    std::string notPNG = dir_.write("Broken.png", "not a png");
    NSImage::setSearchDirectories({dir_.path()});

    auto logo = NSImage::named("Logo");
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->size(), (CGSize{8, 6}));
    EXPECT_EQ(logo->name(), "Logo");
    EXPECT_EQ(NSImage::named("Logo"), logo) << "named images are shared";
    EXPECT_TRUE(near(logo->colorAt({4, 3}), NSColor::blue()));
    auto sharp = NSImage::named("Sharp");
    ASSERT_TRUE(sharp);
    EXPECT_EQ(sharp->size(), (CGSize{4, 3}));
    // With both densities the finer one is taken: a tray scales its icon up.
    CGContext fine(CGSize{16, 12}, 1);
    fine.setFillColor(NSColor::blue());
    fine.fill(CGRect(0, 0, 16, 12));
    ASSERT_TRUE(drawn.writePNG(dir_.file("Both.png")));
    ASSERT_TRUE(fine.writePNG(dir_.file("Both@2x.png")));
    auto both = NSImage::named("Both");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->size(), (CGSize{8, 6}));
    EXPECT_EQ(both->pixelsWide(), 16);
    // A file that is not a PNG gives no image, by name or by path.
    EXPECT_EQ(NSImage::named("Broken"), nullptr);
    EXPECT_EQ(NSImage::contentsOfFile(notPNG), nullptr);

    auto mine = NSImage::make(CGSize{3, 3});
    NSImage::registerNamed("Mine", mine);
    EXPECT_EQ(NSImage::named("Mine"), mine);

    // Standard names resolve without any file, and the checkmark is a template.
    auto check = NSImage::named(NSImageNameMenuOnStateTemplate);
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->isTemplate());
    EXPECT_TRUE(NSImage::named(NSImageNameInfo));
    // After reset, Logo.png is still on disk but is no longer found, so the reset also drops the
    // search folders.
    NSImage::resetNamedImages();
    EXPECT_EQ(NSImage::named("Logo"), nullptr);
}

TEST_F(RenderingTest, SystemSymbolsDrawSomething) {
    // Each known symbol must be a template and ink more than 5 pixels at its own size and scale 1.
    for (const std::string& name : NSImage::knownSystemSymbols()) {
        auto symbol = NSImage::systemSymbol(name);
        ASSERT_TRUE(symbol) << name;
        EXPECT_TRUE(symbol->isTemplate()) << name;
        CGContext ctx(symbol->size(), 1);
        symbol->draw(ctx, CGRect(CGPoint{}, symbol->size()));
        EXPECT_GT(countPixels(ctx, CGRect(CGPoint{}, symbol->size()), isInk), 5) << name;
    }
    // Malformed or unknown names give no image.
    for (const char* unknown : {"no-such-image", "checkmark.bogus", "chevron", "", ".", "circle..fill"})
        EXPECT_EQ(NSImage::systemSymbol(unknown), nullptr) << unknown;
    auto described = NSImage::systemSymbol("checkmark.circle", "Done");
    ASSERT_TRUE(described);
    EXPECT_EQ(described->accessibilityDescription(), "Done");
}

TEST_F(RenderingTest, BadInputIsHarmless) {
    // A NaN or negative size becomes 0 x 0 and a negative scale is accepted, yet the surface is
    // still 1 pixel wide.
    CGContext odd(CGSize{NAN, -5}, -2);
    EXPECT_EQ(odd.size(), (CGSize{0, 0}));
    EXPECT_EQ(odd.pixelsWide(), 1);
    odd.scaleBy(0, 1);
    odd.concatenate(CGAffineTransform::scale(0, 0));
    odd.setLineWidth(NAN);
    odd.setLineDash(0, {-1, 2});
    odd.fill(CGRect(0, 0, 10, 10));
    odd.fill(CGRect::null);
    odd.addArc({0, 0}, -1, 0, 1, false);
    odd.drawText("", NSFont::systemFont(12), NSColor::black(), CGPoint{});
    // None of the calls above may leave the cairo context in an error state.
    EXPECT_EQ(cairo_status(odd.cairo()), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(NSImage::contentsOfFile(dir_.file("absent.png")), nullptr);
    // A zero-size image tolerates drawing and an extra unlockFocus, and drawing it leaves no ink.
    auto empty = NSImage::make(CGSize{0, 0});
    empty->lockFocus();
    NSRectFill(CGRect(0, 0, 5, 5));
    empty->unlockFocus();
    empty->unlockFocus();
    CGContext ctx(CGSize{4, 4});
    empty->draw(ctx, CGRect(0, 0, 4, 4));
    EXPECT_EQ(countPixels(ctx, CGRect(0, 0, 4, 4), isInk), 0);
}
