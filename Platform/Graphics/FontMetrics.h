#pragma once

#include "Geometry.h"
#include "NSFont.h"

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

// Vertical metrics of a font, in points; descender negative.
struct FontMetrics {
    CGFloat ascender = 0;
    CGFloat descender = 0;
    CGFloat capHeight = 0;
    CGFloat xHeight = 0;
    CGFloat leading = 0;

    CGFloat lineHeight() const { return ascender - descender + leading; }
    bool operator==(const FontMetrics&) const = default;
};

// Where fonts get their sizes from. Text layout (TextLayout.h) breaks lines
// itself and asks the provider only for metrics and the width of pieces of
// one line, so wrapping follows the same rules whichever provider is
// installed. Implementations must be safe to call from any thread.
class FontMetricsProvider {
public:
    virtual ~FontMetricsProvider() = default;

    virtual FontMetrics metrics(const NSFont& font) const = 0;
    // Advance width of `utf8` set on one line in `font`. Line breaks in the
    // text count as nothing.
    // Drawing fits the glyphs into the widths reported here.
    virtual CGFloat width(std::string_view utf8, const NSFont& font) const = 0;
    // Where a caret goes before each UTF-16 offset of `utf8` set on one line
    // (size + 1 values, the last one the whole width). Offsets inside a
    // cluster fall inside its box. One shaping of the line, so a click in a
    // long line searches these instead of measuring every prefix. This one
    // adds up the widths of the grapheme clusters.
    virtual std::vector<CGFloat> caretOffsets(std::string_view utf8, const NSFont& font) const;
};

// Deterministic metrics for tests, for a font of size s:
//   ascender 0.8 s, descender -0.2 s, capHeight 0.7 s, xHeight 0.5 s,
//   leading 0, so a line is s high;
//   every grapheme cluster (digit, letter, space, emoji, ...) is 0.5 s wide;
//   line breaks ("\n", "\r", U+2028, U+2029) are 0 wide.
class FixedFontMetricsProvider : public FontMetricsProvider {
public:
    static constexpr CGFloat ascenderFactor = 0.8;
    static constexpr CGFloat descenderFactor = -0.2;
    static constexpr CGFloat capHeightFactor = 0.7;
    static constexpr CGFloat xHeightFactor = 0.5;
    static constexpr CGFloat advanceFactor = 0.5;

    FontMetrics metrics(const NSFont& font) const override;
    CGFloat width(std::string_view utf8, const NSFont& font) const override;
};

// Real font metrics and shaping through Pango (fontconfig fonts). The
// system family maps to "Sans"; missing families fall back as fontconfig
// decides.
class PangoFontMetricsProvider : public FontMetricsProvider {
public:
    PangoFontMetricsProvider();
    ~PangoFontMetricsProvider() override;
    PangoFontMetricsProvider(const PangoFontMetricsProvider&) = delete;
    PangoFontMetricsProvider& operator=(const PangoFontMetricsProvider&) = delete;

    FontMetrics metrics(const NSFont& font) const override;
    CGFloat width(std::string_view utf8, const NSFont& font) const override;
    std::vector<CGFloat> caretOffsets(std::string_view utf8, const NSFont& font) const override;

private:
    struct State;
    mutable std::mutex mutex_;
    std::unique_ptr<State> state_;
};

// The process-wide provider. The first call without an installed one
// installs a PangoFontMetricsProvider.
FontMetricsProvider& currentFontMetricsProvider();
std::shared_ptr<FontMetricsProvider> currentFontMetricsProviderShared();
// Installs a provider for the whole process; null reinstalls the Pango one.
// Returns the previous provider.
std::shared_ptr<FontMetricsProvider> setFontMetricsProvider(std::shared_ptr<FontMetricsProvider> provider);

// Installs a provider for its lifetime (tests), then puts back the previous.
class ScopedFontMetricsProvider {
public:
    explicit ScopedFontMetricsProvider(std::shared_ptr<FontMetricsProvider> provider)
        : previous_(setFontMetricsProvider(std::move(provider))) {}
    ~ScopedFontMetricsProvider() { setFontMetricsProvider(std::move(previous_)); }
    ScopedFontMetricsProvider(const ScopedFontMetricsProvider&) = delete;
    ScopedFontMetricsProvider& operator=(const ScopedFontMetricsProvider&) = delete;

private:
    std::shared_ptr<FontMetricsProvider> previous_;
};
