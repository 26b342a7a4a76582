/*
 * Carries distributed notifications as bus signals with two string arguments, the name and the
 * object text. attach() installs a match whose handler reads both, drops system names and calls
 * receive(). post() moves calls onto the main loop, where send() either emits the signal or loops
 * system names, and posts made after disconnection, back in process.
 */
#include "DBusDistributedNotifications.h"

#include <cstdio>

#include "RunLoop.h"

// rfind starting at position 0 matches only a prefix: "com.apple.x" is a system name,
// "org.com.apple.x" is not.
bool DBusDistributedNotifications::isSystemName(const std::string& name) { return name.rfind("com.apple.", 0) == 0; }

std::shared_ptr<DBusDistributedNotifications> DBusDistributedNotifications::attach(std::shared_ptr<dbus::Bus> bus,
                                                                                   std::string* error) {
    if (!bus) {
        if (error) *error = "no bus";
        return nullptr;
    }
    std::shared_ptr<DBusDistributedNotifications> backend(new DBusDistributedNotifications(bus));
    // The handler holds only a weak pointer because the match lives in the backend; a strong
    // capture would keep the backend alive through its own member.
    std::weak_ptr<DBusDistributedNotifications> weak = backend;
    backend->match_ = bus->addSignalMatch(
        dbus::SignalRule{"", objectPath, interfaceName, memberName},
        [weak](dbus::Message& message) {
            auto self = weak.lock();
            if (!self) return;
            std::string name, object;
            // An empty object text maps back to no object, the inverse of value_or("") in send().
            if (!message.readAll(name, object) || isSystemName(name)) return;
            self->receive(name, object.empty() ? std::nullopt : std::optional<std::string>(object));
        },
        error);
    if (!backend->match_) return nullptr;
    return backend;
}

void DBusDistributedNotifications::post(const std::string& name, const std::optional<std::string>& object) {
    if (!RunLoop::isMainThread()) {
        // sd-bus connections belong to one thread.
        std::weak_ptr<DistributedNotificationBackend> weak = weak_from_this();
        RunLoop::main().post([weak, name, object] {
            // weak_from_this yields the base type, so the locked pointer is cast back; if the
            // backend is gone by then, the post is dropped.
            if (auto self = std::static_pointer_cast<DBusDistributedNotifications>(weak.lock())) self->send(name, object);
        });
        return;
    }
    send(name, object);
}

void DBusDistributedNotifications::send(const std::string& name, const std::optional<std::string>& object) {
    if (isSystemName(name) || !isConnected()) {
        receiveLater(name, object);
        return;
    }
    std::string error;
    dbus::Message signal = bus_->newSignal(objectPath, interfaceName, memberName, &error);
    if (!signal || !signal.appendAll(name, object.value_or("")) || !bus_->send(signal, &error)) {
        std::fprintf(stderr, "Cadensor: cannot post distributed notification '%s': %s\n", name.c_str(),
                     error.empty() ? "the name or object is not valid UTF-8" : error.c_str());
    }
}
