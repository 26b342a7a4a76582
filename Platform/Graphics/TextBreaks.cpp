/*
 * Computes Unicode segmentation flags for UTF-16 text by converting it to UTF-8, asking Pango for
 * its log attributes, and writing each character's attributes at the UTF-16 offset where that
 * character starts. The grapheme counter and the one-line helpers build on `analyze`. Each has an
 * ASCII or byte-level fast path that skips conversion when no byte could change the answer.
 */
#include "TextBreaks.h"

#include "NSAttributedString.h"
#include "PangoSupport.h"

#include <pango/pango.h>

#include <algorithm>

TextBreaks TextBreaks::analyze(std::u16string_view text) {
    const std::size_t n = text.size();
    TextBreaks breaks;
    // Each vector has n + 1 entries so that the end of the text, offset n, can carry a flag as
    // well; entries stay false unless a character starts there.
    breaks.grapheme.assign(n + 1, false);
    breaks.lineBreak.assign(n + 1, false);
    breaks.mandatory.assign(n + 1, false);
    breaks.white.assign(n + 1, false);
    breaks.word.assign(n + 1, false);
    if (n == 0) {
        breaks.grapheme[0] = true;
        return breaks;
    }

    std::vector<std::size_t> starts;
    // The code reads `starts` as one UTF-16 offset per character plus one more for the end. That
    // is the chars + 1 positions Pango reports attributes for.
    const std::string utf8 = pangoText(text, starts);

    const std::size_t chars = starts.size() - 1;
    std::vector<PangoLogAttr> attrs(chars + 1);
    // Pango needs an attribute array one longer than the character count; -1 selects the first
    // level of embedding.
    pango_get_log_attrs(utf8.data(), static_cast<int>(utf8.size()), -1, pango_language_from_string("en"),
                        attrs.data(), static_cast<int>(attrs.size()));
    for (std::size_t k = 0; k <= chars; ++k) {
        std::size_t at = starts[k];
        breaks.grapheme[at] = attrs[k].is_cursor_position;
        breaks.lineBreak[at] = attrs[k].is_line_break;
        breaks.mandatory[at] = attrs[k].is_mandatory_break;
        breaks.white[at] = attrs[k].is_white;
        breaks.word[at] = attrs[k].is_word_start || attrs[k].is_word_end;
    }
    // Both ends are forced true whatever Pango reports, so the first and last cluster and word are
    // always bounded.
    breaks.grapheme[0] = true;
    breaks.grapheme[n] = true;
    breaks.word[0] = true;
    breaks.word[n] = true;
    return breaks;
}

std::size_t graphemeCountIgnoringLineBreaks(std::string_view utf8) {
    // Plain ASCII needs no analysis: every character is a cluster of its
    // own (CR LF is one, but both halves are line breaks).
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
            return !isParagraphSeparator(static_cast<unsigned char>(c));
        }));
    }
    std::u16string text = utf16FromUTF8(utf8);
    TextBreaks breaks = TextBreaks::analyze(text);
    // Only offsets below text.size() are visited, so the forced flag at the end is not counted.
    // For "é\n", offset 0 counts and the newline does not, giving 1.
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!breaks.grapheme[i]) continue;
        if (isParagraphSeparator(text[i])) continue;
        ++count;
    }
    return count;
}

std::u16string onOneLine(std::u16string text) {
    for (char16_t& c : text) {
        if (showsAsSpaceOnOneLine(c)) c = u' ';
    }
    return text;
}

std::string onOneLine(std::string_view utf8) {
    if (std::none_of(utf8.begin(), utf8.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            // Every such character is below 0x20, DEL, or begins with 0xC2 or 0xE2.
            return byte < 0x20 || byte == 0x7F || byte == 0xC2 || byte == 0xE2;
        })) {
        // The bytes can contain no affected character, so an unchanged copy is returned. Other
        // characters that begin with 0xC2 or 0xE2 only take the slower path, which gives the same
        // result.
        return std::string(utf8);
    }
    return utf8FromUTF16(onOneLine(utf16FromUTF8(utf8)));
}
