/*
 * Bridges NSFont and UTF-16 text to Pango. makePangoFontDescription maps family, weight, style and
 * size, and configurePangoContext fixes 72 dpi with no hinting or rounding. setUpSingleLineLayout
 * applies a font description and withoutLineBreaks text to one layout. pangoText re-encodes UTF-16
 * as valid UTF-8 and records the UTF-16 offset of each code point it emits, so positions can be
 * carried between the two encodings.
 */
#include "PangoSupport.h"

#include "NSAttributedString.h"
#include "TextBreaks.h"

#include <pango/pangocairo.h>

#include <cmath>

PangoFontDescription* makePangoFontDescription(const NSFont& font) {
    PangoFontDescription* desc = pango_font_description_new();
    std::string family = font.familyName();
    // A system font goes to Pango's generic "Sans" family, not its reported family name.
    if (font.isSystemFont()) family = "Sans";
    pango_font_description_set_family(desc, family.c_str());
    CGFloat w = font.weight().rawValue;
    PangoWeight weight = PANGO_WEIGHT_NORMAL;
    // Bands use <= up to light and < from medium on, so a weight equal to medium gives MEDIUM, one
    // equal to bold gives BOLD, and black or more gives HEAVY.
    if (w <= NSFont::Weight::ultraLight.rawValue) weight = PANGO_WEIGHT_ULTRALIGHT;
    else if (w <= NSFont::Weight::thin.rawValue) weight = PANGO_WEIGHT_THIN;
    else if (w <= NSFont::Weight::light.rawValue) weight = PANGO_WEIGHT_LIGHT;
    else if (w < NSFont::Weight::medium.rawValue) weight = PANGO_WEIGHT_NORMAL;
    else if (w < NSFont::Weight::semibold.rawValue) weight = PANGO_WEIGHT_MEDIUM;
    else if (w < NSFont::Weight::bold.rawValue) weight = PANGO_WEIGHT_SEMIBOLD;
    else if (w < NSFont::Weight::heavy.rawValue) weight = PANGO_WEIGHT_BOLD;
    else if (w < NSFont::Weight::black.rawValue) weight = PANGO_WEIGHT_ULTRABOLD;
    else weight = PANGO_WEIGHT_HEAVY;
    pango_font_description_set_weight(desc, weight);
    pango_font_description_set_style(desc, font.isItalic() ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    double size = font.pointSize();
    // Non-finite, zero or negative sizes fall back to the system font size.
    if (!std::isfinite(size) || size <= 0) size = NSFont::systemFontSize;
    // Absolute size in Pango units: 12 points gives 12 * 1024 = 12288.
    pango_font_description_set_absolute_size(desc, size * PANGO_SCALE);
    return desc;
}

void configurePangoContext(PangoContext* context) {
    pango_cairo_context_set_resolution(context, 72);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context, FALSE);
}

std::string withoutLineBreaks(std::string_view utf8) {
    std::u16string text = utf16FromUTF8(utf8);
    std::u16string kept;
    kept.reserve(text.size());
    for (char16_t c : text) {
        if (isParagraphSeparator(c)) continue;
        // Pango takes no NUL inside a text.
        kept.push_back(c == 0 ? char16_t(0xFFFD) : c);
    }
    return utf8FromUTF16(kept);
}

void setUpSingleLineLayout(PangoLayout* layout, std::string_view utf8, const NSFont& font) {
    PangoFontDescription* desc = makePangoFontDescription(font);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    if (font.hasMonospacedDigits()) {
        PangoAttrList* attrs = pango_attr_list_new();
        pango_attr_list_insert(attrs, pango_attr_font_features_new("tnum"));
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
    } else {
        // Clears any tabular-figures list a reused layout may hold from an earlier call.
        pango_layout_set_attributes(layout, nullptr);
    }
    std::string text = withoutLineBreaks(utf8);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
}

std::string pangoText(std::u16string_view text, std::vector<std::size_t>& starts, LineBreaks lineBreaks) {
    const std::size_t n = text.size();
    std::string utf8;
    utf8.reserve(n * 3);
    starts.clear();
    starts.reserve(n + 1);
    for (std::size_t i = 0; i < n;) {
        char32_t c = text[i];
        std::size_t units = 1;
        // A high surrogate followed by a low one becomes one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600, with one starts entry for both units.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            units = 2;
        } else if ((c >= 0xD800 && c <= 0xDFFF) || c == 0) {
            c = 0xFFFD;
        } else if (lineBreaks == LineBreaks::asNothing && isParagraphSeparator(c)) {
            // A zero-width space keeps one code point in place of the separator, so starts stays
            // one entry per code point.
            c = 0x200B;
        }
        starts.push_back(i);
        char buffer[6];
        const int length = g_unichar_to_utf8(static_cast<gunichar>(c), buffer);
        utf8.append(buffer, static_cast<std::size_t>(length));
        i += units;
    }
    // The final entry is the text's length, so starts has one more entry than there are code
    // points.
    starts.push_back(n);
    return utf8;
}
