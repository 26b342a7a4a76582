/*
 * Exposes power-source information through one backend slot for the whole process, guarded by a
 * mutex. IOPSCopyPowerSourcesInfo takes a snapshot from the current backend. The source refs are
 * just the indices 0..n−1 into that snapshot, and a description is looked up by index, pointing
 * into the snapshot as long as it is kept. makeSystemPowerSourcesBackend tries UPower on the
 * system bus first, with the kernel's sysfs folder as its fallback, then the folder alone, then a
 * simulation.
 */
#include "PowerSources.h"

#include <filesystem>
#include <utility>

#include "SysfsPowerSources.h"
#include "UPowerPowerSources.h"

namespace {

std::mutex gBackendMutex;

std::shared_ptr<PowerSourcesBackend>& backendSlot() {
    static std::shared_ptr<PowerSourcesBackend> backend = std::make_shared<SimulatedPowerSources>();
    return backend;
}

}  // namespace

IOPSPowerSourcesInfoRef IOPSCopyPowerSourcesInfo() {
    auto backend = currentPowerSourcesBackend();
    // A backend that has no information gives a null snapshot, and the list and description calls
    // below treat that as empty.
    return backend ? backend->copyPowerSourcesInfo() : nullptr;
}

std::vector<IOPSPowerSourceRef> IOPSCopyPowerSourcesList(const IOPSPowerSourcesInfoRef& blob) {
    std::vector<IOPSPowerSourceRef> list;
    if (!blob) return list;
    // A snapshot with two sources yields the refs {0, 1}.
    for (std::size_t i = 0; i < blob->sources.size(); ++i) list.push_back(i);
    return list;
}

const IOPSDescription* IOPSGetPowerSourceDescription(const IOPSPowerSourcesInfoRef& blob, IOPSPowerSourceRef ps) {
    // An out-of-range ref yields null. Otherwise the pointer is into the snapshot's vector and is
    // valid while the snapshot is kept.
    if (!blob || ps >= blob->sources.size()) return nullptr;
    return &blob->sources[ps];
}

IOPSPowerSourcesInfoRef SimulatedPowerSources::copyPowerSourcesInfo() {
    std::lock_guard lock(mutex_);
    // While unavailable, callers get no information at all. Otherwise the snapshot copies
    // sources_, so a later setSources does not alter a snapshot already handed out.
    if (!available_) return nullptr;
    return std::make_shared<const IOPSPowerSourcesInfo>(IOPSPowerSourcesInfo{sources_});
}

void SimulatedPowerSources::setSources(std::vector<IOPSDescription> sources) {
    std::lock_guard lock(mutex_);
    sources_ = std::move(sources);
}

void SimulatedPowerSources::setInfoAvailable(bool available) {
    std::lock_guard lock(mutex_);
    available_ = available;
}

void SimulatedPowerSources::setBattery(bool onBattery, std::int64_t capacity) {
    // Replaces every source with a single internal battery.
    setSources({battery(onBattery, capacity)});
}

IOPSDescription SimulatedPowerSources::battery(bool onBattery, std::int64_t capacity) {
    // Capacity is read against a maximum of 100, so 42 stands for 42 of 100.
    return IOPSDescription{
        {kIOPSNameKey, std::string("InternalBattery-0")},
        {kIOPSTypeKey, std::string(kIOPSInternalBatteryType)},
        {kIOPSIsPresentKey, true},
        {kIOPSPowerSourceStateKey, std::string(onBattery ? kIOPSBatteryPowerValue : kIOPSACPowerValue)},
        {kIOPSCurrentCapacityKey, capacity},
        {kIOPSMaxCapacityKey, std::int64_t(100)},
    };
}

std::shared_ptr<PowerSourcesBackend> currentPowerSourcesBackend() {
    std::lock_guard lock(gBackendMutex);
    return backendSlot();
}

std::shared_ptr<PowerSourcesBackend> installPowerSourcesBackend(std::shared_ptr<PowerSourcesBackend> backend) {
    if (!backend) backend = std::make_shared<SimulatedPowerSources>();
    std::lock_guard lock(gBackendMutex);
    return std::exchange(backendSlot(), std::move(backend));
}

std::shared_ptr<PowerSourcesBackend> makeSystemPowerSourcesBackend(std::string* label) {
    std::string error;
    std::error_code ec;
    // The error_code overload turns a missing or unreadable folder into false instead of an
    // exception.
    bool hasFolder = std::filesystem::is_directory(SysfsPowerSources::defaultRoot, ec);
    std::shared_ptr<PowerSourcesBackend> folder;
    if (hasFolder) folder = std::make_shared<SysfsPowerSources>();
    // UPower is not waited for: when the bus says nobody provides it, the
    // kernel's folder answers instead.
    if (auto bus = dbus::Bus::shared(dbus::BusKind::system, &error)) {
        // The folder, which may be null, is handed to UPower as the source to answer from when the
        // bus says nobody provides UPower.
        if (auto upower = UPowerPowerSources::connect(bus, UPowerPowerSources::busName, &error, folder)) {
            // For example "power: UPower, else " followed by the sysfs root when the folder
            // exists.
            if (label) {
                *label = std::string("power: UPower") +
                         (hasFolder ? std::string(", else ") + SysfsPowerSources::defaultRoot : "");
            }
            return upower;
        }
    }
    // error holds the bus or UPower failure reason gathered above, or is empty when neither call
    // reported one.
    if (folder) {
        if (label) *label = std::string("power: ") + SysfsPowerSources::defaultRoot + " (no UPower: " + error + ")";
        return folder;
    }
    // Neither UPower nor the folder is there, so a simulation with its defaults is returned.
    if (label) *label = "power: simulated (no UPower, no " + std::string(SysfsPowerSources::defaultRoot) + ")";
    return std::make_shared<SimulatedPowerSources>();
}
