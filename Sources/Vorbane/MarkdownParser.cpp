/*
 * Builds attributed text from the original string. The font, color and default attributes are
 * first laid over the whole text. Then the link, bold and image passes run in that order, each
 * scanning with its own expression and handing every match to replaceMatch, which rewrites the
 * text in place. After each rewrite the scan resumes just behind the changed span, measured in the
 * shrunken text. All positions are UTF-16 units, as the expressions report them.
 */
#include "MarkdownParser.h"

#include <cstdint>

#include "AttributedStringImages.h"
#include "NSImage.h"

namespace {

// Group 1 is "[", group 2 the label, group 3 the rest "](...)" and group 4 the target inside the
// parentheses; replaceMatch depends on these group numbers.
const char* const linkPattern = R"((\[)([\w\s\d&\-]+)(\]\(([\w\d./?\-:=#@]+)\)))";
// Group 1 takes one optional character before the marker, group 2 the marker, group 3 the shortest
// content and group 4 repeats the marker by back-reference, so "**a__" does not match.
const char* const boldPattern = R"((.?|^)(\*\*|__)(.+?)(\2))";
// Only an empty alternative text "![]" matches; group 1 is the whole construct, group 2 the image
// name.
const char* const imagePattern = R"((!\[\]\(([\.\_\-\w\d]+)\)))";

// What the platform's URL(string:) accepts of the characters a link may
// hold: ASCII only, and at most one fragment mark.
bool formsURL(const std::u16string& text) {
    // An empty target forms no URL; the caller still strips the brackets.
    if (text.empty()) return false;
    int fragments = 0;
    for (char16_t c : text) {
        // 0x7E is '~', so every non-ASCII unit rejects the text.
        if (c > 0x7E) return false;
        if (c == u'#') ++fragments;
    }
    return fragments <= 1;
}

// A colour named "AccentColor" in the assets wins over the system control accent.
NSColor accentColor() {
    if (auto named = NSColor::named("AccentColor")) return *named;
    return NSColor::controlAccentColor();
}

}  // namespace

MarkdownParser::MarkdownParser(std::string originalString_, NSFont font_, NSColor color_,
                               NSAttributes defaultAttributes_)
    : originalString(std::move(originalString_)),
      font(std::move(font_)),
      color(std::move(color_)),
      defaultAttributes(std::move(defaultAttributes_)) {}

NSAttributedString MarkdownParser::parse() {
    NSMutableAttributedString text{std::string_view(originalString)};
    // The range is taken before any pass, so it covers the whole unchanged text.
    const NSRange whole{0, text.length()};
    text.addAttributes(defaultAttributes, whole);
    text.addAttribute(NSAttributedStringKey::font, font, whole);
    text.addAttribute(NSAttributedStringKey::foregroundColor, color, whole);

    const std::pair<const char*, MatchKind> passes[] = {
        {linkPattern, MatchKind::link}, {boldPattern, MatchKind::bold}, {imagePattern, MatchKind::image}};
    for (const auto& [pattern, kind] : passes) {
        auto expression = NSRegularExpression::make(pattern);
        // A pattern that fails to compile skips only its own pass.
        if (!expression) continue;
        std::size_t p = 0;
        while (true) {
            std::size_t length = text.length();
            // Keeps the search range {p, length - p} from wrapping when p lies past the end.
            if (p > length) break;
            auto match = expression->firstMatch(text.utf16String(), NSRegularExpression::withoutAnchoringBounds,
                                                {p, length - p});
            if (!match) break;
            // Lengths are taken as signed values because the text usually shrinks, so the change
            // is negative.
            auto before = static_cast<std::int64_t>(length);
            replaceMatch(*match, text, kind);
            auto after = static_cast<std::int64_t>(text.length());
            // For "a **b** c" the bold match spans {1,6} (max 7), since group 1 takes the space.
            // Four marker characters go, so next = 7 - 4 = 3, just behind "b" in "a b c".
            std::int64_t next = static_cast<std::int64_t>(match->range().max()) + (after - before);
            // Resume right behind the rewritten text.
            p = next < 0 ? 0 : static_cast<std::size_t>(next);
        }
    }
    return text;
}

void MarkdownParser::replaceMatch(const NSTextCheckingResult& match, NSMutableAttributedString& text, MatchKind kind) {
    switch (kind) {
    case MatchKind::bold: {
        NSRange opening = match.range(2), content = match.range(3), closing = match.range(4);
        // The opening marker goes first, which shifts the closing marker and the content left by
        // its length. For "**b**", closing {3,2} becomes {1,2}.
        text.deleteCharacters(opening);
        text.deleteCharacters({closing.location - opening.length, closing.length});
        // The content gets a bold monospaced-digit system font of the same point size in place of
        // the base font.
        text.addAttribute(NSAttributedStringKey::font,
                          NSFont::monospacedDigitSystemFont(font.pointSize(), NSFont::Weight::bold),
                          {content.location - opening.length, content.length});
        break;
    }
    case MatchKind::link: {
        NSRange open = match.range(1), label = match.range(2), tail = match.range(3), url = match.range(4);
        // The target is copied before any deletion, while the match ranges still point into the
        // unchanged text.
        std::u16string urlText = text.utf16String().substr(url.location, url.length);
        text.deleteCharacters(open);
        // The tail holds "](target)", so the target leaves the text with it. "[Go](a.b)" turns
        // into "Go" with the label at {0,2}.
        text.deleteCharacters({tail.location - open.length, tail.length});
        if (formsURL(urlText)) {
            NSRange range{label.location - open.length, label.length};
            // A one-character URL ("a") is only relative: not worth a link.
            if (urlText.size() >= 2) text.addAttribute(NSAttributedStringKey::link, utf8FromUTF16(urlText), range);
            text.addAttribute(NSAttributedStringKey::foregroundColor, accentColor(), range);
            // Underline style 0 and a clear underline colour keep the link plain; only the accent
            // colour marks it.
            text.addAttribute(NSAttributedStringKey::underlineStyle, 0, range);
            text.addAttribute(NSAttributedStringKey::underlineColor, NSColor::clear(), range);
        }
        // Set even when the target forms no URL and no link was added.
        linkMatchesFound = true;
        break;
    }
    case MatchKind::image: {
        NSRange whole = match.range(1), name = match.range(2);
        std::string imageName = utf8FromUTF16(text.utf16String().substr(name.location, name.length));
        // The markup is removed before the lookup, so an unknown name leaves nothing behind.
        text.deleteCharacters(whole);
        auto image = NSImage::named(imageName);
        // The same name is tried as a system symbol when no named image exists.
        if (!image) image = NSImage::systemSymbol(imageName);
        if (!image) break;
        text.insert(NSAttributedString(imageAttachment(image, color, font)), whole.location);
        break;
    }
    }
}
