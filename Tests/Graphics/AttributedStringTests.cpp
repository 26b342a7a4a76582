#include "FixedMetrics.h"
#include "NSAttributedString.h"
#include "NSImage.h"

#include <gtest/gtest.h>

namespace {

using Key = NSAttributedStringKey;

NSAttributes colored(const NSColor& color) { return {{Key::foregroundColor, color}}; }

// The runs of a string as (text, colour name) pairs, for readable checks.
std::vector<std::pair<std::string, std::optional<NSColor>>> runs(const NSAttributedString& s) {
    std::vector<std::pair<std::string, std::optional<NSColor>>> out;
    s.enumerateAttributes({0, s.length()}, [&](const NSAttributes& attrs, NSRange range, bool&) {
        std::optional<NSColor> color;
        if (auto it = attrs.find(Key::foregroundColor); it != attrs.end()) color = std::get<NSColor>(it->second);
        out.emplace_back(s.attributedSubstring(range).string(), color);
    });
    return out;
}

}  // namespace

TEST(NSAttributedStringTest, LengthAndRangesCountUTF16Units) {
    // "a😀b": the emoji is a surrogate pair (2 units, 4 UTF-8 bytes).
    NSAttributedString s("a\U0001F600b");
    EXPECT_EQ(s.length(), 4u);
    EXPECT_EQ(s.string(), "a\U0001F600b");
    struct Case {
        std::size_t utf16, utf8;
    };
    for (const Case& c : std::vector<Case>{{0, 0}, {1, 1}, {3, 5}, {4, 6}}) {
        EXPECT_EQ(s.utf8Offset(c.utf16), c.utf8) << c.utf16;
        EXPECT_EQ(s.utf16Offset(c.utf8), c.utf16) << c.utf8;
    }
    // Inside the pair or inside the bytes: the character's start.
    EXPECT_EQ(s.utf8Offset(2), 1u);
    EXPECT_EQ(s.utf16Offset(3), 1u);
    EXPECT_EQ(s.utf8Offset(99), 6u);
    EXPECT_EQ(s.utf16Range(1, 4), (NSRange{1, 2}));
    EXPECT_EQ(s.utf16Range(1, 2), (NSRange{1, 2})) << "a range ending inside a character takes all of it";
    EXPECT_EQ(s.utf8Range({1, 2}), (std::pair<std::size_t, std::size_t>{1, 4}));
}

TEST(NSAttributedStringTest, InvalidTextBecomesReplacementCharacters) {
    EXPECT_EQ(NSAttributedString(std::string_view("a\xFF" "b", 3)).string(), "a\uFFFD" "b");
    EXPECT_EQ(NSAttributedString(std::string_view("\xE2\x82", 2)).string(), "\uFFFD\uFFFD");
    EXPECT_EQ(NSAttributedString(std::string_view("\xED\xA0\x80", 3)).length(), 3u) << "encoded surrogates are invalid";
    // Half a surrogate pair (a range cut through an emoji) reads as U+FFFD.
    NSAttributedString s("\U0001F600");
    EXPECT_EQ(s.attributedSubstring({0, 1}).string(), "\uFFFD");
}

TEST(NSAttributedStringTest, AttributesSplitAndMergeRuns) {
    NSMutableAttributedString s("hello world", colored(NSColor::black()));
    s.addAttribute(Key::foregroundColor, NSColor::red(), {6, 5});
    NSRange effective;
    EXPECT_EQ(s.foregroundColor(7), NSColor::red());
    s.attributes(7, &effective);
    EXPECT_EQ(effective, (NSRange{6, 5}));
    // Making the run black again merges it with its neighbour.
    s.addAttribute(Key::foregroundColor, NSColor::black(), {6, 5});
    s.attributes(0, &effective);
    EXPECT_EQ(effective, (NSRange{0, 11}));
    s.removeAttribute(Key::foregroundColor, {0, 5});
    EXPECT_FALSE(s.foregroundColor(0));
    s.setAttributes({{Key::link, std::string("x-help:a")}}, {0, 2});
    EXPECT_EQ(s.link(1), "x-help:a");
    EXPECT_FALSE(s.link(2));
    // The effective range of one key spans runs that differ in other keys.
    s.addAttribute(Key::underlineStyle, 1, {0, 11});
    s.attribute(Key::underlineStyle, 3, &effective);
    EXPECT_EQ(effective, (NSRange{0, 11}));
}

TEST(NSAttributedStringTest, RunsFollowReplacedCharacters) {
    NSMutableAttributedString s("aaa", colored(NSColor::red()));
    s.append(NSAttributedString("bbb", colored(NSColor::blue())));
    s.append(NSAttributedString("ccc", colored(NSColor::green())));

    // Plain text takes the attributes of the first replaced character.
    s.replaceCharacters({2, 2}, "\U0001F600");
    EXPECT_EQ(s.string(), "aa\U0001F600bbccc");
    EXPECT_EQ(runs(s), (decltype(runs(s)){{"aa\U0001F600", NSColor::red()}, {"bb", NSColor::blue()},
                                          {"ccc", NSColor::green()}}));
    // Inserting plain text takes the attributes of the character before.
    s.replaceCharacters({6, 0}, "X");
    EXPECT_EQ(runs(s), (decltype(runs(s)){{"aa\U0001F600", NSColor::red()}, {"bbX", NSColor::blue()},
                                          {"ccc", NSColor::green()}}));
    // Attributed text keeps its own; deleting a whole run removes it.
    s.replaceCharacters({4, 3}, NSAttributedString("--", colored(NSColor::gray())));
    EXPECT_EQ(runs(s), (decltype(runs(s)){{"aa\U0001F600", NSColor::red()}, {"--", NSColor::gray()},
                                          {"ccc", NSColor::green()}}));
    s.deleteCharacters({0, 4});
    EXPECT_EQ(runs(s), (decltype(runs(s)){{"--", NSColor::gray()}, {"ccc", NSColor::green()}}));
    // Inserting at the very start takes the first character's attributes.
    s.replaceCharacters({0, 0}, "#");
    EXPECT_EQ(runs(s).front(), (std::pair<std::string, std::optional<NSColor>>{"#--", NSColor::gray()}));
    // A string replacing part of itself.
    s.replaceCharacters({0, 1}, s);
    EXPECT_EQ(s.string(), "#--ccc--ccc");
}

TEST(NSAttributedStringTest, BadRangesAreClippedToTheText) {
    NSMutableAttributedString s("abc");
    s.addAttribute(Key::foregroundColor, NSColor::red(), {1, 100});
    EXPECT_EQ(s.foregroundColor(2), NSColor::red());
    s.addAttribute(Key::foregroundColor, NSColor::blue(), {50, 2});
    s.replaceCharacters({10, 5}, "d");
    EXPECT_EQ(s.string(), "abcd");
    s.deleteCharacters({2, NSNotFound});
    EXPECT_EQ(s.string(), "ab");
    NSRange effective{9, 9};
    EXPECT_TRUE(s.attributes(2, &effective).empty());
    EXPECT_EQ(effective, (NSRange{2, 0}));
    EXPECT_EQ(s.attributedSubstring({1, 99}).string(), "b");
}

TEST(NSAttributedStringTest, EnumerateAttributeJoinsEqualValues) {
    NSMutableAttributedString s("abcdef");
    s.addAttribute(Key::foregroundColor, NSColor::red(), {0, 4});
    s.addAttribute(Key::underlineStyle, 1, {2, 2});
    std::vector<NSRange> ranges;
    s.enumerateAttribute(Key::foregroundColor, {0, 6},
                         [&](const std::optional<NSAttributeValue>&, NSRange r, bool&) { ranges.push_back(r); });
    EXPECT_EQ(ranges, (std::vector<NSRange>{{0, 4}, {4, 2}}));
    ranges.clear();
    s.enumerateAttribute(Key::foregroundColor, {1, 5}, [&](const std::optional<NSAttributeValue>&, NSRange r,
                                                           bool& stop) {
        ranges.push_back(r);
        stop = true;
    });
    EXPECT_EQ(ranges, (std::vector<NSRange>{{1, 3}}));
}

TEST(NSAttributedStringTest, AttachmentIsOneObjectReplacementCharacter) {
    auto image = NSImage::make(CGSize{8, 8});
    NSAttributedString s(NSTextAttachment{image, CGRect(0, -2, 10, 10)});
    EXPECT_EQ(s.length(), 1u);
    EXPECT_EQ(s.utf16String()[0], NSTextAttachment::character);
    ASSERT_TRUE(s.attachment(0));
    EXPECT_EQ(s.attachment(0)->image, image);
}

using AttributedMeasureTest = FixedMetricsTest;

TEST_F(AttributedMeasureTest, BoundingRectUsesEveryRunsFont) {
    NSMutableAttributedString s("ab ", {{Key::font, NSFont::systemFont(10)}});
    s.append(NSAttributedString("cd", {{Key::font, NSFont::systemFont(20)}}));
    // 3 x 5 + 2 x 10 wide; the line is as tall as the bigger font.
    EXPECT_EQ(s.size(), (CGSize{35, 20}));
    // Wrapped: "ab" (10 high, its space hanging) over "cd" (20 high).
    EXPECT_EQ(s.boundingRect({22, 0}).size, (CGSize{20, 30}));
    // Without the line fragment option the width is ignored.
    EXPECT_EQ(s.boundingRect({22, 0}, 0).size, (CGSize{35, 20}));
    EXPECT_EQ(NSStringSize("abc", {{Key::font, NSFont::systemFont(10)}}), (CGSize{15, 10}));
}

TEST_F(AttributedMeasureTest, TrailingSpacesTakeRoomAtTheEndOfAParagraph) {
    const NSAttributes font{{Key::font, NSFont::systemFont(10)}};
    EXPECT_EQ(NSStringSize(" ", font), (CGSize{5, 10}));
    EXPECT_EQ(NSStringSize("ab  ", font), (CGSize{20, 10}));
    EXPECT_EQ(NSStringSize("ab \ncd", font), (CGSize{15, 20}));
    // Where the line wraps they still hang.
    EXPECT_EQ(NSAttributedString("ab cd", font).boundingRect({12, 0}).size, (CGSize{10, 20}));
}
