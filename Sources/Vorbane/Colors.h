#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DeclarativeUI.h"
#include "NSColor.h"

// Colours as packed 0xRRGGBB values (alpha kept apart) and as texts of a
// number sign and six upper-case hexadecimal digits, with component
// arithmetic. Every component read goes through the device RGB space; a
// colour that cannot be converted (a pattern) counts as all zeros.
// Stateless; any thread.

// Bits above 23 are ignored.
NSColor colorWithHexValue(std::uint64_t hexValue, CGFloat alpha);
// Leading number signs are skipped (white space is not), then one
// hexadecimal number with an optional 0x is read; nothing readable gives
// black. "#FFF" is 0x000FFF, and of a longer number only the last six
// digits count. Alpha 1.
NSColor colorWithHexString(std::string_view hexString);

// The components multiplied by the factors, unclamped.
NSColor colorWithRedFactor(const NSColor& color, CGFloat redFactor, CGFloat greenFactor, CGFloat blueFactor,
                           CGFloat alphaFactor);
// (1 - amount) * color + amount * other for every component, alpha too.
NSColor mixWithColor(const NSColor& color, const NSColor& other, CGFloat amount);
NSColor mixWithColorWithHexValue(const NSColor& color, std::uint64_t hexValue, CGFloat alpha, CGFloat amount);

// The packed value and the "#RRGGBB" text of the colour's components (each
// read as a whole number 0...255).
std::uint64_t hexColor(const NSColor& color);
std::string hexString(const NSColor& color);

NSColor defaultBackgroundColor();
NSColor defaultTextColor();
// One of 255 colours: 0xFFFFFF divided by a number from 1 to 255.
NSColor randomColor();
// `second` when the background's luminance is above the threshold, else
// `first`.
NSColor contrastingColor(const NSColor& background, const NSColor& first, const NSColor& second, CGFloat threshold);
// The colour as the application's appearance shows it (not the appearance
// drawing now), with the alpha: a plain colour. Any thread; the colour is
// resolved on the main thread (a call from another thread waits for the
// main loop).
NSColor withAlphaInAppAppearance(const NSColor& color, CGFloat alpha);

// The same colour for the declarative framework, unchanged (a system colour
// stays dynamic).
Color declarativeColor(const NSColor& color);
// A colour of the framework in sRGB from a packed value (bits above 23
// ignored), with `alpha` as its opacity.
Color declarativeColorWithHexValue(std::uint64_t hexValue, CGFloat alpha);

// A palette of packed colours for the colour picker. A negative index or
// value answers as out of range (no colour, no index), and so does every
// question to an empty palette (logged when made), so nothing reads
// outside the palette.
class ColorModel {
public:
    explicit ColorModel(std::vector<std::int64_t> colors);
    virtual ~ColorModel() = default;

    const std::vector<std::int64_t>& colors() const { return colors_; }

    // The colour at the index, wrapping past the end (9 of 8 is the
    // second); none for a negative index or a negative stored value.
    virtual std::optional<NSColor> color(std::int64_t at) const;
    // The first index whose value differs by less than 10; none when no
    // value is that close or the value is negative.
    virtual std::optional<std::size_t> index(std::int64_t ofHexValue) const;

private:
    std::vector<std::int64_t> colors_;
};
