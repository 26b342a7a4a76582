/*
 * Builds NSFont values from system kinds, text styles and family names, and derives their names
 * and metrics. Every factory goes through systemFont or the private constructor, with sizeOr
 * turning an unusable size into the kind's default, and each with... method copies the font and
 * changes one field. Metrics are not stored: each accessor asks the current metrics provider about
 * this font at the moment of the call.
 */
#include "NSFont.h"

#include "FontMetrics.h"

namespace {

// Rejects zero, negative, NaN and infinite sizes: sizeOr(-3, 13) gives 13, sizeOr(12, 13) gives
// 12.
CGFloat sizeOr(CGFloat size, CGFloat fallback) {
    return (std::isfinite(size) && size > 0) ? size : fallback;
}

// Maps a raw weight to a face name by ranges: up to light each name includes its own constant, and
// from regular upward each name covers the range up to but not including the next constant. So
// 0.25, between medium 0.23 and semibold 0.3, reads "Medium", -0.3 reads "Regular", and anything
// from black 0.62 upward reads "Black".
const char* weightName(NSFont::Weight w) {
    if (w <= NSFont::Weight::ultraLight) return "UltraLight";
    if (w <= NSFont::Weight::thin) return "Thin";
    if (w <= NSFont::Weight::light) return "Light";
    if (w < NSFont::Weight::medium) return "Regular";
    if (w < NSFont::Weight::semibold) return "Medium";
    if (w < NSFont::Weight::bold) return "Semibold";
    if (w < NSFont::Weight::heavy) return "Bold";
    if (w < NSFont::Weight::black) return "Heavy";
    return "Black";
}

}  // namespace

NSFont::NSFont(std::string family, CGFloat size, Weight weight)
    : family_(std::move(family)), size_(size), weight_(weight) {}

NSFont NSFont::systemFont(CGFloat ofSize, Weight weight) {
    return NSFont(systemFamilyName, sizeOr(ofSize, systemFontSize), weight);
}

NSFont NSFont::boldSystemFont(CGFloat ofSize) { return systemFont(ofSize, Weight::bold); }

// Only the tabular-figures flag differs from systemFont, so fontName and familyName are unchanged.
NSFont NSFont::monospacedDigitSystemFont(CGFloat ofSize, Weight weight) {
    NSFont f = systemFont(ofSize, weight);
    f.monospacedDigits_ = true;
    return f;
}

NSFont NSFont::monospacedSystemFont(CGFloat ofSize, Weight weight) {
    NSFont f = systemFont(ofSize, weight);
    // With this family, isSystemFont is false for the result and fontName reads e.g.
    // "Monospace-Regular".
    f.family_ = "Monospace";
    f.monospacedDigits_ = true;
    f.fixedPitch_ = true;
    return f;
}

// sizeOr runs first with 14, so systemFont always receives a usable size and its own 13-point
// fallback never applies here.
NSFont NSFont::menuFont(CGFloat ofSize) { return systemFont(sizeOr(ofSize, 14)); }
NSFont NSFont::menuBarFont(CGFloat ofSize) { return systemFont(sizeOr(ofSize, 14)); }
// Message and control-content fonts fall back to systemFontSize through systemFont itself.
NSFont NSFont::messageFont(CGFloat ofSize) { return systemFont(ofSize); }
NSFont NSFont::labelFont(CGFloat ofSize) { return systemFont(sizeOr(ofSize, labelFontSize)); }
NSFont NSFont::controlContentFont(CGFloat ofSize) { return systemFont(ofSize); }
// Tooltips default to 11 points, labels above to 10.
NSFont NSFont::toolTipsFont(CGFloat ofSize) { return systemFont(sizeOr(ofSize, smallSystemFontSize)); }
NSFont NSFont::titleBarFont(CGFloat ofSize) { return systemFont(ofSize, Weight::bold); }

// Fixed sizes per style; only headline is bold, and footnote and both captions share 10 points.
NSFont NSFont::preferredFont(TextStyle style) {
    switch (style) {
        case TextStyle::largeTitle: return systemFont(26);
        case TextStyle::title1: return systemFont(22);
        case TextStyle::title2: return systemFont(17);
        case TextStyle::title3: return systemFont(15);
        case TextStyle::headline: return systemFont(13, Weight::bold);
        case TextStyle::subheadline: return systemFont(11);
        case TextStyle::body: return systemFont(13);
        case TextStyle::callout: return systemFont(12);
        case TextStyle::footnote: return systemFont(10);
        case TextStyle::caption1: return systemFont(10);
        case TextStyle::caption2: return systemFont(10);
    }
    // Reached only for a value outside the enumeration, such as one cast from an integer.
    return systemFont(systemFontSize);
}

std::optional<NSFont> NSFont::named(std::string_view name, CGFloat size) {
    if (name.empty()) return std::nullopt;
    std::string family(name);
    Weight weight = Weight::regular;
    // "Family-Bold" style names carry the face.
    if (auto dash = family.rfind('-'); dash != std::string::npos && dash > 0) {
        std::string face = family.substr(dash + 1);
        if (face == "Bold") weight = Weight::bold;
        if (face == "Bold" || face == "Regular") family.resize(dash);
    }
    NSFont f(family, sizeOr(size, systemFontSize), weight);
    return f;
}

// Always carries a face, even at regular weight: "System-Regular", or "System-BoldItalic" for an
// italic bold font.
std::string NSFont::fontName() const {
    std::string name = family_ + "-" + weightName(weight_);
    if (italic_) name += "Italic";
    return name;
}

std::string NSFont::displayName() const {
    std::string name = family_;
    // Only a weight of exactly 0 omits the face, so a weight of -0.3 reads "System Regular".
    if (weight_ != Weight::regular) name += std::string(" ") + weightName(weight_);
    if (italic_) name += " Italic";
    return name;
}

NSFont NSFont::withSize(CGFloat size) const {
    NSFont f = *this;
    // An unusable size keeps the current one instead of resetting to a default.
    f.size_ = sizeOr(size, size_);
    return f;
}

NSFont NSFont::withWeight(Weight weight) const {
    // Copies keep every other trait, including the monospaced flags and italic.
    NSFont f = *this;
    f.weight_ = weight;
    return f;
}

NSFont NSFont::withItalic(bool italic) const {
    NSFont f = *this;
    f.italic_ = italic;
    return f;
}

// Each accessor fetches the provider's whole metrics record for this font and returns one field of
// it.
CGFloat NSFont::ascender() const { return currentFontMetricsProviderShared()->metrics(*this).ascender; }
CGFloat NSFont::descender() const { return currentFontMetricsProviderShared()->metrics(*this).descender; }
CGFloat NSFont::capHeight() const { return currentFontMetricsProviderShared()->metrics(*this).capHeight; }
CGFloat NSFont::xHeight() const { return currentFontMetricsProviderShared()->metrics(*this).xHeight; }
CGFloat NSFont::leading() const { return currentFontMetricsProviderShared()->metrics(*this).leading; }
CGFloat NSFont::defaultLineHeight() const { return currentFontMetricsProviderShared()->metrics(*this).lineHeight(); }

CGFloat NSFont::widthOfString(std::string_view utf8) const {
    return currentFontMetricsProviderShared()->width(utf8, *this);
}
