#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A fake system service on a private bus, on a thread of its own (the code
// under test makes blocking calls to it from the main thread). Subclasses
// export their objects in setUp, on that thread, and change their state
// through perform().
class FakeService {
public:
    virtual ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    bool started() const { return started_; }
    // A silent service keeps its name but reads nothing: calls wait
    // unanswered until it speaks again, and then get their late replies.
    void setSilent(bool silent);
    const std::string& uniqueName() const { return uniqueName_; }

protected:
    FakeService() = default;
    // Connects to `address`, calls setUp and then owns `busName`. Call from
    // the subclass's constructor; returns once the service answers (or failed).
    void start(const std::string& address, const std::string& busName);
    // Exports the objects; false to fail. Slots added to `slots` are
    // released when the service stops.
    virtual bool setUp(sd_bus* bus, std::vector<sd_bus_slot*>& slots) = 0;
    // Runs `work` on the service's thread and waits for it; what it sends is
    // flushed before this returns.
    void perform(const std::function<void(sd_bus*)>& work);
    // Ends the thread; call from the subclass's destructor.
    void stop();

    mutable std::mutex mutex_;

private:
    std::thread thread_;
    int wakeFd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> silent_{false};
    std::string uniqueName_;
    std::vector<std::function<void(sd_bus*)>> work_;
};

// A service that owns `busName` and never answers a call.
class SilentService : public FakeService {
public:
    SilentService(const std::string& address, const std::string& busName) {
        start(address, busName);
        setSilent(true);
    }
    ~SilentService() override { stop(); }

private:
    bool setUp(sd_bus*, std::vector<sd_bus_slot*>&) override { return true; }
};

// The desktop notification server: owns "org.freedesktop.Notifications" and
// serves its "Inhibited" property (unless it is an older server without it).
class FakeNotifications : public FakeService {
public:
    struct Options {
        std::string busName = "org.freedesktop.Notifications";
        bool offersInhibited = true;
        bool inhibited = false;
    };
    FakeNotifications(const std::string& address, Options options);
    explicit FakeNotifications(const std::string& address) : FakeNotifications(address, Options{}) {}
    ~FakeNotifications() override;

    // Sets Inhibited and announces it.
    void setInhibited(bool inhibited);

    static int getInhibited(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                            sd_bus_error*);
    static int getCapabilities(sd_bus_message* m, void* userdata, sd_bus_error*);

private:
    bool setUp(sd_bus* bus, std::vector<sd_bus_slot*>& slots) override;
    Options options_;
};

// NetworkManager with a wired device "eth0" (activated) and a wireless
// device "wlan0" that joins and leaves networks as a test says.
class FakeNetworkManager : public FakeService {
public:
    static constexpr const char* wiredPath = "/org/freedesktop/NetworkManager/Devices/1";
    static constexpr const char* wirelessPath = "/org/freedesktop/NetworkManager/Devices/2";
    static constexpr std::uint32_t stateDisconnected = 30;
    static constexpr std::uint32_t stateConfig = 50;
    static constexpr std::uint32_t stateActivated = 100;

    struct Options {
        std::string busName = "org.freedesktop.NetworkManager";
        bool hasWireless = true;
        bool wirelessEnabled = true;
    };
    FakeNetworkManager(const std::string& address, Options options);
    explicit FakeNetworkManager(const std::string& address) : FakeNetworkManager(address, Options{}) {}
    ~FakeNetworkManager() override;

    // Associates with a new access point named `ssid` (any bytes) and
    // reaches `state`; each step is announced as NetworkManager does.
    void join(const std::string& ssid, std::uint32_t state = stateActivated);
    // Leaves the network: no access point, disconnected.
    void leave();
    void setWirelessEnabled(bool enabled);
    // Changes the wired device's state (no Wi-Fi event).
    void setWiredState(std::uint32_t state);

    struct Device {
        std::uint32_t type;
        std::string interface;
        std::uint32_t state;
        std::string activeAccessPoint = "/";
    };
    struct AccessPoint {
        std::string ssid;
    };

    static int getDevices(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int getWirelessEnabled(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                                  sd_bus_error*);
    static int getDeviceProperty(sd_bus*, const char* path, const char*, const char* property, sd_bus_message* reply,
                                 void* userdata, sd_bus_error*);
    static int getAccessPointSsid(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                                  sd_bus_error*);

private:
    bool setUp(sd_bus* bus, std::vector<sd_bus_slot*>& slots) override;
    void setState(sd_bus* bus, const char* path, Device& device, std::uint32_t state);

    Options options_;
    Device wired_{1, "eth0", stateActivated};
    Device wireless_{2, "wlan0", stateDisconnected};
    int nextAccessPoint_ = 1;
    std::vector<std::unique_ptr<AccessPoint>> accessPoints_;
    std::vector<sd_bus_slot*> accessPointSlots_;
};
