/*
 * Builds NSEvent objects for real and synthesized input, and passes event-wide queries and local
 * monitors on to the shared NSApplication. Every factory ends in mouseEvent or keyEvent. Both take
 * the time from the main run loop when none is given, and both hold the window weakly. The short
 * key factories go through simpleKey, which works out the shown characters and the key code from
 * the plain characters. A monitor is an empty token kept in the application's list with its mask
 * and handler, and removing it erases the entries holding that token.
 */
#include "NSEvent.h"

#include <cctype>
#include <cmath>

#include "NSApplication.h"
#include "NSWindow.h"
#include "RunLoop.h"

namespace {

// The timestamp given; when there is none, the main run loop's uptime at the moment the event is
// built.
double now(std::optional<double> timestamp) {
    return timestamp ? *timestamp : RunLoop::main().uptimeNow();
}

// Only the special keys get a code, and backTab shares Tab's. Letters, digits and anything else
// give 0.
std::uint16_t keyCodeFor(const std::string& chars) {
    using K = NSEvent::KeyCode;
    if (chars == NSEventKey::carriageReturn) return K::returnKey;
    if (chars == NSEventKey::enter) return K::enter;
    if (chars == NSEventKey::tab || chars == NSEventKey::backTab) return K::tab;
    if (chars == NSEventKey::space) return K::space;
    if (chars == NSEventKey::deleteBackward) return K::deleteKey;
    if (chars == NSEventKey::escape) return K::escape;
    if (chars == NSEventKey::leftArrow) return K::leftArrow;
    if (chars == NSEventKey::rightArrow) return K::rightArrow;
    if (chars == NSEventKey::downArrow) return K::downArrow;
    if (chars == NSEventKey::upArrow) return K::upArrow;
    if (chars == NSEventKey::deleteForward) return K::forwardDelete;
    return 0;
}

// With Shift, Tab becomes backTab in both strings. A single lowercase ASCII letter is upper-cased
// only in the shown string, so "a" with Shift gives characters "A" and charactersIgnoringModifiers
// "a". Multi-byte characters are never cased.
std::shared_ptr<NSEvent> simpleKey(NSEvent::EventType type, std::string characters,
                                   const std::shared_ptr<NSWindow>& window, NSEvent::ModifierFlags flags) {
    std::string ignoring = characters;
    std::string shown = characters;
    const bool shift = flags.contains(NSEvent::ModifierFlags::shift);
    if (shift && characters == NSEventKey::tab) {
        shown = NSEventKey::backTab;
        ignoring = NSEventKey::backTab;
    } else if (shift && characters.size() == 1 && std::islower(static_cast<unsigned char>(characters[0]))) {
        shown = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(characters[0]))));
    }
    // The code is looked up from the unshifted characters, so Shift+Tab still gets KeyCode::tab.
    const std::uint16_t code = keyCodeFor(characters);
    return NSEvent::keyEvent(type, CGPoint{}, flags, std::nullopt, window, std::move(shown), std::move(ignoring), false,
                             code);
}

}  // namespace

// The monitor has no members. It works only as an identity, compared by pointer when it is
// removed.
class NSEvent::Monitor {};

std::shared_ptr<NSEvent> NSEvent::mouseEvent(EventType type, CGPoint location, ModifierFlags modifierFlags,
                                             std::optional<double> timestamp, const std::shared_ptr<NSWindow>& window,
                                             int clickCount) {
    // Built with new rather than make_shared because the constructor is private.
    auto event = std::shared_ptr<NSEvent>(new NSEvent());
    event->type_ = type;
    event->location_ = location;
    event->modifierFlags_ = modifierFlags;
    event->timestamp_ = now(timestamp);
    event->window_ = window;
    // A negative click count is stored as 0.
    event->clickCount_ = clickCount < 0 ? 0 : clickCount;
    return event;
}

std::shared_ptr<NSEvent> NSEvent::keyEvent(EventType type, CGPoint location, ModifierFlags modifierFlags,
                                           std::optional<double> timestamp, const std::shared_ptr<NSWindow>& window,
                                           std::string characters, std::string charactersIgnoringModifiers,
                                           bool isARepeat, std::uint16_t keyCode) {
    auto event = std::shared_ptr<NSEvent>(new NSEvent());
    event->type_ = type;
    event->location_ = location;
    event->modifierFlags_ = modifierFlags;
    event->timestamp_ = now(timestamp);
    event->window_ = window;
    // A modifier key alone types nothing: such events carry no characters.
    if (type != EventType::flagsChanged) {
        event->characters_ = std::move(characters);
        event->charactersIgnoringModifiers_ = std::move(charactersIgnoringModifiers);
    }
    event->isARepeat_ = isARepeat;
    event->keyCode_ = keyCode;
    return event;
}

std::shared_ptr<NSEvent> NSEvent::mouseDown(CGPoint locationInWindow, const std::shared_ptr<NSWindow>& window,
                                            ModifierFlags modifierFlags, int clickCount) {
    return mouseEvent(EventType::leftMouseDown, locationInWindow, modifierFlags, std::nullopt, window, clickCount);
}

std::shared_ptr<NSEvent> NSEvent::mouseUp(CGPoint locationInWindow, const std::shared_ptr<NSWindow>& window,
                                          ModifierFlags modifierFlags, int clickCount) {
    return mouseEvent(EventType::leftMouseUp, locationInWindow, modifierFlags, std::nullopt, window, clickCount);
}

std::shared_ptr<NSEvent> NSEvent::mouseMoved(CGPoint locationInWindow, const std::shared_ptr<NSWindow>& window) {
    return mouseEvent(EventType::mouseMoved, locationInWindow, {}, std::nullopt, window, 0);
}

std::shared_ptr<NSEvent> NSEvent::scrollWheel(CGPoint locationInWindow, const std::shared_ptr<NSWindow>& window,
                                              CGFloat deltaX, CGFloat deltaY, ModifierFlags modifierFlags,
                                              bool hasPreciseScrollingDeltas) {
    // The scroll event goes through mouseEvent, so it also gets a click count of 0.
    auto event = mouseEvent(EventType::scrollWheel, locationInWindow, modifierFlags, std::nullopt, window, 0);
    // NaN and infinite deltas become 0, so no scroll amount is ever non-finite.
    event->scrollingDeltaX_ = std::isfinite(deltaX) ? deltaX : 0;
    event->scrollingDeltaY_ = std::isfinite(deltaY) ? deltaY : 0;
    event->hasPreciseScrollingDeltas_ = hasPreciseScrollingDeltas;
    return event;
}

std::shared_ptr<NSEvent> NSEvent::keyDown(std::string characters, const std::shared_ptr<NSWindow>& window,
                                          ModifierFlags modifierFlags) {
    return simpleKey(EventType::keyDown, std::move(characters), window, modifierFlags);
}

std::shared_ptr<NSEvent> NSEvent::keyUp(std::string characters, const std::shared_ptr<NSWindow>& window,
                                        ModifierFlags modifierFlags) {
    return simpleKey(EventType::keyUp, std::move(characters), window, modifierFlags);
}

std::shared_ptr<NSEvent::Monitor> NSEvent::addLocalMonitorForEvents(EventTypeMask matching, MonitorHandler handler) {
    return NSApplication::shared().addLocalMonitorForEvents(matching, std::move(handler));
}

void NSEvent::removeMonitor(const std::shared_ptr<Monitor>& monitor) {
    NSApplication::shared().removeMonitor(monitor);
}

NSEvent::ModifierFlags NSEvent::currentModifierFlags() {
    // Empty flags when the application has no current event, that is, while nothing is being
    // dispatched.
    const auto& event = NSApplication::shared().currentEvent();
    return event ? event->modifierFlags() : ModifierFlags{};
}

std::uint32_t NSEvent::pressedMouseButtons() {
    return NSApplication::shared().pressedMouseButtons();
}

NSWindow* NSEvent::window() const {
    return window_.lock().get();
}

bool NSEvent::isMouseEvent() const {
    // Scroll wheel events and mouseEntered/mouseExited count as mouse events; key and flagsChanged
    // events do not.
    switch (type_) {
        case EventType::leftMouseDown:
        case EventType::leftMouseUp:
        case EventType::rightMouseDown:
        case EventType::rightMouseUp:
        case EventType::mouseMoved:
        case EventType::leftMouseDragged:
        case EventType::rightMouseDragged:
        case EventType::mouseEntered:
        case EventType::mouseExited:
        case EventType::scrollWheel:
            return true;
        default:
            return false;
    }
}

std::shared_ptr<NSEvent::Monitor> NSApplication::addLocalMonitorForEvents(NSEvent::EventTypeMask matching,
                                                                          NSEvent::MonitorHandler handler) {
    // A null handler registers nothing and returns a null token, which removeMonitor ignores.
    if (!handler) return nullptr;
    auto token = std::make_shared<NSEvent::Monitor>();
    // Appended, so the list keeps monitors in the order they were added.
    monitors_.push_back({token, matching, std::move(handler)});
    return token;
}

void NSApplication::removeMonitor(const std::shared_ptr<NSEvent::Monitor>& monitor) {
    if (!monitor) return;
    // Erases every entry holding this token. A token already removed matches nothing, so removing
    // it twice changes nothing.
    std::erase_if(monitors_, [&](const MonitorEntry& entry) { return entry.token == monitor; });
}
