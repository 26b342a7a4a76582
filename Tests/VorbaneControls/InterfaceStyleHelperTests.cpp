/*
 * Checks the interface-style helpers: dark-mode detection against a simulated system appearance,
 * tinting and lazy resizing of images, the label factory and the unqualified type name. Every
 * fixture test runs with a SimulatedAppearance installed through a ScopedAppearanceBackend, so
 * `system_->setDark` stands in for the system setting. The fixture destructor clears both the
 * application-wide and the current appearance, so an appearance forced by one test never reaches
 * the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include "Appearance.h"
#include "CGContext.h"
#include "InterfaceStyleHelper.h"
#include "NSBezierPath.h"
#include "RunLoop.h"
#include "ColorMatching.h"

namespace {

class InterfaceStyleHelperTest : public ::testing::Test {
protected:
    // The destructor body runs before the members are destroyed, so both appearances are cleared
    // while the simulated backend is still installed.
    ~InterfaceStyleHelperTest() override {
        ApplicationAppearance::shared().setAppearance(std::nullopt);
        NSAppearance::setCurrent(std::nullopt);
    }

    // Declared before `backend_` so it is built first and can be handed to it; members are
    // destroyed in reverse, so the backend goes before the simulation it points at.
    std::shared_ptr<SimulatedAppearance> system_ = std::make_shared<SimulatedAppearance>();
    ScopedAppearanceBackend backend_{system_};
};

TEST_F(InterfaceStyleHelperTest, FollowsTheSystemUnlessTheApplicationForcesAnAppearance) {
    EXPECT_FALSE(InterfaceStyleHelper::isDarkMode());
    system_->setDark(true);
    EXPECT_TRUE(InterfaceStyleHelper::isDarkMode());
    // A forced application appearance wins over the system: light Aqua reads as light even though
    // the system is dark, and clearing it falls back to the system again.
    ApplicationAppearance::shared().setAppearance(NSAppearance(NSAppearanceNameAqua));
    EXPECT_FALSE(InterfaceStyleHelper::isDarkMode());
    ApplicationAppearance::shared().setAppearance(std::nullopt);
    EXPECT_TRUE(InterfaceStyleHelper::isDarkMode());
    // An appearance that matches neither name counts as light.
    system_->setAppearanceName("NSAppearanceNameVibrantLight");
    EXPECT_FALSE(InterfaceStyleHelper::isDarkMode());
}

TEST_F(InterfaceStyleHelperTest, AnotherThreadGetsTheAnswerFromTheMainThread) {
    system_->setDark(true);
    // The helper is called off the main thread and gets its answer from the main thread, so the
    // future only becomes ready while the main run loop is being run.
    auto answer = std::async(std::launch::async, [] { return InterfaceStyleHelper::isDarkMode(); });
    // `wait_for(0)` polls without blocking; if the main loop never served the request, `runUntil`
    // gives up at its limit of 10 and the assertion fails instead of hanging.
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10));
    EXPECT_TRUE(answer.get());
}

TEST_F(InterfaceStyleHelperTest, TintingColoursOnlyTheOpaquePixelsOfACopy) {
    auto symbol = NSImage::systemSymbol("circle.fill");
    ASSERT_TRUE(symbol);
    symbol->setTemplate(true);
    NSAppearance::setCurrent(NSAppearance(NSAppearanceNameDarkAqua));

    auto red = tinted(symbol, NSColor::red());
    ASSERT_TRUE(red);
    EXPECT_NE(red, symbol);
    EXPECT_EQ(red->size(), symbol->size());
    const CGPoint centre{symbol->size().width / 2, symbol->size().height / 2};
    // The filled circle covers the centre, which must take the tint colour, while the point near
    // the corner lies outside the circle and must stay almost fully transparent.
    EXPECT_TRUE(near(red->colorAt(centre), NSColor::red()));
    auto corner = red->colorAt({0.2, 0.2});
    ASSERT_TRUE(corner);
    EXPECT_LT(corner->alphaComponent(), 0.05);
    // The receiver keeps drawing itself, and the caller's appearance is back.
    EXPECT_FALSE(symbol->hasBitmap());
    EXPECT_TRUE(symbol->isTemplate());
    EXPECT_EQ(NSAppearance::currentIfSet(), NSAppearance(NSAppearanceNameDarkAqua));

    NSAppearance::setCurrent(std::nullopt);
    // With no current appearance set, tinting must leave it unset rather than leaving behind the
    // appearance it drew with.
    tinted(symbol, NSColor::blue());
    EXPECT_EQ(NSAppearance::currentIfSet(), std::nullopt);
}

TEST_F(InterfaceStyleHelperTest, ResizedDrawsTheWholeImageScaledAndFollowsItsChanges) {
    // 64 x 64: left half red, right half blue.
    auto image = NSImage::make({64, 64});
    image->lockFocus();
    NSColor::red().set();
    NSRectFill(CGRect(0, 0, 32, 64));
    NSColor::blue().set();
    NSRectFill(CGRect(32, 0, 32, 64));
    image->unlockFocus();

    // Scaling 64 to 16 is a factor of 0.25, so the red half (x 0 to 32) lands on x 0 to 8 and the
    // blue half on x 8 to 16, which is why x 2 samples red and x 14 samples blue.
    auto small = resized(image, {16, 16});
    EXPECT_EQ(small->size(), CGSize(16, 16));
    CGContext context({16, 16});
    small->draw(context, CGRect(0, 0, 16, 16));
    EXPECT_TRUE(near(context.colorAt({2, 8}), NSColor::red()));
    EXPECT_TRUE(near(context.colorAt({14, 8}), NSColor::blue()));

    image->lockFocus();
    NSColor::green().set();
    NSRectFill(CGRect(0, 0, 64, 64));
    image->unlockFocus();
    CGContext later({16, 16});
    small->draw(later, CGRect(0, 0, 16, 16));
    // The resized image still draws from its source, so repainting the source green shows up in
    // the next draw of the small image.
    EXPECT_TRUE(near(later.colorAt({2, 8}), NSColor::green()));
}

TEST(MakeLabel, IsAPlainWrappingLabel) {
    auto label = makeLabel();
    EXPECT_EQ(label->frame(), CGRect::zero);
    EXPECT_FALSE(label->drawsBackground());
    EXPECT_FALSE(label->isEditable());
    EXPECT_FALSE(label->isBezeled());
    EXPECT_EQ(label->alignment(), NSTextAlignment::left);
    // Zero lines means no line limit, so together with word wrapping the label grows to as many
    // lines as its text needs.
    EXPECT_EQ(label->maximumNumberOfLines(), 0);
    EXPECT_EQ(label->lineBreakMode(), NSLineBreakByWordWrapping);
}

namespace forms {
// A local view class inside a namespace, used to show that the namespace qualifier is dropped from
// the identifier.
class DropdownCellView : public NSView {};
}  // namespace forms

TEST(TypeIdentifier, IsTheUnqualifiedClassName) {
    EXPECT_EQ(typeIdentifier<NSTextField>(), "NSTextField");
    EXPECT_EQ(typeIdentifier<forms::DropdownCellView>(), "DropdownCellView");
}

}  // namespace
