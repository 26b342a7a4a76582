/*
 * Converts between colours and packed 0xRRGGBB numbers or "#RRGGBB" texts, mixes and scales
 * components, picks contrasting or random colours, and looks colours up in a palette. Functions
 * that produce whole numbers read clamped device components, while the arithmetic reads raw ones.
 * Every hexadecimal input passes through colorWithHexValue, which masks each byte out of the
 * packed value.
 */
#include "Colors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>

#include "Appearance.h"
#include "DispatchQueue.h"
#include "Logger.h"
#include "RunLoop.h"
#include "Scanner.h"

namespace {

// Red, green, blue and alpha in the device RGB space; zeros when the colour
// has no components there. The device space holds 0...1, so components are
// clamped (not-a-number as 0), which also keeps the whole-number
// conversions below defined.
std::array<CGFloat, 4> deviceComponents(const NSColor& color) {
    auto device = color.usingColorSpace(NSColorSpace::deviceRGB);
    if (!device) return {0, 0, 0, 0};
    CGFloat r = 0, g = 0, b = 0, a = 0;
    device->getRed(&r, &g, &b, &a);
    auto unit = [](CGFloat v) { return std::isnan(v) ? 0 : std::clamp<CGFloat>(v, 0, 1); };
    return {unit(r), unit(g), unit(b), unit(a)};
}

// Unclamped components for the arithmetic, which the design leaves
// unclamped; zeros when there are none.
std::array<CGFloat, 4> rawComponents(const NSColor& color) {
    auto device = color.usingColorSpace(NSColorSpace::deviceRGB);
    if (!device) return {0, 0, 0, 0};
    std::array<CGFloat, 4> c{};
    device->getRed(&c[0], &c[1], &c[2], &c[3]);
    return c;
}

// Truncates rather than rounds: 0.5 gives 127, and only exactly 1 reaches 255.
unsigned byteOf(CGFloat unit) { return static_cast<unsigned>(unit * 255); }

}  // namespace

NSColor colorWithHexValue(std::uint64_t hexValue, CGFloat alpha) {
    // Each shift and mask picks one byte: 0x336699 gives 0x33, 0x66 and 0x99, each divided by 255.
    return NSColor::colorWithRed(static_cast<CGFloat>((hexValue >> 16) & 255) / 255,
                                 static_cast<CGFloat>((hexValue >> 8) & 255) / 255,
                                 static_cast<CGFloat>(hexValue & 255) / 255, alpha);
}

NSColor colorWithHexString(std::string_view hexString) {
    Scanner scanner{std::string(hexString)};
    scanner.setCharactersToBeSkipped("#");
    std::uint64_t value = 0;
    // A failed scan is forced to 0, so the result is black whatever the scanner left in value.
    if (!scanner.scanHexLongLong(&value)) value = 0;
    return colorWithHexValue(value, 1);
}

NSColor colorWithRedFactor(const NSColor& color, CGFloat redFactor, CGFloat greenFactor, CGFloat blueFactor,
                           CGFloat alphaFactor) {
    const auto c = rawComponents(color);
    return NSColor::colorWithRed(c[0] * redFactor, c[1] * greenFactor, c[2] * blueFactor, c[3] * alphaFactor);
}

NSColor mixWithColor(const NSColor& color, const NSColor& other, CGFloat amount) {
    const auto a = rawComponents(color), b = rawComponents(other);
    // amount 0 keeps the first colour and 1 gives the other; 0.25 between components 0 and 1 gives
    // 0.25.
    auto mix = [amount](CGFloat x, CGFloat y) { return (1 - amount) * x + amount * y; };
    return NSColor::colorWithRed(mix(a[0], b[0]), mix(a[1], b[1]), mix(a[2], b[2]), mix(a[3], b[3]));
}

NSColor mixWithColorWithHexValue(const NSColor& color, std::uint64_t hexValue, CGFloat alpha, CGFloat amount) {
    return mixWithColor(color, colorWithHexValue(hexValue, alpha), amount);
}

std::uint64_t hexColor(const NSColor& color) {
    const auto c = deviceComponents(color);
    // The bytes go back at 16, 8 and 0 bits; clamping keeps each below 256, so none spills into
    // its neighbour.
    return (std::uint64_t{byteOf(c[0])} << 16) + (std::uint64_t{byteOf(c[1])} << 8) + byteOf(c[2]);
}

std::string hexString(const NSColor& color) {
    const auto c = deviceComponents(color);
    char text[8];
    // Clamped components keep each byte at two digits, so the seven characters and the terminator
    // fill the eight-byte buffer exactly.
    std::snprintf(text, sizeof text, "#%02X%02X%02X", byteOf(c[0]), byteOf(c[1]), byteOf(c[2]));
    return text;
}

NSColor defaultBackgroundColor() { return NSColor::controlBackgroundColor(); }

NSColor defaultTextColor() { return NSColor::controlTextColor(); }

NSColor randomColor() {
    // One generator per thread, seeded once from the random device, so calls on several threads
    // share no state.
    static thread_local std::mt19937 generator{std::random_device{}()};
    const std::uint32_t r = static_cast<std::uint32_t>(generator());
    // r % 255 + 1 lies in 1...255: divisor 1 gives white, 255 gives 0x010101.
    return colorWithHexValue(0xFFFFFFu / (r % 255 + 1), 1);
}

NSColor contrastingColor(const NSColor& background, const NSColor& first, const NSColor& second, CGFloat threshold) {
    const auto c = deviceComponents(background);
    // Rec. 709 luminance weights: white is 1 and black 0, so a threshold of 0.5 sends light
    // backgrounds to `second`.
    const CGFloat luminance = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    return luminance > threshold ? second : first;
}

NSColor withAlphaInAppAppearance(const NSColor& color, CGFloat alpha) {
    auto resolve = [&color, alpha] {
        return color.resolvedColor(ApplicationAppearance::shared().effectiveAppearance()).withAlphaComponent(alpha);
    };
    // On the main thread the colour resolves directly; a sync to the main queue from there would
    // wait on itself.
    if (RunLoop::isMainThread()) return resolve();
    NSColor result;
    DispatchQueue::main().sync([&result, &resolve] { result = resolve(); });
    return result;
}

Color declarativeColor(const NSColor& color) { return Color(color); }

Color declarativeColorWithHexValue(std::uint64_t hexValue, CGFloat alpha) {
    return Color(Color::RGBColorSpace::sRGB, static_cast<CGFloat>((hexValue >> 16) & 255) / 255,
                 static_cast<CGFloat>((hexValue >> 8) & 255) / 255, static_cast<CGFloat>(hexValue & 255) / 255, alpha);
}

ColorModel::ColorModel(std::vector<std::int64_t> colors) : colors_(std::move(colors)) {
    if (colors_.empty()) Logger::log("colour palette without colours", __FILE__, __func__, __LINE__, true);
}

std::optional<NSColor> ColorModel::color(std::int64_t at) const {
    if (colors_.empty() || at < 0) return std::nullopt;
    // The negative check comes first, because a negative index cast to size_t would wrap to a huge
    // number.
    const std::int64_t value = colors_[static_cast<std::size_t>(at) % colors_.size()];
    if (value < 0) return std::nullopt;
    return colorWithHexValue(static_cast<std::uint64_t>(value), 1);
}

std::optional<std::size_t> ColorModel::index(std::int64_t ofHexValue) const {
    if (ofHexValue < 0) return std::nullopt;
    for (std::size_t i = 0; i < colors_.size(); ++i) {
        // Both are non-negative, so the difference cannot overflow.
        if (colors_[i] < 0) continue;
        const std::int64_t difference = colors_[i] > ofHexValue ? colors_[i] - ofHexValue : ofHexValue - colors_[i];
        // A tolerance of 10 in the packed number mostly touches the blue byte: 0x336699 matches
        // 0x3366A2 but not 0x3366A3.
        if (difference < 10) return i;
    }
    return std::nullopt;
}
