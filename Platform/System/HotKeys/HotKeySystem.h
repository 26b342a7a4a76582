#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

// System-wide hot keys in the shape of the Carbon hot-key calls: a
// combination of a virtual key code and a Carbon modifier mask is
// registered with an identifier pair and a handler, which the system calls
// on the main loop when the combination is pressed and released.
//
// A release belongs to the registration whose press started it, and is
// dropped when that registration was removed in between; a key held down
// (auto-repeat) is one press and one release.

using OSStatus = std::int32_t;
inline constexpr OSStatus noErr = 0;
// The combination is held already, by another application or by this one.
inline constexpr OSStatus eventHotKeyExistsErr = -9878;
// No such key or modifier on this keyboard, or bits that are no modifier.
inline constexpr OSStatus eventHotKeyInvalidErr = -9879;
// The system did not carry the request out.
inline constexpr OSStatus eventInternalErr = -9868;

struct EventHotKeyID {
    std::uint32_t signature;
    std::uint32_t id;
    bool operator==(const EventHotKeyID&) const = default;
};

// Event kinds of the keyboard class that hot keys send.
inline constexpr std::uint32_t kEventHotKeyPressed = 5;
inline constexpr std::uint32_t kEventHotKeyReleased = 6;

// Where a hot key's events go, in place of an event target with its
// installed handler: called with the event kind and the hot key's
// identifier pair, on the main loop.
using HotKeyEventHandler = std::function<void(std::uint32_t eventKind, EventHotKeyID hotKeyID)>;

class HotKeySystemBackend;

// One registration. Backends fill in the key and modifiers as their system
// knows them.
class EventHotKey {
public:
    std::uint32_t keyCode() const { return keyCode_; }
    std::uint32_t modifiers() const { return modifiers_; }
    EventHotKeyID hotKeyID() const { return hotKeyID_; }
    bool isRegistered() const { return registered_; }

    // The combination as the backend's system names it.
    std::uint32_t systemKey = 0;
    std::uint32_t systemModifiers = 0;

private:
    friend class HotKeySystemBackend;
    friend OSStatus UnregisterEventHotKey(const std::shared_ptr<EventHotKey>& hotKey);
    EventHotKey(std::uint32_t keyCode, std::uint32_t modifiers, EventHotKeyID hotKeyID, HotKeyEventHandler handler)
        : keyCode_(keyCode), modifiers_(modifiers), hotKeyID_(hotKeyID), handler_(std::move(handler)) {}

    std::uint32_t keyCode_;
    std::uint32_t modifiers_;
    EventHotKeyID hotKeyID_;
    HotKeyEventHandler handler_;
    std::weak_ptr<HotKeySystemBackend> backend_;
    bool registered_ = false;
};
using EventHotKeyRef = std::shared_ptr<EventHotKey>;

// Registers the combination with the installed backend. noErr and the
// registration in `outRef`, or the reason it was refused.
OSStatus RegisterEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers, EventHotKeyID hotKeyID,
                             HotKeyEventHandler target, EventHotKeyRef* outRef);
// Gives the combination back to the backend that registered it; a second
// call, or one after that backend went, is harmless.
OSStatus UnregisterEventHotKey(const EventHotKeyRef& hotKey);

// The system side of hot keys. This base keeps the registrations and pairs
// presses with releases; a backend resolves and grabs combinations and
// reports its key events. Owned by std::shared_ptr; main thread only.
class HotKeySystemBackend : public std::enable_shared_from_this<HotKeySystemBackend> {
public:
    virtual ~HotKeySystemBackend() = default;

    OSStatus registerEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers, EventHotKeyID hotKeyID,
                                 HotKeyEventHandler handler, EventHotKeyRef* outRef);
    OSStatus unregisterEventHotKey(const EventHotKeyRef& hotKey);

    // What is registered now, in registration order.
    const std::vector<EventHotKeyRef>& registrations() const { return registrations_; }

protected:
    // Fills in the hot key's system key and modifiers; eventHotKeyInvalidErr
    // when the system has no such combination.
    virtual OSStatus resolve(EventHotKey& hotKey) = 0;
    // Takes the resolved combination from the system.
    virtual OSStatus grab(const EventHotKey& hotKey) = 0;
    virtual void ungrab(const EventHotKey& hotKey) = 0;

    // The system reports a key going down (again, while held) and up.
    void keyPressed(std::uint32_t systemKey, std::uint32_t systemModifiers);
    void keyReleased(std::uint32_t systemKey);
    // Forgets every registration without ungrabbing (the system let go).
    void forgetAll();

private:
    std::vector<EventHotKeyRef> registrations_;
    // Keys down now, with the registration each press was for.
    std::map<std::uint32_t, std::weak_ptr<EventHotKey>> held_;
};

// The hot keys as tests drive them: the combinations are the virtual key
// codes and Carbon masks themselves.
class SimulatedHotKeySystem : public HotKeySystemBackend {
public:
    // Another application holds the combination from now on.
    void holdElsewhere(std::uint32_t keyCode, std::uint32_t modifiers);
    // The user presses and releases the key; a second press before the
    // release is the key repeating.
    void press(std::uint32_t keyCode, std::uint32_t modifiers);
    void release(std::uint32_t keyCode);
    // Whether this combination is registered now.
    bool isRegistered(std::uint32_t keyCode, std::uint32_t modifiers) const;

protected:
    OSStatus resolve(EventHotKey& hotKey) override;
    OSStatus grab(const EventHotKey& hotKey) override;
    void ungrab(const EventHotKey& hotKey) override;

private:
    std::set<std::pair<std::uint32_t, std::uint32_t>> heldElsewhere_;
};

class X11Connection;

class HotKeySystem {
public:
    // A SimulatedHotKeySystem until one is installed.
    static std::shared_ptr<HotKeySystemBackend> backend();
    // Returns the backend it replaces.
    static std::shared_ptr<HotKeySystemBackend> setBackend(std::shared_ptr<HotKeySystemBackend> backend);
    // Key grabs on `display`. Without a display (the caller says so) or
    // when the grabs cannot be set up (said once on stderr), a simulation
    // that nothing presses.
    static std::shared_ptr<HotKeySystemBackend> makeSystemBackend(const std::shared_ptr<X11Connection>& display);
};

// Installs a hot-key backend for its lifetime.
class ScopedHotKeySystemBackend {
public:
    explicit ScopedHotKeySystemBackend(std::shared_ptr<HotKeySystemBackend> backend)
        : previous_(HotKeySystem::setBackend(std::move(backend))) {}
    ~ScopedHotKeySystemBackend() { HotKeySystem::setBackend(std::move(previous_)); }
    ScopedHotKeySystemBackend(const ScopedHotKeySystemBackend&) = delete;
    ScopedHotKeySystemBackend& operator=(const ScopedHotKeySystemBackend&) = delete;

private:
    std::shared_ptr<HotKeySystemBackend> previous_;
};
