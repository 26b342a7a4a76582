#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Geometry.h"
#include "NSBezierPath.h"
#include "NSColor.h"
#include "NSFont.h"

// The few value types of the platform's declarative view framework that the
// utility library's additions compute with: colours, fonts and their text
// styles, a text view, modified content and paths. No view is ever rendered here; a
// path can be turned into an NSBezierPath to be drawn or hit-tested.

// A colour of the framework: an AppKit colour it wraps, which keeps
// following the appearance, or components in an RGB space with an opacity.
class Color {
public:
    enum class RGBColorSpace { sRGB };

    explicit Color(NSColor nsColor) : nsColor_(std::move(nsColor)) {}
    Color(RGBColorSpace space, CGFloat red, CGFloat green, CGFloat blue, CGFloat opacity = 1)
        : nsColor_(NSColor::colorWithSRGBRed(red, green, blue, opacity)), colorSpace_(space) {}

    const NSColor& nsColor() const { return nsColor_; }
    // Absent for a wrapped AppKit colour.
    std::optional<RGBColorSpace> colorSpace() const { return colorSpace_; }
    CGFloat opacity() const { return nsColor_.alphaComponent(); }

    bool operator==(const Color&) const = default;

private:
    NSColor nsColor_;
    std::optional<RGBColorSpace> colorSpace_;
};

struct Font {
    // The framework's text styles, in its order.
    enum class TextStyle { largeTitle, title, title2, title3, headline, subheadline, body, callout, footnote, caption, caption2 };
    enum class Design { default_, serif, rounded, monospaced };
    using Weight = NSFont::Weight;

    CGFloat size = NSFont::systemFontSize;
    Weight weight = Weight::regular;
    Design design = Design::default_;

    static Font system(CGFloat size, Weight weight = Weight::regular, Design design = Design::default_) {
        return Font{size, weight, design};
    }

    bool operator==(const Font&) const = default;
};

// A text view: its text and the font set on it, if any.
struct Text {
    std::string content;
    std::optional<Font> currentFont;

    explicit Text(std::string text) : content(std::move(text)) {}

    Text font(Font value) const {
        Text copy = *this;
        copy.currentFont = value;
        return copy;
    }
};

// Content wrapped in a modifier; body() is the content as the modifier
// makes it.
template <typename Content, typename Modifier>
struct ModifiedContent {
    Content content;
    Modifier modifier;

    auto body() const { return modifier.body(content); }
};

// A path of straight lines and quadratic and cubic curves, in y-down
// coordinates like the framework's.
class Path {
public:
    enum class ElementType { move, line, quadCurve, curve, closeSubpath };
    struct Element {
        ElementType type;
        // move/line: points[0]; quadCurve: end, control; curve: end,
        // control 1, control 2.
        std::array<CGPoint, 3> points;
        bool operator==(const Element&) const = default;
    };

    void move(CGPoint to) { elements_.push_back({ElementType::move, {to, {}, {}}}); }
    void addLine(CGPoint to) { elements_.push_back({ElementType::line, {to, {}, {}}}); }
    void addQuadCurve(CGPoint to, CGPoint control) { elements_.push_back({ElementType::quadCurve, {to, control, {}}}); }
    void addCurve(CGPoint to, CGPoint control1, CGPoint control2) {
        elements_.push_back({ElementType::curve, {to, control1, control2}});
    }
    void closeSubpath() { elements_.push_back({ElementType::closeSubpath, {}}); }

    const std::vector<Element>& elements() const { return elements_; }
    bool isEmpty() const { return elements_.empty(); }

    // The same outline as an NSBezierPath (quadratic curves become their
    // exact cubic equivalents).
    NSBezierPath bezierPath() const;

    bool operator==(const Path&) const = default;

private:
    std::vector<Element> elements_;
};
