#pragma once

#include <systemd/sd-bus.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "DBus.h"

// The running application on the session bus: it owns the well-known name
// "org.cadensor.Cadensor" and answers Reopen on "/org/cadensor/Cadensor"
// (interface "org.cadensor.Cadensor.Application") by showing its window. A
// second start of the program asks it to with requestReopen() and ends.
// Reopen is answered only for callers running as our own user.
//
// Owned through std::shared_ptr; bus callbacks hold it weakly. Main thread:
// calls arrive on the main loop and the reopen handler runs on a later turn
// of it. Dropping it unexports the object, answers calls still waiting for
// the caller's user, and gives the name back, also when others keep using
// the connection.
class ApplicationInstance : public std::enable_shared_from_this<ApplicationInstance> {
public:
    static constexpr const char* busName = "org.cadensor.Cadensor";
    static constexpr const char* objectPath = "/org/cadensor/Cadensor";
    static constexpr const char* interfaceName = "org.cadensor.Cadensor.Application";
    static constexpr const char* reopenMethod = "Reopen";
    // How long a second start waits for the running one.
    static constexpr double reopenTimeout = 5.0;

    // Exports the object on `bus` and asks for the name without waiting for
    // the answer. Null, with the reason in `error`, when there is no bus or
    // the object cannot be exported. A name another connection holds is
    // logged once; the instance then keeps working without reopen.
    static std::shared_ptr<ApplicationInstance> publish(std::shared_ptr<dbus::Bus> bus,
                                                        std::function<void()> reopenHandler,
                                                        std::string* error = nullptr);
    ~ApplicationInstance();
    ApplicationInstance(const ApplicationInstance&) = delete;
    ApplicationInstance& operator=(const ApplicationInstance&) = delete;

    // The connection the object is exported on, for more interfaces on it.
    const std::shared_ptr<dbus::Bus>& bus() const { return bus_; }
    // True once the bus has said the name is ours.
    bool ownsName() const { return nameOwned_; }

    // For a second start, before its loop runs: asks the owner of the name
    // on the session bus to reopen and waits up to `timeoutSeconds` for the
    // answer. False, with the reason in `error`, without a session bus, an
    // owner running as our own user, or an answer.
    static bool requestReopen(std::string* error = nullptr, double timeoutSeconds = reopenTimeout);

    // For a start, before its loop runs: true when a connection of our own
    // user owns the name on `bus` and is still there, that is another
    // running instance. A connection that has just ended (its agent quit a
    // moment ago) is not one, whatever the bus still says of the name.
    static bool runsElsewhere(dbus::Bus& bus, double timeoutSeconds = reopenTimeout);

    // Reopen calls that may wait for the bus to name their caller's user;
    // more are refused.
    static constexpr std::size_t maxWaitingReopens = 16;

private:

    ApplicationInstance(std::shared_ptr<dbus::Bus> bus, std::function<void()> reopenHandler);
    void nameAnswered(bool owned, const std::string& failure);
    void userAnswered(std::uint64_t id, std::optional<std::uint32_t> user, const std::string& failure);
    void answer(const dbus::Message& call, const char* errorName, const std::string& errorText);
    void releaseName();
    static const sd_bus_vtable* vtable();
    static int reopen(sd_bus_message* message, void* userdata, sd_bus_error* error);

    std::shared_ptr<dbus::Bus> bus_;
    std::function<void()> reopenHandler_;
    sd_bus_slot* slot_ = nullptr;
    dbus::PendingCall nameRequest_;
    bool nameOwned_ = false;
    std::uint64_t nextCall_ = 1;
    // Reopen calls waiting for the bus to name the caller's user.
    std::map<std::uint64_t, dbus::Message> waiting_;
};
