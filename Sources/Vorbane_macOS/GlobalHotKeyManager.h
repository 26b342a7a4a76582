#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "HotKeySystem.h"

// Registers system-wide hot keys and reports the identifier of one when the
// user releases it. It knows nothing of what a hot key is for: the caller
// picks an identifier per registration and gets it back.
//
// Owned by std::shared_ptr (make()); the hot-key events and the queued
// reports hold it weakly. The destructor unregisters every hot key. Main
// thread; reports arrive on a later turn of the main queue.
class GlobalHotKeyManager : public std::enable_shared_from_this<GlobalHotKeyManager> {
public:
    using HotkeyPressedHandler = std::function<void(std::uint32_t id)>;

    // A manager with no hot keys and no handler, its event handler installed.
    static std::shared_ptr<GlobalHotKeyManager> make();
    virtual ~GlobalHotKeyManager();
    GlobalHotKeyManager(const GlobalHotKeyManager&) = delete;
    GlobalHotKeyManager& operator=(const GlobalHotKeyManager&) = delete;

    // The successful registrations, in registration order.
    const std::vector<EventHotKeyRef>& registeredHotkeys() const { return registeredHotkeys_; }

    // Called with the identifier of a released hot key; empty for none.
    HotkeyPressedHandler hotkeyPressedHandler;

    // Hands the identifier to hotkeyPressedHandler on the main queue, unless
    // the hot keys were registered anew in between.
    virtual void hotKeyFired(std::uint32_t id);
    // Removes every hot key this manager registered.
    virtual void unregisterAll();
    // Registers the combination with `id`; a refusal is logged and leaves
    // nothing registered.
    virtual void registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, std::uint32_t id);

protected:
    GlobalHotKeyManager() = default;

private:
    void install();

    std::vector<EventHotKeyRef> registeredHotkeys_;
    HotKeyEventHandler eventHandler_;
    // Counts the unregisterAll calls: a report queued before one belongs to
    // a registration that is gone, whatever now sits at its identifier.
    std::uint64_t generation_ = 0;
};
