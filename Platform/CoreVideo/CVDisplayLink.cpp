/*
 * Drives each display link from a main-run-loop timer that is posted again once per refresh.
 * start() records the start time and frame zero, and each timer then calls fire(), which takes the
 * timestamps, posts the next timer through scheduleNext() and calls the output callback. Each
 * timer holds only a weak reference and the generation current when it was posted, so a link that
 * is destroyed, stopped or restarted ignores its queued timers. The free functions check the
 * handle and the link's state before touching it.
 */
#include "CVDisplayLink.h"

#include <atomic>
#include <cmath>

#include "NSScreen.h"
#include "RunLoop.h"

namespace {

constexpr double kDefaultRefreshRate = 60;
// Links alive now: raised by the constructor and lowered by the destructor, then reported by
// CVDisplayLinkCount.
std::atomic<std::size_t> gLinkCount{0};

}  // namespace

class CVDisplayLink : public std::enable_shared_from_this<CVDisplayLink> {
public:
    CVDisplayLink(CGDirectDisplayID display, double refreshRate)
        : display_(display), period_(1.0 / refreshRate) {
        ++gLinkCount;
    }
    ~CVDisplayLink() {
        stop();
        --gLinkCount;
    }

    CGDirectDisplayID display() const { return display_; }
    double period() const { return period_; }
    bool isRunning() const { return running_; }

    void setCallback(CVDisplayLinkOutputCallback callback, void* userInfo) {
        callback_ = callback;
        userInfo_ = userInfo;
    }
    bool hasCallback() const { return callback_ != nullptr; }

    void start() {
        // Refresh n falls due at start_ + n * period_, so the first callback comes one period
        // after start; the bumped generation voids any timer left from an earlier run.
        running_ = true;
        ++generation_;
        start_ = RunLoop::main().uptimeNow();
        frame_ = 0;
        scheduleNext();
    }

    void stop() {
        if (!running_) return;
        running_ = false;
        // A timer that cancel() can no longer reach, such as one already taken off the queue, sees
        // the changed generation and returns without firing.
        ++generation_;
        RunLoop::main().cancel(timer_);
    }

private:
    void scheduleNext() {
        // Refreshes keep to the display's beat; ones the loop was too late
        // for are skipped, as a display does not wait.
        RunLoop& loop = RunLoop::main();
        const double now = loop.uptimeNow();
        std::int64_t next = frame_ + 1;
        const double due = start_ + double(next) * period_;
        // Example: with start_ 0, period 1/60, frame_ 2 and now 0.11, refresh 3 was due at 0.05,
        // so next becomes floor(6.6) + 1 = 7, due at about 0.1167, and refreshes 3 to 6 are never
        // delivered.
        if (due < now) next = std::int64_t(std::floor((now - start_) / period_)) + 1;
        frame_ = next;
        const double delay = std::max(0.0, start_ + double(next) * period_ - now);
        std::weak_ptr<CVDisplayLink> weak = weak_from_this();
        const std::uint64_t generation = generation_;
        timer_ = loop.postAfter(delay, [weak, generation] {
            auto self = weak.lock();
            if (!self || !self->running_ || self->generation_ != generation) return;
            self->fire();
        });
    }

    void fire() {
        // Both stamps are taken before scheduleNext() advances frame_: now carries the current
        // frame, and output carries the next one, one period later.
        const CVTimeStamp now{RunLoop::main().uptimeNow(), frame_};
        const CVTimeStamp output{now.hostTime + period_, frame_ + 1};
        // Schedule first: the callback may stop the link or let it go.
        scheduleNext();
        auto keep = shared_from_this();
        if (callback_) {
            CVOptionFlags flagsOut = 0;
            // The callback's return value and whatever it writes to flagsOut are not read.
            callback_(keep, &now, &output, 0, &flagsOut, userInfo_);
        }
    }

    CGDirectDisplayID display_;
    double period_;
    CVDisplayLinkOutputCallback callback_ = nullptr;
    void* userInfo_ = nullptr;
    bool running_ = false;
    std::uint64_t generation_ = 0;
    RunLoop::TimerID timer_ = 0;
    double start_ = 0;
    std::int64_t frame_ = 0;
};

CVReturn CVDisplayLinkCreateWithCGDisplay(CGDirectDisplayID displayID, CVDisplayLinkRef* displayLinkOut) {
    if (!displayLinkOut) return kCVReturnInvalidArgument;
    for (const auto& screen : NSScreen::screens()) {
        if (screen.displayID() != displayID) continue;
        const double rate = screen.refreshRate();
        // A rate that is NaN, infinite or outside 1 to 1000 Hz falls back to 60 Hz, which also
        // keeps the period finite and non-zero.
        const bool usable = std::isfinite(rate) && rate >= 1 && rate <= 1000;
        *displayLinkOut = std::make_shared<CVDisplayLink>(displayID, usable ? rate : kDefaultRefreshRate);
        return kCVReturnSuccess;
    }
    // When no screen matches, the output is cleared so the caller is not left holding an earlier
    // link.
    displayLinkOut->reset();
    return kCVReturnInvalidDisplay;
}

CVReturn CVDisplayLinkSetOutputCallback(const CVDisplayLinkRef& displayLink, CVDisplayLinkOutputCallback callback,
                                        void* userInfo) {
    if (!displayLink) return kCVReturnInvalidArgument;
    displayLink->setCallback(callback, userInfo);
    return kCVReturnSuccess;
}

CVReturn CVDisplayLinkStart(const CVDisplayLinkRef& displayLink) {
    if (!displayLink) return kCVReturnInvalidArgument;
    // A missing callback is reported before a link that is already running.
    if (!displayLink->hasCallback()) return kCVReturnDisplayLinkCallbacksNotSet;
    if (displayLink->isRunning()) return kCVReturnDisplayLinkAlreadyRunning;
    displayLink->start();
    return kCVReturnSuccess;
}

CVReturn CVDisplayLinkStop(const CVDisplayLinkRef& displayLink) {
    if (!displayLink) return kCVReturnInvalidArgument;
    if (!displayLink->isRunning()) return kCVReturnDisplayLinkNotRunning;
    displayLink->stop();
    return kCVReturnSuccess;
}

bool CVDisplayLinkIsRunning(const CVDisplayLinkRef& displayLink) { return displayLink && displayLink->isRunning(); }

double CVDisplayLinkGetNominalOutputVideoRefreshPeriod(const CVDisplayLinkRef& displayLink) {
    // A null link gives 0, as it does in the display getter below.
    return displayLink ? displayLink->period() : 0;
}

CGDirectDisplayID CVDisplayLinkGetCurrentCGDisplay(const CVDisplayLinkRef& displayLink) {
    return displayLink ? displayLink->display() : 0;
}

std::size_t CVDisplayLinkCount() { return gLinkCount; }
