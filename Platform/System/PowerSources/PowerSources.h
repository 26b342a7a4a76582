#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// Keys and values of a power source's description.
inline constexpr const char* kIOPSNameKey = "Name";
inline constexpr const char* kIOPSTypeKey = "Type";
inline constexpr const char* kIOPSIsPresentKey = "Is Present";
inline constexpr const char* kIOPSPowerSourceStateKey = "Power Source State";
inline constexpr const char* kIOPSCurrentCapacityKey = "Current Capacity";
inline constexpr const char* kIOPSMaxCapacityKey = "Max Capacity";
inline constexpr const char* kIOPSACPowerValue = "AC Power";
inline constexpr const char* kIOPSBatteryPowerValue = "Battery Power";
inline constexpr const char* kIOPSInternalBatteryType = "InternalBattery";

// A value of a description: a whole number, a Boolean or a text.
using IOPSValue = std::variant<std::int64_t, bool, std::string>;
using IOPSDescription = std::map<std::string, IOPSValue>;

// A snapshot of the machine's power sources (the information blob); the
// sources are the batteries that are present.
struct IOPSPowerSourcesInfo {
    std::vector<IOPSDescription> sources;
};
using IOPSPowerSourcesInfoRef = std::shared_ptr<const IOPSPowerSourcesInfo>;
// A source within one snapshot.
using IOPSPowerSourceRef = std::size_t;

// The current snapshot; null when the system gives none.
IOPSPowerSourcesInfoRef IOPSCopyPowerSourcesInfo();
// The sources of `blob`, in the system's order; empty for a null blob.
std::vector<IOPSPowerSourceRef> IOPSCopyPowerSourcesList(const IOPSPowerSourcesInfoRef& blob);
// The description of source `ps` of `blob`; null when there is none.
const IOPSDescription* IOPSGetPowerSourceDescription(const IOPSPowerSourcesInfoRef& blob, IOPSPowerSourceRef ps);

// Where the power sources are read.
class PowerSourcesBackend {
public:
    virtual ~PowerSourcesBackend() = default;
    // Main thread. Null when the source cannot be read now.
    virtual IOPSPowerSourcesInfoRef copyPowerSourcesInfo() = 0;
};

// The power sources as a test sets them: none (a machine on mains without a
// battery) until told otherwise. Thread-safe.
class SimulatedPowerSources : public PowerSourcesBackend {
public:
    IOPSPowerSourcesInfoRef copyPowerSourcesInfo() override;

    void setSources(std::vector<IOPSDescription> sources);
    // Absent: the system gives no snapshot at all.
    void setInfoAvailable(bool available);
    // One internal battery, on battery power or on the adapter.
    void setBattery(bool onBattery, std::int64_t capacity);
    // What an internal battery's description holds.
    static IOPSDescription battery(bool onBattery, std::int64_t capacity);

private:
    std::mutex mutex_;
    bool available_ = true;
    std::vector<IOPSDescription> sources_;
};

// The process's power-source backend; a SimulatedPowerSources until one is
// installed.
std::shared_ptr<PowerSourcesBackend> currentPowerSourcesBackend();
// Returns the backend it replaces.
std::shared_ptr<PowerSourcesBackend> installPowerSourcesBackend(std::shared_ptr<PowerSourcesBackend> backend);
// UPower on the system bus (the kernel's /sys/class/power_supply standing in
// when the bus says nobody provides UPower), else that folder when there is
// no bus, else a simulation without sources. `label` says which. Nothing
// here waits for UPower.
std::shared_ptr<PowerSourcesBackend> makeSystemPowerSourcesBackend(std::string* label = nullptr);

// Installs a power-source backend for its lifetime.
class ScopedPowerSourcesBackend {
public:
    explicit ScopedPowerSourcesBackend(std::shared_ptr<PowerSourcesBackend> backend)
        : previous_(installPowerSourcesBackend(std::move(backend))) {}
    ~ScopedPowerSourcesBackend() { installPowerSourcesBackend(std::move(previous_)); }
    ScopedPowerSourcesBackend(const ScopedPowerSourcesBackend&) = delete;
    ScopedPowerSourcesBackend& operator=(const ScopedPowerSourcesBackend&) = delete;

private:
    std::shared_ptr<PowerSourcesBackend> previous_;
};
