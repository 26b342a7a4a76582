#pragma once

#include <memory>
#include <string>

#include "DBus.h"
#include "PowerSources.h"

// Power sources from UPower on the system bus: the daemon's OnBattery and
// its display device (the combined battery) with Percentage and IsPresent.
// A present display device is one internal battery; without one the
// machine has no battery. Read at each call, on the main thread (the bus
// connection belongs to it); elsewhere, or when UPower does not answer,
// there is no snapshot.
class UPowerPowerSources : public PowerSourcesBackend {
public:
    static constexpr const char* busName = "org.freedesktop.UPower";
    static constexpr const char* daemonPath = "/org/freedesktop/UPower";
    static constexpr const char* daemonInterface = "org.freedesktop.UPower";
    static constexpr const char* displayDevicePath = "/org/freedesktop/UPower/devices/DisplayDevice";
    static constexpr const char* deviceInterface = "org.freedesktop.UPower.Device";

    // Absent, with the reason in `error`, when UPower does not answer.
    static std::shared_ptr<UPowerPowerSources> connect(std::shared_ptr<dbus::Bus> bus,
                                                       const std::string& name = busName,
                                                       std::string* error = nullptr);

    IOPSPowerSourcesInfoRef copyPowerSourcesInfo() override;

private:
    UPowerPowerSources(std::shared_ptr<dbus::Bus> bus, std::string name) : bus_(std::move(bus)), name_(std::move(name)) {}
    std::optional<dbus::PropertyMap> getAll(const char* path, const char* interface, std::string* error);

    std::shared_ptr<dbus::Bus> bus_;
    std::string name_;
};
