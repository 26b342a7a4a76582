#pragma once

#include "Geometry.h"
#include "NSColor.h"
#include "NSFont.h"
#include "NSRange.h"

#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class NSImage;
class CGContext;


// Raw values as on the platform's desktop system.
enum class NSTextAlignment { left = 0, right = 1, center = 2, justified = 3, natural = 4 };
enum class NSLineBreakMode {
    byWordWrapping = 0,
    byCharWrapping = 1,
    byClipping = 2,
    byTruncatingHead = 3,
    byTruncatingTail = 4,
    byTruncatingMiddle = 5,
};
enum class NSUnderlineStyle : int { none = 0, single = 1, thick = 2, double_ = 9 };

// Paragraph attributes. Also the mutable paragraph style: a value.
struct NSParagraphStyle {
    NSTextAlignment alignment = NSTextAlignment::natural;
    NSLineBreakMode lineBreakMode = NSLineBreakMode::byWordWrapping;
    CGFloat lineSpacing = 0;        // added after each line but the last of a paragraph
    CGFloat paragraphSpacing = 0;   // added after each paragraph but the last
    CGFloat minimumLineHeight = 0;  // 0: none
    CGFloat maximumLineHeight = 0;  // 0: none
    CGFloat firstLineHeadIndent = 0;
    CGFloat headIndent = 0;

    static NSParagraphStyle defaultParagraphStyle() { return {}; }
    bool operator==(const NSParagraphStyle&) const = default;
};
using NSMutableParagraphStyle = NSParagraphStyle;

// An inline image; it stands in the text as one U+FFFC character. A zero
// bounds size draws the image at its own size on the baseline; otherwise
// bounds.origin.y is the offset of the image's bottom from the baseline
// (negative below), as on the platform.
struct NSTextAttachment {
    std::shared_ptr<NSImage> image;
    CGRect bounds;

    static constexpr char16_t character = 0xFFFC;
    bool operator==(const NSTextAttachment& other) const { return image == other.image && bounds == other.bounds; }
};

enum class NSAttributedStringKey {
    font,             // NSFont
    foregroundColor,  // NSColor
    backgroundColor,  // NSColor
    link,             // std::string: the URL text
    underlineStyle,   // int (NSUnderlineStyle raw value)
    underlineColor,   // NSColor
    strikethroughStyle,  // int
    paragraphStyle,   // NSParagraphStyle
    attachment,       // NSTextAttachment
    baselineOffset,   // CGFloat, up from the baseline
    kern,             // CGFloat, added after each character
    toolTip,          // std::string
};

using NSAttributeValue = std::variant<NSFont, NSColor, std::string, int, CGFloat, NSParagraphStyle, NSTextAttachment>;
using NSAttributes = std::map<NSAttributedStringKey, NSAttributeValue>;

// Options of boundingRect. With usesLineFragmentOrigin the text is laid out
// in lines within the width and the rectangle starts at the top-left corner
// of the first line; without it the text is one line per paragraph and the
// width is ignored.
enum NSStringDrawingOptions : unsigned {
    NSStringDrawingUsesLineFragmentOrigin = 1u << 0,
    NSStringDrawingUsesFontLeading = 1u << 1,
    NSStringDrawingTruncatesLastVisibleLine = 1u << 5,
};

// Text with attributes over UTF-16 ranges. The text is held as UTF-16; UTF-8
// is converted at the boundary, invalid UTF-8 becoming U+FFFD. Ranges that
// reach past the end are clipped to the text (a location past the end
// becomes the end), so a bad range never crashes.
//
// Runs of equal attributes are merged, so an effective range is always the
// longest one.
class NSAttributedString {
public:
    using Key = NSAttributedStringKey;

    NSAttributedString() = default;
    explicit NSAttributedString(std::string_view utf8, NSAttributes attributes = {});
    explicit NSAttributedString(std::u16string utf16, NSAttributes attributes = {});
    // One U+FFFC character carrying the attachment.
    explicit NSAttributedString(NSTextAttachment attachment);
    virtual ~NSAttributedString() = default;

    // The text as UTF-8 (lone surrogates become U+FFFD).
    std::string string() const;
    const std::u16string& utf16String() const { return text_; }
    // In UTF-16 code units.
    std::size_t length() const { return text_.size(); }

    // Attributes at `location`; empty past the end, where `effectiveRange`
    // becomes {length, 0}.
    NSAttributes attributes(std::size_t at, NSRange* effectiveRange = nullptr) const;
    std::optional<NSAttributeValue> attribute(Key key, std::size_t at, NSRange* effectiveRange = nullptr) const;

    // Typed reads; none when absent or of another type.
    std::optional<NSFont> font(std::size_t at) const;
    std::optional<NSColor> foregroundColor(std::size_t at) const;
    std::optional<std::string> link(std::size_t at) const;
    std::optional<NSParagraphStyle> paragraphStyle(std::size_t at) const;
    std::optional<NSTextAttachment> attachment(std::size_t at) const;

    NSAttributedString attributedSubstring(NSRange range) const;

    // Calls `body` with each run of attributes inside `range`, in order;
    // `stop` set to true ends the walk.
    void enumerateAttributes(NSRange inRange,
                             const std::function<void(const NSAttributes&, NSRange, bool& stop)>& body) const;
    void enumerateAttribute(Key key, NSRange inRange,
                            const std::function<void(const std::optional<NSAttributeValue>&, NSRange, bool& stop)>& body) const;

    // UTF-16 offset to UTF-8 byte offset in string(); an offset inside a
    // surrogate pair maps to the start of its character; past the end maps
    // to the end.
    std::size_t utf8Offset(std::size_t utf16Offset) const;
    // UTF-8 byte offset in string() to UTF-16 offset; an offset inside a
    // multi-byte character maps to the start of that character.
    std::size_t utf16Offset(std::size_t utf8Offset) const;
    NSRange utf16Range(std::size_t utf8Location, std::size_t utf8Length) const;
    std::pair<std::size_t, std::size_t> utf8Range(NSRange utf16Range) const;

    // Size when laid out without a width limit (one line per paragraph).
    CGSize size() const;
    // See NSStringDrawingOptions. A width of 0, negative, not finite or
    // above 1e12 means no limit; the height does not cut lines off.
    CGRect boundingRect(CGSize with, unsigned options = NSStringDrawingUsesLineFragmentOrigin) const;

    // Into the current graphics context; nothing without one. `at` is the
    // top-left corner in a flipped context, the bottom-left in an unflipped
    // one; lines are laid out without a width limit.
    void draw(CGPoint at) const;
    // Laid out in the rectangle's width; lines below the rectangle are left
    // out (the first line always shows).
    void draw(CGRect in) const;

    bool operator==(const NSAttributedString& other) const;

protected:
    friend class NSMutableAttributedString;

    struct Run {
        std::size_t length;
        NSAttributes attributes;
        bool operator==(const Run&) const = default;
    };

    NSRange clip(NSRange range) const;
    // Splits runs so that `index` starts one; returns the run's index.
    std::size_t splitAt(std::size_t index);
    void coalesce();
    void checkInvariant() const;

    std::u16string text_;
    std::vector<Run> runs_;
};

class NSMutableAttributedString : public NSAttributedString {
public:
    using NSAttributedString::NSAttributedString;
    NSMutableAttributedString(const NSAttributedString& other) : NSAttributedString(other) {}

    void addAttribute(Key key, NSAttributeValue value, NSRange range);
    void addAttributes(const NSAttributes& attributes, NSRange range);
    void setAttributes(const NSAttributes& attributes, NSRange range);
    void removeAttribute(Key key, NSRange range);

    // The new characters take the attributes of the first replaced
    // character, or of the character before when the range is empty (or of
    // the first character when inserting at the start).
    void replaceCharacters(NSRange in, std::string_view withString);
    void replaceCharacters(NSRange in, const std::u16string& withString);
    void replaceCharacters(NSRange in, const NSAttributedString& withAttributedString);
    void deleteCharacters(NSRange in);
    void insert(const NSAttributedString& string, std::size_t at);
    void append(const NSAttributedString& string);
    void setAttributedString(const NSAttributedString& string);
};

// UTF-8 <-> UTF-16 at the boundary; invalid input becomes U+FFFD.
std::u16string utf16FromUTF8(std::string_view utf8);
std::string utf8FromUTF16(std::u16string_view utf16);

// Plain text measured in one set of attributes (the platform's
// size(withAttributes:) and boundingRect(with:options:attributes:)).
CGSize NSStringSize(std::string_view text, const NSAttributes& attributes);
CGRect NSStringBoundingRect(std::string_view text, CGSize size, unsigned options, const NSAttributes& attributes);
// Single line: the text in the font, one line per paragraph. With a width,
// word-wrapped to it.
CGSize textSize(std::string_view text, const NSFont& font, std::optional<CGFloat> wrappedToWidth = std::nullopt);
