/*
 * Checks MarkdownParser's conversion of a small Markdown subset into an attributed string: links
 * styled with an accent colour and no underline, bold spans, inline images as attachments, and
 * default attributes, with ranges counted in UTF-16 units. It also tests imageAttachment's tinting
 * and addingImages, which puts named images after or before a title. The fixture runs the parser
 * with a fixed body font and colour and records whether a link match was found. It clears
 * registered images and colours after each test so none carry into the next.
 */
#include <gtest/gtest.h>

#include "AttributedStringImages.h"
#include "MarkdownParser.h"
#include "NSBezierPath.h"

namespace {

// Inputs to every parse; boldFont is the font the expectations show bold text taking.
const NSFont bodyFont = NSFont::systemFont(13);
const NSColor textColor = NSColor::colorWithRed(0.2, 0.3, 0.4);
const NSFont boldFont = NSFont::monospacedDigitSystemFont(13, NSFont::Weight::bold);

class MarkdownParserTest : public ::testing::Test {
protected:
    void TearDown() override {
        NSImage::resetNamedImages();
        NSColor::removeAllNamed();
    }
    // Copies linkMatchesFound after parsing, so tests can check detection separately from styling.
    NSAttributedString parse(const std::string& text, NSAttributes defaults = {}) {
        MarkdownParser parser(text, bodyFont, textColor, std::move(defaults));
        NSAttributedString out = parser.parse();
        linkFound = parser.linkMatchesFound;
        return out;
    }
    // The longest run of `key` equal to its value at `at`.
    static NSRange runOf(const NSAttributedString& s, NSAttributedStringKey key, std::size_t at) {
        NSRange range;
        s.attribute(key, at, &range);
        return range;
    }
    bool linkFound = false;
};

}  // namespace

TEST_F(MarkdownParserTest, EmptyTextHasNoMatch) {
    EXPECT_EQ(parse("").length(), 0u);
    EXPECT_FALSE(linkFound);
}

TEST_F(MarkdownParserTest, LinkBecomesStyledTextWithExactRange) {
    NSColor::registerNamed("AccentColor", NSColor::orange());
    NSAttributedString s = parse("See [the help](x-help:start) now");
    EXPECT_EQ(s.string(), "See the help now");
    EXPECT_TRUE(linkFound);
    // "See " is four units, so the link starts at 4 and covers the eight units of "the help".
    EXPECT_EQ(runOf(s, NSAttributedStringKey::link, 4), NSMakeRange(4, 8));
    EXPECT_EQ(s.link(4), "x-help:start");
    // The registered AccentColor, not the text colour, colours the link.
    EXPECT_EQ(s.foregroundColor(4), NSColor::orange());
    EXPECT_EQ(s.attribute(NSAttributedStringKey::underlineStyle, 4), NSAttributeValue(0));
    EXPECT_EQ(s.attribute(NSAttributedStringKey::underlineColor, 4), NSAttributeValue(NSColor::clear()));
    EXPECT_EQ(s.link(3), std::nullopt);
    EXPECT_EQ(s.foregroundColor(12), textColor);
    EXPECT_EQ(s.font(0), bodyFont);
}

TEST_F(MarkdownParserTest, RangesCountUTF16UnitsAsThePlatform) {
    // The emoji is two UTF-16 units, "ä" one.
    NSAttributedString s = parse("\xF0\x9F\x98\x80 [Hä](x-a:b) **fett**");
    EXPECT_EQ(s.string(), "\xF0\x9F\x98\x80 Hä fett");
    // The emoji takes two units and the space one, so the link text starts at 3; the space at 5 is
    // plain and "fett" covers 6 to 9.
    EXPECT_EQ(runOf(s, NSAttributedStringKey::link, 3), NSMakeRange(3, 2));
    EXPECT_EQ(runOf(s, NSAttributedStringKey::font, 6), NSMakeRange(6, 4));
    EXPECT_EQ(s.font(6), boldFont);
    EXPECT_EQ(s.font(5), bodyFont);
}

TEST_F(MarkdownParserTest, WithoutTheControlAccentColourAndOneCharacterURLs) {
    NSAttributedString s = parse("[x](a)");
    EXPECT_EQ(s.string(), "x");
    // A one-character URL still counts as a match but gets no link attribute, and without a
    // registered AccentColor the system accent colour is used.
    EXPECT_EQ(s.link(0), std::nullopt);
    EXPECT_EQ(s.foregroundColor(0), NSColor::controlAccentColor());
    EXPECT_EQ(s.attribute(NSAttributedStringKey::underlineStyle, 0), NSAttributeValue(0));
    EXPECT_TRUE(linkFound);
}

TEST_F(MarkdownParserTest, TextsThatAreNotLinksStayLiteral) {
    // Link texts with a period or comma, URLs with a percent sign, ampersand or space, and empty
    // link text are not matched.
    for (const char* text : {"[a.b](x-a:b)", "[a, b](x-a:b)", "[ab](x%20)", "[ab](x&y)", "[ab](x y)", "[](x-a:b)"}) {
        EXPECT_EQ(parse(text).string(), text);
        EXPECT_FALSE(linkFound) << text;
    }
    // A URL text the platform would not read: the link text stays unstyled.
    NSAttributedString s = parse("[ab](\xC3\xA4-x)");
    EXPECT_EQ(s.string(), "ab");
    EXPECT_EQ(s.foregroundColor(0), textColor);
    EXPECT_TRUE(linkFound);
}

TEST_F(MarkdownParserTest, BoldSpans) {
    // Bold does not cross a newline, "***" has no closing pair, and a span holding only a space is
    // still bold.
    struct Case {
        const char* in;
        const char* out;
        std::vector<NSRange> bold;
    } cases[] = {
        {"**Bold** and __also__", "Bold and also", {{0, 4}, {9, 4}}},
        {"a**b**c**d**", "abcd", {{1, 1}, {3, 1}}},
        {"**a\nb**", "**a\nb**", {}},
        {"**x**", "x", {{0, 1}}},
        {"** **", " ", {{0, 1}}},
        {"***", "***", {}},
    };
    for (const auto& c : cases) {
        NSAttributedString s = parse(c.in);
        EXPECT_EQ(s.string(), c.out) << c.in;
        std::vector<NSRange> bold;
        // Collects every range whose font is the bold font, so extra or merged runs would fail the
        // comparison.
        s.enumerateAttribute(NSAttributedStringKey::font, {0, s.length()},
                             [&](const std::optional<NSAttributeValue>& value, NSRange range, bool&) {
                                 if (value == NSAttributeValue(boldFont)) bold.push_back(range);
                             });
        EXPECT_EQ(bold, c.bold) << c.in;
    }
}

TEST_F(MarkdownParserTest, BoldAroundAndInsideLinks) {
    // Markers outside or inside the link give the same result: one bold run over the whole link
    // text.
    for (const char* text : {"**[Help](x-help:a)**", "[__Help__](x-help:a)"}) {
        NSAttributedString s = parse(text);
        EXPECT_EQ(s.string(), "Help") << text;
        EXPECT_EQ(s.link(0), "x-help:a") << text;
        EXPECT_EQ(s.font(0), boldFont) << text;
        EXPECT_EQ(runOf(s, NSAttributedStringKey::font, 0), NSMakeRange(0, 4)) << text;
    }
}

TEST_F(MarkdownParserTest, InlineImagesFromTheAppOrSystemSymbols) {
    auto tall = NSImage::make({10, 20});
    NSImage::registerNamed("tall", tall);
    // Each found image becomes one attachment character; an unknown name vanishes along with its
    // markup, while names with a space or slash stay literal.
    NSAttributedString s = parse("a ![](tall) b ![](checkmark.circle) c ![](no-such-image)d ![](x y) ![](a/b)");
    EXPECT_EQ(s.string(), "a \xEF\xBF\xBC b \xEF\xBF\xBC c d ![](x y) ![](a/b)");
    // Attachment height is the body font's cap height times 1.4, rounded.
    CGFloat h = std::round(bodyFont.capHeight() * 1.4);
    auto first = s.attachment(2);
    ASSERT_TRUE(first);
    // The 10×20 image keeps its aspect ratio, so its width is h/2, and the y offset centres it on
    // the cap height.
    EXPECT_EQ(first->bounds, (CGRect{{0, (bodyFont.capHeight() - h) * 0.5}, {h / 2, h}}));
    EXPECT_EQ(first->image->size(), (CGSize{10, 20}));
    EXPECT_EQ(s.attribute(NSAttributedStringKey::font, 2), std::nullopt);  // only the attachment
    auto symbol = s.attachment(6);
    ASSERT_TRUE(symbol);
    EXPECT_DOUBLE_EQ(symbol->bounds.size.height, h);
}

TEST_F(MarkdownParserTest, DefaultAttributesGiveWayToFontAndColour) {
    // The defaults supply font, colour and kern, but the parser's own font and colour replace the
    // first two.
    NSAttributes defaults{{NSAttributedStringKey::font, NSFont::systemFont(30)},
                          {NSAttributedStringKey::foregroundColor, NSColor::red()},
                          {NSAttributedStringKey::kern, CGFloat(2)}};
    NSAttributedString s = parse("x", defaults);
    EXPECT_EQ(s.font(0), bodyFont);
    EXPECT_EQ(s.foregroundColor(0), textColor);
    EXPECT_EQ(s.attribute(NSAttributedStringKey::kern, 0), NSAttributeValue(CGFloat(2)));
}

TEST_F(MarkdownParserTest, AttachmentTakesTheColourAndKeepsTheShape) {
    // Left half opaque black, right half transparent.
    auto half = NSImage::make({4, 4}, false, [](CGRect dst) {
        NSColor::black().setFill();
        NSRectFill(CGRect{dst.origin, {dst.size.width / 2, dst.size.height}});
        return true;
    });
    // Tinting red should colour only the opaque half; the transparent half keeps zero alpha.
    NSTextAttachment attachment = imageAttachment(half, NSColor::red(), bodyFont);
    auto canvas = NSImage::make({4, 4});
    canvas->lockFocus();
    attachment.image->draw(CGRect{{0, 0}, {4, 4}});
    canvas->unlockFocus();
    auto left = canvas->colorAt({1, 2});
    auto right = canvas->colorAt({3, 2});
    ASSERT_TRUE(left && right);
    EXPECT_NEAR(left->redComponent(), 1, 0.02);
    EXPECT_NEAR(left->greenComponent(), 0, 0.02);
    EXPECT_NEAR(left->alphaComponent(), 1, 0.02);
    EXPECT_NEAR(right->alphaComponent(), 0, 0.02);
}

TEST_F(MarkdownParserTest, AddingImagesKeepsOneSpaceEvenWithoutImages) {
    NSImage::registerNamed("one", NSImage::make({8, 8}));
    NSAttributedString text(std::string_view("Title"));
    // Missing names are skipped, and each image found is preceded by a space; appending sets left
    // alignment with tail truncation.
    auto after = addingImages(text, {"one", "missing", "one"}, NSColor::red(), bodyFont, false);
    EXPECT_EQ(after.string(), "Title \xEF\xBF\xBC \xEF\xBF\xBC");
    EXPECT_EQ(after.paragraphStyle(0)->alignment, NSTextAlignment::left);
    EXPECT_EQ(after.paragraphStyle(0)->lineBreakMode, NSLineBreakMode::byTruncatingTail);
    // With the before flag the images go in front and alignment becomes right; the single space
    // stays even when no image was found.
    auto before = addingImages(text, {"missing"}, NSColor::red(), bodyFont, true);
    EXPECT_EQ(before.string(), " Title");
    EXPECT_EQ(before.paragraphStyle(5)->alignment, NSTextAlignment::right);
    EXPECT_EQ(addingImages(text, {}, NSColor::red(), bodyFont, false).string(), "Title ");
}
