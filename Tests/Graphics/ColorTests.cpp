/*
 * Checks NSColor arithmetic and naming: blending interpolates each component with a clamped
 * fraction, pattern colours refuse component work, hex and hue constructors, the set of semantic
 * colours with their distinct names and fading label alphas, and the global named-colour registry,
 * which the test clears again.
 */
#include "NSColor.h"
#include "NSImage.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

TEST(NSColorTest, BlendingMixesEveryComponent) {
    // Opaque black blended halfway toward white at alpha 0.5 gives 0.5 in each channel and (1 +
    // 0.5) / 2 = 0.75 alpha.
    auto mid = NSColor::black().blended(0.5, NSColor::white().withAlphaComponent(0.5));
    ASSERT_TRUE(mid);
    EXPECT_DOUBLE_EQ(mid->redComponent(), 0.5);
    EXPECT_DOUBLE_EQ(mid->blueComponent(), 0.5);
    EXPECT_DOUBLE_EQ(mid->alphaComponent(), 0.75);
    EXPECT_EQ(NSColor::red().blended(0, NSColor::blue()), NSColor::red());
    EXPECT_EQ(NSColor::red().blended(1, NSColor::blue()), NSColor::blue());
    // A fraction of 7 acts as 1 and yields the target colour.
    EXPECT_EQ(NSColor::red().blended(7, NSColor::blue()), NSColor::blue()) << "the fraction is clamped";
}

TEST(NSColorTest, PatternColoursHaveNoComponents) {
    NSColor pattern = NSColor::colorWithPatternImage(NSImage::make(CGSize{4, 4}));
    EXPECT_TRUE(pattern.isPattern());
    // A pattern can neither convert nor blend in either direction, and its components read as
    // zero.
    EXPECT_FALSE(pattern.usingColorSpace(NSColorSpace::deviceRGB));
    EXPECT_FALSE(pattern.blended(0.5, NSColor::white()));
    EXPECT_FALSE(NSColor::white().blended(0.5, pattern));
    EXPECT_EQ(pattern.redComponent(), 0);
    // With no image, the factory gives the clear colour.
    EXPECT_EQ(NSColor::colorWithPatternImage(nullptr), NSColor::clear());
}

TEST(NSColorTest, HexAndHueConstructors) {
    // The three bytes of 0x12ABEF give red 0x12, green 0xAB and blue 0xEF, each divided by 255.
    NSColor c = NSColor::colorWithRGBHex(0x12ABEF);
    EXPECT_DOUBLE_EQ(c.redComponent(), 0x12 / 255.0);
    EXPECT_DOUBLE_EQ(c.greenComponent(), 0xAB / 255.0);
    EXPECT_DOUBLE_EQ(c.blueComponent(), 0xEF / 255.0);
    // Only the low 24 bits are read, so 0xFF000000 has zero in every channel.
    EXPECT_EQ(NSColor::colorWithRGBHex(0xFF000000u), NSColor::black()) << "bits above 24 are ignored";
    EXPECT_EQ(NSColor::colorWithHue(0, 1, 1), NSColor::red());
    // Hue 1/3 is a third of the way round the wheel, pure green; the tolerance absorbs
    // floating-point error.
    NSColor green = NSColor::colorWithHue(1.0 / 3, 1, 1);
    EXPECT_NEAR(green.greenComponent(), 1, 1e-12);
    EXPECT_NEAR(green.redComponent(), 0, 1e-12);
}

TEST(NSColorTest, SemanticColoursAreDistinctAndNamed) {
    const std::vector<NSColor> semantic{
        NSColor::labelColor(),          NSColor::secondaryLabelColor(), NSColor::tertiaryLabelColor(),
        NSColor::textColor(),           NSColor::textBackgroundColor(), NSColor::controlAccentColor(),
        NSColor::controlColor(),        NSColor::controlBackgroundColor(), NSColor::controlTextColor(),
        NSColor::windowBackgroundColor(), NSColor::selectedContentBackgroundColor(), NSColor::separatorColor(),
        NSColor::gridColor(),           NSColor::systemRed(), NSColor::systemGreen(), NSColor::systemBlue(),
        NSColor::systemOrange(),        NSColor::systemYellow(), NSColor::systemGray(),
    };
    std::set<std::string> names;
    for (const NSColor& c : semantic) {
        EXPECT_FALSE(c.colorNameComponent().empty());
        names.insert(c.colorNameComponent());
        // Each pair is compared in both orders, skipping a colour against itself by address, so
        // all 19 must differ.
        for (const NSColor& other : semantic) {
            if (&c != &other) {
                EXPECT_NE(c, other) << c.colorNameComponent() << " vs " << other.colorNameComponent();
            }
        }
    }
    // Equal counts mean no two semantic colours share a name.
    EXPECT_EQ(names.size(), semantic.size());
    // Label levels fade in order.
    EXPECT_GT(NSColor::labelColor().alphaComponent(), NSColor::secondaryLabelColor().alphaComponent());
    EXPECT_GT(NSColor::secondaryLabelColor().alphaComponent(), NSColor::tertiaryLabelColor().alphaComponent());
    // A conversion drops the name and keeps the components.
    auto plain = NSColor::controlBackgroundColor().usingColorSpace(NSColorSpace::deviceRGB);
    ASSERT_TRUE(plain);
    // After conversion to device RGB, the control background colour compares equal to plain white.
    EXPECT_EQ(*plain, NSColor::white());
}

TEST(NSColorTest, NamedRegistry) {
    EXPECT_FALSE(NSColor::named("AccentColor"));
    // The registry is global, so the test empties it at the end to leave no name for other tests.
    NSColor::registerNamed("AccentColor", NSColor::systemPink());
    EXPECT_EQ(NSColor::named("AccentColor"), NSColor::systemPink());
    NSColor::removeAllNamed();
    EXPECT_FALSE(NSColor::named("AccentColor"));
}
