#pragma once

#include <vector>

#include "ObserverBase.h"

// Hot-key triggers: one system-wide hot key per trigger, identified by the
// trigger's position in the list.
class HotkeyObserver : public ObserverBase {
public:
    // Stores the list, then triggersDidChange with the one it replaced.
    void setTriggers(std::vector<ShortcutData> triggers) override;
    // Registers the hot keys anew when the list differs from `oldValue`.
    virtual void triggersDidChange(const std::vector<ShortcutData>& oldValue);

protected:
    // Drops every hot key and registers those of the current list.
    virtual void registerHotKeys();
};
