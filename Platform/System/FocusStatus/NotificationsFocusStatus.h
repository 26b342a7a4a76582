#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "DBus.h"
#include "FocusStatus.h"

// The focus state from the desktop notification server: a focus is on while
// the server's "Inhibited" property says notifications are held back.
// Owned by std::shared_ptr; holds its bus connection. The bus belongs to the
// main thread: reads there ask the server, reads elsewhere answer with the
// value last read.
class NotificationsFocusStatus : public INFocusStatusBackend {
public:
    static constexpr const char* busName = "org.freedesktop.Notifications";
    static constexpr const char* objectPath = "/org/freedesktop/Notifications";
    static constexpr const char* interfaceName = "org.freedesktop.Notifications";

    // Absent, with the reason in `error`, when no server owns `name` on
    // `bus` (the session bus in the application) or it does not offer
    // "Inhibited" as a Boolean.
    static std::shared_ptr<NotificationsFocusStatus> connect(std::shared_ptr<dbus::Bus> bus,
                                                             const std::string& name = busName,
                                                             std::string* error = nullptr);

    std::optional<bool> isFocused() override;

private:
    NotificationsFocusStatus(std::shared_ptr<dbus::Bus> bus, std::string name);
    std::optional<bool> readInhibited(std::string* error = nullptr);

    std::shared_ptr<dbus::Bus> bus_;
    std::string name_;
    // -1 unknown, else 0 or 1.
    std::atomic<int> last_{-1};
};
