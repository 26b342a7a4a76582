#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "GlobalHotKeyManager.h"
#include "ObserverBase.h"

// Hot-key triggers: one system-wide hot key per trigger, identified by the
// trigger's position in the list, fired when the combination is released.
// Owns its hot-key manager, whose destructor gives every hot key back.
// Main thread.
class HotkeyObserver : public ObserverBase {
public:
    HotkeyObserver();

    // Stores the list, then triggersDidChange with the one it replaced.
    void setTriggers(std::vector<ShortcutData> triggers) override;
    // Registers the hot keys anew when the list differs from `oldValue`.
    virtual void triggersDidChange(const std::vector<ShortcutData>& oldValue);
    // Fires the hot-key trigger at position `id`, if there is one.
    virtual void globalHotKeyWithIDPressed(std::uint32_t id);

    const std::shared_ptr<GlobalHotKeyManager> globalHotKeyManager;

protected:
    // Drops every hot key and registers those of the current list.
    virtual void registerHotKeys();
};
