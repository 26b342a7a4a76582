/*
 * Tests the colour helpers. These cover the Scanner's hexadecimal reading that hex texts rely on,
 * conversion between colours, packed values and texts, and mixing and scaling. They also cover
 * random and contrasting colours, the defaults, fading a colour in the application's appearance,
 * and ColorModel's lookups by index and by value. expectColor checks all four components within a
 * small tolerance. The appearance test swaps in a simulated appearance backend for its scope, and
 * runs the main run loop while another thread asks for a colour.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <optional>
#include <string>

#include "Appearance.h"
#include "Colors.h"
#include "Drawing.h"
#include "RunLoop.h"
#include "Scanner.h"

namespace {

// The 1e-9 tolerance absorbs rounding from dividing by 255. what labels each failure, since
// several checks share one test.
void expectColor(const NSColor& color, CGFloat r, CGFloat g, CGFloat b, CGFloat a, const std::string& what) {
    EXPECT_NEAR(color.redComponent(), r, 1e-9) << what;
    EXPECT_NEAR(color.greenComponent(), g, 1e-9) << what;
    EXPECT_NEAR(color.blueComponent(), b, 1e-9) << what;
    EXPECT_NEAR(color.alphaComponent(), a, 1e-9) << what;
}

// Skipped characters are passed over only at the start, so " #12" with "#" skipped stops at the
// blank at location 0. A 0x prefix is taken with its digits, but "0xg" reads only the 0 and stops
// at location 1. Eighteen F digits are all consumed, while the value stops at the largest uint64.
TEST(Scanner, ReadsAHexadecimalNumberAfterTheSkippedCharacters) {
    const struct {
        const char* text;
        const char* skipped;
        bool found;
        std::uint64_t value;
        std::size_t location;
    } cases[] = {
        {"ff00 rest", " ", true, 0xff00, 4},
        {"  0x1F", " ", true, 0x1f, 6},
        {"0xg", " ", true, 0, 1},  // the 0 alone, "x" is no digit
        {"xyz", " ", false, 0, 0},
        {"", " ", false, 0, 0},
        {" #12", "#", false, 0, 0},
        {"##12", "#", true, 0x12, 4},
        {"FFFFFFFFFFFFFFFFFF", "", true, std::numeric_limits<std::uint64_t>::max(), 18},
    };
    for (const auto& c : cases) {
        Scanner scanner(c.text);
        scanner.setCharactersToBeSkipped(c.skipped);
        std::uint64_t value = 0;
        EXPECT_EQ(scanner.scanHexLongLong(&value), c.found) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(scanner.scanLocation(), c.location) << c.text;
    }
}

// Texts are read as the scanner reads them with "#" skipped. A leading blank or no digits gives
// black, and only the low 24 bits count: "#12345678" gives 0x345678, and twenty saturated F digits
// give 0xFFFFFF.
TEST(Colors, HexTextsAsTheScannerReadsThem) {
    const struct {
        const char* text;
        std::uint64_t packed;
    } cases[] = {
        {"#FF0000", 0xFF0000}, {"FF0000", 0xFF0000},  {"0xff0000", 0xFF0000}, {"##ff0000", 0xFF0000},
        {"", 0},               {"#", 0},              {"xyz", 0},             {" #FF0000", 0},
        {"#FFF", 0x000FFF},    {"#12345678", 0x345678}, {"#FFFFFFFFFFFFFFFFFFFF", 0xFFFFFF},
    };
    for (const auto& c : cases) {
        const NSColor color = colorWithHexString(c.text);
        EXPECT_EQ(hexColor(color), c.packed) << c.text;
        EXPECT_EQ(color.alphaComponent(), 1) << c.text;
    }
    // Three digits are no shorthand: 0xFFF is 0x000FFF, giving red 0, green 0x0F = 15/255 and blue
    // 1.
    expectColor(colorWithHexString("#FFF"), 0, 15.0 / 255, 1, 1, "#FFF");
}

// 18, 171 and 239 are 0x12, 0xAB and 0xEF, and 128/255 is 0x80. colorWithHexValue keeps only the
// low 24 bits of 0xAB12345678 and takes its alpha from the second argument.
TEST(Colors, PackedValuesAndTextsRoundTrip) {
    const NSColor color = NSColor::colorWithRed(18.0 / 255, 171.0 / 255, 239.0 / 255, 1);
    EXPECT_EQ(hexColor(color), (18u << 16) + (171u << 8) + 239u);
    EXPECT_EQ(hexString(color), "#12ABEF");
    EXPECT_EQ(hexString(NSColor::colorWithRed(1, 128.0 / 255, 0)), "#FF8000");
    expectColor(colorWithHexValue(0xAB12345678, 0.5), 0x34 / 255.0, 0x56 / 255.0, 0x78 / 255.0, 0.5, "high bits");
}

TEST(Colors, PatternsAndOutOfRangeComponentsStayDefined) {
    const NSColor pattern = stripePatternColor(NSColor::red());
    EXPECT_EQ(hexColor(pattern), 0u);
    EXPECT_EQ(hexString(pattern), "#000000");
    // Components outside 0...1 (or not numbers) read as the nearest end.
    EXPECT_EQ(hexColor(NSColor(2, -1, 0.5, 1)), 0xFF007Fu);
    EXPECT_EQ(hexString(NSColor(std::numeric_limits<double>::quiet_NaN(), 1, 1.5, 1)), "#00FFFF");
    // Counting as all zeros, alpha included, a pattern mixed halfway with white gives 0.5 in every
    // component.
    expectColor(mixWithColor(pattern, NSColor::white(), 0.5), 0.5, 0.5, 0.5, 0.5, "pattern counts as zeros");
}

TEST(Colors, FactorsAndMixingWorkOnEveryComponentUnclamped) {
    // Mixing is linear on each component, alpha included: (1 + 0.5) / 2 = 0.75.
    expectColor(mixWithColor(NSColor::black(), NSColor::colorWithWhite(1, 0.5), 0.5), 0.5, 0.5, 0.5, 0.75, "mid grey");
    expectColor(mixWithColor(NSColor::red(), NSColor::blue(), 0), 1, 0, 0, 1, "amount 0");
    expectColor(mixWithColor(NSColor::red(), NSColor::blue(), 1), 0, 0, 1, 1, "amount 1");
    expectColor(mixWithColorWithHexValue(NSColor::black(), 0xFF0000, 1, 0.25), 0.25, 0, 0, 1, "with a packed value");
    // Each component is multiplied by its factor: 0.5 × 3 = 1.5, 0.4 × 0.5 = 0.2, 0.2 × 0 = 0, and
    // alpha 0.8 × 1.
    expectColor(colorWithRedFactor(NSColor::colorWithRed(0.5, 0.4, 0.2, 0.8), 3, 0.5, 0, 1), 1.5, 0.2, 0, 0.8,
                "factors");
}

// Each packed value must equal 0xFFFFFF divided, in integer division, by a whole number from 1 to
// 255. The smallest such value is 0xFFFFFF / 255 = 0x010101.
TEST(Colors, RandomColoursAreOneOf255) {
    for (int i = 0; i < 500; ++i) {
        const std::uint64_t packed = hexColor(randomColor());
        EXPECT_GE(packed, 0xFFFFFFu / 255) << packed;
        bool matches = false;
        for (std::uint32_t d = 1; d <= 255 && !matches; ++d) matches = packed == 0xFFFFFFu / d;
        EXPECT_TRUE(matches) << packed;
    }
}

// On a bright background the result is the third argument, otherwise the second. A pattern colour
// reads as black, so it gets the light one.
TEST(Colors, ContrastPicksTheSecondColourOnABrightBackground) {
    const NSColor dark = NSColor::black(), light = NSColor::white();
    EXPECT_EQ(contrastingColor(NSColor::white(), light, dark, 0.5), dark);
    EXPECT_EQ(contrastingColor(NSColor::black(), light, dark, 0.5), light);
    // Green weighs most: pure green is bright, pure blue is not.
    EXPECT_EQ(contrastingColor(NSColor::green(), light, dark, 0.5), dark);
    EXPECT_EQ(contrastingColor(NSColor::blue(), light, dark, 0.5), light);
    EXPECT_EQ(contrastingColor(stripePatternColor(NSColor::white()), light, dark, 0.5), light);
}

TEST(Colors, Defaults) {
    EXPECT_EQ(defaultBackgroundColor(), NSColor::controlBackgroundColor());
    EXPECT_EQ(defaultTextColor(), NSColor::controlTextColor());
}

// The application's appearance decides, not the one a view happens to draw
// in, and the drawing appearance is left as it was.
TEST(Colors, AlphaInTheAppAppearanceResolvesInTheApplicationsAppearance) {
    auto desktop = std::make_shared<SimulatedAppearance>();
    // While backend lives, desktop supplies the application's appearance. setDark picks whether
    // aqua or darkAqua is used to resolve the expected colour.
    ScopedAppearanceBackend backend(desktop);
    const NSAppearance aqua(NSAppearanceNameAqua), darkAqua(NSAppearanceNameDarkAqua);
    const std::optional<NSAppearance> drawings[] = {std::nullopt, aqua, darkAqua};
    for (bool dark : {false, true}) {
        desktop->setDark(dark);
        const NSColor expected = NSColor::labelColor().resolvedColor(dark ? darkAqua : aqua).withAlphaComponent(0.3);
        for (const auto& drawing : drawings) {
            SCOPED_TRACE(std::string(dark ? "dark" : "light") + " application drawing in " +
                         (drawing ? drawing->name() : "its own appearance"));
            NSAppearance::setCurrent(drawing);
            const NSColor faded = withAlphaInAppAppearance(NSColor::labelColor(), 0.3);
            EXPECT_EQ(NSAppearance::currentIfSet(), drawing);
            NSAppearance::setCurrent(std::nullopt);
            EXPECT_EQ(faded, expected);
            EXPECT_FALSE(faded.isDynamic());
        }
    }

    // Another thread gets the main thread's answer.
    auto answer = std::async(std::launch::async, [] { return withAlphaInAppAppearance(NSColor::labelColor(), 0.5); });
    // The predicate polls with a zero wait, so it never blocks the loop it runs in. ASSERT ends
    // the test if the answer is not ready, so get() is never called on it.
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10));
    EXPECT_EQ(answer.get(), NSColor::labelColor().resolvedColor(darkAqua).withAlphaComponent(0.5));
}

// Index 9 among eight values wraps to 9 mod 8 = 1, which is 0x000002.
TEST(ColorModel, WrapsIndexesPastTheEnd) {
    ColorModel model({0x000001, 0x000002, 0x000003, 0x000004, 0x000005, 0x000006, 0x000007, 0x000008});
    ASSERT_TRUE(model.color(9));
    EXPECT_EQ(hexColor(*model.color(9)), 0x000002u);
    EXPECT_EQ(hexColor(*model.color(0)), 0x000001u);
    EXPECT_EQ(model.color(9)->alphaComponent(), 1);
}

// Negative indexes do not wrap. Index 1 holds the negative value -5, which yields no colour.
TEST(ColorModel, NegativeIndexesAndValuesAnswerAsOutOfRange) {
    ColorModel model({0xFF0000, -5, 0x00FF00});
    EXPECT_EQ(model.color(-1), std::nullopt);
    EXPECT_EQ(model.color(std::numeric_limits<std::int64_t>::min()), std::nullopt);
    EXPECT_EQ(model.color(1), std::nullopt);
    EXPECT_EQ(model.index(-5), std::nullopt);
    EXPECT_EQ(model.index(std::numeric_limits<std::int64_t>::max()), std::nullopt);

    ColorModel empty({});
    EXPECT_EQ(empty.color(0), std::nullopt);
    EXPECT_EQ(empty.index(0), std::nullopt);
}

// index() returns the first position whose value is less than 10 away. 305 is 5 from 300, found
// before 302, and 291 is 9 from 300. 310 is exactly 10 from 300, so 302, 8 away, wins. A lone 300
// against 310 confirms that a distance of exactly 10 fails.
TEST(ColorModel, FindsTheFirstValueCloserThanTen) {
    ColorModel model({100, 300, 302});
    EXPECT_EQ(model.index(305), 1u);
    EXPECT_EQ(model.index(291), 1u);
    EXPECT_EQ(model.index(310), 2u);
    EXPECT_EQ(model.index(312), std::nullopt);
    EXPECT_EQ(model.index(200), std::nullopt);
    EXPECT_EQ(ColorModel({300}).index(310), std::nullopt);
}

}  // namespace
