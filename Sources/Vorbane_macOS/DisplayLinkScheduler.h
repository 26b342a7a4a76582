#pragma once

#include <functional>
#include <memory>

#include "CVDisplayLink.h"

class NSWindow;

// Calls `updateHandler` on the main queue once per refresh of the main
// screen while active. The link's callbacks only hand over to the main
// queue; each queued call holds the scheduler weakly, so one that was let go
// meanwhile is skipped.
//
// Owned by std::shared_ptr (make it with make()). The link is stopped when
// the scheduler is deactivated or destroyed, also from inside its own
// handler, so the link never calls into a freed scheduler. Main thread.
class DisplayLinkScheduler : public std::enable_shared_from_this<DisplayLinkScheduler> {
public:
    static std::shared_ptr<DisplayLinkScheduler> make(std::shared_ptr<NSWindow> window);
    virtual ~DisplayLinkScheduler();
    DisplayLinkScheduler(const DisplayLinkScheduler&) = delete;
    DisplayLinkScheduler& operator=(const DisplayLinkScheduler&) = delete;

    // Present exactly while active.
    const CVDisplayLinkRef& displayLink() const { return displayLink_; }
    // The window served; the link does not follow its screen.
    const std::shared_ptr<NSWindow>& window() const { return window_; }
    const std::function<void()>& updateHandler() const { return updateHandler_; }
    void setUpdateHandler(std::function<void()> handler) { updateHandler_ = std::move(handler); }

    // true while inactive: start(); false while active: stop and drop the
    // link. Otherwise nothing.
    virtual void setActive(bool active);
    // Called for every refresh of the link.
    virtual void displayLinkDidFire();

protected:
    explicit DisplayLinkScheduler(std::shared_ptr<NSWindow> window);
    // Creates and starts the link for the main screen; stays inactive,
    // silently, without a main screen, its number, or a link for it.
    virtual void start();

private:
    static CVReturn outputCallback(const CVDisplayLinkRef& displayLink, const CVTimeStamp* inNow,
                                   const CVTimeStamp* inOutputTime, CVOptionFlags flagsIn, CVOptionFlags* flagsOut,
                                   void* context);

    CVDisplayLinkRef displayLink_;
    std::shared_ptr<NSWindow> window_;
    std::function<void()> updateHandler_;
};
