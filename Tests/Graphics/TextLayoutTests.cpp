/*
 * Tests for text layout: word, character and clipping breaks, truncation, line limits, alignment,
 * shared baselines, attachments and hit testing, plus the grapheme counter that skips line breaks.
 * Under FixedMetricsTest every cluster is half the font size wide, every line is as high as the
 * font size, and the baseline sits at 0.8 of it (8 for size 10, 16 for size 20). A TextLayout is
 * built from an attributed string and Options, such as a width and line limits. Its lines() each
 * carry runs, a UTF-16 range, a position, a width and a baseline; the hit-testing methods map
 * between points and those indices.
 */
#include "FixedMetrics.h"
#include "NSImage.h"
#include "TextBreaks.h"
#include "TextLayout.h"

#include <gtest/gtest.h>

#include <cfloat>

namespace {

using Key = NSAttributedStringKey;

// Font size 10 everywhere: every cluster 5 wide, every line 10 high.
NSAttributedString text(std::string_view s, NSParagraphStyle style = {}) {
    // The paragraph style goes on the whole string with the font, so every case can set a break
    // mode or alignment.
    return NSAttributedString(s, {{Key::font, NSFont::systemFont(10)}, {Key::paragraphStyle, style}});
}

// Joins the runs of each line, including hanging spaces and any ellipsis the layout put in.
std::vector<std::string> lineTexts(const TextLayout& layout) {
    std::vector<std::string> out;
    for (const auto& line : layout.lines()) {
        std::string joined;
        for (const auto& run : line.runs) joined += run.text;
        out.push_back(joined);
    }
    return out;
}

TextLayout::Options width(CGFloat w) {
    TextLayout::Options o;
    o.width = w;
    return o;
}

}  // namespace

using TextLayoutTest = FixedMetricsTest;

// Plain ASCII is counted without analysis; it must agree with the analysed
// count, which the other rows exercise.
TEST(GraphemeCount, LineBreaksDoNotCountAndClustersCountOnce) {
    // Only the tab counts in "\t\v\f": the vertical tab and form feed are taken as breaks. The NUL
    // case passes a length, so the string is not cut at the NUL.
    const std::pair<std::string_view, std::size_t> cases[] = {
        {"", 0},
        {"abc", 3},
        {"a b", 3},
        {"a\nb", 2},
        {"a\r\nb", 2},
        {"\r\n\r\n", 0},
        {"\t\v\f", 1},
        {std::string_view("x\0y", 3), 3},
        {"\xC3\xA9", 1},                          // é, precomposed
        {"e\xCC\x81", 1},                         // e + combining acute
        {"a\xE2\x80\xA8" "b", 2},                 // line separator
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!", 2},  // thumbs up + skin tone, then !
    };
    for (const auto& [text, count] : cases) EXPECT_EQ(graphemeCountIgnoringLineBreaks(text), count) << text;
}

// Width 50 holds 10 clusters. "the quick " is 10, but its trailing space hangs, so the line
// measures 45.
TEST_F(TextLayoutTest, WordWrapKeepsWordsAndHangsSpaces) {
    TextLayout layout(text("the quick brown fox"), width(50));
    EXPECT_EQ(lineTexts(layout), (std::vector<std::string>{"the quick ", "brown fox"}));
    ASSERT_EQ(layout.lines().size(), 2u);
    EXPECT_EQ(layout.lines()[0].width, 45) << "the trailing space does not count";
    // The range keeps the hanging space: 10 UTF-16 units from 0.
    EXPECT_EQ(layout.lines()[0].range, (NSRange{0, 10}));
    EXPECT_EQ(layout.lines()[1].y, 10);
    EXPECT_EQ(layout.lines()[1].baseline, 8);
    EXPECT_EQ(layout.usedRect(), CGRect(0, 0, 45, 20));
    EXPECT_EQ(layout.firstBaselineOffset(), 8);
    // The second line starts at 10, so its baseline is 10 + 8.
    EXPECT_EQ(layout.lastBaselineOffset(), 18);
}

TEST_F(TextLayoutTest, LineBreakModes) {
    struct Case {
        NSLineBreakMode mode;
        std::string text;
        CGFloat width;
        std::vector<std::string> lines;
    };
    // Width 20 holds 4 clusters and width 25 holds 5; the ellipsis counts as one. A word longer
    // than the width is broken by character, as with "cdef" and "g".
    const std::vector<Case> cases{
        {NSLineBreakMode::byWordWrapping, "ab cdefg", 20, {"ab ", "cdef", "g"}},
        {NSLineBreakMode::byCharWrapping, "ab cdefg", 20, {"ab c", "defg"}},
        {NSLineBreakMode::byClipping, "abcd efgh", 20, {"abcd efgh"}},
        {NSLineBreakMode::byTruncatingTail, "abcdefgh", 25, {"abcd\u2026"}},
        {NSLineBreakMode::byTruncatingHead, "abcdefgh", 25, {"\u2026efgh"}},
        {NSLineBreakMode::byTruncatingMiddle, "abcdefgh", 25, {"ab\u2026gh"}},
        {NSLineBreakMode::byTruncatingTail, "abc", 25, {"abc"}},
        {NSLineBreakMode::byTruncatingTail, "ab cdefgh", 25, {"ab c\u2026"}},
        // No space right before the ellipsis.
        {NSLineBreakMode::byTruncatingTail, "abc defgh", 25, {"abc\u2026"}},
        {NSLineBreakMode::byTruncatingTail, "abc\ndefghij", 25, {"abc", "defg\u2026"}},
    };
    for (const Case& c : cases) {
        NSParagraphStyle style;
        style.lineBreakMode = c.mode;
        TextLayout layout(text(c.text, style), width(c.width));
        EXPECT_EQ(lineTexts(layout), c.lines) << c.text << " mode " << static_cast<int>(c.mode);
        // Clipped lines may be wider than the container; every other mode must fit.
        if (c.mode == NSLineBreakMode::byClipping) continue;
        for (const auto& line : layout.lines()) EXPECT_LE(line.width, c.width + 1e-9);
    }
}

TEST_F(TextLayoutTest, ParagraphsAndEmptyLines) {
    // Four lines of 10 give a used height of 40. "b\r\n" starts at index 3 and takes 3 units.
    TextLayout layout(text("a\n\nb\r\nc\n"), TextLayout::Options{});
    EXPECT_EQ(lineTexts(layout), (std::vector<std::string>{"a", "", "b", "c"})) << "a final break adds no line";
    EXPECT_EQ(layout.usedRect().height(), 40);
    EXPECT_EQ(layout.lines()[2].range, (NSRange{3, 3})) << "the range holds the CR LF";
    TextLayout empty(text(""), width(100));
    EXPECT_TRUE(empty.lines().empty());
    EXPECT_EQ(empty.usedRect(), CGRect::zero);
    // No characters, so no attributes either: the default 12-point font.
    EXPECT_DOUBLE_EQ(empty.emptyLineHeight(), 12);
}

TEST_F(TextLayoutTest, AlignmentMovesLinesInTheContainer) {
    struct Case {
        NSTextAlignment alignment;
        CGFloat x;
    };
    for (const Case& c : std::vector<Case>{{NSTextAlignment::left, 0},
                                           {NSTextAlignment::natural, 0},
                                           {NSTextAlignment::right, 80},
                                           {NSTextAlignment::center, 40}}) {
        NSParagraphStyle style;
        style.alignment = c.alignment;
        // "ab" is 10 wide in 90, so right alignment gives x 80 and centring gives 40.
        TextLayout layout(text("ab", style), width(90));
        ASSERT_EQ(layout.lines().size(), 1u);
        EXPECT_EQ(layout.lines()[0].x, c.x);
        EXPECT_EQ(layout.lines()[0].runs[0].x, c.x);
        EXPECT_EQ(layout.usedRect(), CGRect(c.x, 0, 10, 10));
    }
    // Without a width, lines align within the widest one; so they do in the
    // greatest finite width, which callers pass for "unlimited".
    NSParagraphStyle right;
    right.alignment = NSTextAlignment::right;
    // "abc" is 15 wide and "a" is 5, so the right-aligned "a" starts at 10 both with no width and
    // with DBL_MAX.
    for (std::optional<CGFloat> w : {std::optional<CGFloat>(), std::optional<CGFloat>(DBL_MAX)}) {
        TextLayout::Options options;
        options.width = w;
        TextLayout layout(text("a\nabc", right), options);
        EXPECT_EQ(layout.lines()[0].x, 10);
        EXPECT_EQ(layout.usedRect(), CGRect(0, 0, 15, 20));
    }
}

TEST_F(TextLayoutTest, MaximumLinesAndTruncatedLastLine) {
    TextLayout::Options options = width(20);
    options.maximumNumberOfLines = 2;
    // Width 20 fits "aa " and "bb " on two lines, and the rest is dropped.
    TextLayout cut(text("aa bb cc dd"), options);
    EXPECT_EQ(lineTexts(cut), (std::vector<std::string>{"aa ", "bb "}));
    options.truncatesLastVisibleLine = true;
    TextLayout truncated(text("aa bb cc dd"), options);
    // "bb cc dd" cut to 20 points: "bb " and the ellipsis fit, the space goes.
    EXPECT_EQ(lineTexts(truncated), (std::vector<std::string>{"aa ", "bb\u2026"}));
    EXPECT_TRUE(truncated.lines()[1].truncated);
}

TEST_F(TextLayoutTest, MixedFontsShareABaseline) {
    NSMutableAttributedString s("a", {{Key::font, NSFont::systemFont(10)}});
    s.append(NSAttributedString("B", {{Key::font, NSFont::systemFont(20)}}));
    // The 20-point "B" sets the line height of 20 and the baseline of 16; it starts after the
    // 5-point "a".
    TextLayout layout(s, TextLayout::Options{});
    ASSERT_EQ(layout.lines().size(), 1u);
    const auto& line = layout.lines()[0];
    EXPECT_EQ(line.height, 20);
    EXPECT_EQ(line.baseline, 16);
    ASSERT_EQ(line.runs.size(), 2u);
    EXPECT_EQ(line.runs[1].x, 5);
    EXPECT_EQ(line.runs[1].width, 10);
}

TEST_F(TextLayoutTest, AttachmentsTakeTheirBoundsOnTheBaseline) {
    auto image = NSImage::make(CGSize{32, 32});
    NSMutableAttributedString s = NSMutableAttributedString(text("a"));
    // 14 high, 3 of it below the baseline: taller than the font's 8 ascent.
    s.append(NSAttributedString(NSTextAttachment{image, CGRect(0, -3, 12, 14)}));
    TextLayout layout(s, TextLayout::Options{});
    const auto& line = layout.lines().at(0);
    ASSERT_EQ(line.runs.size(), 2u);
    EXPECT_TRUE(line.runs[1].attachment);
    EXPECT_EQ(line.runs[1].width, 12);
    EXPECT_EQ(line.baseline, 11);
    EXPECT_EQ(line.height, 14);
    // 5 for the "a" plus the 12-point attachment.
    EXPECT_EQ(layout.usedRect().width(), 17);
}

TEST_F(TextLayoutTest, HitTestingFindsCharactersAndCarets) {
    // "a😀b" is four UTF-16 units and three clusters, each 5 wide.
    TextLayout layout(text("a\U0001F600b cd"), width(25));
    EXPECT_EQ(lineTexts(layout), (std::vector<std::string>{"a\U0001F600b ", "cd"}));
    // Indices are UTF-16: a is 0, the emoji 1...2, b 3, the space 4, c 5, d 6. (6, 15) falls on
    // the second line's d.
    EXPECT_EQ(layout.characterIndex({2, 5}), 0u);
    EXPECT_EQ(layout.characterIndex({7, 5}), 1u);
    EXPECT_EQ(layout.characterIndex({12, 5}), 3u);
    EXPECT_EQ(layout.characterIndex({6, 15}), 6u);
    // Points past the text or below the last line hit no character.
    EXPECT_FALSE(layout.characterIndex({40, 5}));
    EXPECT_FALSE(layout.characterIndex({2, 25}));
    // x 6 and x 9 lie in the emoji's cluster at 5...10. The nearer edge picks 1 or 3, never 2.
    EXPECT_EQ(layout.insertionIndex({6, 5}), 1u);
    EXPECT_EQ(layout.insertionIndex({9, 5}), 3u) << "never inside the surrogate pair";
    EXPECT_EQ(layout.insertionIndex({99, 15}), 7u);
    EXPECT_EQ(layout.boundingRect({1, 2}), CGRect(5, 0, 5, 10));
    // Range 3...6 covers b and the space on the first line and c on the second, so the rect is
    // their union.
    EXPECT_EQ(layout.boundingRect({3, 3}), CGRect(0, 0, 20, 20));
    EXPECT_EQ(layout.caretRect(3), CGRect(10, 0, 0, 10));
    EXPECT_EQ(layout.caretRect(6), CGRect(5, 10, 0, 10));
}
