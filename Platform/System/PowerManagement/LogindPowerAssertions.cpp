#include "LogindPowerAssertions.h"

#include <cstdio>

#include "RunLoop.h"

std::shared_ptr<LogindPowerAssertions> LogindPowerAssertions::connect(std::shared_ptr<dbus::Bus> bus,
                                                                      const std::string& logindName,
                                                                      std::string* error) {
    if (!bus) {
        if (error) *error = "no bus";
        return nullptr;
    }
    if (!bus->nameOwner(logindName, error)) return nullptr;
    return std::shared_ptr<LogindPowerAssertions>(new LogindPowerAssertions(std::move(bus), logindName));
}

IOReturn LogindPowerAssertions::create(IOPMAssertionID id, const std::string& type, const std::string& name) {
    if (type != kIOPMAssertionTypePreventUserIdleSystemSleep) return kIOReturnUnsupported;
    if (!RunLoop::isMainThread()) return kIOReturnError;
    std::string error;
    auto fd = dbus::login1::inhibit(*bus_, logindName_, "idle", inhibitorWho, name, "block", &error);
    if (!fd) {
        std::fprintf(stderr, "Cadensor: cannot hold off idle sleep: %s\n", error.c_str());
        return kIOReturnError;
    }
    std::lock_guard lock(mutex_);
    held_[id] = std::move(*fd);
    return kIOReturnSuccess;
}

IOReturn LogindPowerAssertions::release(IOPMAssertionID id) {
    // Closing the descriptor ends the inhibitor.
    std::lock_guard lock(mutex_);
    return held_.erase(id) ? kIOReturnSuccess : kIOReturnNotFound;
}

bool LogindPowerAssertions::holds(IOPMAssertionID id) const {
    std::lock_guard lock(mutex_);
    return held_.count(id) != 0;
}
