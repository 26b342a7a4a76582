#pragma once

#include <optional>
#include <string>

#include "DelayedAction.h"
#include "ObserverBase.h"
#include "WiFi.h"

// Wi-Fi triggers: a network with a given name is joined or left, or ("*")
// the machine is or is not on any Wi-Fi network. A Wi-Fi event (network,
// link, power) brings a check 0.5 s later, which compares the current
// network name with the one seen at the previous check; the events meanwhile
// join that check, so none waits longer, however long they go on.
// Keeps the base list setter; the engine restarts it when its list changed.
//
// Owned by std::shared_ptr; it is the Wi-Fi client's delegate (held weakly)
// while it has triggers and stops being it when it goes. The events arrive
// on the system's thread and only restart the delay; the check runs on the
// main queue.
class WiFiObserver : public ObserverBase, public CWEventDelegate {
public:
    static constexpr double checkDelay = 0.5;

    WiFiObserver() = default;
    ~WiFiObserver() override;

    // With triggers: takes the current network as the starting point and
    // subscribes to the Wi-Fi events; without: unsubscribes.
    virtual void updateObservers();
    // Reads the current network now and fires on a change.
    virtual void checkSSID();

    void powerStateDidChangeForWiFiInterfaceWithName(const std::string& interfaceName) override;
    void ssidDidChangeForWiFiInterfaceWithName(const std::string& interfaceName) override;
    void bssidDidChangeForWiFiInterfaceWithName(const std::string& interfaceName) override;
    void linkDidChangeForWiFiInterfaceWithName(const std::string& interfaceName) override;

    // The network name at the previous check.
    const std::optional<std::string>& currentSSID() const { return currentSSID_; }

private:
    static std::optional<std::string> currentNetworkName();
    // Asks for the check; any thread.
    void scheduleCheck();

    DelayedAction delayedAction_{checkDelay, DelayedAction::Mode::gather};
    std::optional<std::string> currentSSID_;
    // Made the client's delegate and not unsubscribed since.
    bool subscribed_ = false;
};
