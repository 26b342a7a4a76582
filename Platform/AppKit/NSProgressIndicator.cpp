/*
 * Shows progress as a bar or a spinner, with a value kept finite and inside minValue…maxValue. The
 * setters keep min ≤ max and re-clamp the value; fractionDone turns the value into a share of the
 * range. Animation is stored only as a start time: each draw derives a phase in [0, 1) from the
 * main run loop's uptime clock. The spinner and the indeterminate bar position themselves from
 * that phase. A determinate bar fills the done share of its track.
 */
#include "NSProgressIndicator.h"

#include <algorithm>
#include <cmath>

#include "AppKitInternal.h"
#include "AppearanceDrawing.h"
#include "CGContext.h"
#include "RunLoop.h"

namespace {
// Used for the tick angles of the spinner.
constexpr double kPi = 3.14159265358979323846;
// Seconds per turn of the spinner and per sweep of the indeterminate bar.
constexpr double kCycle = 1.0;
}  // namespace

NSProgressIndicator::NSProgressIndicator() : NSProgressIndicator(CGRect()) {}

NSProgressIndicator::NSProgressIndicator(CGRect frame) : NSView(frame) {
    // Same priorities as the bar branch of setStyle, since bar is the default style.
    setDefaultPriorities(250, 750, 750, 750);
}

void NSProgressIndicator::setStyle(Style style) {
    style_ = style;
    // Overwrites any earlier setDisplayedWhenStopped: bars are displayed when stopped and spinners
    // are not. Call setDisplayedWhenStopped after setStyle.
    displayedWhenStopped_ = style == Style::bar;
    if (style == Style::spinning)
        setDefaultPriorities(750, 750, 750, 750);
    else
        setDefaultPriorities(250, 750, 750, 750);
    // The intrinsic size depends on the style.
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

void NSProgressIndicator::setIndeterminate(bool indeterminate) {
    indeterminate_ = indeterminate;
    setNeedsDisplay(true);
}

void NSProgressIndicator::setControlSize(NSControl::ControlSize size) {
    controlSize_ = size;
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

void NSProgressIndicator::setDisplayedWhenStopped(bool displayed) {
    displayedWhenStopped_ = displayed;
    setNeedsDisplay(true);
}

void NSProgressIndicator::setMinValue(double value) {
    if (!std::isfinite(value)) return;
    minValue_ = value;
    // Raising the minimum drags the maximum along. Example: 0…100 with setMinValue(150) gives
    // 150…150, and the value is clamped to 150.
    if (maxValue_ < minValue_) maxValue_ = minValue_;
    value_ = std::clamp(value_, minValue_, maxValue_);
    setNeedsDisplay(true);
}

void NSProgressIndicator::setMaxValue(double value) {
    if (!std::isfinite(value)) return;
    maxValue_ = value;
    // Mirror of setMinValue: lowering the maximum below the minimum pulls the minimum down.
    if (minValue_ > maxValue_) minValue_ = maxValue_;
    value_ = std::clamp(value_, minValue_, maxValue_);
    setNeedsDisplay(true);
}

void NSProgressIndicator::setDoubleValue(double value) {
    if (!std::isfinite(value)) {
        appkit::log("NSProgressIndicator value must be finite; ignored");
        return;
    }
    value_ = std::clamp(value, minValue_, maxValue_);
    setNeedsDisplay(true);
}

void NSProgressIndicator::incrementBy(double delta) {
    // Goes through setDoubleValue, so the result is clamped. Example: 95 + 10 gives 100. A
    // non-finite sum is logged and ignored.
    setDoubleValue(value_ + delta);
}

double NSProgressIndicator::fractionDone() const {
    // Because the setters keep min ≤ max, this only catches an empty range, which avoids dividing
    // by zero. Example: 0…100 with value 25 gives 0.25.
    if (maxValue_ <= minValue_) return 0;
    return (value_ - minValue_) / (maxValue_ - minValue_);
}

void NSProgressIndicator::startAnimation(NSResponder* sender) {
    (void)sender;
    // A determinate bar has nothing to animate, so animating_ stays false.
    if (style_ == Style::bar && !indeterminate_) return;
    // A second start while running keeps the original start time, so the phase does not jump.
    if (!animating_) animationStart_ = RunLoop::main().uptimeNow();
    animating_ = true;
    setNeedsDisplay(true);
}

void NSProgressIndicator::stopAnimation(NSResponder* sender) {
    (void)sender;
    animating_ = false;
    setNeedsDisplay(true);
}

CGSize NSProgressIndicator::intrinsicContentSize() const {
    if (style_ == Style::spinning) {
        // Spinners are square: 32, 16 or 10. Bars have no intrinsic width and heights of 20, 14 or
        // 10.
        const CGFloat side = controlSize_ == NSControl::ControlSize::small  ? 16
                             : controlSize_ == NSControl::ControlSize::mini ? 10
                                                                            : 32;
        return CGSize(side, side);
    }
    const CGFloat height = controlSize_ == NSControl::ControlSize::small  ? 14
                           : controlSize_ == NSControl::ControlSize::mini ? 10
                                                                          : 20;
    return CGSize(noIntrinsicMetric, height);
}

void NSProgressIndicator::draw(CGRect dirtyRect) {
    (void)dirtyRect;
    CGContext* context = appkit::currentContext();
    // Not showing means nothing is drawn, for example a stopped spinner that is not displayed when
    // stopped.
    if (!context || !isShowing()) return;
    const CGRect box = bounds();
    double phase = 0;
    if (animating_) {
        const double elapsed = RunLoop::main().uptimeNow() - animationStart_;
        // Example: 2.3 s elapsed with a 1 s cycle gives phase 0.3. A negative elapsed time counts
        // as 0.
        phase = std::fmod(std::max(0.0, elapsed), kCycle) / kCycle;
    }
    if (style_ == Style::spinning) {
        const CGFloat radius = std::min(box.width(), box.height()) / 2;
        const CGPoint center(box.midX(), box.midY());
        const int ticks = 12;
        context->saveGState();
        // Stroke width is radius/6, at least 1. Example: radius 16 gives about 2.67.
        context->setLineWidth(std::max(CGFloat(1), radius / 6));
        context->setLineCap(CGLineCap::round);
        for (int i = 0; i < ticks; ++i) {
            // Adding the phase turns the whole ring once per cycle.
            const double angle = 2 * kPi * (double(i) / ticks + phase);
            // While animating, the strength ramps from 0.25 at tick 0 to 0.9375 at tick 11. A
            // stopped spinner draws every tick at 0.35.
            const double strength = animating_ ? 0.25 + 0.75 * double((i + ticks) % ticks) / ticks : 0.35;
            context->setStrokeColor(appkit::inkColor(strength * 0.8));
            // Ticks run from half the radius out to 0.9 of it.
            const CGPoint inner(center.x + std::cos(angle) * radius * 0.5, center.y + std::sin(angle) * radius * 0.5);
            const CGPoint outer(center.x + std::cos(angle) * radius * 0.9, center.y + std::sin(angle) * radius * 0.9);
            context->strokeLineSegments({inner, outer});
        }
        context->restoreGState();
        return;
    }
    // The track is at most 6 high and centred vertically.
    const CGFloat trackHeight = std::min(box.height(), CGFloat(6));
    const CGRect track(box.minX(), box.midY() - trackHeight / 2, box.width(), trackHeight);
    appkit::fillRoundedRect(*context, track, trackHeight / 2, appkit::inkColor(0.1));
    if (!indeterminate_) {
        // Example: a 200-wide track at 0.25 done gets a 50-wide fill.
        const CGRect done(track.minX(), track.minY(), track.width() * fractionDone(), track.height());
        appkit::fillRoundedRect(*context, done, trackHeight / 2, NSColor::controlAccentColor());
    } else if (animating_) {
        const CGFloat segment = track.width() / 4;
        // A quarter-width segment slides from just left of the track at phase 0 to its right edge
        // at phase 1. Example: width 200 gives segment 50; x is −50 at phase 0 and 75 at phase
        // 0.5.
        const CGFloat x = track.minX() - segment + (track.width() + segment) * phase;
        context->saveGState();
        // The clip hides the parts of the segment outside the track. A stopped indeterminate bar
        // shows only the track.
        context->clip(track);
        appkit::fillRoundedRect(*context, CGRect(x, track.minY(), segment, track.height()), trackHeight / 2,
                                NSColor::controlAccentColor());
        context->restoreGState();
    }
}
