/*
 * Renders layer-backed views to PNG files and checks single pixels, to confirm that background,
 * corner radius, clipping, border, shadow and opacity are drawn and that out-of-range layer values
 * are clamped. render() builds a white 200 by 160 window holding one 100 by 60 layer-backed view,
 * lets the test configure the view and its layer, writes the picture into a temporary directory
 * and returns a reader. at() converts view coordinates to the image's top-down rows. Other tests
 * cover keyed animation bookkeeping on CALayer, a visual effect view's flat fill, and the recorded
 * set, push and pop history of NSCursor's shared state.
 */
#include "AppKitTestSupport.h"
#include "CALayer.h"
#include "NSCursor.h"
#include "NSVisualEffectView.h"
#include "PNGReader.h"
#include "TempDir.h"

namespace {

// Pixel values in the form PNGReader::pixel returns them; the tests compare reads against these
// directly.
constexpr std::uint32_t kWhite = 0xffffffff;
constexpr std::uint32_t kRed = 0xffff0000;
constexpr std::uint32_t kBlue = 0xff0000ff;

class LayerTest : public AppKitTest {
protected:
    // A white window with one 100x60 layer-backed view at (50, 50) from the
    // bottom-left; returns the picture.
    std::unique_ptr<PNGReader> render(const std::function<void(NSView&, CALayer&)>& setUp) {
        auto window = makeWindow(200, 160);
        window->setBackgroundColor(NSColor::white());
        auto view = std::make_shared<NSView>(CGRect(50, 50, 100, 60));
        view->setWantsLayer(true);
        window->contentView()->addSubview(view);
        // setUp runs after the view is in the window, so anything it adds, such as subviews, is
        // part of the render.
        setUp(*view, *view->layer());
        const std::string path = dir.file("layer.png");
        // A failed render is recorded as a test failure without stopping the test.
        EXPECT_TRUE(window->renderPNG(path));
        return std::make_unique<PNGReader>(path);
    }
    // Pixel at view coordinates (x, y) (y up from the view's bottom).
    static std::uint32_t at(PNGReader& png, int x, int y) { return png.pixel(50 + x, 160 - 50 - 1 - y); }

    // Every render writes the same file name in this directory, so each picture replaces the one
    // before it.
    TempDir dir;
};

// No layer exists until wantsLayer is set; a layer installed with setLayer survives a later
// setWantsLayer(true) and is not swapped for a new one.
TEST_F(LayerTest, WantsLayerGivesAPlainLayer) {
    auto view = std::make_shared<NSView>();
    EXPECT_EQ(view->layer(), nullptr);
    view->setWantsLayer(true);
    ASSERT_NE(view->layer(), nullptr);
    EXPECT_EQ(view->layer()->cornerRadius(), 0);
    EXPECT_FALSE(view->layer()->masksToBounds());
    auto own = std::make_shared<CALayer>();
    view->setLayer(own);
    view->setWantsLayer(true);
    EXPECT_EQ(view->layer(), own);
}

TEST_F(LayerTest, BackgroundFollowsTheCornerRadius) {
    auto png = render([](NSView&, CALayer& layer) {
        layer.setBackgroundColor(NSColor::colorWithSRGBRed(1, 0, 0));
        layer.setCornerRadius(20);
    });
    EXPECT_EQ(at(*png, 50, 30), kRed);
    EXPECT_EQ(at(*png, 1, 1), kWhite);    // cut corner
    EXPECT_EQ(at(*png, 98, 58), kWhite);  // cut corner
    EXPECT_EQ(at(*png, 50, 1), kRed);     // straight edge
    // These are raw image coordinates: (20, 20) lies left of and above the view, in the window's
    // background.
    EXPECT_EQ(png->pixel(20, 20), kWhite);
}

TEST_F(LayerTest, MasksToBoundsClipsSubviewsToTheRoundedShape) {
    // Without masking, the child's square corner fills the rounded-off area with blue; with
    // masking that pixel shows the white window.
    for (bool masks : {false, true}) {
        SCOPED_TRACE(masks);
        auto png = render([masks](NSView& view, CALayer& layer) {
            layer.setCornerRadius(20);
            layer.setMasksToBounds(masks);
            auto child = std::make_shared<NSView>(CGRect(0, 0, 100, 60));
            child->setWantsLayer(true);
            child->layer()->setBackgroundColor(NSColor::colorWithSRGBRed(0, 0, 1));
            view.addSubview(child);
        });
        EXPECT_EQ(at(*png, 50, 30), kBlue);
        EXPECT_EQ(at(*png, 1, 1), masks ? kWhite : kBlue);
    }
}

TEST_F(LayerTest, BorderAndShadowAreDrawn) {
    auto png = render([](NSView&, CALayer& layer) {
        layer.setBackgroundColor(NSColor::white());
        layer.setBorderWidth(2);
        layer.setBorderColor(NSColor::colorWithSRGBRed(1, 0, 0));
        layer.setShadowOpacity(1);
        layer.setShadowRadius(4);
        layer.setShadowOffset(CGSize(0, -6));
    });
    // y 0 is the view's bottom row, inside the 2-point border. The shadow is offset 6 down with
    // radius 4, so 4 below the view is darkened, while 15 above the 60-high view is not.
    EXPECT_EQ(at(*png, 50, 0), kRed);
    EXPECT_EQ(at(*png, 50, 30), kWhite);
    EXPECT_NE(at(*png, 50, -4), kWhite);  // shadow below the view
    EXPECT_EQ(at(*png, 50, 75), kWhite);  // none far above it
}

TEST_F(LayerTest, OpacityAndRejectedValues) {
    CALayer layer;
    // Each setter rejects its value: a negative radius and a NaN width become 0, opacity 3 is held
    // at 1, and a negative shadow opacity becomes 0.
    layer.setCornerRadius(-3);
    layer.setBorderWidth(std::nan(""));
    layer.setOpacity(3);
    layer.setShadowOpacity(-1);
    EXPECT_EQ(layer.cornerRadius(), 0);
    EXPECT_EQ(layer.borderWidth(), 0);
    EXPECT_EQ(layer.opacity(), 1);
    EXPECT_EQ(layer.shadowOpacity(), 0);
    auto png = render([](NSView&, CALayer& l) {
        l.setBackgroundColor(NSColor::black());
        // A fully transparent black layer leaves the white window showing.
        l.setOpacity(0);
    });
    EXPECT_EQ(at(*png, 50, 30), kWhite);
}

TEST_F(LayerTest, KeyedAnimationsAreRecordedAndReplaced) {
    CALayer layer;
    auto fade = std::make_shared<CABasicAnimation>("opacity");
    fade->setFromValue(0.0);
    fade->setToValue(1.0);
    layer.add(fade, "fade");
    layer.add(std::make_shared<CABasicAnimation>("transform.rotation"), "spin");
    EXPECT_EQ(layer.animation("fade"), fade);
    // Keys come back in insertion order.
    EXPECT_EQ(layer.animationKeys(), (std::vector<std::string>{"fade", "spin"}));
    auto again = std::make_shared<CABasicAnimation>("opacity");
    // Adding under an existing key replaces the animation and moves the key to the end of the
    // list.
    layer.add(again, "fade");
    EXPECT_EQ(layer.animation("fade"), again);
    EXPECT_EQ(layer.animationKeys(), (std::vector<std::string>{"spin", "fade"}));
    layer.removeAnimation("spin");
    // Removing an unknown key does nothing, and a null animation is never stored, so only fade
    // remains.
    layer.removeAnimation("missing");
    EXPECT_EQ(layer.animation("spin"), nullptr);
    layer.add(nullptr, "none");
    EXPECT_EQ(layer.animationKeys(), std::vector<std::string>{"fade"});
}

TEST_F(LayerTest, VisualEffectViewDrawsAPlainBackground) {
    auto window = makeWindow(100, 100);
    window->setBackgroundColor(NSColor::white());
    auto effect = std::make_shared<NSVisualEffectView>(CGRect(0, 0, 50, 100));
    effect->setMaterial(NSVisualEffectView::Material::sidebar);
    effect->setBlendingMode(NSVisualEffectView::BlendingMode::behindWindow);
    effect->setState(NSVisualEffectView::State::active);
    window->contentView()->addSubview(effect);
    ASSERT_TRUE(window->renderPNG(dir.file("effect.png")));
    PNGReader png(dir.file("effect.png"));
    // Two points in the effect view's left 50 columns read the same non-white colour, and a point
    // to its right is untouched window background.
    EXPECT_EQ(png.pixel(10, 50), png.pixel(40, 10));
    EXPECT_NE(png.pixel(10, 50), kWhite);
    EXPECT_EQ(png.pixel(80, 50), kWhite);
    EXPECT_EQ(static_cast<int>(effect->material()), 7);
}

TEST(CursorTest, SetPushAndPopAreRecorded) {
    // The cursor state is shared across tests, so it is reset before and after this one.
    NSCursor::reset();
    EXPECT_EQ(NSCursor::current(), NSCursor::arrow());
    NSCursor::iBeam()->set();
    NSCursor::pointingHand()->push();
    EXPECT_EQ(NSCursor::current(), NSCursor::pointingHand());
    NSCursor::pop();
    EXPECT_EQ(NSCursor::current(), NSCursor::iBeam());
    NSCursor::pop();  // empty stack: nothing changes
    EXPECT_EQ(NSCursor::current(), NSCursor::iBeam());
    // Every call is logged, including the pop that changed nothing.
    EXPECT_EQ(NSCursor::recorded(), (std::vector<std::string>{"set iBeam", "push pointingHand", "pop", "pop"}));
    NSCursor::reset();
}

}  // namespace
