#pragma once

#include <string>

#include "NSAttributedString.h"
#include "NSColor.h"
#include "PlatformView.h"

// A self-sizing rounded bubble with up to three lines (headline, label,
// sublabel), each read as the Markdown subset of MarkdownParser. Its owner
// places it (toolTipOrigin) and adds it to a view; it takes no clicks.
//
// Made with PlatformView::make<PlatformToolTip>(). Main thread only.
class PlatformToolTip : public PlatformView {
public:
    explicit PlatformToolTip(Token token);

    // Vertical gap after each line.
    const CGFloat labelSpacing = 0;

    CGPoint labelPosition() const { return labelPosition_; }
    void setLabelPosition(CGPoint point) { labelPosition_ = point; }
    CGPoint sublabelPosition() const { return sublabelPosition_; }
    void setSublabelPosition(CGPoint point) { sublabelPosition_ = point; }
    CGPoint headlinePosition() const { return headlinePosition_; }
    void setHeadlinePosition(CGPoint point) { headlinePosition_ = point; }

    // Writing it sizes the bubble again.
    const NSEdgeInsets& contentPadding() const { return contentPadding_; }
    void setContentPadding(NSEdgeInsets padding);
    // These only redraw: a new font size shows in the size at the next
    // change of a text or of the padding.
    CGFloat cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(CGFloat radius);
    CGFloat sublabelFontSize() const { return sublabelFontSize_; }
    void setSublabelFontSize(CGFloat size);
    CGFloat labelFontSize() const { return labelFontSize_; }
    void setLabelFontSize(CGFloat size);
    CGFloat headlineFontSize() const { return headlineFontSize_; }
    void setHeadlineFontSize(CGFloat size);
    // A new text sizes the bubble again; the same text changes nothing.
    const std::string& headline() const { return headline_; }
    void setHeadline(std::string text);
    const std::string& label() const { return label_; }
    void setLabel(std::string text);
    const std::string& sublabel() const { return sublabel_; }
    void setSublabel(std::string text);
    const NSColor& bgColor() const { return bgColor_; }
    void setBgColor(NSColor color);
    const NSColor& titleColor() const { return titleColor_; }
    void setTitleColor(NSColor color);

    // Measures the non-empty lines and sets the frame's size (the origin
    // stays) and the lines' positions.
    virtual void updateSize();

    void drawContent(CGContext& context) override;

private:
    NSAttributedString lineText(const std::string& text, CGFloat fontSize, const NSColor& color) const;

    CGPoint labelPosition_;
    CGPoint sublabelPosition_;
    CGPoint headlinePosition_;
    NSEdgeInsets contentPadding_{4, 9, 4, 9};
    CGFloat cornerRadius_ = 5;
    CGFloat sublabelFontSize_ = 10;
    CGFloat labelFontSize_ = 12;
    CGFloat headlineFontSize_ = 10;
    std::string headline_;
    std::string label_;
    std::string sublabel_;
    NSColor bgColor_ = NSColor::controlBackgroundColor();
    NSColor titleColor_ = NSColor::controlTextColor();
};
