/*
 * Builds a power-source snapshot by walking the folders under root_ at each call. Adapter folders
 * decide whether the machine is on mains, and each battery folder that is present and tells a
 * charge becomes one internal-battery description. Files are read through attribute and number,
 * which give absent for unreadable or non-numeric files. All batteries of one snapshot share one
 * power state.
 */
#include "SysfsPowerSources.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <optional>
#include <vector>

namespace {

// The attribute's first line, without surrounding blanks; absent when the
// file cannot be read. Attributes are short: more than a few bytes is not one.
std::optional<std::string> attribute(const std::filesystem::path& supply, const char* name) {
    int fd = ::open((supply / name).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    char buffer[128];
    // A single read of at most 128 bytes is taken, so a longer file is cut off.
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n < 0) return std::nullopt;
    std::string text(buffer, std::size_t(n));
    text = text.substr(0, text.find('\n'));
    auto first = text.find_first_not_of(" \t\r");
    // An all-blank file gives an empty text, not an absent one; number then treats it as absent.
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::optional<std::int64_t> number(const std::filesystem::path& supply, const char* name) {
    auto text = attribute(supply, name);
    if (!text || text->empty()) return std::nullopt;
    std::int64_t value = 0;
    // The whole text must parse: "85%" leaves end short of the text's end, which gives absent.
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

// Percent from a now/full pair; absent when either is missing or full is 0.
std::optional<std::int64_t> ratio(const std::filesystem::path& supply, const char* now, const char* full) {
    auto n = number(supply, now);
    auto f = number(supply, full);
    // A negative now also gives absent. Example: 44700000 over 60000000 is 74.5, which llround
    // makes 75.
    if (!n || !f || *f <= 0 || *n < 0) return std::nullopt;
    return std::int64_t(std::llround(double(*n) * 100.0 / double(*f)));
}

bool isAdapter(const std::string& type) {
    // This is a prefix test, so "USB_C" and "USB_PD" count as adapters too.
    return type == "Mains" || type == "Wireless" || type.rfind("USB", 0) == 0;
}

struct Battery {
    std::string name;
    std::int64_t capacity;
    bool discharging;
};

}  // namespace

IOPSPowerSourcesInfoRef SysfsPowerSources::copyPowerSourcesInfo() {
    std::error_code ec;
    std::vector<std::filesystem::path> supplies;
    for (std::filesystem::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
        supplies.push_back(it->path());
    }
    // An unreadable root gives no snapshot at all, not a machine without batteries.
    if (ec) return nullptr;
    // Sorting gives a fixed source order by folder name, BAT0 before BAT1.
    std::sort(supplies.begin(), supplies.end());

    bool hasAdapter = false, adapterOnline = false;
    std::vector<Battery> batteries;
    for (const auto& supply : supplies) {
        std::string type = attribute(supply, "type").value_or("");
        if (isAdapter(type)) {
            hasAdapter = true;
            // An adapter that cannot be read makes the whole reading unknown,
            // not "offline".
            auto online = number(supply, "online");
            if (!online) return nullptr;
            adapterOnline = adapterOnline || *online == 1;
            continue;
        }
        if (type != "Battery" || attribute(supply, "scope").value_or("") == "Device") continue;
        // A missing or unreadable present file counts as present; only an explicit 0 skips the
        // battery.
        if (number(supply, "present").value_or(1) == 0) continue;
        auto capacity = number(supply, "capacity");
        if (!capacity) capacity = ratio(supply, "energy_now", "energy_full");
        if (!capacity) capacity = ratio(supply, "charge_now", "charge_full");
        if (!capacity) continue;
        // A capacity of 103 reads 100. Any status other than Discharging, such as Full, counts as
        // not discharging.
        batteries.push_back(Battery{supply.filename().string(), std::clamp<std::int64_t>(*capacity, 0, 100),
                                    attribute(supply, "status").value_or("") == "Discharging"});
    }

    // Example: with no adapter folder, BAT0 Discharging and BAT1 Full give both descriptions
    // Battery Power.
    bool onBattery = hasAdapter ? !adapterOnline
                                : std::any_of(batteries.begin(), batteries.end(),
                                              [](const Battery& b) { return b.discharging; });
    IOPSPowerSourcesInfo info;
    for (const auto& battery : batteries) {
        info.sources.push_back(IOPSDescription{
            {kIOPSNameKey, battery.name},
            {kIOPSTypeKey, std::string(kIOPSInternalBatteryType)},
            {kIOPSIsPresentKey, true},
            {kIOPSPowerSourceStateKey, std::string(onBattery ? kIOPSBatteryPowerValue : kIOPSACPowerValue)},
            {kIOPSCurrentCapacityKey, battery.capacity},
            {kIOPSMaxCapacityKey, std::int64_t(100)},
        });
    }
    return std::make_shared<const IOPSPowerSourcesInfo>(std::move(info));
}
