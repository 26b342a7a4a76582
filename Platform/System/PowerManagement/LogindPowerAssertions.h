#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "DBus.h"
#include "IOPMAssertion.h"
#include "Logind.h"

// Idle-sleep assertions as systemd-logind inhibitor locks: each assertion is
// Inhibit("idle", "Cadensor", <assertion name>, "block"), held by the
// descriptor logind returns; releasing closes it. Assertions are made on
// the main thread (the bus connection belongs to it); elsewhere creation
// fails with kIOReturnError. Release works from any thread.
class LogindPowerAssertions : public IOPMAssertionBackend {
public:
    static constexpr const char* inhibitorWho = "Cadensor";

    // Absent, with the reason in `error`, when nobody owns the logind name.
    static std::shared_ptr<LogindPowerAssertions> connect(std::shared_ptr<dbus::Bus> bus,
                                                          const std::string& logindName = dbus::login1::busName,
                                                          std::string* error = nullptr);

    // kIOReturnError when logind refuses or does not answer.
    IOReturn create(IOPMAssertionID id, const std::string& type, const std::string& name) override;
    IOReturn release(IOPMAssertionID id) override;
    bool holds(IOPMAssertionID id) const override;

private:
    LogindPowerAssertions(std::shared_ptr<dbus::Bus> bus, std::string logindName)
        : bus_(std::move(bus)), logindName_(std::move(logindName)) {}

    std::shared_ptr<dbus::Bus> bus_;
    std::string logindName_;
    mutable std::mutex mutex_;
    std::map<IOPMAssertionID, dbus::UnixFd> held_;
};
