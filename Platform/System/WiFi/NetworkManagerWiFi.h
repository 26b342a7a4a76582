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
// Nothing waits for NetworkManager: the interface and network are what the
// last reading found; a reading (one at a time, so a silent NetworkManager
// gets no pile of calls) starts at each look on the main thread and at each
// of its signals, whose event is reported once the reading has taken the
// change in. A failed reading keeps the last state; a NetworkManager that
// starts anew is read again, as a link change.
//
// Owned by std::shared_ptr; its signal subscriptions and calls hold it
// weakly and end when it goes. Main thread; looks from elsewhere answer
// with what was read last.
class NetworkManagerWiFi : public CWWiFiBackend, public std::enable_shared_from_this<NetworkManagerWiFi> {
public:
    static constexpr const char* busName = "org.freedesktop.NetworkManager";

    // Starts reading NetworkManager on `bus` (the system bus in the
    // application) under `name`. Absent, with the reason in `error`,
    // without a bus or when the signal rules cannot be sent.
    static std::shared_ptr<NetworkManagerWiFi> connect(std::shared_ptr<dbus::Bus> bus,
                                                       const std::string& name = busName, std::string* error = nullptr);

    std::optional<std::string> interfaceName() override;
    std::optional<std::string> ssid() override;

    // A reading is under way.
    bool isReading() const { return reading_; }
    // Why the last reading failed; empty after a good one.
    const std::string& lastError() const { return lastError_; }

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

    // What a reading has found so far.
    struct Reading {
        std::vector<std::string> paths;
        std::size_t next = 0;
        std::set<std::string> wireless;
        std::optional<Device> chosen;
        Snapshot snapshot;
    };

    NetworkManagerWiFi(std::shared_ptr<dbus::Bus> bus, std::string name);
    bool subscribe(std::string* error);
    bool watchOwner(const std::weak_ptr<NetworkManagerWiFi>& weak, std::string* error);
    void propertiesChanged(dbus::Message& message);
    void heard(CWEventType type);
    void report(CWEventType type);
    // The reading's steps, each started when the one before has answered.
    void refresh();
    void readDevice();
    void devicesRead();
    void readAccessPoint();
    void readSSID(const std::string& accessPoint);
    static std::optional<std::string> ssidFrom(dbus::Message& reply);
    void failed(const std::string& error);
    void finished(Snapshot snapshot);
    void endReading();

    std::shared_ptr<dbus::Bus> bus_;
    std::string name_;
    std::vector<dbus::Match> matches_;
    dbus::PendingCall step_;
    bool reading_ = false;
    bool readAgain_ = false;
    Reading progress_;
    std::set<CWEventType> heard_;
    std::string lastError_;

    std::mutex mutex_;
    Snapshot last_;
    // The wireless devices as last listed; a state change elsewhere (a
    // cable) is no Wi-Fi event.
    std::set<std::string> wirelessPaths_;
};
