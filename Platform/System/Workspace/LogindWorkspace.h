#pragma once

#include <memory>
#include <optional>
#include <string>

#include "DBus.h"
#include "Logind.h"
#include "NSWorkspace.h"

// Sleep and wake from systemd-logind: PrepareForSleep(true) posts
// NSWorkspaceWillSleepNotification, PrepareForSleep(false)
// NSWorkspaceDidWakeNotification, to the shared workspace's center on the
// main loop. Only logind's own signals count.
//
// So that the will-sleep observers run before the machine goes down, it
// holds a "delay" sleep inhibitor while awake and lets go of it once they
// have run. Without one (logind refused) the notifications still come.
class LogindWorkspace : public NSWorkspaceBackend, public std::enable_shared_from_this<LogindWorkspace> {
public:
    static constexpr const char* inhibitorWho = "Cadensor";
    static constexpr const char* inhibitorWhy = "Run the sleep triggers";

    // Absent, with the reason in `error`, when the bus refuses the signal rule.
    static std::shared_ptr<LogindWorkspace> connect(std::shared_ptr<dbus::Bus> bus,
                                                    const std::string& logindName = dbus::login1::busName,
                                                    std::string* error = nullptr);

    bool holdsSleepDelay() const { return delay_.has_value(); }

private:
    LogindWorkspace(std::shared_ptr<dbus::Bus> bus, std::string logindName)
        : bus_(std::move(bus)), logindName_(std::move(logindName)) {}
    void prepareForSleep(bool sleeping);
    void takeSleepDelay();

    std::shared_ptr<dbus::Bus> bus_;
    std::string logindName_;
    dbus::Match match_;
    std::optional<dbus::UnixFd> delay_;
};
