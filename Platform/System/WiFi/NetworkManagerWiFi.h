#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DBus.h"
#include "WiFi.h"

// Wi-Fi from NetworkManager: the default Wi-Fi interface is NetworkManager's
// first wireless device (one that is connected, when there is one). It is on
// a network while wireless is enabled, the device is activated and it has an
// active access point whose SSID is valid UTF-8; any other SSID counts as no
// network. Events, reported to the shared Wi-Fi client on the main thread:
// a change of the device's access point is a BSSID change, of its state a
// link change, of WirelessEnabled a power change.
//
// Owned by std::shared_ptr; its signal subscriptions hold it weakly and end
// when it goes. The bus belongs to the main thread: reads there ask
// NetworkManager, reads elsewhere answer with what was read last.
class NetworkManagerWiFi : public CWWiFiBackend, public std::enable_shared_from_this<NetworkManagerWiFi> {
public:
    static constexpr const char* busName = "org.freedesktop.NetworkManager";

    // Absent, with the reason in `error`, when NetworkManager does not
    // answer on `bus` (the system bus in the application) under `name`.
    static std::shared_ptr<NetworkManagerWiFi> connect(std::shared_ptr<dbus::Bus> bus,
                                                       const std::string& name = busName, std::string* error = nullptr);

    std::optional<std::string> interfaceName() override;
    std::optional<std::string> ssid() override;

private:
    struct Device {
        std::string path;
        std::string interfaceName;
        std::int64_t state = 0;
    };
    struct Snapshot {
        std::optional<std::string> interfaceName;
        std::optional<std::string> ssid;
    };

    NetworkManagerWiFi(std::shared_ptr<dbus::Bus> bus, std::string name);
    bool subscribe(std::string* error);
    std::optional<std::vector<std::string>> devicePaths(std::string* error = nullptr);
    // The default Wi-Fi device; absent when there is none.
    std::optional<Device> wirelessDevice();
    std::optional<std::string> accessPointSSID(const std::string& accessPoint);
    Snapshot read();
    void propertiesChanged(dbus::Message& message);
    void report(CWEventType type);

    std::shared_ptr<dbus::Bus> bus_;
    std::string name_;
    std::vector<dbus::Match> matches_;

    std::mutex mutex_;
    Snapshot last_;
    // The wireless devices as last listed; a state change elsewhere (a
    // cable) is no Wi-Fi event.
    std::set<std::string> wirelessPaths_;
};
