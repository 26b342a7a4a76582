#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "FontMetrics.h"
#include "NSAttributedString.h"
#include "TextBreaks.h"

// Caret offsets of a line come from one shaping of it; at every cluster
// boundary they agree with measuring the text up to there, for the real
// fonts and the fixed metrics alike.

namespace {

TEST(CaretOffsets, OneShapingAgreesWithMeasuringEveryPrefix) {
    const PangoFontMetricsProvider pango;
    const FixedFontMetricsProvider fixed;
    const NSFont font = NSFont::systemFont(13);
    const std::string text = "Wave to \U0001F1E9\U0001F1EA and \U0001F44D\U0001F3FD, office \U0001F468\u200D\U0001F469";
    const std::u16string units = utf16FromUTF8(text);
    const TextBreaks breaks = TextBreaks::analyze(units);
    for (const FontMetricsProvider* provider : {static_cast<const FontMetricsProvider*>(&pango),
                                                static_cast<const FontMetricsProvider*>(&fixed)}) {
        const auto offsets = provider->caretOffsets(text, font);
        ASSERT_EQ(offsets.size(), units.size() + 1);
        EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end()));
        for (std::size_t i = 0; i <= units.size(); ++i) {
            if (!breaks.grapheme[i]) continue;
            // Kerning across the cut may move a prefix by a little.
            const CGFloat prefix = provider->width(utf8FromUTF16(units.substr(0, i)), font);
            EXPECT_NEAR(offsets[i], prefix, 1.0) << "before offset " << i;
        }
    }
}

TEST(CaretOffsets, LineBreaksCountAsNothingAndMixedDirectionsStayInTheLine) {
    const PangoFontMetricsProvider pango;
    const NSFont font = NSFont::systemFont(13);
    const auto broken = pango.caretOffsets("ab\ncd", font);
    ASSERT_EQ(broken.size(), 6u);
    EXPECT_NEAR(broken[3], broken[2], 0.01);
    EXPECT_NEAR(broken.back(), pango.width("abcd", font), 1.0);

    const std::string mixed = "abc \u05D0\u05D1\u05D2 def";
    const auto offsets = pango.caretOffsets(mixed, font);
    const CGFloat total = pango.width(mixed, font);
    ASSERT_EQ(offsets.size(), utf16FromUTF8(mixed).size() + 1);
    for (const CGFloat x : offsets) {
        EXPECT_GE(x, -0.01);
        EXPECT_LE(x, total + 0.01);
    }
    EXPECT_FALSE(std::is_sorted(offsets.begin(), offsets.end())) << "the Hebrew runs right to left";
    EXPECT_TRUE(pango.caretOffsets("", font) == std::vector<CGFloat>{0});
}

}  // namespace
