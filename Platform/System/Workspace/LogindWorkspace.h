#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "DBus.h"
#include "Logind.h"
#include "NSWorkspace.h"
#include "RunLoop.h"

// Sleep and wake from systemd-logind: PrepareForSleep(true) posts
// NSWorkspaceWillSleepNotification, PrepareForSleep(false)
// NSWorkspaceDidWakeNotification, to the shared workspace's center on the
// main loop. Only logind's own signals count.
//
// So that the will-sleep observers run before the machine goes down, it
// holds a "delay" sleep inhibitor while awake. It lets go of it once the
// observers have run and every sleep hold they took (NSWorkspace::sleepHold,
// kept by runs until their shortcut has exited) is gone, but no later than
// sleepDelayLimit(). Without one (logind refused) the notifications still
// come. When logind restarts it has forgotten the lock: a new one is taken
// from the new logind.
//
// Owned by std::shared_ptr; the signal handlers, the holds and the limit
// timer hold it weakly; the destructor cancels the timer and closes the
// inhibitor. Main thread; a hold dropped elsewhere is handed to the main loop.
class LogindWorkspace : public NSWorkspaceBackend, public std::enable_shared_from_this<LogindWorkspace> {
public:
    static constexpr const char* inhibitorWho = "Cadensor";
    static constexpr const char* inhibitorWhy = "Run the sleep triggers";
    // logind's InhibitDelayMaxSec when it does not say (its own default).
    static constexpr double defaultInhibitDelayMax = 5.0;
    // Let go this much before logind would (a fifth of its limit when that
    // is short), so the sleep stays ours to release.
    static constexpr double sleepDelayMargin = 1.0;

    // How long a sleep is held at most: logind's InhibitDelayMaxUSec less
    // the margin.
    double sleepDelayLimit() const;

    // Absent, with the reason in `error`, when the signal rule cannot be
    // sent. The delay lock is asked for without waiting.
    static std::shared_ptr<LogindWorkspace> connect(std::shared_ptr<dbus::Bus> bus,
                                                    const std::string& logindName = dbus::login1::busName,
                                                    std::string* error = nullptr);

    ~LogindWorkspace() override;

    bool holdsSleepDelay() const { return delay_.has_value(); }

private:
    LogindWorkspace(std::shared_ptr<dbus::Bus> bus, std::string logindName)
        : bus_(std::move(bus)), logindName_(std::move(logindName)) {}
    void prepareForSleep(bool sleeping);
    void takeSleepDelay();
    void readInhibitDelayMax();
    void logindRestarted();
    std::shared_ptr<void> makeSleepHold(std::uint64_t sleep);
    // Lets sleep `sleep` (a count of announcements) go ahead; a later one is
    // not let go by an earlier one's holds.
    void letSleep(std::uint64_t sleep);

    std::shared_ptr<dbus::Bus> bus_;
    std::string logindName_;
    dbus::Match match_;
    dbus::Match ownerMatch_;
    dbus::PendingCall delayMaxCall_;
    double inhibitDelayMax_ = defaultInhibitDelayMax;
    std::optional<dbus::UnixFd> delay_;
    // The request for the next delay lock, while logind has not answered.
    dbus::PendingCall asking_;
    std::uint64_t sleeps_ = 0;
    RunLoop::TimerID limit_ = 0;
};
