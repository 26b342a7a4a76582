#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Unicode segmentation of UTF-16 text (grapheme clusters and line-break
// opportunities), shared by measurement and layout. Internal to the stand-in.
struct TextBreaks {
    // Indexed by UTF-16 offset 0...n; true where the property holds before
    // the code unit at that offset. Offsets inside a surrogate pair are false.
    std::vector<bool> grapheme;   // a grapheme cluster starts here (and at n)
    std::vector<bool> lineBreak;  // a line may break before this offset
    std::vector<bool> mandatory;  // a line must break before this offset
    std::vector<bool> white;      // the character at this offset is white space
    std::vector<bool> word;       // a word starts or ends here

    static TextBreaks analyze(std::u16string_view text);
};

// Number of grapheme clusters in UTF-8 text; line-break characters do not
// count.
std::size_t graphemeCountIgnoringLineBreaks(std::string_view utf8);

// True for the characters that end a paragraph.
inline bool isParagraphSeparator(char32_t c) {
    return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029 || c == 0x0B || c == 0x0C || c == 0x85;
}

// What text shown on one line (a field, a menu entry) shows as a space: a
// control character (a tab, a line break) or a line or paragraph
// separator. Drawn as they are, they would be wide tab stops, cut lines or
// boxes, and a caret placed by measuring would miss where typing goes.
inline bool showsAsSpaceOnOneLine(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}
// The text with each of those replaced by a space, one code unit for one,
// so that offsets stay those of the text.
std::u16string onOneLine(std::u16string text);
std::string onOneLine(std::string_view utf8);
