#pragma once

#include <string>

#include "PowerSources.h"

// Power sources from the kernel's power-supply class: every battery of the
// system (scope other than "Device", so no mouse or headset) that is
// present and tells its charge (capacity, else energy or charge now/full)
// is one source. The machine runs on battery when none of its adapters
// (Mains, USB...) is online, or, without any adapter, when a battery
// discharges. Read at each call; any thread.
class SysfsPowerSources : public PowerSourcesBackend {
public:
    static constexpr const char* defaultRoot = "/sys/class/power_supply";

    // `root` stands for /sys/class/power_supply (tests point it at a folder
    // of their own).
    explicit SysfsPowerSources(std::string root = defaultRoot) : root_(std::move(root)) {}

    // Null when the folder or an adapter's state cannot be read.
    IOPSPowerSourcesInfoRef copyPowerSourcesInfo() override;

private:
    std::string root_;
};
