#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "Appearance.h"
#include "NSApplicationActivationPolicy.h"
#include "NSEvent.h"
#include "NSResponder.h"
#include "NotificationCenter.h"

class NSApplication;
class NSWindow;

class NSApplicationDelegate {
public:
    enum class TerminateReply { terminateCancel = 0, terminateNow = 1, terminateLater = 2 };

    virtual ~NSApplicationDelegate() = default;
    virtual void applicationWillFinishLaunching(NSApplication& application) { (void)application; }
    virtual void applicationDidFinishLaunching(NSApplication& application) { (void)application; }
    virtual TerminateReply applicationShouldTerminate(NSApplication& sender) {
        (void)sender;
        return TerminateReply::terminateNow;
    }
    virtual void applicationWillTerminate(NSApplication& application) { (void)application; }
    virtual void applicationDidBecomeActive(NSApplication& application) { (void)application; }
    virtual void applicationDidResignActive(NSApplication& application) { (void)application; }
    // A second start asks the running application to show itself.
    virtual bool applicationShouldHandleReopen(NSApplication& sender, bool hasVisibleWindows) {
        (void)sender;
        (void)hasVisibleWindows;
        return true;
    }
    virtual bool applicationSupportsSecureRestorableState(NSApplication& application) {
        (void)application;
        return false;
    }
};


// The process's application object: event dispatch with local monitors,
// the list of windows and the key window, launching and termination, and
// the appearance its windows draw in (the desktop's, from the appearance
// service's backend, which the program installs at start).
// Main thread only.
class NSApplication : public NSResponder {
public:
    static NSApplication& shared();

    // Runs the local monitors that match the event, in the order they were
    // added (each may replace the event or swallow it by returning null),
    // then, unless an open menu takes it (see NSMenu), hands it to its
    // window (key events without a window go to the key window).
    // currentEvent() is the event while it is dispatched.
    void sendEvent(const std::shared_ptr<NSEvent>& event);
    const std::shared_ptr<NSEvent>& currentEvent() const { return currentEvent_; }
    // See NSEvent::pressedMouseButtons.
    std::uint32_t pressedMouseButtons() const { return pressedMouseButtons_; }
    // Input from the devices, as a presenter receives it: dispatched with
    // sendEvent() in the order posted (atStart: ahead of the waiting ones),
    // each only once the work the events before it posted to the main loop
    // has run, also the work that work posted. So a key that comes while the
    // last one's effect is still being built (a list taking the focus, a
    // choice being applied, a form built anew) reaches the views as they are
    // then, as on the platform, where the main queue runs between events.
    // Nothing blocks: waiting events go on a later turn of the loop. An event
    // whose window has gone meanwhile is dropped.
    void postEvent(const std::shared_ptr<NSEvent>& event, bool atStart = false);
    // The same for an event made when its turn comes (null: none), so that
    // it sees its window as it is then: a pointer's place in base
    // coordinates depends on the window's height, which the events before
    // may change.
    using EventMaker = std::function<std::shared_ptr<NSEvent>()>;
    void postEvent(EventMaker makeEvent, bool atStart = false);
    // Events posted and not yet dispatched.
    std::size_t queuedEventCount() const { return queuedEvents_.size(); }

    // The same as NSEvent's, for callers that reach monitors through the
    // application.
    std::shared_ptr<NSEvent::Monitor> addLocalMonitorForEvents(NSEvent::EventTypeMask matching,
                                                               NSEvent::MonitorHandler handler);
    void removeMonitor(const std::shared_ptr<NSEvent::Monitor>& monitor);
    std::size_t monitorCount() const { return monitors_.size(); }

    std::shared_ptr<NSApplicationDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::weak_ptr<NSApplicationDelegate>& delegate) { delegate_ = delegate; }

    // Live windows owned by shared pointers, in creation order.
    std::vector<std::shared_ptr<NSWindow>> windows() const;
    NSWindow* keyWindow() const { return keyWindow_; }
    NSWindow* mainWindow() const { return keyWindow_; }

    // Tells the delegate applicationWillFinishLaunching and
    // applicationDidFinishLaunching (once).
    void finishLaunching();
    // finishLaunching(), then the main run loop until stop() or terminate.
    void run();
    void stop(NSResponder* sender = nullptr);
    // Asks the delegate; when it agrees, tells it applicationWillTerminate,
    // writes window frames not yet saved and calls the termination handler
    // (the application quits there).
    void terminate(NSResponder* sender = nullptr);
    void setTerminationHandler(std::function<void()> handler) { terminationHandler_ = std::move(handler); }
    bool isTerminated() const { return terminated_; }

    using ActivationPolicy = NSApplicationActivationPolicy;
    ActivationPolicy activationPolicy() const { return activationPolicy_; }
    // Only kept: on this desktop no application has a dock icon to hide.
    // True when taken.
    bool setActivationPolicy(ActivationPolicy policy);

    // Active while one of its windows is key (has the display's focus), or
    // since activate(). It becomes inactive when no window of it is key any
    // more, decided on the next turn of the main loop, so that the focus
    // passing from one of its windows to another does not count. The
    // delegate hears applicationDidBecomeActive and
    // applicationDidResignActive once for each change.
    bool isActive() const { return active_; }
    void activate(bool ignoringOtherApps = true);
    // What a second start of the program asks for: the delegate's
    // applicationShouldHandleReopen, told whether a window is visible.
    void reopen();

    // The appearance the application forces on its windows; absent: the
    // desktop's. Setting one that changes the effective appearance redraws
    // the windows that follow the application.
    std::optional<NSAppearance> appearance() const { return ApplicationAppearance::shared().appearance(); }
    void setAppearance(std::optional<NSAppearance> appearance);
    NSAppearance effectiveAppearance() const { return ApplicationAppearance::shared().effectiveAppearance(); }

    // Keyboard navigation to every control (buttons take focus). On by
    // default: on this desktop Tab reaches every control, as in GTK and Qt.
    bool isFullKeyboardAccessEnabled() const { return fullKeyboardAccess_; }
    void setFullKeyboardAccessEnabled(bool enabled) { fullKeyboardAccess_ = enabled; }

    // Closes an open menu and forgets queued events, held mouse buttons,
    // monitors, delegate, key window, active state, activation policy,
    // termination state, keyboard access setting, a forced appearance and
    // window frames not yet saved (between tests).
    void reset();

private:
    friend class NSWindow;
    friend class NSEvent;
    NSApplication();
    // Every window that follows the application draws again.
    void effectiveAppearanceChanged();

    struct MonitorEntry {
        std::shared_ptr<NSEvent::Monitor> token;
        NSEvent::EventTypeMask mask;
        NSEvent::MonitorHandler handler;
    };

    // Dispatches the first waiting event once the main loop has no posted
    // work left, then comes back for the next.
    void dispatchQueuedEvent();
    void scheduleQueuedEvents();
    // Follows the mouse buttons with each event dispatched.
    void notePressedButtons(const NSEvent& event);

    void registerWindow(NSWindow* window);
    void unregisterWindow(NSWindow* window);
    void setKeyWindow(NSWindow* window);
    void becomeActive();
    // No window is key: unless one is by the next turn, resign active.
    void noteKeyWindowGone();
    // The monitors changed: visible windows are kept on them.
    void screensChanged();

    std::vector<MonitorEntry> monitors_;
    std::shared_ptr<NSEvent> currentEvent_;
    std::uint32_t pressedMouseButtons_ = 0;
    std::deque<EventMaker> queuedEvents_;
    bool queueScheduled_ = false;
    // Turns the first waiting event has let posted work go first.
    int turnsWaited_ = 0;
    // Bumped by reset(): a dispatch scheduled before it does nothing.
    std::uint64_t queueGeneration_ = 0;
    std::weak_ptr<NSApplicationDelegate> delegate_;
    std::vector<NSWindow*> windows_;
    NSWindow* keyWindow_ = nullptr;
    std::function<void()> terminationHandler_;
    bool launched_ = false;
    bool terminated_ = false;
    bool active_ = false;
    ActivationPolicy activationPolicy_ = ActivationPolicy::regular;
    bool fullKeyboardAccess_ = true;
    std::shared_ptr<NSKeyValueObservation> appearanceObservation_;
    NotificationCenter::ObserverToken screensObservation_;
};

using NSApplicationTerminateReply = NSApplicationDelegate::TerminateReply;
