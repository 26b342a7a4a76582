#pragma once

#include "Geometry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class NSWindow;

// Special keys as the characters of key events (the platform's function-key
// range), UTF-8 encoded.
namespace NSEventKey {
inline constexpr const char* upArrow = "\xEF\x9C\x80";        // U+F700
inline constexpr const char* downArrow = "\xEF\x9C\x81";      // U+F701
inline constexpr const char* leftArrow = "\xEF\x9C\x82";      // U+F702
inline constexpr const char* rightArrow = "\xEF\x9C\x83";     // U+F703
inline constexpr const char* deleteForward = "\xEF\x9C\xA8";  // U+F728
inline constexpr const char* home = "\xEF\x9C\xA9";           // U+F729
inline constexpr const char* end = "\xEF\x9C\xAB";            // U+F72B
inline constexpr const char* carriageReturn = "\r";
inline constexpr const char* enter = "\x03";
inline constexpr const char* tab = "\t";
inline constexpr const char* backTab = "\x19";
inline constexpr const char* escape = "\x1b";
inline constexpr const char* deleteBackward = "\x7f";
inline constexpr const char* space = " ";
}  // namespace NSEventKey

// A mouse or key event. Events are shared (a local monitor may hand back a
// different one), so they travel as std::shared_ptr.
class NSEvent {
public:
    // Raw values as on the platform.
    enum class EventType {
        leftMouseDown = 1,
        leftMouseUp = 2,
        rightMouseDown = 3,
        rightMouseUp = 4,
        mouseMoved = 5,
        leftMouseDragged = 6,
        rightMouseDragged = 7,
        mouseEntered = 8,
        mouseExited = 9,
        keyDown = 10,
        keyUp = 11,
        flagsChanged = 12,
        scrollWheel = 22,
    };

    // One bit per event type (1 << type).
    struct EventTypeMask {
        std::uint64_t rawValue = 0;

        static constexpr std::uint64_t bit(EventType type) { return std::uint64_t{1} << static_cast<int>(type); }
        static const EventTypeMask leftMouseDown, leftMouseUp, rightMouseDown, rightMouseUp, mouseMoved,
            leftMouseDragged, rightMouseDragged, mouseEntered, mouseExited, keyDown, keyUp, flagsChanged, scrollWheel,
            any;

        constexpr bool contains(EventType type) const { return (rawValue & bit(type)) != 0; }
        constexpr EventTypeMask operator|(EventTypeMask other) const { return {rawValue | other.rawValue}; }
        constexpr bool operator==(const EventTypeMask&) const = default;
    };

    // Modifier keys, raw values as on the platform.
    struct ModifierFlags {
        std::uint64_t rawValue = 0;

        static const ModifierFlags capsLock, shift, control, option, command, numericPad, help, function,
            deviceIndependentFlagsMask;

        constexpr bool contains(ModifierFlags other) const { return (rawValue & other.rawValue) == other.rawValue; }
        constexpr bool isEmpty() const { return rawValue == 0; }
        constexpr ModifierFlags operator|(ModifierFlags other) const { return {rawValue | other.rawValue}; }
        constexpr ModifierFlags operator&(ModifierFlags other) const { return {rawValue & other.rawValue}; }
        constexpr bool operator==(const ModifierFlags&) const = default;
    };

    // Virtual key codes of the keys tests and controls care about.
    struct KeyCode {
        static constexpr std::uint16_t returnKey = 36;
        static constexpr std::uint16_t tab = 48;
        static constexpr std::uint16_t space = 49;
        static constexpr std::uint16_t deleteKey = 51;
        static constexpr std::uint16_t escape = 53;
        static constexpr std::uint16_t enter = 76;
        static constexpr std::uint16_t leftArrow = 123;
        static constexpr std::uint16_t rightArrow = 124;
        static constexpr std::uint16_t downArrow = 125;
        static constexpr std::uint16_t upArrow = 126;
        static constexpr std::uint16_t forwardDelete = 117;
    };

    // The platform's factories. `window` is held weakly. A timestamp of
    // none reads the main run loop's uptime clock.
    static std::shared_ptr<NSEvent> mouseEvent(EventType type, CGPoint location, ModifierFlags modifierFlags,
                                               std::optional<double> timestamp, const std::shared_ptr<NSWindow>& window,
                                               int clickCount = 1);
    static std::shared_ptr<NSEvent> keyEvent(EventType type, CGPoint location, ModifierFlags modifierFlags,
                                             std::optional<double> timestamp, const std::shared_ptr<NSWindow>& window,
                                             std::string characters, std::string charactersIgnoringModifiers,
                                             bool isARepeat, std::uint16_t keyCode);

    // Shorter factories for tests and synthesized input.
    static std::shared_ptr<NSEvent> mouseDown(CGPoint locationInWindow, const std::shared_ptr<NSWindow>& window,
                                              ModifierFlags modifierFlags = ModifierFlags{0}, int clickCount = 1);
    static std::shared_ptr<NSEvent> mouseUp(CGPoint locationInWindow, const std::shared_ptr<NSWindow>& window,
                                            ModifierFlags modifierFlags = ModifierFlags{0}, int clickCount = 1);
    static std::shared_ptr<NSEvent> mouseMoved(CGPoint locationInWindow, const std::shared_ptr<NSWindow>& window);
    // A scroll wheel turn: positive deltaY moves the content down (towards
    // the document's top), positive deltaX moves it right. Precise deltas
    // are points; others are lines (a wheel's notches).
    // Lines one notch of a wheel turns, as the desktop's toolkits have it.
    static constexpr CGFloat wheelNotchLines = 3;
    static std::shared_ptr<NSEvent> scrollWheel(CGPoint locationInWindow, const std::shared_ptr<NSWindow>& window,
                                                CGFloat deltaX, CGFloat deltaY,
                                                ModifierFlags modifierFlags = ModifierFlags{0},
                                                bool hasPreciseScrollingDeltas = false);
    // A key press of `characters` ("a", "\r", NSEventKey::upArrow, ...).
    // The key code comes from the character for the keys listed in KeyCode
    // (0 otherwise); with Shift, Tab's characters become backTab, and
    // letters are upper-cased in `characters` (not in
    // charactersIgnoringModifiers).
    static std::shared_ptr<NSEvent> keyDown(std::string characters, const std::shared_ptr<NSWindow>& window,
                                            ModifierFlags modifierFlags = ModifierFlags{0});
    static std::shared_ptr<NSEvent> keyUp(std::string characters, const std::shared_ptr<NSWindow>& window,
                                          ModifierFlags modifierFlags = ModifierFlags{0});

    // Local monitors (see NSApplication::sendEvent): the handler sees each
    // matching event before it is dispatched and returns the event to
    // dispatch, another one, or null to swallow it. The monitor lives until
    // removeMonitor().
    using MonitorHandler = std::function<std::shared_ptr<NSEvent>(const std::shared_ptr<NSEvent>&)>;
    class Monitor;
    static std::shared_ptr<Monitor> addLocalMonitorForEvents(EventTypeMask matching, MonitorHandler handler);
    // Removing twice or a null monitor is harmless.
    static void removeMonitor(const std::shared_ptr<Monitor>& monitor);

    // The modifier keys of the event being dispatched (none when idle).
    static ModifierFlags currentModifierFlags();
    // The mouse buttons held down, as the events dispatched so far tell:
    // 1 << 0 the left one, 1 << 1 the right one.
    static std::uint32_t pressedMouseButtons();

    EventType type() const { return type_; }
    ModifierFlags modifierFlags() const { return modifierFlags_; }
    // In the window's base coordinates (y up from the bottom of the content).
    CGPoint locationInWindow() const { return location_; }
    int clickCount() const { return clickCount_; }
    double timestamp() const { return timestamp_; }
    // Null when the window is gone or there was none.
    NSWindow* window() const;
    std::shared_ptr<NSWindow> windowShared() const { return window_.lock(); }
    // Key events only; none for mouse events, as on the platform.
    const std::optional<std::string>& characters() const { return characters_; }
    const std::optional<std::string>& charactersIgnoringModifiers() const { return charactersIgnoringModifiers_; }
    std::uint16_t keyCode() const { return keyCode_; }
    // Scroll wheel events only.
    CGFloat scrollingDeltaX() const { return scrollingDeltaX_; }
    CGFloat scrollingDeltaY() const { return scrollingDeltaY_; }
    bool hasPreciseScrollingDeltas() const { return hasPreciseScrollingDeltas_; }
    bool isARepeat() const { return isARepeat_; }
    bool isMouseEvent() const;
    bool isKeyEvent() const { return type_ == EventType::keyDown || type_ == EventType::keyUp; }

private:
    NSEvent() = default;

    EventType type_ = EventType::mouseMoved;
    ModifierFlags modifierFlags_;
    CGPoint location_;
    int clickCount_ = 0;
    double timestamp_ = 0;
    std::weak_ptr<NSWindow> window_;
    std::optional<std::string> characters_;
    std::optional<std::string> charactersIgnoringModifiers_;
    std::uint16_t keyCode_ = 0;
    bool isARepeat_ = false;
    CGFloat scrollingDeltaX_ = 0;
    CGFloat scrollingDeltaY_ = 0;
    bool hasPreciseScrollingDeltas_ = false;
};

inline constexpr NSEvent::EventTypeMask NSEvent::EventTypeMask::leftMouseDown{bit(EventType::leftMouseDown)};
inline constexpr NSEvent::EventTypeMask NSEvent::EventTypeMask::leftMouseUp{bit(EventType::leftMouseUp)};
inline constexpr NSEvent::EventTypeMask NSEvent::EventTypeMask::rightMouseDown{bit(EventType::rightMouseDown)};
inline constexpr NSEvent::EventTypeMask NSEvent::EventTypeMask::rightMouseUp{bit(EventType::rightMouseUp)};
inline constexpr NSEvent::EventTypeMask NSEvent::EventTypeMask::mouseMoved{bit(EventType::mouseMoved)};
inline constexpr NSEvent::EventTypeMask NSEvent::EventTypeMask::leftMouseDragged{bit(EventType::leftMouseDragged)};
inline constexpr NSEvent::EventTypeMask NSEvent::EventTypeMask::rightMouseDragged{bit(EventType::rightMouseDragged)};
inline constexpr NSEvent::EventTypeMask NSEvent::EventTypeMask::mouseEntered{bit(EventType::mouseEntered)};
inline constexpr NSEvent::EventTypeMask NSEvent::EventTypeMask::mouseExited{bit(EventType::mouseExited)};
inline constexpr NSEvent::EventTypeMask NSEvent::EventTypeMask::keyDown{bit(EventType::keyDown)};
inline constexpr NSEvent::EventTypeMask NSEvent::EventTypeMask::keyUp{bit(EventType::keyUp)};
inline constexpr NSEvent::EventTypeMask NSEvent::EventTypeMask::flagsChanged{bit(EventType::flagsChanged)};
inline constexpr NSEvent::EventTypeMask NSEvent::EventTypeMask::scrollWheel{bit(EventType::scrollWheel)};
inline constexpr NSEvent::EventTypeMask NSEvent::EventTypeMask::any{~std::uint64_t{0}};

inline constexpr NSEvent::ModifierFlags NSEvent::ModifierFlags::capsLock{1u << 16};
inline constexpr NSEvent::ModifierFlags NSEvent::ModifierFlags::shift{1u << 17};
inline constexpr NSEvent::ModifierFlags NSEvent::ModifierFlags::control{1u << 18};
inline constexpr NSEvent::ModifierFlags NSEvent::ModifierFlags::option{1u << 19};
inline constexpr NSEvent::ModifierFlags NSEvent::ModifierFlags::command{1u << 20};
inline constexpr NSEvent::ModifierFlags NSEvent::ModifierFlags::numericPad{1u << 21};
inline constexpr NSEvent::ModifierFlags NSEvent::ModifierFlags::help{1u << 22};
inline constexpr NSEvent::ModifierFlags NSEvent::ModifierFlags::function{1u << 23};
inline constexpr NSEvent::ModifierFlags NSEvent::ModifierFlags::deviceIndependentFlagsMask{0xffff0000u};

using NSEventModifierFlags = NSEvent::ModifierFlags;
using NSEventType = NSEvent::EventType;
