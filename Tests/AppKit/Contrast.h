#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CGContext.h"
#include "NSColor.h"

// Contrast as WCAG 2 measures it, read off a picture: the relative
// luminance of an sRGB colour and the ratio (lighter + 0.05) / (darker +
// 0.05), from 1 (none) to 21 (black on white). Text wants 4.5:1, the marks
// and borders that make out a control 3:1.

inline CGFloat relativeLuminance(const NSColor& color) {
    auto linear = [](CGFloat c) {
        c = std::clamp<CGFloat>(c, 0, 1);
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color.redComponent()) + 0.7152 * linear(color.greenComponent()) +
           0.0722 * linear(color.blueComponent());
}

inline CGFloat contrastRatio(const NSColor& a, const NSColor& b) {
    const CGFloat la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// "#RRGGBB", for messages.
inline std::string hexOf(const NSColor& color) {
    auto byte = [](CGFloat v) { return int(std::lround(std::clamp<CGFloat>(v, 0, 1) * 255)); };
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", byte(color.redComponent()), byte(color.greenComponent()),
                  byte(color.blueComponent()));
    return text;
}

// What an area of a picture shows: its commonest colour is the background,
// everything else drawn on it (text, a mark, a border) is measured against it.
struct DrawnContrast {
    NSColor background;
    // The pixel that stands out most.
    NSColor strongest;
    CGFloat ratio = 1;
    // Pixels that reach the contrast asked for: a glyph's stems, not one
    // stray pixel of its edge.
    int pixelsReaching = 0;
};

// `area` is in the picture's default space.
inline DrawnContrast drawnContrast(const CGContext& picture, CGRect area, CGFloat required) {
    std::map<std::uint32_t, int> counts;
    std::vector<NSColor> colors;
    auto key = [](const NSColor& c) {
        auto byte = [](CGFloat v) { return std::uint32_t(std::lround(std::clamp<CGFloat>(v, 0, 1) * 255)); };
        return byte(c.redComponent()) << 16 | byte(c.greenComponent()) << 8 | byte(c.blueComponent());
    };
    for (int y = int(std::ceil(area.minY())); y < int(area.maxY()); ++y) {
        for (int x = int(std::ceil(area.minX())); x < int(area.maxX()); ++x) {
            if (auto color = picture.colorAt(CGPoint(x, y))) {
                colors.push_back(*color);
                ++counts[key(*color)];
            }
        }
    }
    DrawnContrast result;
    if (colors.empty()) return result;
    const auto common = std::max_element(counts.begin(), counts.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
    result.background = *std::find_if(colors.begin(), colors.end(), [&](const NSColor& c) { return key(c) == common->first; });
    result.strongest = result.background;
    for (const auto& color : colors) {
        const CGFloat ratio = contrastRatio(color, result.background);
        if (ratio > result.ratio) {
            result.ratio = ratio;
            result.strongest = color;
        }
        if (ratio >= required) ++result.pixelsReaching;
    }
    return result;
}
