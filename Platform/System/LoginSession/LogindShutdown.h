#pragma once

#include <memory>
#include <optional>
#include <string>

#include "DBus.h"
#include "Logind.h"
#include "LoginSession.h"

// Shutdown and restart from systemd-logind: PrepareForShutdown(true), only
// as logind itself sends it, asks the application to quit with the reason
// kAEShutDown. While the application wants to be asked (sudden termination
// disabled) it holds a "shutdown" delay inhibitor, so logind waits for the
// application's answer; the lock goes once the application has quit (after
// its save) or when it no longer needs it. The lock is asked for without
// waiting for logind.
//
// Owned by std::shared_ptr; its signal handler holds it weakly and the
// subscription and the lock end with it. Main thread.
class LogindShutdown : public LoginSessionBackend, public std::enable_shared_from_this<LogindShutdown> {
public:
    static constexpr const char* inhibitorWho = "Cadensor";
    static constexpr const char* inhibitorWhy = "Run the logout triggers";

    // Absent, with the reason in `error`, without a bus or when the signal
    // rule cannot be made. Whether logind is on `bus` is not waited for:
    // its absence is logged once the bus answers.
    static std::shared_ptr<LogindShutdown> connect(std::shared_ptr<dbus::Bus> bus,
                                                   const std::string& logindName = dbus::login1::busName,
                                                   std::string* error = nullptr);

    void suddenTerminationDisabledChanged(bool disabled) override;
    void terminationReplied(bool terminating) override;

    bool holdsShutdownDelay() const { return delay_.has_value(); }

private:
    LogindShutdown(std::shared_ptr<dbus::Bus> bus, std::string logindName)
        : bus_(std::move(bus)), logindName_(std::move(logindName)) {}
    void prepareForShutdown(bool shuttingDown);
    void takeDelay();
    void letGo();

    std::shared_ptr<dbus::Bus> bus_;
    std::string logindName_;
    dbus::Match match_;
    dbus::PendingCall logindCheck_;
    bool wanted_ = false;
    std::optional<dbus::UnixFd> delay_;
    // The lock asked for, while logind has not answered.
    dbus::PendingCall asking_;
};
