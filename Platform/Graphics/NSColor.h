#pragma once

#include "Geometry.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class NSAppearance;
class NSImage;

// All RGB spaces are the same sRGB here; the enumeration only keeps the
// callers' conversions readable.
enum class NSColorSpace { sRGB, deviceRGB, genericRGB, extendedSRGB };

// A colour: sRGB components in 0...1 with alpha, or a pattern of an image.
//
// Semantic colours (labelColor, controlAccentColor, ...) carry their
// catalogue name and are dynamic: they hold a light (aqua) and a dark
// (darkAqua) value and resolve under NSAppearance::current() whenever their
// components are read, which is when they are drawn, so a colour kept by a
// view follows its window's appearance. Two colours are equal when kind,
// name and components are equal, so controlBackgroundColor and
// textBackgroundColor differ although both are white in the light
// appearance, as on the platform. Components are stored as given (no
// clamping), so arithmetic on them round-trips; drawing clamps.
class NSColor {
public:
    // Transparent black.
    NSColor() = default;
    NSColor(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha = 1);

    static NSColor colorWithRed(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha = 1);
    static NSColor colorWithSRGBRed(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha = 1);
    static NSColor colorWithWhite(CGFloat white, CGFloat alpha = 1);
    // 0xRRGGBB; bits above 24 are ignored.
    static NSColor colorWithRGBHex(std::uint32_t rgb, CGFloat alpha = 1);
    // Hue, saturation, brightness in 0...1.
    static NSColor colorWithHue(CGFloat hue, CGFloat saturation, CGFloat brightness, CGFloat alpha = 1);
    // Tiles the image when filling; a null image gives clear.
    static NSColor colorWithPatternImage(std::shared_ptr<NSImage> image);
    // A dynamic colour: `aqua` under the light appearances, `darkAqua` under
    // the dark ones (the platform's colorWithName:dynamicProvider: for the
    // two appearances there are). Pattern colours count as clear.
    static NSColor colorWithName(std::string_view name, const NSColor& aqua, const NSColor& darkAqua);

    // Components of an RGB colour under the current appearance; a pattern
    // colour reads 0 for every one.
    CGFloat redComponent() const { return resolved().r; }
    CGFloat greenComponent() const { return resolved().g; }
    CGFloat blueComponent() const { return resolved().b; }
    CGFloat alphaComponent() const { return resolved().a; }
    // Zero for pattern colours.
    CGFloat whiteComponent() const;
    void getRed(CGFloat* red, CGFloat* green, CGFloat* blue, CGFloat* alpha) const;

    bool isPattern() const { return pattern_ != nullptr; }
    // Holds a value for each appearance.
    bool isDynamic() const { return dark_.has_value(); }
    // The plain colour this one is under `appearance`.
    NSColor resolvedColor(const NSAppearance& appearance) const;
    const std::shared_ptr<NSImage>& patternImage() const { return pattern_; }
    // Catalogue name of a semantic colour ("labelColor"); empty otherwise.
    const std::string& colorNameComponent() const { return name_; }

    // The components under the current appearance as a plain colour of that
    // space; none for a pattern colour, which has no components.
    std::optional<NSColor> usingColorSpace(NSColorSpace space) const;
    // Stays dynamic: the alpha of every appearance's value.
    NSColor withAlphaComponent(CGFloat alpha) const;
    // (1 - fraction) * this + fraction * other per component, fraction
    // clamped to 0...1, for each appearance when either colour is dynamic;
    // none when either colour is a pattern.
    std::optional<NSColor> blended(CGFloat withFraction, const NSColor& of) const;
    // Also the Core Graphics colour: the context takes NSColor directly.
    const NSColor& cgColor() const { return *this; }

    // Set as fill and stroke, fill only, stroke only in the current
    // graphics context; nothing when there is none.
    void set() const;
    void setFill() const;
    void setStroke() const;

    bool operator==(const NSColor& other) const;
    bool operator!=(const NSColor& other) const { return !(*this == other); }

    // Colours of the application's asset catalogue ("AccentColor"); none
    // when not registered.
    static std::optional<NSColor> named(std::string_view name);
    static void registerNamed(std::string_view name, const NSColor& color);
    static void removeAllNamed();

    // Plain colours.
    static NSColor black();
    static NSColor white();
    static NSColor clear();
    static NSColor red();
    static NSColor green();
    static NSColor blue();
    static NSColor orange();
    static NSColor yellow();
    static NSColor brown();
    static NSColor purple();
    static NSColor cyan();
    static NSColor magenta();
    static NSColor gray();
    static NSColor darkGray();
    static NSColor lightGray();

    // Semantic colours, dynamic.
    static NSColor labelColor();
    static NSColor secondaryLabelColor();
    static NSColor tertiaryLabelColor();
    static NSColor quaternaryLabelColor();
    static NSColor textColor();
    static NSColor placeholderTextColor();
    static NSColor selectedTextColor();
    static NSColor textBackgroundColor();
    static NSColor selectedTextBackgroundColor();
    static NSColor keyboardFocusIndicatorColor();
    static NSColor unemphasizedSelectedTextColor();
    static NSColor unemphasizedSelectedTextBackgroundColor();
    static NSColor linkColor();
    static NSColor separatorColor();
    static NSColor selectedContentBackgroundColor();
    static NSColor unemphasizedSelectedContentBackgroundColor();
    static NSColor selectedMenuItemTextColor();
    static NSColor gridColor();
    static NSColor headerTextColor();
    static NSColor controlAccentColor();
    static NSColor controlColor();
    static NSColor controlBackgroundColor();
    static NSColor controlTextColor();
    static NSColor disabledControlTextColor();
    static NSColor selectedControlColor();
    static NSColor selectedControlTextColor();
    static NSColor alternateSelectedControlTextColor();
    static NSColor windowBackgroundColor();
    static NSColor windowFrameTextColor();
    static NSColor underPageBackgroundColor();
    static NSColor findHighlightColor();
    static NSColor highlightColor();
    static NSColor shadowColor();
    static NSColor systemRed();
    static NSColor systemGreen();
    static NSColor systemBlue();
    static NSColor systemOrange();
    static NSColor systemYellow();
    static NSColor systemBrown();
    static NSColor systemPink();
    static NSColor systemPurple();
    static NSColor systemTeal();
    static NSColor systemIndigo();
    static NSColor systemMint();
    static NSColor systemCyan();
    static NSColor systemGray();

private:
    struct RGBA {
        CGFloat r = 0, g = 0, b = 0, a = 0;
        bool operator==(const RGBA&) const = default;
    };
    static NSColor catalog(const char* name, std::uint32_t rgb, CGFloat alpha, std::uint32_t darkRGB,
                           CGFloat darkAlpha);
    // The components under NSAppearance::current().
    const RGBA& resolved() const;

    RGBA light_;
    // The darkAqua value of a dynamic colour.
    std::optional<RGBA> dark_;
    std::string name_;
    std::shared_ptr<NSImage> pattern_;
};

using CGColor = NSColor;
