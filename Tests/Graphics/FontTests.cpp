/*
 * Checks NSFont against the fixed formula provider that the FixedMetricsTest fixture installs for
 * each test: vertical metrics as fractions of the point size, a width of half the size per
 * grapheme cluster, single and wrapped text sizes, and the font factories with their fallback
 * sizes. A Pango test checks only relations between real measurements, and a last test checks that
 * scoped providers restore the previous one.
 */
#include "FixedMetrics.h"
#include "NSAttributedString.h"
#include "NSFont.h"

#include <gtest/gtest.h>

using FontTest = FixedMetricsTest;

// At size 20 the formulas give ascender 0.8 × 20 = 16, descender −4, cap height 14 and x-height
// 10.
TEST_F(FontTest, FixedMetricsFollowTheFormulas) {
    NSFont font = NSFont::systemFont(20);
    EXPECT_DOUBLE_EQ(font.ascender(), 16);
    EXPECT_DOUBLE_EQ(font.descender(), -4);
    EXPECT_DOUBLE_EQ(font.capHeight(), 14);
    EXPECT_DOUBLE_EQ(font.xHeight(), 10);
    EXPECT_DOUBLE_EQ(font.leading(), 0);
    // Line height is ascender minus descender plus leading: 16 − (−4) + 0 = 20.
    EXPECT_DOUBLE_EQ(font.defaultLineHeight(), 20);
}

TEST_F(FontTest, EveryGraphemeClusterIsHalfTheSizeWide) {
    NSFont font = NSFont::systemFont(10);
    struct Case {
        const char* text;
        int clusters;
    };
    const std::vector<Case> cases{
        {"", 0},
        {"abc", 3},
        {"1234567890", 10},
        {"a b", 3},
        {"e\u0301", 1},                                  // combining accent
        {"\U0001F600", 1},                               // emoji outside the BMP
        {"\U0001F1E9\U0001F1EA", 1},                     // flag: two regional indicators
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 1},  // family joined by ZWJ
        {"a\nb", 2},                                     // line breaks count as nothing
        {"a\r\nb", 2},
    };
    // Each cluster is 5 wide at size 10; line breaks count as nothing, so "a\r\nb" measures 2 × 5
    // = 10.
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(font.widthOfString(c.text), 5.0 * c.clusters) << c.text;
}

TEST_F(FontTest, TextSizeSingleLineAndWrapped) {
    NSFont font = NSFont::systemFont(10);
    // Five clusters at 5 each make 25 wide; one line is 10 high.
    EXPECT_EQ(textSize("hello", font), (CGSize{25, 10}));
    // The widest line, "two three", has 9 clusters (45 wide), and two lines make 20 high.
    EXPECT_EQ(textSize("one\ntwo three", font), (CGSize{45, 20})) << "hard breaks make lines";
    // Width 40 holds eight clusters: "aaaa bbbb cccc" wraps after each word.
    EXPECT_EQ(textSize("aaaa bbbb cccc", font, 40), (CGSize{20, 30}));
    // Widths too small for a word break inside it.
    EXPECT_EQ(textSize("abcdefgh", font, 15), (CGSize{15, 30}));
    // Empty text has no line, so it is zero high whatever the width.
    EXPECT_EQ(textSize("", font, 100), (CGSize{0, 0}));
}

TEST_F(FontTest, FactoriesAndFallbackSizes) {
    // Zero, negative and NaN sizes all fall back to the system size.
    EXPECT_EQ(NSFont::systemFont(0).pointSize(), NSFont::systemFontSize);
    EXPECT_EQ(NSFont::systemFont(-3).pointSize(), NSFont::systemFontSize);
    EXPECT_EQ(NSFont::systemFont(NAN).pointSize(), NSFont::systemFontSize);
    // The menu font falls back to 14 rather than the system size.
    EXPECT_EQ(NSFont::menuFont(0).pointSize(), 14);
    EXPECT_TRUE(NSFont::boldSystemFont(12).isBold());
    // Medium weight does not count as bold.
    EXPECT_FALSE(NSFont::systemFont(12, NSFont::Weight::medium).isBold());
    EXPECT_TRUE(NSFont::monospacedDigitSystemFont(12, NSFont::Weight::regular).hasMonospacedDigits());
    // The monospaced-digit variant is a different font from the plain one at the same size.
    EXPECT_NE(NSFont::systemFont(12), NSFont::monospacedDigitSystemFont(12, NSFont::Weight::regular));
    EXPECT_EQ(NSFont::systemFont(12).withSize(20), NSFont::systemFont(20));
    EXPECT_EQ(NSFont::boldSystemFont(12).fontName(), "System-Bold");
    // The name splits at the hyphen into family and style, and the Bold style marks the font bold;
    // an empty name yields nothing.
    auto named = NSFont::named("DejaVu Sans-Bold", 9);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->familyName(), "DejaVu Sans");
    EXPECT_TRUE(named->isBold());
    EXPECT_FALSE(NSFont::named("", 9));
}

TEST(PangoFontMetrics, MeasuresRealText) {
    // Real font sizes vary by system, so only orderings and signs are checked.
    ScopedFontMetricsProvider provider(std::make_shared<PangoFontMetricsProvider>());
    NSFont font = NSFont::systemFont(13);
    CGSize size = textSize("Hello, world", font);
    EXPECT_GT(size.width, 0);
    EXPECT_GT(size.height, 0);
    EXPECT_GT(font.ascender(), 0);
    EXPECT_LT(font.descender(), 0);
    EXPECT_GT(font.capHeight(), font.xHeight());
    EXPECT_GT(textSize("Hello, world Hello, world", font).width, size.width);
    // Wrapping to a narrow width takes more lines.
    EXPECT_GT(textSize("Hello, world Hello, world", font, size.width).height, size.height);
}

TEST(FontMetricsProviderRegistry, ScopedProviderPutsBackThePrevious) {
    auto outer = std::make_shared<FixedFontMetricsProvider>();
    ScopedFontMetricsProvider a(outer);
    {
        ScopedFontMetricsProvider b(std::make_shared<FixedFontMetricsProvider>());
        EXPECT_NE(currentFontMetricsProviderShared(), outer);
    }
    // Destroying the inner provider restores the outer one.
    EXPECT_EQ(currentFontMetricsProviderShared(), outer);
}
