#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Contrast.h"
#include "Geometry.h"
#include "NSColor.h"
#include "PNGReader.h"

// Checks of a picture a test wrote to be looked at, so that it asserts what
// was drawn and not only that a file was written.

// The colour of an opaque pixel as PNGReader gives it (ARGB).
inline NSColor colorOfPixel(std::uint32_t argb) {
    return NSColor(((argb >> 16) & 0xff) / 255.0, ((argb >> 8) & 0xff) / 255.0, (argb & 0xff) / 255.0);
}

// What a rectangle of the picture shows (top-left origin, pixels): its
// commonest colour as the background, and how many pixels stand out from
// it by at least `required` (a glyph's stems, not one pixel of its edge).
inline DrawnContrast drawnContrast(PNGReader& png, int x0, int y0, int x1, int y1, CGFloat required) {
    // Counted by runs of one colour: a picture is mostly background, and a
    // count a pixel makes whole windows slow to check under the sanitizers.
    std::map<std::uint32_t, int> counts;
    for (int y = std::max(y0, 0); y < std::min(y1, png.height()); ++y) {
        const int first = std::max(x0, 0), end = std::min(x1, png.width());
        for (int x = first; x < end;) {
            const std::uint32_t pixel = png.pixel(x, y);
            int run = 1;
            while (x + run < end && png.pixel(x + run, y) == pixel) ++run;
            counts[pixel] += run;
            x += run;
        }
    }
    DrawnContrast result;
    if (counts.empty()) return result;
    const auto common = std::max_element(counts.begin(), counts.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
    result.background = colorOfPixel(common->first);
    result.strongest = result.background;
    for (const auto& [pixel, count] : counts) {
        const NSColor color = colorOfPixel(pixel);
        const CGFloat ratio = contrastRatio(color, result.background);
        if (ratio > result.ratio) result.ratio = ratio, result.strongest = color;
        if (ratio >= required) result.pixelsReaching += count;
    }
    return result;
}

// A background as light or as dark as the appearance.
inline void expectBackgroundOf(const std::string& path, const NSColor& background, bool dark) {
    if (dark)
        EXPECT_LT(relativeLuminance(background), 0.1) << path << ": " << hexOf(background) << " is no dark background";
    else
        EXPECT_GT(relativeLuminance(background), 0.6) << path << ": " << hexOf(background) << " is no light background";
}

// What a picture of a window must show, whatever else it holds: a background
// as light or as dark as the appearance, and readable text (4.5:1 against
// what is behind it, or `required`) in each rectangle. Rectangles are in
// window coordinates (origin bottom left), as AppKitTest::windowFrame gives
// them.
inline void expectPictureShows(const std::string& path, bool dark, const std::vector<CGRect>& textRects,
                               CGFloat required = 4.5) {
    PNGReader png(path);
    ASSERT_TRUE(png.ok()) << path;
    expectBackgroundOf(path, drawnContrast(png, 0, 0, png.width(), png.height(), 4.5).background, dark);
    for (const CGRect& frame : textRects) {
        const int y0 = png.height() - int(frame.maxY()), y1 = png.height() - int(frame.minY());
        const DrawnContrast text = drawnContrast(png, int(frame.minX()), y0, int(frame.maxX()), y1, required);
        EXPECT_GT(text.pixelsReaching, 10) << path << ": no readable text at " << frame.minX() << "," << frame.minY()
                                           << " " << frame.width() << "x" << frame.height() << " (best "
                                           << hexOf(text.strongest) << " on " << hexOf(text.background) << ", "
                                           << text.ratio << ":1)";
    }
}
