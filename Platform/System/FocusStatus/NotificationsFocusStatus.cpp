#include "NotificationsFocusStatus.h"

#include "RunLoop.h"

namespace {
constexpr const char* kInhibited = "Inhibited";
}

NotificationsFocusStatus::NotificationsFocusStatus(std::shared_ptr<dbus::Bus> bus, std::string name)
    : bus_(std::move(bus)), name_(std::move(name)) {}

std::shared_ptr<NotificationsFocusStatus> NotificationsFocusStatus::connect(std::shared_ptr<dbus::Bus> bus,
                                                                            const std::string& name,
                                                                            std::string* error) {
    if (!bus) {
        if (error) *error = "no bus";
        return nullptr;
    }
    // Only a running server counts: asking a name nobody owns could start
    // one through bus activation just to read a setting.
    if (!bus->nameOwner(name, error)) return nullptr;
    std::shared_ptr<NotificationsFocusStatus> status(new NotificationsFocusStatus(std::move(bus), name));
    if (!status->readInhibited(error)) return nullptr;
    return status;
}

std::optional<bool> NotificationsFocusStatus::readInhibited(std::string* error) {
    auto value = bus_->getProperty(name_, objectPath, interfaceName, kInhibited, error);
    if (!value) return std::nullopt;
    const bool* inhibited = std::get_if<bool>(&*value);
    if (!inhibited) {
        if (error) *error = "Inhibited is not a Boolean";
        return std::nullopt;
    }
    last_ = *inhibited ? 1 : 0;
    return *inhibited;
}

std::optional<bool> NotificationsFocusStatus::isFocused() {
    if (RunLoop::isMainThread()) return readInhibited();
    int last = last_;
    if (last < 0) return std::nullopt;
    return last == 1;
}
