/*
 * Measures text for layout: font metrics, string widths and caret offsets, through a process-wide
 * provider that callers fetch or replace. The fixed provider derives every value from the point
 * size times constant factors. The Pango provider shapes text in one shared PangoLayout guarded by
 * a mutex, and caches metrics per family, size, weight and italic. Caret offsets hold one entry
 * per UTF-16 unit plus one for the end of the text.
 */
#include "FontMetrics.h"

#include "NSAttributedString.h"
#include "PangoSupport.h"
#include "TextBreaks.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <map>
#include <tuple>

// Measures each grapheme cluster on its own and adds the widths, so nothing between clusters, such
// as kerning, is counted.
std::vector<CGFloat> FontMetricsProvider::caretOffsets(std::string_view utf8, const NSFont& font) const {
    const std::u16string text = utf16FromUTF8(utf8);
    const TextBreaks breaks = TextBreaks::analyze(text);
    std::vector<CGFloat> offsets(text.size() + 1, 0);
    CGFloat x = 0;
    for (std::size_t i = 0; i < text.size();) {
        // A cluster runs from i up to the next unit that breaks.grapheme marks.
        std::size_t j = i + 1;
        while (j < text.size() && !breaks.grapheme[j]) ++j;
        const CGFloat w = width(utf8FromUTF16(std::u16string_view(text).substr(i, j - i)), font);
        // Spreads the cluster's width evenly over its units: a 2-unit cluster 10 wide starting at
        // x = 5 gives offsets 5 and 10, and the next cluster starts at 15.
        for (std::size_t k = i; k < j; ++k) offsets[k] = x + w * CGFloat(k - i) / CGFloat(j - i);
        x += w;
        i = j;
    }
    offsets[text.size()] = x;
    return offsets;
}

// ---- fixed provider ----

FontMetrics FixedFontMetricsProvider::metrics(const NSFont& font) const {
    CGFloat s = font.pointSize();
    return {ascenderFactor * s, descenderFactor * s, capHeightFactor * s, xHeightFactor * s, 0};
}

CGFloat FixedFontMetricsProvider::width(std::string_view utf8, const NSFont& font) const {
    // For example, a factor of 0.5 at 12 points makes "abc" 18 wide; line breaks add nothing.
    return advanceFactor * font.pointSize() * static_cast<CGFloat>(graphemeCountIgnoringLineBreaks(utf8));
}

// ---- Pango provider ----

struct PangoFontMetricsProvider::State {
    PangoFontMap* fontMap = nullptr;
    PangoContext* context = nullptr;
    PangoLayout* layout = nullptr;
    using Key = std::tuple<std::string, CGFloat, CGFloat, bool>;
    std::map<Key, FontMetrics> metrics;

    static Key keyOf(const NSFont& f) {
        return {f.familyName(), f.pointSize(), f.weight().rawValue, f.isItalic()};
    }
};

PangoFontMetricsProvider::PangoFontMetricsProvider() : state_(std::make_unique<State>()) {
    // A font map of our own: the default one is per thread.
    state_->fontMap = pango_cairo_font_map_new();
    state_->context = pango_font_map_create_context(state_->fontMap);
    configurePangoContext(state_->context);
    state_->layout = pango_layout_new(state_->context);
}

PangoFontMetricsProvider::~PangoFontMetricsProvider() {
    // Released in the reverse order of creation.
    g_object_unref(state_->layout);
    g_object_unref(state_->context);
    g_object_unref(state_->fontMap);
}

FontMetrics PangoFontMetricsProvider::metrics(const NSFont& font) const {
    // The cache and the layout are shared state, so even const calls take the lock.
    std::lock_guard lock(mutex_);
    auto key = State::keyOf(font);
    if (auto it = state_->metrics.find(key); it != state_->metrics.end()) return it->second;

    PangoFontDescription* desc = makePangoFontDescription(font);
    PangoFontMetrics* pm = pango_context_get_metrics(state_->context, desc, pango_language_from_string("en"));
    pango_font_description_free(desc);
    FontMetrics m;
    m.ascender = pango_font_metrics_get_ascent(pm) / double(PANGO_SCALE);
    // Pango's descent is positive downwards; negating it makes the descender negative, as the
    // leading formula expects.
    m.descender = -pango_font_metrics_get_descent(pm) / double(PANGO_SCALE);
    double height = pango_font_metrics_get_height(pm) / double(PANGO_SCALE);
    // For ascent 10, descent 3 and height 15, the leading is 15 - 13 = 2; it never goes below 0.
    m.leading = std::max(0.0, height - (m.ascender - m.descender));
    pango_font_metrics_unref(pm);

    // Cap and x height from the ink of "H" and "x" above the baseline.
    auto inkAboveBaseline = [&](const char* text) {
        setUpSingleLineLayout(state_->layout, text, font);
        PangoRectangle ink, logical;
        pango_layout_get_extents(state_->layout, &ink, &logical);
        // ink.y is the top of the ink measured from the layout's top, so the difference is the
        // height of the ink above the baseline.
        return (pango_layout_get_baseline(state_->layout) - ink.y) / double(PANGO_SCALE);
    };
    m.capHeight = inkAboveBaseline("H");
    m.xHeight = inkAboveBaseline("x");
    // Used when the font draws no ink for these glyphs.
    if (m.capHeight <= 0) m.capHeight = 0.7 * m.ascender;
    if (m.xHeight <= 0) m.xHeight = 0.5 * m.ascender;

    state_->metrics.emplace(key, m);
    return m;
}

CGFloat PangoFontMetricsProvider::width(std::string_view utf8, const NSFont& font) const {
    // Empty text returns before the lock is taken.
    if (utf8.empty()) return 0;
    std::lock_guard lock(mutex_);
    setUpSingleLineLayout(state_->layout, utf8, font);
    PangoRectangle logical;
    pango_layout_get_extents(state_->layout, nullptr, &logical);
    // The logical width is the advance, not the ink.
    return logical.width / double(PANGO_SCALE);
}

std::vector<CGFloat> PangoFontMetricsProvider::caretOffsets(std::string_view utf8, const NSFont& font) const {
    const std::u16string text = utf16FromUTF8(utf8);
    const std::size_t n = text.size();
    std::vector<CGFloat> offsets(n + 1, 0);
    if (n == 0) return offsets;
    // The line as Pango takes it, and which code point each byte is part of.
    std::vector<std::size_t> unitOfChar;
    // unitOfChar maps each code point to its first UTF-16 unit and ends with one more entry, so k
    // and k + 1 bound the units of code point k.
    const std::string shaped = pangoText(text, unitOfChar, LineBreaks::asNothing);
    std::vector<std::size_t> charOfByte;
    charOfByte.reserve(shaped.size() + 1);
    std::size_t chars = 0;
    for (const char byte : shaped) {
        // Continuation bytes are 10xxxxxx.
        if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++chars;
        charOfByte.push_back(chars - 1);
    }
    // The extra entry maps the end of the text to the code point count.
    charOfByte.push_back(chars);

    std::lock_guard lock(mutex_);
    PangoLayout* layout = state_->layout;
    setUpSingleLineLayout(layout, shaped, font);
    const char* bytes = pango_layout_get_text(layout);
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    do {
        PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
        // In a do-while, continue still runs the condition, so a null run moves on to the next
        // one.
        if (!run) continue;
        PangoRectangle logical;
        pango_layout_iter_get_run_extents(iter, nullptr, &logical);
        const int runChars = run->item->num_chars;
        std::vector<int> widths(static_cast<std::size_t>(runChars), 0);
        pango_glyph_item_get_logical_widths(run, bytes, widths.data());
        // Right-to-left runs are set from their right edge.
        const bool rightToLeft = run->item->analysis.level % 2 != 0;
        double x = rightToLeft ? logical.x + logical.width : logical.x;
        // The run's offset is a byte index into the shaped text, turned into a code point index
        // and clamped to the table.
        std::size_t k = charOfByte[std::min<std::size_t>(std::size_t(run->item->offset), charOfByte.size() - 1)];
        for (int c = 0; c < runChars && k + 1 < unitOfChar.size(); ++c, ++k) {
            const double next = rightToLeft ? x - widths[std::size_t(c)] : x + widths[std::size_t(c)];
            // Every unit of a code point, such as both halves of a surrogate pair, gets the caret
            // at its leading edge.
            for (std::size_t unit = unitOfChar[k]; unit < unitOfChar[k + 1]; ++unit) offsets[unit] = x / PANGO_SCALE;
            // The last code point also sets the offset at the end of the text.
            if (k + 2 == unitOfChar.size()) offsets[n] = next / PANGO_SCALE;
            x = next;
        }
    } while (pango_layout_iter_next_run(iter));
    pango_layout_iter_free(iter);
    return offsets;
}

// ---- the process-wide provider ----

namespace {

std::mutex& providerMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<FontMetricsProvider>& providerSlot() {
    static std::shared_ptr<FontMetricsProvider> provider;
    return provider;
}

}  // namespace

std::shared_ptr<FontMetricsProvider> currentFontMetricsProviderShared() {
    std::lock_guard lock(providerMutex());
    auto& slot = providerSlot();
    // Made on first use, under the lock, so concurrent callers share one provider.
    if (!slot) slot = std::make_shared<PangoFontMetricsProvider>();
    return slot;
}

FontMetricsProvider& currentFontMetricsProvider() { return *currentFontMetricsProviderShared(); }

std::shared_ptr<FontMetricsProvider> setFontMetricsProvider(std::shared_ptr<FontMetricsProvider> provider) {
    std::lock_guard lock(providerMutex());
    auto& slot = providerSlot();
    // The previous provider goes back to the caller, who can pass it in again to restore it.
    std::shared_ptr<FontMetricsProvider> previous = std::move(slot);
    slot = std::move(provider);
    // Null means the default; made lazily on next use.
    return previous;
}

