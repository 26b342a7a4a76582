#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "DBus.h"
#include "IOPMAssertion.h"
#include "Logind.h"

// Idle-sleep assertions as systemd-logind inhibitor locks: each assertion is
// Inhibit("idle", "Cadensor", <assertion name>, "block"), held by the
// descriptor logind returns; releasing closes it. Creation does not wait for
// logind: the assertion holds from its answer, and a refusal is logged and
// ends it. A logind missing from the bus is the unavailable reason until it
// grants a lock. Assertions are made on the main thread (the bus connection
// belongs to it); elsewhere creation fails with kIOReturnError. Release
// works from any thread. Owned by std::shared_ptr; calls hold it weakly.
class LogindPowerAssertions : public IOPMAssertionBackend, public std::enable_shared_from_this<LogindPowerAssertions> {
public:
    static constexpr const char* inhibitorWho = "Cadensor";

    // Absent, with the reason in `error`, without a bus. Whether logind is
    // there is not waited for: when it is not, that is logged.
    static std::shared_ptr<LogindPowerAssertions> connect(std::shared_ptr<dbus::Bus> bus,
                                                          const std::string& logindName = dbus::login1::busName,
                                                          std::string* error = nullptr);

    // kIOReturnError when the request cannot be sent.
    IOReturn create(IOPMAssertionID id, const std::string& type, const std::string& name) override;
    IOReturn release(IOPMAssertionID id) override;
    bool holds(IOPMAssertionID id) const override;
    std::optional<std::string> unavailableReason() const override;

private:
    LogindPowerAssertions(std::shared_ptr<dbus::Bus> bus, std::string logindName)
        : bus_(std::move(bus)), logindName_(std::move(logindName)) {}

    std::shared_ptr<dbus::Bus> bus_;
    std::string logindName_;
    void answered(IOPMAssertionID id, std::optional<dbus::UnixFd> fd, const std::string& error);

    mutable std::mutex mutex_;
    std::map<IOPMAssertionID, dbus::PendingCall> asking_;
    std::map<IOPMAssertionID, dbus::UnixFd> held_;
    dbus::PendingCall logindCheck_;
    std::optional<std::string> unavailable_;
};
