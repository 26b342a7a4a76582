/*
 * Draws a tool tip of up to three stacked lines (headline, label, sublabel), each read as
 * Markdown, on a rounded background. Setters store their value and ask for a redraw; the text and
 * padding setters also run updateSize first. updateSize measures the non-empty lines, stores where
 * each one starts and sizes the frame; drawContent then draws the same lines at those stored
 * positions, so both must skip empty lines alike.
 */
#include "PlatformToolTip.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Drawing.h"
#include "MarkdownParser.h"

PlatformToolTip::PlatformToolTip(Token token) : PlatformView(token) {}

void PlatformToolTip::setContentPadding(NSEdgeInsets padding) {
    contentPadding_ = padding;
    updateSize();
    setViewNeedsRedraw(true);
}

void PlatformToolTip::setCornerRadius(CGFloat radius) {
    cornerRadius_ = radius;
    setViewNeedsRedraw(true);
}

void PlatformToolTip::setSublabelFontSize(CGFloat size) {
    sublabelFontSize_ = size;
    setViewNeedsRedraw(true);
}

void PlatformToolTip::setLabelFontSize(CGFloat size) {
    labelFontSize_ = size;
    setViewNeedsRedraw(true);
}

void PlatformToolTip::setHeadlineFontSize(CGFloat size) {
    headlineFontSize_ = size;
    setViewNeedsRedraw(true);
}

void PlatformToolTip::setHeadline(std::string text) {
    // Equal text returns at once, without measuring or a redraw.
    if (text == headline_) return;
    headline_ = std::move(text);
    updateSize();
    setViewNeedsRedraw(true);
}

void PlatformToolTip::setLabel(std::string text) {
    if (text == label_) return;
    label_ = std::move(text);
    updateSize();
    setViewNeedsRedraw(true);
}

void PlatformToolTip::setSublabel(std::string text) {
    if (text == sublabel_) return;
    sublabel_ = std::move(text);
    updateSize();
    setViewNeedsRedraw(true);
}

void PlatformToolTip::setBgColor(NSColor color) {
    bgColor_ = std::move(color);
    setViewNeedsRedraw(true);
}

void PlatformToolTip::setTitleColor(NSColor color) {
    titleColor_ = std::move(color);
    setViewNeedsRedraw(true);
}

NSAttributedString PlatformToolTip::lineText(const std::string& text, CGFloat fontSize, const NSColor& color) const {
    // Digits of one width keep changing numbers from shifting.
    MarkdownParser parser(text, monospacedDigitFont(fontSize, NSFont::Weight::regular), color, {});
    return parser.parse();
}

void PlatformToolTip::updateSize() {
    constexpr CGFloat unlimited = std::numeric_limits<CGFloat>::max();
    const NSEdgeInsets& padding = contentPadding_;
    CGFloat width = 0, height = 0;
    // Measured height of each line, rounded up to the half.
    auto measure = [&](const std::string& text, CGFloat fontSize) -> CGFloat {
        if (text.empty()) return 0;
        const CGRect rect =
            lineText(text, fontSize, NSColor::white()).boundingRect(CGSize(unlimited, unlimited),
                                                                     NSStringDrawingUsesLineFragmentOrigin);
        const CGFloat w = roundedUpToHalf(rect.width()), h = roundedUpToHalf(rect.height());
        // The frame takes the widest line, rounded up to a whole point.
        width = std::ceil(std::max(width, w));
        // Each non-empty line adds its height and one labelSpacing, the last one too, so one
        // spacing stays above the bottom padding.
        height += h + labelSpacing;
        return h;
    };
    const CGFloat headlineHeight = measure(headline_, headlineFontSize_);
    const CGFloat labelHeight = measure(label_, labelFontSize_);
    measure(sublabel_, sublabelFontSize_);

    const CGPoint topLeft(padding.left, padding.top);
    headlinePosition_ = topLeft;
    // With padding.top 8 and a headline 14.5 high, the label starts at 8 + 15 + labelSpacing.
    labelPosition_ = headline_.empty() ? topLeft
                                       : CGPoint(padding.left, padding.top + std::ceil(headlineHeight) + labelSpacing);
    if (!label_.empty()) {
        sublabelPosition_ = CGPoint(padding.left, labelPosition_.y + std::ceil(labelHeight) + labelSpacing);
    } else {
        // Without a label the sublabel follows the headline (or starts at
        // the top when there is none), never on top of it.
        sublabelPosition_ = labelPosition_;
    }
    // The frame is the content plus padding on all four sides, rounded up.
    setFrameSize(CGSize(std::ceil(width + padding.left + padding.right), std::ceil(height + padding.top + padding.bottom)));
}

void PlatformToolTip::drawContent(CGContext& context) {
    // The frame width minus the horizontal padding is the widest measured line, so lines wrap no
    // differently than when measured.
    const CGFloat textWidth = frame().width() - contentPadding_.left - contentPadding_.right;
    drawRoundedRect(context, bgColor_, true, bounds(), cornerRadius_);
    const struct {
        const std::string& text;
        CGFloat fontSize;
        CGPoint position;
    } lines[] = {{headline_, headlineFontSize_, headlinePosition_},
                 {label_, labelFontSize_, labelPosition_},
                 {sublabel_, sublabelFontSize_, sublabelPosition_}};
    for (const auto& line : lines) {
        // Skipped as in updateSize, so each line meets its stored position.
        if (line.text.empty()) continue;
        drawAttributedText(context, lineText(line.text, line.fontSize, titleColor_), NSTextAlignment::left,
                           TextVerticalAlignment::top, false, std::nullopt, line.position, textWidth);
    }
}
