/*
 * Tests the flipped view classes, the CoreImageFactory mapping between image names and bundle
 * images, and the SyncSpinner's sizing, animation and drawing. Spinner tests use the ViewsTest
 * fixture's loop_. Its advance moves animation time forward, so presentationRotation can be read
 * at chosen moments, and render draws a window into a context for pixel comparisons.
 */
#include <numbers>

#include "CoreImageFactory.h"
#include "FlippedViews.h"
#include "ModuleBundle.h"
#include "SyncSpinner.h"
#include "ViewsTestSupport.h"

namespace {

constexpr double kPi = std::numbers::pi;

TEST(FlippedViews, AreFlippedAndTheEffectViewShowsTheActiveSidebar) {
    EXPECT_TRUE(FlippedView().isFlipped());
    EXPECT_TRUE(FlippedView(CGRect(0, 0, 10, 10)).isFlipped());
    EXPECT_TRUE(FlippedClipView().isFlipped());
    FlippedEffectView effect;
    EXPECT_TRUE(effect.isFlipped());
    // The effect view starts with an empty frame and a behind-window, active sidebar material.
    EXPECT_EQ(effect.frame(), CGRect());
    EXPECT_EQ(effect.material(), NSVisualEffectView::Material::sidebar);
    EXPECT_EQ(effect.blendingMode(), NSVisualEffectView::BlendingMode::behindWindow);
    EXPECT_EQ(effect.state(), NSVisualEffectView::State::active);
}

TEST(FlippedViews, ContentOfAFlippedViewStaysAtItsTop) {
    auto root = std::make_shared<NSView>(CGRect(0, 0, 100, 100));
    auto flipped = std::make_shared<FlippedView>(CGRect(0, 0, 100, 100));
    root->addSubview(flipped);
    auto child = std::make_shared<NSView>(CGRect(0, 0, 10, 10));
    flipped->addSubview(child);
    // In the unflipped root the child's top edge is the root's top edge.
    EXPECT_EQ(child->convertTo(child->bounds(), root.get()), CGRect(0, 90, 10, 10));
}

TEST(CoreImageFactory, NamesFollowTheRawValues) {
    using Name = CoreImageFactory::ImageName;
    EXPECT_EQ(CoreImageFactory::rawValue(Name::syncSpinner), "syncSpinner");
    EXPECT_EQ(CoreImageFactory::rawValue(Name::syncSpinnerSmall), "syncSpinnerSmall");
    EXPECT_EQ(CoreImageFactory::imageName("syncSpinnerSmall"), Name::syncSpinnerSmall);
    // Matching is exact and case sensitive, so a capitalised or empty name gives no image name.
    EXPECT_EQ(CoreImageFactory::imageName("SyncSpinner"), std::nullopt);
    EXPECT_EQ(CoreImageFactory::imageName(""), std::nullopt);
}

TEST(CoreImageFactory, LoadsTheBundleImagesAndTemplates) {
    using Name = CoreImageFactory::ImageName;
    struct Case {
        Name name;
        bool isTemplate;
        const char* resource;
        CGSize size;
    } cases[] = {
        {Name::syncSpinner, false, "SyncSpinner", CGSize(16, 16)},
        {Name::syncSpinner, true, "SyncSpinnerTemplate", CGSize(16, 16)},
        {Name::syncSpinnerSmall, false, "SyncSpinnerSmall", CGSize(12, 12)},
        {Name::syncSpinnerSmall, true, "SyncSpinnerSmallTemplate", CGSize(12, 12)},
    };
    for (const auto& c : cases) {
        // The template flag picks the resource with the Template suffix. Each size pair, 16 or 12,
        // shares one image size.
        auto image = CoreImageFactory::image(c.name, c.isTemplate);
        ASSERT_TRUE(image) << c.resource;
        EXPECT_EQ(image->name(), c.resource);
        EXPECT_EQ(image->size(), c.size) << c.resource;
        EXPECT_EQ(image->isTemplate(), c.isTemplate) << c.resource;
    }
}

TEST(CoreImageFactory, AMissingOrOutsideResourceIsNoImage) {
    // A missing name, a path leading out of the bundle and an empty name all come back without an
    // image.
    EXPECT_FALSE(NSImage::imageForResource(vorbaneBundle(), "NoSuchImage"));
    EXPECT_FALSE(NSImage::imageForResource(vorbaneBundle(), "../Marquelle_Vorbane.bundle/SyncSpinner"));
    EXPECT_FALSE(NSImage::imageForResource(vorbaneBundle(), ""));
}

class SyncSpinnerTest : public ViewsTest {};

TEST_F(SyncSpinnerTest, TakesItsImageSizeAsFrameAndIntrinsicSize) {
    struct Case {
        SyncSpinner::SpinnerType type;
        CGSize size;
        const char* resource;
    } cases[] = {{SyncSpinner::SpinnerType::normal, CGSize(16, 16), "SyncSpinnerTemplate"},
                 {SyncSpinner::SpinnerType::small, CGSize(12, 12), "SyncSpinnerSmallTemplate"}};
    for (const auto& c : cases) {
        auto spinner = std::make_shared<SyncSpinner>(c.type);
        EXPECT_EQ(spinner->type, c.type);
        // Frame, intrinsic size and rotation view all take the image's size at origin zero. The
        // image view is the rotation view's only subview.
        EXPECT_EQ(spinner->frame(), CGRect(CGPoint(0, 0), c.size));
        EXPECT_EQ(spinner->intrinsicContentSize(), c.size);
        EXPECT_EQ(spinner->rotationView->frame(), CGRect(CGPoint(0, 0), c.size));
        EXPECT_TRUE(spinner->rotationView->wantsLayer());
        ASSERT_EQ(spinner->rotationView->subviews().size(), 1u);
        EXPECT_EQ(spinner->rotationView->subviews()[0], spinner->imageView);
        ASSERT_TRUE(spinner->imageView->image());
        // Either spinner type always shows the template image.
        EXPECT_EQ(spinner->imageView->image()->name(), c.resource);
        EXPECT_TRUE(spinner->imageView->image()->isTemplate());
    }
    // Only raw 1 is checked to map to small; 2 and -1 map to no type.
    EXPECT_EQ(SyncSpinner::spinnerType(1), SyncSpinner::SpinnerType::small);
    EXPECT_EQ(SyncSpinner::spinnerType(2), std::nullopt);
    EXPECT_EQ(SyncSpinner::spinnerType(-1), std::nullopt);
}

class ImagelessSpinner : public SyncSpinner {
public:
    // Passes a null image, so the spinner is built with nothing to size from.
    ImagelessSpinner() : SyncSpinner(SpinnerType::small, nullptr) {}
};

TEST_F(SyncSpinnerTest, WithoutItsImageItHasNoSizeAndStillTurns) {
    auto spinner = std::make_shared<ImagelessSpinner>();
    EXPECT_EQ(spinner->frame(), CGRect());
    EXPECT_EQ(spinner->intrinsicContentSize(), CGSize(0, 0));
    // Still animates: one turn per second reaches -pi after half a second. Clockwise turns are
    // negative rotations.
    spinner->rotateClockwise(1);
    loop_->advance(0.5);
    EXPECT_NEAR(spinner->imageView->layer()->presentationRotation(), -kPi, 1e-9);
    // Stopped so the animation does not outlive the test.
    spinner->stopAnimating();
}

TEST_F(SyncSpinnerTest, TurnsOnTheClockUntilStopped) {
    auto spinner = std::make_shared<SyncSpinner>(SyncSpinner::SpinnerType::normal);
    const auto& layer = spinner->imageView->layer();
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->presentationRotation(), 0);

    spinner->rotateClockwise(1.0);
    // The spin runs as a single animation under the "transform" key.
    EXPECT_EQ(layer->animationKeys(), std::vector<std::string>{"transform"});
    EXPECT_EQ(layer->bounds(), CGRect(0, 0, 16, 16));
    // The position is the 16 x 16 bounds' centre with a centred anchor, so the image turns about
    // its middle.
    EXPECT_EQ(layer->position(), CGPoint(8, 8));
    EXPECT_EQ(layer->anchorPoint(), CGPoint(0.5, 0.5));
    loop_->advance(0.25);
    EXPECT_NEAR(layer->presentationRotation(), -kPi / 2, 1e-9);
    // Endless: the fifth turn is a quarter done as well.
    loop_->advance(4.0);
    // 4.25 seconds is four whole turns plus a quarter, so the rotation is again -pi/2.
    EXPECT_NEAR(layer->presentationRotation(), -kPi / 2, 1e-9);

    // A running spin is never changed.
    spinner->rotateCounterClockwise(4.0);
    loop_->advance(0.25);
    // The counter-clockwise request is ignored while spinning: the clockwise spin goes on to -pi
    // at 4.5 seconds.
    EXPECT_NEAR(layer->presentationRotation(), -kPi, 1e-9);

    spinner->stopAnimating();
    EXPECT_TRUE(layer->animationKeys().empty());
    // Stopping removes the animation and returns the rotation to zero.
    EXPECT_EQ(layer->presentationRotation(), 0);

    spinner->rotateCounterClockwise(4.0);
    loop_->advance(1.0);
    // At 4 seconds a turn, one second is a quarter turn, positive because counter-clockwise.
    EXPECT_NEAR(layer->presentationRotation(), kPi / 2, 1e-9);
}

TEST_F(SyncSpinnerTest, DrawsTheImageTurned) {
    auto window = makeWindow(40, 40);
    auto spinner = std::make_shared<SyncSpinner>(SyncSpinner::SpinnerType::normal);
    spinner->setFrameOrigin(CGPoint(10, 10));
    // The 16-point spinner covers pixels 10 to 25 of the 40 x 40 window, centred at 18.
    window->contentView()->addSubview(spinner);

    auto upright = render(*window);
    spinner->rotateClockwise(1.0);
    loop_->advance(0.5);
    auto halfTurn = render(*window);


    // A half turn about the centre (18, 18) maps pixel (x, y) to (35 - x, 35 - y).
    int dark = 0, matches = 0, unchanged = 0;
    for (int y = 10; y < 26; ++y) {
        for (int x = 10; x < 26; ++x) {
            const bool before = isDark(upright->colorAt(CGPoint(x + 0.5, y + 0.5)));
            if (!before) continue;
            ++dark;
            if (isDark(halfTurn->colorAt(CGPoint(35 - x + 0.5, 35 - y + 0.5)))) ++matches;
            if (isDark(halfTurn->colorAt(CGPoint(x + 0.5, y + 0.5)))) ++unchanged;
        }
    }
    ASSERT_GT(dark, 20);
    // At least 90% of the upright dark pixels must reappear at their half-turned place.
    EXPECT_GE(matches, dark * 9 / 10);
    // The ring is open on one side, so the turned picture differs.
    EXPECT_LT(unchanged, dark * 9 / 10);

    // Clockwise as seen: a quarter turn moves the ring's opening from the
    // top right (25 degrees) to the bottom right (-65 degrees).
    auto ringPixel = [](const CGContext& context, double degrees) {
        // 5.35 is taken as a radius that falls on the ring.
        const double r = 5.35, a = degrees * kPi / 180;
        return isDark(context.colorAt(CGPoint(18 + r * std::cos(a), 18 + r * std::sin(a))));
    };
    EXPECT_FALSE(ringPixel(*upright, 25));
    EXPECT_TRUE(ringPixel(*upright, -65));
    // 1.25 seconds is one full turn plus a quarter, so the picture is a quarter turn from upright.
    loop_->advance(0.75);
    auto quarterTurn = render(*window);
    EXPECT_FALSE(ringPixel(*quarterTurn, -65));
    EXPECT_TRUE(ringPixel(*quarterTurn, 25));
    EXPECT_TRUE(ringPixel(*quarterTurn, 115));

    spinner->stopAnimating();
    auto stopped = render(*window);
    // After stopping, every pixel of the spinner area must match the upright picture again.
    for (int y = 10; y < 26; ++y)
        for (int x = 10; x < 26; ++x)
            EXPECT_EQ(isDark(stopped->colorAt(CGPoint(x + 0.5, y + 0.5))),
                      isDark(upright->colorAt(CGPoint(x + 0.5, y + 0.5))));
}

}  // namespace
