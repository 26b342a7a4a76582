/*
 * Keeps UPower's latest answer as a snapshot, read in two chained asynchronous calls. refresh asks
 * for the daemon's properties, daemonRead takes OnBattery and asks for the display device's, and
 * that reply builds the snapshot that finished stores. reading_ holds the call under way through
 * both steps, so refresh only flags readAgain_ while one runs. The signal matches and the owner
 * watch call refresh, and the mutex guards only what other threads read.
 */
#include "UPowerPowerSources.h"

#include <cmath>
#include <utility>

#include "RunLoop.h"

namespace {

template <typename T>
std::optional<T> entry(const dbus::PropertyMap& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    // A value of another type than T counts as missing, just like an absent key.
    if (const T* value = std::get_if<T>(&it->second)) return *value;
    return std::nullopt;
}

bool saysNobodyProvides(const std::string& error) {
    return error.rfind("org.freedesktop.DBus.Error.ServiceUnknown", 0) == 0 ||
           error.rfind("org.freedesktop.DBus.Error.NameHasNoOwner", 0) == 0;
}

}  // namespace

std::shared_ptr<UPowerPowerSources> UPowerPowerSources::connect(std::shared_ptr<dbus::Bus> bus, const std::string& name,
                                                                std::string* error,
                                                                std::shared_ptr<PowerSourcesBackend> fallback) {
    if (!bus) {
        if (error) *error = "no bus";
        return nullptr;
    }
    // The constructor is private, so make_shared cannot reach it; the object is built with new
    // instead.
    std::shared_ptr<UPowerPowerSources> sources(new UPowerPowerSources(bus, name, std::move(fallback)));
    std::weak_ptr<UPowerPowerSources> weak = sources;
    auto changed = [weak](dbus::Message&) {
        if (auto self = weak.lock()) self->refresh();
    };
    const char* properties = "org.freedesktop.DBus.Properties";
    // The subscriptions come before the first read, so a change during that read sets readAgain_
    // and is read again.
    sources->daemonMatch_ = bus->addSignalMatch({name, daemonPath, properties, "PropertiesChanged"}, changed);
    sources->deviceMatch_ = bus->addSignalMatch({name, displayDevicePath, properties, "PropertiesChanged"}, changed);
    // A change of the name's owner starts a read.
    sources->ownerMatch_ = bus->watchNameOwner(name, [weak](const std::string&) {
        if (auto self = weak.lock()) self->refresh();
    });
    sources->refresh();
    return sources;
}

bool UPowerPowerSources::hasAnswered() const {
    std::lock_guard lock(mutex_);
    return answered_;
}

std::string UPowerPowerSources::lastError() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void UPowerPowerSources::refresh() {
    // At most one reading runs at a time; a request made meanwhile is remembered and served by
    // finished.
    if (reading_) {
        readAgain_ = true;
        return;
    }
    std::weak_ptr<UPowerPowerSources> weak = weak_from_this();
    std::string error;
    reading_ = bus_->getAllPropertiesAsync(
        name_, daemonPath, daemonInterface,
        [weak](std::optional<dbus::PropertyMap> daemon, const std::string& error) {
            if (auto self = weak.lock()) self->daemonRead(std::move(daemon), error);
        },
        &error);
    // A call that could not be sent fails at once with the bus's reason.
    if (!reading_) finished(nullptr, error);
}

void UPowerPowerSources::daemonRead(std::optional<dbus::PropertyMap> daemon, const std::string& error) {
    if (!daemon) {
        finished(nullptr, error);
        return;
    }
    auto onBattery = entry<bool>(*daemon, "OnBattery");
    if (!onBattery) {
        finished(nullptr, "UPower has no OnBattery");
        return;
    }
    std::weak_ptr<UPowerPowerSources> weak = weak_from_this();
    bool battery = *onBattery;
    std::string sendError;
    // reading_ now holds the second call, so refresh keeps deferring until the device reply
    // arrives.
    reading_ = bus_->getAllPropertiesAsync(
        name_, displayDevicePath, deviceInterface,
        [weak, battery](std::optional<dbus::PropertyMap> device, const std::string& error) {
            auto self = weak.lock();
            if (!self) return;
            if (!device) {
                self->finished(nullptr, error);
                return;
            }
            IOPSPowerSourcesInfo info;
            auto percentage = entry<double>(*device, "Percentage");
            // A device without IsPresent, or without a finite Percentage, leaves the source list
            // empty: this is still a snapshot, and it means no battery.
            if (entry<bool>(*device, "IsPresent").value_or(false) && percentage && std::isfinite(*percentage)) {
                // Example: 101.3 becomes 100, and 57.5 rounds away from zero to 58.
                double clamped = std::fmin(100.0, std::fmax(0.0, *percentage));
                info.sources.push_back(IOPSDescription{
                    {kIOPSNameKey, std::string("DisplayDevice")},
                    {kIOPSTypeKey, std::string(kIOPSInternalBatteryType)},
                    {kIOPSIsPresentKey, true},
                    {kIOPSPowerSourceStateKey, std::string(battery ? kIOPSBatteryPowerValue : kIOPSACPowerValue)},
                    {kIOPSCurrentCapacityKey, std::int64_t(std::lround(clamped))},
                    {kIOPSMaxCapacityKey, std::int64_t(100)},
                });
            }
            self->finished(std::make_shared<const IOPSPowerSourcesInfo>(std::move(info)), "");
        },
        &sendError);
    if (!reading_) finished(nullptr, sendError);
}

void UPowerPowerSources::finished(IOPSPowerSourcesInfoRef info, const std::string& error) {
    {
        std::lock_guard lock(mutex_);
        info_ = std::move(info);
        answered_ = true;
        error_ = error;
        // Only the bus's no-owner errors set absent_; a reply lacking OnBattery fails without
        // handing over to the fallback.
        absent_ = saysNobodyProvides(error);
    }
    // This is cleared before the re-read so that refresh starts a call instead of flagging again.
    reading_.reset();
    // A change heard while the reading was under way may not be in it.
    if (std::exchange(readAgain_, false)) refresh();
}

IOPSPowerSourcesInfoRef UPowerPowerSources::copyPowerSourcesInfo() {
    // Off the main thread no read starts. On it, the call still returns the previous snapshot,
    // since replies come later.
    if (RunLoop::isMainThread()) refresh();
    std::lock_guard lock(mutex_);
    if (absent_ && fallback_) return fallback_->copyPowerSourcesInfo();
    return info_;
}
