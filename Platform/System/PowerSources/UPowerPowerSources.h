#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "DBus.h"
#include "PowerSources.h"

// Power sources from UPower on the system bus: the daemon's OnBattery and
// its display device (the combined battery) with Percentage and IsPresent.
// A present display device is one internal battery; without one the
// machine has no battery.
//
// Nothing waits for UPower: the snapshot is what UPower last said, read by
// calls answered on the loop and read again on its PropertiesChanged and at
// each look (at most one reading under way, so a silent UPower gets no pile
// of calls). Before the first answer and after a failed reading there is
// no snapshot. When the bus says nobody provides UPower, the fallback (the
// kernel's folder in the application) answers instead. A UPower that
// starts anew is read again.
//
// Owned by std::shared_ptr; its calls and signal rules hold it weakly and
// end with it. Main thread; copyPowerSourcesInfo from any thread answers
// from the last reading.
class UPowerPowerSources : public PowerSourcesBackend, public std::enable_shared_from_this<UPowerPowerSources> {
public:
    static constexpr const char* busName = "org.freedesktop.UPower";
    static constexpr const char* daemonPath = "/org/freedesktop/UPower";
    static constexpr const char* daemonInterface = "org.freedesktop.UPower";
    static constexpr const char* displayDevicePath = "/org/freedesktop/UPower/devices/DisplayDevice";
    static constexpr const char* deviceInterface = "org.freedesktop.UPower.Device";

    // Starts reading UPower on `bus`. Absent, with the reason in `error`,
    // without a bus.
    static std::shared_ptr<UPowerPowerSources> connect(std::shared_ptr<dbus::Bus> bus,
                                                       const std::string& name = busName, std::string* error = nullptr,
                                                       std::shared_ptr<PowerSourcesBackend> fallback = nullptr);

    IOPSPowerSourcesInfoRef copyPowerSourcesInfo() override;

    // UPower has answered at least once, or the bus said it is not there.
    bool hasAnswered() const;
    // Why the last reading failed; empty after a good one.
    std::string lastError() const;

private:
    UPowerPowerSources(std::shared_ptr<dbus::Bus> bus, std::string name, std::shared_ptr<PowerSourcesBackend> fallback)
        : bus_(std::move(bus)), name_(std::move(name)), fallback_(std::move(fallback)) {}
    void refresh();
    void daemonRead(std::optional<dbus::PropertyMap> daemon, const std::string& error);
    void finished(IOPSPowerSourcesInfoRef info, const std::string& error);

    std::shared_ptr<dbus::Bus> bus_;
    std::string name_;
    std::shared_ptr<PowerSourcesBackend> fallback_;
    dbus::Match daemonMatch_;
    dbus::Match deviceMatch_;
    dbus::Match ownerMatch_;
    dbus::PendingCall reading_;
    bool readAgain_ = false;

    mutable std::mutex mutex_;
    IOPSPowerSourcesInfoRef info_;
    bool answered_ = false;
    bool absent_ = false;
    std::string error_;
};
