#pragma once

#include "Geometry.h"
#include "NSAttributedString.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Lines of attributed text laid out in a width, in y-down coordinates from
// the top-left corner of the text container. The widths of text come from
// the current FontMetricsProvider; line breaking is the same for every
// provider:
//  - a paragraph ends at "\n", "\r\n", "\r", VT, FF, NEL, U+2028 or U+2029;
//  - byWordWrapping breaks at Unicode line-break opportunities, and inside
//    a word only when the word alone is wider than the line;
//    byCharWrapping breaks between grapheme clusters;
//  - clipping and truncating modes keep each paragraph on one line; the
//    truncating ones replace what does not fit with "…";
//  - white space at the end of a wrapped line hangs (it does not count in
//    the line's width);
//  - a paragraph's style is that of its first character;
//  - a final line break adds no empty line; an empty text has no lines.
struct TextLayoutRun {
    // Characters of the source this run shows; the ellipsis of a truncated
    // line has an empty range at the truncation point.
    NSRange range;
    std::string text;  // UTF-8, as drawn (no line breaks)
    NSFont font;
    NSColor color = NSColor::textColor();
    std::optional<NSColor> backgroundColor;
    int underlineStyle = 0;
    std::optional<NSColor> underlineColor;
    int strikethroughStyle = 0;
    std::optional<std::string> link;
    std::optional<NSTextAttachment> attachment;
    CGFloat baselineOffset = 0;
    CGFloat x = 0;  // from the container's left edge
    CGFloat width = 0;
    CGFloat ascent = 0;   // above the baseline, positive
    CGFloat descent = 0;  // below the baseline, positive
};

struct TextLayoutLine {
    NSRange range;  // including its line break and hanging spaces
    CGFloat y = 0;  // top of the line
    CGFloat height = 0;
    CGFloat baseline = 0;  // from the line's top
    CGFloat x = 0;         // left edge of the used part (alignment)
    CGFloat width = 0;     // used width
    bool truncated = false;
    std::vector<TextLayoutRun> runs;
};

class FontMetricsProvider;

class TextLayout {
public:
    struct Options {
        // Width of the container; none, 0, negative, not finite or above
        // 1e12 points: no limit.
        std::optional<CGFloat> width;
        // Space kept free at both ends of each line.
        CGFloat lineFragmentPadding = 0;
        // 0: any number of lines. The last kept line is truncated at its
        // tail when text remains and truncatesLastVisibleLine is set.
        int maximumNumberOfLines = 0;
        bool truncatesLastVisibleLine = false;
        // Overrides every paragraph's line break mode when set.
        std::optional<NSLineBreakMode> lineBreakMode;
        // Overrides every paragraph's alignment when set.
        std::optional<NSTextAlignment> alignment;
    };

    TextLayout() = default;
    TextLayout(const NSAttributedString& string, const Options& options);

    const std::vector<TextLayoutLine>& lines() const { return lines_; }
    // Rectangle of the text actually set: from (minimum line x, 0) to the
    // widest line's right edge and the last line's bottom (padding
    // included). Zero for an empty text.
    CGRect usedRect() const { return usedRect_; }
    // Distance from the top to the first line's baseline; the default line's
    // baseline for an empty text.
    CGFloat firstBaselineOffset() const { return firstBaseline_; }
    CGFloat lastBaselineOffset() const;
    // Height of one line of the text's first font when it is empty.
    CGFloat emptyLineHeight() const { return emptyLineHeight_; }

    // The character whose box holds the point; none outside every line's
    // used part. A point right of a line's text is none.
    std::optional<std::size_t> characterIndex(CGPoint at) const;
    // Insertion point nearest to the point (for carets and selections).
    std::size_t insertionIndex(CGPoint at) const;
    // Union of the boxes of the characters of the range that are shown.
    CGRect boundingRect(NSRange forCharacterRange) const;
    // Left edge of the caret before `index` and its line's rectangle.
    CGRect caretRect(std::size_t index) const;

    const NSAttributedString& string() const { return string_; }

private:
    struct Box {
        NSRange range;
        CGRect rect;
    };
    // Each grapheme cluster of the line's runs with its box, in order.
    std::vector<Box> boxes(const TextLayoutLine& line) const;

    NSAttributedString string_;
    std::shared_ptr<FontMetricsProvider> provider_;
    std::vector<bool> graphemes_;
    std::vector<TextLayoutLine> lines_;
    CGRect usedRect_;
    CGFloat firstBaseline_ = 0;
    CGFloat emptyLineHeight_ = 0;
};
