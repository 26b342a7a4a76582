/*
 * The singleton application sends each event through the matching local monitors, then an open
 * menu, then the event's window or the key window. Posted events wait as makers in a deque and go
 * out one per main-loop turn once the work posted to the loop has drained, up to a cap of turns.
 * It holds raw pointers to registered windows and to the key window, and turns them into shared
 * pointers through weak_from_this when handing them out or calling into them. It also tracks
 * launch, termination and active state; appearance and screen-parameter changes reach it through
 * observations made in the constructor, and reset() puts all of this back to its start values.
 */
#include "NSApplication.h"

#include <algorithm>
#include <initializer_list>

#include "NSColorPanel.h"
#include "NSColorWell.h"
#include "NSMenu.h"
#include "NSScreen.h"
#include "NSView.h"
#include "NSWindow.h"
#include "RunLoop.h"

// Built on the first call and kept until exit.
NSApplication& NSApplication::shared() {
    static NSApplication application;
    return application;
}

// The observation is made while the application is being built, so the
// appearance object outlives it at exit.
NSApplication::NSApplication()
    : appearanceObservation_(
          ApplicationAppearance::shared().observeEffectiveAppearance([this] { effectiveAppearanceChanged(); })),
      screensObservation_(NotificationCenter::defaultCenter().addObserver(
          NSApplicationDidChangeScreenParametersNotification, [this](const Notification&) { screensChanged(); })) {}

void NSApplication::screensChanged() {
    // A window on a monitor that went away comes onto one still there.
    std::vector<std::shared_ptr<NSWindow>> shown;
    // Strong pointers are collected first, so the loop that moves windows walks a local list;
    // windows no shared_ptr owns are skipped.
    for (NSWindow* window : windows_) {
        if (!window->isVisible()) continue;
        if (auto held = std::static_pointer_cast<NSWindow>(window->weak_from_this().lock())) shown.push_back(held);
    }
    for (const auto& window : shown) window->keepOnScreens();
}

void NSApplication::setAppearance(std::optional<NSAppearance> appearance) {
    ApplicationAppearance::shared().setAppearance(std::move(appearance));
}

void NSApplication::effectiveAppearanceChanged() {
    for (const auto& window : windows()) {
        // Only windows without an appearance of their own follow the application.
        if (!window->appearance()) window->effectiveAppearanceDidChange();
    }
}

void NSApplication::sendEvent(const std::shared_ptr<NSEvent>& event) {
    if (!event) return;
    // The outer event is restored on every return, so a sendEvent nested inside a handler leaves
    // currentEvent() as it was.
    auto previous = currentEvent_;
    std::shared_ptr<NSEvent> current = event;
    currentEvent_ = current;
    notePressedButtons(*event);

    // A handler may add or remove monitors; walk a copy and skip removed ones.
    const auto snapshot = monitors_;
    for (const auto& entry : snapshot) {
        if (!entry.mask.contains(current->type())) continue;
        // A monitor removed by an earlier handler in this same pass is skipped by matching its
        // token against the live list.
        const bool stillThere = std::any_of(monitors_.begin(), monitors_.end(),
                                            [&](const MonitorEntry& live) { return live.token == entry.token; });
        if (!stillThere) continue;
        current = entry.handler(current);
        // A handler returning null swallows the event: nothing later sees it.
        if (!current) {
            currentEvent_ = previous;
            return;
        }
        currentEvent_ = current;
    }

    // An open menu takes the events first.
    if (NSMenu::routeEventWhileOpen(current)) {
        currentEvent_ = previous;
        return;
    }

    std::shared_ptr<NSWindow> window = current->windowShared();
    // Only key events fall back to the key window, and only while a shared_ptr still owns it.
    if (!window && current->isKeyEvent() && keyWindow_) {
        window = std::static_pointer_cast<NSWindow>(keyWindow_->weak_from_this().lock());
    }
    if (window) window->sendEvent(current);
    currentEvent_ = previous;
}

void NSApplication::notePressedButtons(const NSEvent& event) {
    using Type = NSEvent::EventType;
    const Type type = event.type();
    const bool left = type == Type::leftMouseDown || type == Type::leftMouseUp;
    // Bit 1 is the left button, bit 2 the right: left down gives 1, then right down 3, then left
    // up 2.
    const std::uint32_t button = left ? 1u : 2u;
    if (type == Type::leftMouseDown || type == Type::rightMouseDown) pressedMouseButtons_ |= button;
    if (type == Type::leftMouseUp || type == Type::rightMouseUp) pressedMouseButtons_ &= ~button;
    // A move with no button down: a release that went to another program's
    // window holds nothing here.
    if (type == Type::mouseMoved) pressedMouseButtons_ = 0;
}

namespace {
// Work that keeps posting work holds input back this many turns at most.
constexpr int kMaxTurnsWaited = 50;
}  // namespace

void NSApplication::postEvent(const std::shared_ptr<NSEvent>& event, bool atStart) {
    if (!event) return;
    std::weak_ptr<NSWindow> window = event->windowShared();
    // Distinguishes an event that never had a window, which is always sent, from one whose window
    // has since gone, which is dropped.
    const bool hadWindow = !window.expired();
    postEvent(
        [event, window, hadWindow]() -> std::shared_ptr<NSEvent> {
            return !hadWindow || !window.expired() ? event : nullptr;
        },
        atStart);
}

void NSApplication::postEvent(EventMaker makeEvent, bool atStart) {
    if (!makeEvent) return;
    // Nothing waits and nothing the last event started is still to run:
    // the event goes now, as it always has.
    if (queuedEvents_.empty() && !RunLoop::main().hasPostedWork()) {
        if (auto event = makeEvent()) sendEvent(event);
        return;
    }
    if (atStart) {
        queuedEvents_.push_front(std::move(makeEvent));
    } else {
        queuedEvents_.push_back(std::move(makeEvent));
    }
    scheduleQueuedEvents();
}

void NSApplication::scheduleQueuedEvents() {
    // At most one dispatch task is pending at a time.
    if (queueScheduled_ || queuedEvents_.empty()) return;
    queueScheduled_ = true;
    // Behind everything posted so far.
    RunLoop::main().post([this, generation = queueGeneration_] {
        // A task scheduled before reset() finds a newer generation and returns without touching
        // the fresh queue.
        if (generation != queueGeneration_) return;
        queueScheduled_ = false;
        dispatchQueuedEvent();
    });
}

void NSApplication::dispatchQueuedEvent() {
    if (queuedEvents_.empty()) return;
    // What the work that ran posted runs first: a list takes the focus a
    // turn after it opens, a choice is applied a turn after it is made.
    if (RunLoop::main().hasPostedWork() && turnsWaited_ < kMaxTurnsWaited) {
        ++turnsWaited_;
        scheduleQueuedEvents();
        return;
    }
    turnsWaited_ = 0;
    EventMaker next = std::move(queuedEvents_.front());
    queuedEvents_.pop_front();
    // A maker may return null (its window gone); the next event is still scheduled.
    if (auto event = next()) sendEvent(event);
    scheduleQueuedEvents();
}

std::vector<std::shared_ptr<NSWindow>> NSApplication::windows() const {
    std::vector<std::shared_ptr<NSWindow>> result;
    for (NSWindow* window : windows_) {
        if (auto strong = window->weak_from_this().lock()) result.push_back(std::static_pointer_cast<NSWindow>(strong));
    }
    return result;
}

void NSApplication::finishLaunching() {
    // Runs once until reset() clears launched_.
    if (launched_) return;
    launched_ = true;
    if (auto d = delegate()) d->applicationWillFinishLaunching(*this);
    if (auto d = delegate()) d->applicationDidFinishLaunching(*this);
}

void NSApplication::run() {
    finishLaunching();
    // A terminate() from a launch callback keeps the loop from starting.
    if (!terminated_) RunLoop::main().run();
}

void NSApplication::stop(NSResponder* sender) {
    (void)sender;
    RunLoop::main().stop();
}

void NSApplication::terminate(NSResponder* sender) {
    (void)sender;
    if (auto d = delegate()) {
        // Both terminateCancel and terminateLater stop here; with no delegate the application
        // terminates straight away.
        if (d->applicationShouldTerminate(*this) != NSApplicationDelegate::TerminateReply::terminateNow) return;
        d->applicationWillTerminate(*this);
    }
    // A frame moved a moment ago is still waiting to be written.
    NSWindow::writePendingFrames();
    terminated_ = true;
    if (terminationHandler_) {
        terminationHandler_();
    } else {
        RunLoop::main().stop();
    }
}

bool NSApplication::setActivationPolicy(ActivationPolicy policy) {
    activationPolicy_ = policy;
    // Always accepted.
    return true;
}

void NSApplication::activate(bool ignoringOtherApps) {
    (void)ignoringOtherApps;
    becomeActive();
}

void NSApplication::becomeActive() {
    if (active_) return;
    active_ = true;
    if (auto d = delegate()) d->applicationDidBecomeActive(*this);
}

void NSApplication::noteKeyWindowGone() {
    if (!active_) return;
    // Checked a turn later: if another window became key meanwhile, keyWindow_ is set and nothing
    // is resigned.
    RunLoop::main().post([this] {
        if (!active_ || keyWindow_) return;
        active_ = false;
        if (auto d = delegate()) d->applicationDidResignActive(*this);
    });
}

void NSApplication::reopen() {
    const auto all = windows();
    const bool hasVisibleWindows = std::any_of(all.begin(), all.end(), [](const std::shared_ptr<NSWindow>& window) {
        // Only visible windows that can become key count as visible here.
        return window->isVisible() && window->canBecomeKeyWindow();
    });
    if (auto d = delegate()) d->applicationShouldHandleReopen(*this, hasVisibleWindows);
}

void NSApplication::reset() {
    NSMenu::closeOpenMenu();
    if (NSColorPanel::sharedColorPanelExists()) {
        NSColorPanel& panel = NSColorPanel::shared();
        if (NSColorWell* well = panel.activeColorWell()) well->deactivate();
        panel.orderOut(nullptr);
    }
    monitors_.clear();
    currentEvent_.reset();
    pressedMouseButtons_ = 0;
    queuedEvents_.clear();
    queueScheduled_ = false;
    turnsWaited_ = 0;
    // Makes any dispatch task still on the loop a no-op.
    ++queueGeneration_;
    delegate_.reset();
    // Runs before active_ is cleared; the resign work it may post then finds active_ false and
    // does nothing.
    setKeyWindow(nullptr);
    terminationHandler_ = nullptr;
    launched_ = false;
    terminated_ = false;
    active_ = false;
    activationPolicy_ = ActivationPolicy::regular;
    fullKeyboardAccess_ = true;
    setAppearance(std::nullopt);
    NSWindow::discardPendingFrames();
}

void NSApplication::registerWindow(NSWindow* window) {
    windows_.push_back(window);
}

void NSApplication::unregisterWindow(NSWindow* window) {
    std::erase(windows_, window);
    // The key window going away clears it without telling its delegate windowDidResignKey.
    if (keyWindow_ == window) {
        keyWindow_ = nullptr;
        noteKeyWindowGone();
    }
}

void NSApplication::setKeyWindow(NSWindow* window) {
    if (keyWindow_ == window) return;
    NSWindow* previous = keyWindow_;
    keyWindow_ = window;
    // A focus ring shows in the key window only.
    for (NSWindow* changed : {previous, window}) {
        if (auto* view = changed ? dynamic_cast<NSView*>(changed->firstResponder()) : nullptr) view->setNeedsDisplay(true);
    }
    // Order kept: the old window resigns, then the application becomes active, then the new window
    // hears it became key.
    if (previous) {
        if (auto d = previous->delegate()) d->windowDidResignKey(*previous);
    }
    if (!window) {
        noteKeyWindowGone();
        return;
    }
    becomeActive();
    if (auto d = window->delegate()) d->windowDidBecomeKey(*window);
}
