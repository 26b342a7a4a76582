#include "UPowerPowerSources.h"

#include <cmath>

#include "RunLoop.h"

namespace {

template <typename T>
std::optional<T> entry(const dbus::PropertyMap& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    if (const T* value = std::get_if<T>(&it->second)) return *value;
    return std::nullopt;
}

}  // namespace

std::shared_ptr<UPowerPowerSources> UPowerPowerSources::connect(std::shared_ptr<dbus::Bus> bus,
                                                                const std::string& name, std::string* error) {
    if (!bus) {
        if (error) *error = "no bus";
        return nullptr;
    }
    std::shared_ptr<UPowerPowerSources> sources(new UPowerPowerSources(bus, name));
    auto daemon = sources->getAll(daemonPath, daemonInterface, error);
    if (!daemon) return nullptr;
    if (!entry<bool>(*daemon, "OnBattery")) {
        if (error) *error = "UPower has no OnBattery";
        return nullptr;
    }
    return sources;
}

std::optional<dbus::PropertyMap> UPowerPowerSources::getAll(const char* path, const char* interface,
                                                            std::string* error) {
    dbus::Message request = bus_->newMethodCall(name_, path, "org.freedesktop.DBus.Properties", "GetAll", error);
    if (!request || !request.append(interface)) return std::nullopt;
    auto reply = bus_->call(request, dbus::Bus::defaultTimeout, error);
    if (!reply) return std::nullopt;
    dbus::PropertyMap properties;
    if (!reply->read(properties)) {
        if (error) *error = std::string(interface) + " properties are not a dictionary";
        return std::nullopt;
    }
    return properties;
}

IOPSPowerSourcesInfoRef UPowerPowerSources::copyPowerSourcesInfo() {
    if (!RunLoop::isMainThread()) return nullptr;
    auto daemon = getAll(daemonPath, daemonInterface, nullptr);
    auto device = getAll(displayDevicePath, deviceInterface, nullptr);
    if (!daemon || !device) return nullptr;
    auto onBattery = entry<bool>(*daemon, "OnBattery");
    if (!onBattery) return nullptr;

    IOPSPowerSourcesInfo info;
    auto percentage = entry<double>(*device, "Percentage");
    if (entry<bool>(*device, "IsPresent").value_or(false) && percentage && std::isfinite(*percentage)) {
        double clamped = std::fmin(100.0, std::fmax(0.0, *percentage));
        info.sources.push_back(IOPSDescription{
            {kIOPSNameKey, std::string("DisplayDevice")},
            {kIOPSTypeKey, std::string(kIOPSInternalBatteryType)},
            {kIOPSIsPresentKey, true},
            {kIOPSPowerSourceStateKey, std::string(*onBattery ? kIOPSBatteryPowerValue : kIOPSACPowerValue)},
            {kIOPSCurrentCapacityKey, std::int64_t(std::lround(clamped))},
            {kIOPSMaxCapacityKey, std::int64_t(100)},
        });
    }
    return std::make_shared<const IOPSPowerSourcesInfo>(std::move(info));
}
