/*
 * Keeps one process-wide host backend behind a mutex and routes Host queries and the two Ethernet
 * matching functions through it. The slot starts as a SimulatedHost and is never null, because
 * setBackend replaces null with a fresh simulation. Callers get their own shared_ptr copy, so a
 * backend swapped out during a call stays alive until that call ends.
 */
#include "Host.h"

#include <utility>

namespace {

std::mutex gBackendMutex;

// A function-local static creates the default on first use, whatever the static initialization
// order is.
std::shared_ptr<HostBackend>& backendSlot() {
    static std::shared_ptr<HostBackend> backend = std::make_shared<SimulatedHost>();
    return backend;
}

}  // namespace

std::optional<std::string> Host::localizedName() const { return backend()->localizedName(); }

std::shared_ptr<HostBackend> Host::backend() {
    std::lock_guard lock(gBackendMutex);
    return backendSlot();
}

std::shared_ptr<HostBackend> Host::setBackend(std::shared_ptr<HostBackend> backend) {
    // Null becomes a new empty simulation, so backend() never hands out null.
    if (!backend) backend = std::make_shared<SimulatedHost>();
    std::lock_guard lock(gBackendMutex);
    // The replaced backend is returned so ScopedHostBackend can put it back.
    return std::exchange(backendSlot(), std::move(backend));
}

std::shared_ptr<HostBackend> Host::makeSystemBackend(std::string* label) {
    // The label only describes the sources; the backend itself reads below the root "/".
    if (label) *label = "device identifier: /sys/class/net and the host name";
    return std::make_shared<LinuxHost>("/");
}

std::optional<std::vector<IOEthernetInterface>> IOServiceGetMatchingPrimaryEthernetInterfaces() {
    // Read anew on each call. A failed read stays absent, while no match gives an empty vector, so
    // a caller can tell the two apart.
    auto all = Host::backend()->ethernetInterfaces();
    if (!all) return std::nullopt;
    std::vector<IOEthernetInterface> matching;
    for (auto& interface : *all)
        if (interface.primary) matching.push_back(std::move(interface));
    return matching;
}

std::optional<std::vector<IOEthernetInterface>> IOServiceGetMatchingEthernetInterfaces(const std::string& bsdName) {
    auto all = Host::backend()->ethernetInterfaces();
    if (!all) return std::nullopt;
    std::vector<IOEthernetInterface> matching;
    for (auto& interface : *all)
        if (interface.bsdName == bsdName) matching.push_back(std::move(interface));
    return matching;
}

std::optional<std::string> SimulatedHost::localizedName() {
    std::lock_guard lock(mutex_);
    return name_;
}

std::optional<std::vector<IOEthernetInterface>> SimulatedHost::ethernetInterfaces() {
    std::lock_guard lock(mutex_);
    return interfaces_;
}

void SimulatedHost::setLocalizedName(std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
}

void SimulatedHost::setEthernetInterfaces(std::optional<std::vector<IOEthernetInterface>> interfaces) {
    std::lock_guard lock(mutex_);
    interfaces_ = std::move(interfaces);
}
