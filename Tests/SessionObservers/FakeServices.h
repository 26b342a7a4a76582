#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <functional>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FakeService.h"

// A service on the test's private bus whose objects a function registers
// (a negative result is a failure); the thread and the bus come from
// FakeService.
class FakeBusService : public FakeService {
public:
    using Setup = std::function<int(sd_bus* bus, std::vector<sd_bus_slot*>& slots)>;

    FakeBusService(const std::string& address, const std::string& busName, Setup setup) : setup_(std::move(setup)) {
        start(address, busName);
    }
    ~FakeBusService() override { stop(); }

    using FakeService::perform;

private:
    bool setUp(sd_bus* bus, std::vector<sd_bus_slot*>& slots) override { return setup_(bus, slots) >= 0; }

    Setup setup_;
};

// The desktop portal's settings: org.freedesktop.appearance's color-scheme,
// with ReadOne (unless it plays a portal of the first version, which only
// has Read) and SettingChanged.
class FakePortal {
public:
    // `storedScheme`: the setting the portal starts with, unannounced.
    FakePortal(const std::string& address, bool firstVersion = false,
               const std::string& busName = "org.freedesktop.portal.Desktop",
               std::optional<std::uint32_t> storedScheme = std::nullopt);
    bool started() const { return service_.started(); }

    // Absent: the portal has no such setting. Announced with SettingChanged.
    void setColorScheme(std::optional<std::uint32_t> scheme);
    // Announces `count` switches, dark and light in turn, as fast as the bus
    // takes them; the stored setting ends as the last one announced.
    void flood(std::uint32_t count);

    static int read(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int readOne(sd_bus_message* m, void* userdata, sd_bus_error* error);

private:
    int answer(sd_bus_message* m, sd_bus_error* error, bool nested);

    std::mutex mutex_;
    std::optional<std::uint32_t> scheme_;
    FakeBusService service_;
};

// UPower: the daemon's OnBattery and the display device's Percentage,
// IsPresent and Type.
class FakeUPower {
public:
    struct State {
        bool onBattery = false;
        double percentage = 80.0;
        bool isPresent = true;
    };
    FakeUPower(const std::string& address, State state, const std::string& busName = "org.freedesktop.UPower");
    bool started() const { return service_.started(); }
    // Sets the state and announces it with PropertiesChanged, as UPower does.
    void setState(State state);
    void setSilent(bool silent) { service_.setSilent(silent); }
    // How many times the daemon's properties were read.
    int reads() const;

    static int getOnBattery(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                            sd_bus_error*);
    static int getPercentage(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                             sd_bus_error*);
    static int getIsPresent(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                            sd_bus_error*);
    static int getType(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                       sd_bus_error*);

private:
    mutable std::mutex mutex_;
    State state_;
    int reads_ = 0;
    FakeBusService service_;
};
