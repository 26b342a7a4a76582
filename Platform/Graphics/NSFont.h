#pragma once

#include "Geometry.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

// A font: family, point size, weight and a few traits. Fonts are values;
// their metrics come from the process's FontMetricsProvider (FontMetrics.h),
// so the same font measures by real font files in the application and by
// simple formulas in tests.
class NSFont {
public:
    // The platform's weight scale (-1 ... 1).
    struct Weight {
        CGFloat rawValue = 0;

        static const Weight ultraLight, thin, light, regular, medium, semibold, bold, heavy, black;
        constexpr bool operator==(const Weight&) const = default;
        constexpr auto operator<=>(const Weight&) const = default;
    };

    enum class TextStyle { largeTitle, title1, title2, title3, headline, subheadline, body, callout, footnote, caption1, caption2 };

    // Family name of every system font.
    static constexpr const char* systemFamilyName = "System";

    static constexpr CGFloat systemFontSize = 13;
    static constexpr CGFloat smallSystemFontSize = 11;
    static constexpr CGFloat labelFontSize = 10;

    // A size of 0, a negative or a non-finite size gives the kind's default
    // size (systemFontSize, or 14 for the menu font).
    static NSFont systemFont(CGFloat ofSize, Weight weight = Weight::regular);
    static NSFont boldSystemFont(CGFloat ofSize);
    static NSFont monospacedDigitSystemFont(CGFloat ofSize, Weight weight);
    static NSFont monospacedSystemFont(CGFloat ofSize, Weight weight);
    static NSFont menuFont(CGFloat ofSize);
    static NSFont menuBarFont(CGFloat ofSize);
    static NSFont messageFont(CGFloat ofSize);
    static NSFont labelFont(CGFloat ofSize);
    static NSFont controlContentFont(CGFloat ofSize);
    static NSFont toolTipsFont(CGFloat ofSize);
    static NSFont titleBarFont(CGFloat ofSize);
    static NSFont preferredFont(TextStyle forTextStyle);
    // A font of a named family; none for an empty name. Whether the family
    // is installed only matters to the Pango provider, which substitutes.
    static std::optional<NSFont> named(std::string_view name, CGFloat size);

    NSFont() : NSFont(systemFont(systemFontSize)) {}

    CGFloat pointSize() const { return size_; }
    Weight weight() const { return weight_; }
    // "System" for system fonts, otherwise the family asked for.
    const std::string& familyName() const { return family_; }
    // Family and face: "System-Bold", "DejaVu Sans-Regular".
    std::string fontName() const;
    std::string displayName() const;
    bool isBold() const { return weight_ >= Weight::semibold; }
    bool isItalic() const { return italic_; }
    bool isSystemFont() const { return family_ == systemFamilyName; }
    // Digits of equal width (tabular figures).
    bool hasMonospacedDigits() const { return monospacedDigits_; }
    bool isFixedPitch() const { return fixedPitch_; }

    NSFont withSize(CGFloat size) const;
    NSFont withWeight(Weight weight) const;
    NSFont withItalic(bool italic) const;

    // Metrics in points, from the current provider. The descender is
    // negative (below the baseline).
    CGFloat ascender() const;
    CGFloat descender() const;
    CGFloat capHeight() const;
    CGFloat xHeight() const;
    CGFloat leading() const;
    // Height of one line of this font: ascender - descender + leading.
    CGFloat defaultLineHeight() const;
    // Width of one line of text in this font (no wrapping; line breaks
    // count as nothing).
    CGFloat widthOfString(std::string_view utf8) const;

    bool operator==(const NSFont& other) const = default;

private:
    NSFont(std::string family, CGFloat size, Weight weight);

    std::string family_;
    CGFloat size_ = systemFontSize;
    Weight weight_;
    bool italic_ = false;
    bool monospacedDigits_ = false;
    bool fixedPitch_ = false;
};

inline constexpr NSFont::Weight NSFont::Weight::ultraLight{-0.8};
inline constexpr NSFont::Weight NSFont::Weight::thin{-0.6};
inline constexpr NSFont::Weight NSFont::Weight::light{-0.4};
inline constexpr NSFont::Weight NSFont::Weight::regular{0};
inline constexpr NSFont::Weight NSFont::Weight::medium{0.23};
inline constexpr NSFont::Weight NSFont::Weight::semibold{0.3};
inline constexpr NSFont::Weight NSFont::Weight::bold{0.4};
inline constexpr NSFont::Weight NSFont::Weight::heavy{0.56};
inline constexpr NSFont::Weight NSFont::Weight::black{0.62};

using NSFontWeight = NSFont::Weight;
