#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <vector>

// How a pop-up button's one-line title ends where its arrows begin, read
// off a picture of the button: whether the text stops short of the arrows'
// area and ends in the three dots of an ellipsis, or is cut in a letter.

struct TitleEnding {
    // A patch of ink: columns with ink next to each other, from the
    // picture's top-left.
    struct Blob {
        int left = 0, right = 0, top = 0, bottom = 0;
        int width() const { return right - left + 1; }
        int height() const { return bottom - top + 1; }
    };
    // The patches left of the arrows' area, left to right.
    std::vector<Blob> text;
    // The rightmost patch in the arrows' area: the arrows, when nothing
    // else reached there.
    std::optional<Blob> arrows;
    // The other patches in the arrows' area.
    std::vector<Blob> strayInArrowArea;

    // The arrows alone in their area: one patch no wider than the two
    // chevrons (text reaching in would stand beside them or widen them).
    bool arrowsAlone() const { return arrows && arrows->width() <= 12 && strayInArrowArea.empty(); }

    // How many of the text's last patches are dots: each at most a third of
    // the tallest patch (a letter) high and no wider than high plus one,
    // their bottoms on one line.
    int dotsAtTheEnd() const {
        int tallest = 0;
        for (const Blob& blob : text) tallest = std::max(tallest, blob.height());
        int dots = 0;
        for (auto it = text.rbegin(); it != text.rend(); ++it, ++dots) {
            if (it->height() * 3 > tallest || it->width() > it->height() + 1) break;
            if (std::abs(it->bottom - text.back().bottom) > 1) break;
        }
        return dots;
    }
    // Text that ends in "…": its dots, the first of which may touch the
    // letter before it where the glyphs stand close.
    bool endsWithEllipsis() const { return text.size() > 3 && dotsAtTheEnd() >= 2 && dotsAtTheEnd() <= 3; }
};

inline std::ostream& operator<<(std::ostream& out, const TitleEnding::Blob& blob) {
    return out << "[x " << blob.left << "-" << blob.right << ", y " << blob.top << "-" << blob.bottom << "]";
}

inline std::ostream& operator<<(std::ostream& out, const TitleEnding& ending) {
    out << ending.text.size() << " patches of text, the last:";
    const std::size_t from = ending.text.size() > 5 ? ending.text.size() - 5 : 0;
    for (std::size_t i = from; i < ending.text.size(); ++i) out << " " << ending.text[i];
    out << "; arrows ";
    if (ending.arrows) out << *ending.arrows;
    else out << "none";
    for (const auto& blob : ending.strayInArrowArea) out << ", stray " << blob;
    return out;
}

// Reads the ending from `pixel(x, y)` (0x00RRGGBB, from the top-left) inside
// the button's border: columns `left` to `right`, rows `top` to `bottom`
// (both exclusive at the end). The arrows' area begins at `arrowAreaLeft`;
// the arrows are the rightmost patch in it. Ink is what differs from the
// face (the band's commonest colour) as a glyph's stems do, not the faint
// edge of one.
inline TitleEnding readTitleEnding(const std::function<std::uint32_t(int x, int y)>& pixel, int left, int right,
                                   int top, int bottom, int arrowAreaLeft) {
    std::map<std::uint32_t, int> counts;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) ++counts[pixel(x, y)];
    TitleEnding ending;
    if (counts.empty()) return ending;
    const std::uint32_t face =
        std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
            ->first;
    auto isInk = [&](int x, int y) {
        const std::uint32_t value = pixel(x, y);
        int distance = 0;
        for (int shift = 0; shift < 24; shift += 8)
            distance += std::abs(int((value >> shift) & 0xff) - int((face >> shift) & 0xff));
        return distance > 96;
    };
    std::vector<TitleEnding::Blob> text, arrowArea;
    bool open = false;
    for (int x = left; x < right; ++x) {
        if (x == arrowAreaLeft) open = false;
        auto& into = x < arrowAreaLeft ? text : arrowArea;
        int first = -1, last = -1;
        for (int y = top; y < bottom; ++y) {
            if (!isInk(x, y)) continue;
            if (first < 0) first = y;
            last = y;
        }
        if (first < 0) {
            open = false;
            continue;
        }
        if (!open) into.push_back({x, x, first, last});
        TitleEnding::Blob& blob = into.back();
        blob.right = x;
        blob.top = std::min(blob.top, first);
        blob.bottom = std::max(blob.bottom, last);
        open = true;
    }
    ending.text = std::move(text);
    ending.arrows = arrowArea.empty() ? std::nullopt : std::optional(arrowArea.back());
    for (std::size_t i = 0; i + 1 < arrowArea.size(); ++i) ending.strayInArrowArea.push_back(arrowArea[i]);
    return ending;
}
