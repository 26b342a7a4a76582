#pragma once

#include "Geometry.h"

#include <functional>
#include <memory>
#include <vector>

class NSView;

// Groups of animated changes. Nothing is drawn in between: a change made
// through a view's animator() takes its final value at once, and a group's
// completion handler runs on the main run loop once the group's duration
// has passed (on the test clock in tests), as if the animation had played.
//
// Main thread only.
class NSAnimationContext {
public:
    // CAMediaTimingFunction's names; kept for callers, changes are not
    // interpolated.
    enum class TimingFunction { default_, linear, easeIn, easeOut, easeInEaseOut };
    using Changes = std::function<void(NSAnimationContext& context)>;
    using Completion = std::function<void()>;

    static constexpr double defaultDuration = 0.25;

    // begin, changes, end.
    static void runAnimationGroup(const Changes& changes, Completion completionHandler = {});
    static void beginGrouping();
    // Schedules the group's completion handler `duration` seconds from now.
    static void endGrouping();
    // The innermost open group; outside any group a context whose changes
    // complete nothing.
    static NSAnimationContext& current();

    double duration() const { return duration_; }
    // Negative or non-finite durations become 0.
    void setDuration(double seconds);
    TimingFunction timingFunction() const { return timingFunction_; }
    void setTimingFunction(TimingFunction function) { timingFunction_ = function; }
    bool allowsImplicitAnimation() const { return allowsImplicitAnimation_; }
    void setAllowsImplicitAnimation(bool allows) { allowsImplicitAnimation_ = allows; }
    const Completion& completionHandler() const { return completionHandler_; }
    void setCompletionHandler(Completion handler) { completionHandler_ = std::move(handler); }

private:
    NSAnimationContext() = default;

    double duration_ = defaultDuration;
    TimingFunction timingFunction_ = TimingFunction::default_;
    bool allowsImplicitAnimation_ = false;
    Completion completionHandler_;
};

// What NSView::animator() returns: the view's animatable properties, set
// at once. Holds the view weakly; a view that is gone takes nothing.
class NSViewAnimator {
public:
    explicit NSViewAnimator(NSView& view);

    void setAlphaValue(CGFloat alpha);
    void setFrame(CGRect frame);
    void setFrameOrigin(CGPoint origin);
    void setFrameSize(CGSize size);
    void setBoundsOrigin(CGPoint origin);
    void setHidden(bool hidden);

private:
    std::shared_ptr<NSView> view() const;
    std::weak_ptr<NSView> weak_;
    NSView* raw_;
    bool owned_ = false;
};
