#pragma once

#include <string_view>

#include "FontMetrics.h"

// The fixed metrics, counting what text layout asks of the fonts: zero
// means no text was measured (and, with the real provider, no fonts set up).
class CountingFontMetrics : public FixedFontMetricsProvider {
public:
    FontMetrics metrics(const NSFont& font) const override {
        ++asked;
        return FixedFontMetricsProvider::metrics(font);
    }
    CGFloat width(std::string_view utf8, const NSFont& font) const override {
        ++asked;
        return FixedFontMetricsProvider::width(utf8, font);
    }
    mutable int asked = 0;
};
