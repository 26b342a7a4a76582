#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

// The Wi-Fi client in the shape of the platform's wireless framework: the
// default Wi-Fi interface with its current network name, and events for a
// delegate about the types the client monitors.

enum class CWEventType : std::int64_t {
    none = 0,
    powerDidChange = 1,
    ssidDidChange = 2,
    bssidDidChange = 3,
    countryCodeDidChange = 4,
    linkDidChange = 5,
    linkQualityDidChange = 6,
    modeDidChange = 7,
    scanCacheUpdated = 8,
};

// Receives the events the client monitors, on the thread the system reports
// them on (not necessarily the main thread).
class CWEventDelegate {
public:
    virtual ~CWEventDelegate() = default;
    virtual void powerStateDidChangeForWiFiInterfaceWithName(const std::string& interfaceName) { (void)interfaceName; }
    virtual void ssidDidChangeForWiFiInterfaceWithName(const std::string& interfaceName) { (void)interfaceName; }
    virtual void bssidDidChangeForWiFiInterfaceWithName(const std::string& interfaceName) { (void)interfaceName; }
    virtual void linkDidChangeForWiFiInterfaceWithName(const std::string& interfaceName) { (void)interfaceName; }
};

// Where the Wi-Fi state comes from and where its events start. A backend
// reports events with CWWiFiClient::sharedWiFiClient().eventOccurred().
class CWWiFiBackend {
public:
    virtual ~CWWiFiBackend() = default;
    // The default Wi-Fi interface's name; absent when there is none.
    virtual std::optional<std::string> interfaceName() = 0;
    // The network the interface is on; absent when it is on none.
    virtual std::optional<std::string> ssid() = 0;
    // Whether events of `type` can be reported; false, with the reason in
    // `error`, when not.
    virtual bool canMonitor(CWEventType type, std::string* error) {
        (void)type;
        (void)error;
        return true;
    }
};

class CWWiFiClient;

// One Wi-Fi interface; its network name is read when asked.
class CWInterface {
public:
    const std::string& interfaceName() const { return name_; }
    // Absent when the interface is on no network.
    std::optional<std::string> ssid() const;

private:
    friend class CWWiFiClient;
    CWInterface(std::shared_ptr<CWWiFiBackend> backend, std::string name)
        : backend_(std::move(backend)), name_(std::move(name)) {}
    std::shared_ptr<CWWiFiBackend> backend_;
    std::string name_;
};

// The process's Wi-Fi client. Thread-safe.
class CWWiFiClient {
public:
    static CWWiFiClient& sharedWiFiClient();

    // The default Wi-Fi interface; absent when there is none.
    std::optional<CWInterface> interface() const;

    // Held weakly: a delegate that is gone hears nothing.
    std::shared_ptr<CWEventDelegate> delegate() const;
    void setDelegate(std::weak_ptr<CWEventDelegate> delegate);

    // False, with the reason in `error`, when the system cannot report
    // events of `type`.
    bool startMonitoringEventWithType(CWEventType type, std::string* error = nullptr);
    bool stopMonitoringAllEventsAndReturnError(std::string* error = nullptr);
    bool isMonitoring(CWEventType type) const;

    // The system side: an event of `type` happened on `interfaceName`. When
    // it is monitored, the delegate hears it on the calling thread.
    void eventOccurred(CWEventType type, const std::string& interfaceName);

    // A SimulatedWiFi until one is installed.
    std::shared_ptr<CWWiFiBackend> backend() const;
    // Returns the backend it replaces.
    std::shared_ptr<CWWiFiBackend> setBackend(std::shared_ptr<CWWiFiBackend> backend);

private:
    CWWiFiClient();
    mutable std::mutex mutex_;
    std::shared_ptr<CWWiFiBackend> backend_;
    std::weak_ptr<CWEventDelegate> delegate_;
    std::set<CWEventType> monitored_;
};

// Wi-Fi as a test sets it up: an interface (or none) and the network it is
// on. Thread-safe; events are reported on the calling thread.
class SimulatedWiFi : public CWWiFiBackend {
public:
    std::optional<std::string> interfaceName() override;
    std::optional<std::string> ssid() override;
    bool canMonitor(CWEventType type, std::string* error) override;

    // Absent: no Wi-Fi interface.
    void setInterfaceName(std::optional<std::string> name);
    // Sets the network without reporting anything.
    void setSSID(std::optional<std::string> ssid);
    // Joins or leaves as the system does: the network changes, then the
    // link and BSSID events are reported.
    void join(const std::string& ssid);
    void leave();
    // Monitoring events of `type` fails from now on.
    void refuseMonitoring(CWEventType type);

private:
    void report(CWEventType type);

    std::mutex mutex_;
    std::optional<std::string> interfaceName_ = "wlan0";
    std::optional<std::string> ssid_;
    std::set<CWEventType> refused_;
};

// NetworkManager on the system bus when it answers, otherwise a simulation
// without a Wi-Fi interface. `label` receives a short description of the
// choice for the start-up line.
std::shared_ptr<CWWiFiBackend> makeSystemWiFiBackend(std::string* label = nullptr);

// Installs a Wi-Fi backend for its lifetime.
class ScopedWiFiBackend {
public:
    explicit ScopedWiFiBackend(std::shared_ptr<CWWiFiBackend> backend)
        : previous_(CWWiFiClient::sharedWiFiClient().setBackend(std::move(backend))) {}
    ~ScopedWiFiBackend() { CWWiFiClient::sharedWiFiClient().setBackend(std::move(previous_)); }
    ScopedWiFiBackend(const ScopedWiFiBackend&) = delete;
    ScopedWiFiBackend& operator=(const ScopedWiFiBackend&) = delete;

private:
    std::shared_ptr<CWWiFiBackend> previous_;
};
