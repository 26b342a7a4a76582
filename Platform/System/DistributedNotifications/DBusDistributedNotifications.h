#pragma once

#include <memory>
#include <string>

#include "DBus.h"
#include "DistributedNotificationCenter.h"

// Distributed notifications over a message bus (the session bus in the
// application): each one is a broadcast signal of our own interface whose
// arguments are the name and the object text ("" for none). The bus echoes
// every signal to its sender too, so the posting process gets its own
// notifications, as observers expect.
//
// Names starting with "com.apple." are the system's own (screen lock and
// unlock) and come only from the local session source: they are neither
// sent to nor taken from the bus, so no peer can fake them.
class DBusDistributedNotifications : public DistributedNotificationBackend {
public:
    static constexpr const char* objectPath = "/org/cadensor/DistributedNotifications";
    static constexpr const char* interfaceName = "org.cadensor.DistributedNotifications";
    static constexpr const char* memberName = "Notification";

    // Absent, with the reason in `error`, when the bus refuses the signal rule.
    static std::shared_ptr<DBusDistributedNotifications> attach(std::shared_ptr<dbus::Bus> bus,
                                                                 std::string* error = nullptr);

    // From any thread; a post off the main thread goes out on the main loop.
    // After the connection has ended, notifications stay in process.
    void post(const std::string& name, const std::optional<std::string>& object) override;

    bool isConnected() const { return bus_ && bus_->isOpen(); }
    const std::shared_ptr<dbus::Bus>& bus() const { return bus_; }

    static bool isSystemName(const std::string& name);

private:
    explicit DBusDistributedNotifications(std::shared_ptr<dbus::Bus> bus) : bus_(std::move(bus)) {}
    void send(const std::string& name, const std::optional<std::string>& object);

    std::shared_ptr<dbus::Bus> bus_;
    dbus::Match match_;
};
