/*
 * Colours that hold a light RGBA value, an optional dark one, an optional name and an optional
 * pattern image, plus a mutex-guarded registry of named colours. A dynamic colour picks its dark
 * value only when resolved under a dark appearance. Component reads use the appearance current at
 * the moment of the call, while resolvedColor fixes a chosen appearance into a plain colour. The
 * catalog functions build dynamic colours through colorWithName from hex values, and set, setFill
 * and setStroke hand the colour to the current graphics context, doing nothing without one.
 */
#include "NSColor.h"

#include "Appearance.h"
#include "CGContext.h"

#include <algorithm>
#include <map>
#include <mutex>

// Components are stored as given, with no clamping, and no dark value, so the colour is not
// dynamic.
NSColor::NSColor(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha) : light_{red, green, blue, alpha} {}

namespace {

// The appearance counts as dark only when its best match between the light and dark names is the
// dark one.
bool isDark(const NSAppearance& appearance) {
    return appearance.bestMatchFromAppearancesWithNames({NSAppearanceNameAqua, NSAppearanceNameDarkAqua}) ==
           NSAppearanceNameDarkAqua;
}

}  // namespace

const NSColor::RGBA& NSColor::resolved() const {
    if (!dark_) return light_;
    // NSAppearance::current() is read on every call, so the same colour can yield different
    // components under different appearances.
    return isDark(NSAppearance::current()) ? *dark_ : light_;
}

NSColor NSColor::resolvedColor(const NSAppearance& appearance) const {
    NSColor c = *this;
    // The result always has no dark value: it keeps the dark components if the appearance is dark,
    // and the light ones otherwise.
    if (dark_ && isDark(appearance)) c.light_ = *dark_;
    c.dark_.reset();
    return c;
}

NSColor NSColor::colorWithName(std::string_view name, const NSColor& aqua, const NSColor& darkAqua) {
    NSColor c;
    c.name_ = name;
    // Each side may itself be dynamic: it gives its own appearance's value.
    if (!aqua.pattern_) c.light_ = aqua.light_;
    // The dark side takes darkAqua's own dark value when it has one, and its light value
    // otherwise. A pattern side contributes only its defaults, and its image is not carried over.
    if (!darkAqua.pattern_) c.dark_ = darkAqua.dark_.value_or(darkAqua.light_);
    else c.dark_ = RGBA{};
    return c;
}

NSColor NSColor::colorWithRed(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha) {
    return NSColor(red, green, blue, alpha);
}

NSColor NSColor::colorWithSRGBRed(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha) {
    // No colour-space conversion is done; this stores the same components as colorWithRed.
    return NSColor(red, green, blue, alpha);
}

NSColor NSColor::colorWithWhite(CGFloat white, CGFloat alpha) { return NSColor(white, white, white, alpha); }

NSColor NSColor::colorWithRGBHex(std::uint32_t rgb, CGFloat alpha) {
    // Each byte is scaled to [0, 1]; e.g. 0x336699 gives 0x33 = 51, so red is 51 / 255 = 0.2.
    return NSColor(((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha);
}

NSColor NSColor::colorWithHue(CGFloat hue, CGFloat saturation, CGFloat brightness, CGFloat alpha) {
    // Inputs that are not finite become 0, and all others are clamped into [0, 1].
    auto clamp01 = [](CGFloat v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
    CGFloat h = clamp01(hue), s = clamp01(saturation), v = clamp01(brightness);
    if (s == 0) return NSColor(v, v, v, alpha);
    // A hue of 1 is wrapped to 0, so it gives red, like hue 0, instead of sector 6.
    CGFloat sector = (h >= 1 ? 0 : h) * 6;
    int i = static_cast<int>(std::floor(sector));
    CGFloat f = sector - i;
    CGFloat p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    // Example: hue 0.5, saturation 1, brightness 1 gives sector 3, f = 0, p = 0 and q = 1, so (p,
    // q, v) = (0, 1, 1), which is cyan.
    switch (i) {
        case 0: return NSColor(v, t, p, alpha);
        case 1: return NSColor(q, v, p, alpha);
        case 2: return NSColor(p, v, t, alpha);
        case 3: return NSColor(p, q, v, alpha);
        case 4: return NSColor(t, p, v, alpha);
        default: return NSColor(v, p, q, alpha);
    }
}

NSColor NSColor::colorWithPatternImage(std::shared_ptr<NSImage> image) {
    // A null image gives a fully transparent colour rather than a pattern.
    if (!image) return clear();
    NSColor c;
    // The pattern's own component is opaque, so code that reads alpha sees 1.
    c.light_.a = 1;
    c.pattern_ = std::move(image);
    return c;
}

CGFloat NSColor::whiteComponent() const {
    if (pattern_) return 0;
    const RGBA& c = resolved();
    // Luminance weights of Rec. 709 (sRGB), applied to the components for the current appearance.
    return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
}

void NSColor::getRed(CGFloat* red, CGFloat* green, CGFloat* blue, CGFloat* alpha) const {
    const RGBA& c = resolved();
    if (red) *red = c.r;
    if (green) *green = c.g;
    if (blue) *blue = c.b;
    if (alpha) *alpha = c.a;
}

std::optional<NSColor> NSColor::usingColorSpace(NSColorSpace) const {
    // A pattern colour has no single RGB value, so no conversion is offered.
    if (pattern_) return std::nullopt;
    const RGBA& c = resolved();
    return NSColor(c.r, c.g, c.b, c.a);
}

NSColor NSColor::withAlphaComponent(CGFloat alpha) const {
    NSColor c = *this;
    // Both the light and the dark alpha are replaced, so a dynamic colour stays dynamic.
    c.light_.a = alpha;
    if (c.dark_) c.dark_->a = alpha;
    return c;
}

std::optional<NSColor> NSColor::blended(CGFloat fraction, const NSColor& other) const {
    if (pattern_ || other.pattern_) return std::nullopt;
    // The fraction is clamped to [0, 1], and a fraction that is not finite becomes 0. Example:
    // blending black into white with 0.25 gives 0.75 * 1 + 0.25 * 0 = 0.75 on each channel.
    CGFloat f = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    auto mix = [f](const RGBA& a, const RGBA& b) {
        auto m = [f](CGFloat x, CGFloat y) { return (1 - f) * x + f * y; };
        return RGBA{m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), m(a.a, b.a)};
    };
    NSColor c;
    c.light_ = mix(light_, other.light_);
    // The result is dynamic only when either input is; a side without a dark value uses its light
    // value. The name is dropped.
    if (dark_ || other.dark_) c.dark_ = mix(dark_.value_or(light_), other.dark_.value_or(other.light_));
    return c;
}

void NSColor::set() const {
    if (auto* ctx = NSGraphicsContext::current()) {
        ctx->cgContext().setFillColor(*this);
        ctx->cgContext().setStrokeColor(*this);
    }
}

void NSColor::setFill() const {
    if (auto* ctx = NSGraphicsContext::current()) ctx->cgContext().setFillColor(*this);
}

void NSColor::setStroke() const {
    if (auto* ctx = NSGraphicsContext::current()) ctx->cgContext().setStrokeColor(*this);
}

bool NSColor::operator==(const NSColor& other) const {
    // Pattern images compare by pointer, so two patterns made from separately loaded images of
    // equal content are unequal.
    return light_ == other.light_ && dark_ == other.dark_ && name_ == other.name_ && pattern_ == other.pattern_;
}

namespace {

struct NamedColors {
    std::mutex mutex;
    // std::less<> lets find look up a std::string_view without building a std::string.
    std::map<std::string, NSColor, std::less<>> colors;
};

NamedColors& namedColors() {
    static NamedColors registry;
    return registry;
}

}  // namespace

std::optional<NSColor> NSColor::named(std::string_view name) {
    auto& registry = namedColors();
    std::lock_guard lock(registry.mutex);
    auto it = registry.colors.find(name);
    // The colour is returned by value, so later changes to the registry do not affect it.
    if (it == registry.colors.end()) return std::nullopt;
    return it->second;
}

void NSColor::registerNamed(std::string_view name, const NSColor& color) {
    auto& registry = namedColors();
    std::lock_guard lock(registry.mutex);
    // Registering a name that already exists replaces its colour.
    registry.colors.insert_or_assign(std::string(name), color);
}

void NSColor::removeAllNamed() {
    auto& registry = namedColors();
    std::lock_guard lock(registry.mutex);
    registry.colors.clear();
}

NSColor NSColor::catalog(const char* name, std::uint32_t rgb, CGFloat alpha, std::uint32_t darkRGB,
                         CGFloat darkAlpha) {
    // The name is only stored on the colour; catalog does not add it to the registry.
    return colorWithName(name, colorWithRGBHex(rgb, alpha), colorWithRGBHex(darkRGB, darkAlpha));
}

NSColor NSColor::black() { return NSColor(0, 0, 0, 1); }
NSColor NSColor::white() { return NSColor(1, 1, 1, 1); }
NSColor NSColor::clear() { return NSColor(0, 0, 0, 0); }
NSColor NSColor::red() { return NSColor(1, 0, 0, 1); }
NSColor NSColor::green() { return NSColor(0, 1, 0, 1); }
NSColor NSColor::blue() { return NSColor(0, 0, 1, 1); }
NSColor NSColor::orange() { return NSColor(1, 0.5, 0, 1); }
NSColor NSColor::yellow() { return NSColor(1, 1, 0, 1); }
NSColor NSColor::brown() { return NSColor(0.6, 0.4, 0.2, 1); }
NSColor NSColor::purple() { return NSColor(0.5, 0, 0.5, 1); }
NSColor NSColor::cyan() { return NSColor(0, 1, 1, 1); }
NSColor NSColor::magenta() { return NSColor(1, 0, 1, 1); }
NSColor NSColor::gray() { return colorWithWhite(0.5); }
NSColor NSColor::darkGray() { return colorWithWhite(1.0 / 3); }
NSColor NSColor::lightGray() { return colorWithWhite(2.0 / 3); }

// Light and dark appearance values.
NSColor NSColor::labelColor() { return catalog("labelColor", 0x000000, 0.85, 0xFFFFFF, 0.85); }
// Strong enough for 4.5:1 on the window and sidebar backgrounds.
NSColor NSColor::secondaryLabelColor() { return catalog("secondaryLabelColor", 0x000000, 0.6, 0xFFFFFF, 0.55); }
// Every call builds a new colour. None of these is in the registry, so named() finds them only
// after registerNamed.
NSColor NSColor::tertiaryLabelColor() { return catalog("tertiaryLabelColor", 0x000000, 0.26, 0xFFFFFF, 0.25); }
NSColor NSColor::quaternaryLabelColor() { return catalog("quaternaryLabelColor", 0x000000, 0.1, 0xFFFFFF, 0.1); }
NSColor NSColor::textColor() { return catalog("textColor", 0x000000, 1, 0xFFFFFF, 1); }
NSColor NSColor::placeholderTextColor() { return catalog("placeholderTextColor", 0x000000, 0.25, 0xFFFFFF, 0.25); }
NSColor NSColor::selectedTextColor() { return catalog("selectedTextColor", 0x000000, 1, 0xFFFFFF, 1); }
NSColor NSColor::textBackgroundColor() { return catalog("textBackgroundColor", 0xFFFFFF, 1, 0x1E1E1E, 1); }
NSColor NSColor::selectedTextBackgroundColor() { return catalog("selectedTextBackgroundColor", 0xB3D7FF, 1, 0x3F638B, 1); }
NSColor NSColor::keyboardFocusIndicatorColor() { return catalog("keyboardFocusIndicatorColor", 0x007AFF, 0.5, 0x1AA9FF, 0.5); }
NSColor NSColor::unemphasizedSelectedTextColor() { return catalog("unemphasizedSelectedTextColor", 0x000000, 1, 0xFFFFFF, 1); }
NSColor NSColor::unemphasizedSelectedTextBackgroundColor() {
    return catalog("unemphasizedSelectedTextBackgroundColor", 0xDCDCDC, 1, 0x464646, 1);
}
NSColor NSColor::linkColor() { return catalog("linkColor", 0x0068DA, 1, 0x419CFF, 1); }
NSColor NSColor::separatorColor() { return catalog("separatorColor", 0x000000, 0.1, 0xFFFFFF, 0.1); }
NSColor NSColor::selectedContentBackgroundColor() { return catalog("selectedContentBackgroundColor", 0x0063E1, 1, 0x0058D0, 1); }
NSColor NSColor::unemphasizedSelectedContentBackgroundColor() {
    return catalog("unemphasizedSelectedContentBackgroundColor", 0xDCDCDC, 1, 0x464646, 1);
}
NSColor NSColor::selectedMenuItemTextColor() { return catalog("selectedMenuItemTextColor", 0xFFFFFF, 1, 0xFFFFFF, 1); }
NSColor NSColor::gridColor() { return catalog("gridColor", 0xE6E6E6, 1, 0x1A1A1A, 1); }
NSColor NSColor::headerTextColor() { return catalog("headerTextColor", 0x000000, 0.85, 0xFFFFFF, 1); }
NSColor NSColor::controlAccentColor() { return catalog("controlAccentColor", 0x007AFF, 1, 0x0A84FF, 1); }
NSColor NSColor::controlColor() { return catalog("controlColor", 0xFFFFFF, 1, 0xFFFFFF, 0.25); }
NSColor NSColor::controlBackgroundColor() { return catalog("controlBackgroundColor", 0xFFFFFF, 1, 0x1E1E1E, 1); }
NSColor NSColor::controlTextColor() { return catalog("controlTextColor", 0x000000, 0.85, 0xFFFFFF, 0.85); }
NSColor NSColor::disabledControlTextColor() { return catalog("disabledControlTextColor", 0x000000, 0.25, 0xFFFFFF, 0.25); }
NSColor NSColor::selectedControlColor() { return catalog("selectedControlColor", 0xB3D7FF, 1, 0x3F638B, 1); }
NSColor NSColor::selectedControlTextColor() { return catalog("selectedControlTextColor", 0x000000, 0.85, 0xFFFFFF, 0.85); }
NSColor NSColor::alternateSelectedControlTextColor() {
    return catalog("alternateSelectedControlTextColor", 0xFFFFFF, 1, 0xFFFFFF, 1);
}
NSColor NSColor::windowBackgroundColor() { return catalog("windowBackgroundColor", 0xECECEC, 1, 0x323232, 1); }
NSColor NSColor::windowFrameTextColor() { return catalog("windowFrameTextColor", 0x000000, 0.85, 0xFFFFFF, 0.85); }
NSColor NSColor::underPageBackgroundColor() { return catalog("underPageBackgroundColor", 0x969696, 1, 0x282828, 1); }
NSColor NSColor::findHighlightColor() { return catalog("findHighlightColor", 0xFFFF00, 1, 0xFFFF00, 1); }
NSColor NSColor::highlightColor() { return catalog("highlightColor", 0xFFFFFF, 1, 0xB4B4B4, 1); }
// Both sides are equal, yet the colour still has a name and a dark value, so it does not compare
// equal to black().
NSColor NSColor::shadowColor() { return catalog("shadowColor", 0x000000, 1, 0x000000, 1); }
NSColor NSColor::systemRed() { return catalog("systemRedColor", 0xFF3B30, 1, 0xFF453A, 1); }
NSColor NSColor::systemGreen() { return catalog("systemGreenColor", 0x28CD41, 1, 0x32D74B, 1); }
NSColor NSColor::systemBlue() { return catalog("systemBlueColor", 0x007AFF, 1, 0x0A84FF, 1); }
NSColor NSColor::systemOrange() { return catalog("systemOrangeColor", 0xFF9500, 1, 0xFF9F0A, 1); }
NSColor NSColor::systemYellow() { return catalog("systemYellowColor", 0xFFCC00, 1, 0xFFD60A, 1); }
NSColor NSColor::systemBrown() { return catalog("systemBrownColor", 0xA2845E, 1, 0xAC8E68, 1); }
NSColor NSColor::systemPink() { return catalog("systemPinkColor", 0xFF2D55, 1, 0xFF375F, 1); }
NSColor NSColor::systemPurple() { return catalog("systemPurpleColor", 0xAF52DE, 1, 0xBF5AF2, 1); }
NSColor NSColor::systemTeal() { return catalog("systemTealColor", 0x5AC8FA, 1, 0x6AC4DC, 1); }
NSColor NSColor::systemIndigo() { return catalog("systemIndigoColor", 0x5856D6, 1, 0x5E5CE6, 1); }
NSColor NSColor::systemMint() { return catalog("systemMintColor", 0x00C7BE, 1, 0x63E6E2, 1); }
NSColor NSColor::systemCyan() { return catalog("systemCyanColor", 0x55BEF0, 1, 0x5AC8F5, 1); }
NSColor NSColor::systemGray() { return catalog("systemGrayColor", 0x8E8E93, 1, 0x98989D, 1); }
