#pragma once

#include "NSControl.h"
#include "NSView.h"

// A progress bar or a spinner. The animation is a phase drawn from the main
// run loop's uptime clock, so no timer runs.
class NSProgressIndicator : public NSView {
public:
    enum class Style { bar = 0, spinning = 1 };

    NSProgressIndicator();
    explicit NSProgressIndicator(CGRect frame);

    Style style() const { return style_; }
    // Spinning indicators are not displayed while stopped unless told so.
    void setStyle(Style style);
    bool isIndeterminate() const { return indeterminate_; }
    void setIndeterminate(bool indeterminate);
    NSControl::ControlSize controlSize() const { return controlSize_; }
    void setControlSize(NSControl::ControlSize size);
    bool isDisplayedWhenStopped() const { return displayedWhenStopped_; }
    void setDisplayedWhenStopped(bool displayed);

    double minValue() const { return minValue_; }
    void setMinValue(double value);
    double maxValue() const { return maxValue_; }
    void setMaxValue(double value);
    // Clamped to minValue...maxValue; non-finite values are ignored.
    double doubleValue() const { return value_; }
    void setDoubleValue(double value);
    void incrementBy(double delta);
    // Share of the range that is done, 0...1.
    double fractionDone() const;

    bool isAnimating() const { return animating_; }
    void startAnimation(NSResponder* sender = nullptr);
    void stopAnimation(NSResponder* sender = nullptr);
    // Whether the indicator is drawn now.
    bool isShowing() const { return animating_ || displayedWhenStopped_ || (style_ == Style::bar && !indeterminate_); }

    CGSize intrinsicContentSize() const override;
    bool isFlipped() const override { return true; }
    void draw(CGRect dirtyRect) override;

private:
    Style style_ = Style::bar;
    bool indeterminate_ = true;
    NSControl::ControlSize controlSize_ = NSControl::ControlSize::regular;
    bool displayedWhenStopped_ = true;
    double minValue_ = 0;
    double maxValue_ = 100;
    double value_ = 0;
    bool animating_ = false;
    double animationStart_ = 0;
};

using NSProgressIndicatorStyle = NSProgressIndicator::Style;
