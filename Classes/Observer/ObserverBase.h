#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ShortcutData.h"

// What every observer shares: the triggers of its kind that it watches for
// and the engine's callback through which it reports one that fired. An
// observer turns system events into firings; it never runs a shortcut.
//
// Observers are owned by std::shared_ptr (the engine holds them); callbacks
// they register hold them weakly through weakSelf(). Main thread only.
class ObserverBase : public std::enable_shared_from_this<ObserverBase> {
public:
    using TriggerHandler = std::function<void(const ShortcutData& shortcut)>;

    ObserverBase() = default;
    virtual ~ObserverBase() = default;
    ObserverBase(const ObserverBase&) = delete;
    ObserverBase& operator=(const ObserverBase&) = delete;

    const TriggerHandler& triggerHandler() const { return triggerHandler_; }
    void setTriggerHandler(TriggerHandler handler) { triggerHandler_ = std::move(handler); }

    const std::vector<ShortcutData>& triggers() const { return triggers_; }
    // Stores the list. Observers that react to a new list themselves
    // override it; the others are restarted by the engine.
    virtual void setTriggers(std::vector<ShortcutData> triggers);

protected:
    // Reports a fired trigger; nothing happens while no handler is set. The
    // engine runs it before this returns.
    void fire(const ShortcutData& shortcut) const;

    // Replaces the stored list and hands back the one it replaced.
    std::vector<ShortcutData> exchangeTriggers(std::vector<ShortcutData> triggers);

    template <typename Self>
    std::weak_ptr<Self> weakSelf() {
        return std::static_pointer_cast<Self>(shared_from_this());
    }

private:
    TriggerHandler triggerHandler_;
    std::vector<ShortcutData> triggers_;
};

// Lower case by the Unicode default mapping, whatever the user's locale:
// names and titles compare the same on every machine.
std::string lowercasedText(const std::string& text);
