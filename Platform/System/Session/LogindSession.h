#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "CGSession.h"
#include "DBus.h"
#include "Logind.h"

// The session dictionary from systemd-logind: the session's "LockedHint"
// becomes "CGSSessionScreenIsLocked" (1 or 0). While it exists it follows
// the hint (only as logind itself sends it) and posts
// "com.apple.screenIsLocked" / "com.apple.screenIsUnlocked" to this
// process's distributed observers when the hint changes.
//
// Nothing waits for logind: the session is looked up and the hint read by
// calls answered on the loop, then kept current by PropertiesChanged, so
// the dictionary is answered at once from what is known (none until then).
// A logind that restarts may have missed a change: the hint is read again.
//
// Owned by std::shared_ptr; its calls and its signal rule hold it weakly
// and end with it. Main thread; copyCurrentDictionary from any thread.
class LogindSession : public CGSessionBackend, public std::enable_shared_from_this<LogindSession> {
public:
    // Starts looking up this process's session on `bus` (the system bus in
    // the application). Absent, with the reason in `error`, without a bus.
    static std::shared_ptr<LogindSession> connect(std::shared_ptr<dbus::Bus> bus,
                                                  const std::string& logindName = dbus::login1::busName,
                                                  std::string* error = nullptr);

    // The hint as last heard from logind; absent while it is not known (no
    // session found, logind has not answered yet).
    std::optional<CGSessionDictionary> copyCurrentDictionary() override;

    // Empty until the session is found.
    const std::string& sessionPath() const { return sessionPath_; }
    // The lookup has ended, with a session or with the reason in lookupError().
    bool lookupEnded() const { return lookupEnded_; }
    const std::string& lookupError() const { return lookupError_; }

private:
    LogindSession(std::shared_ptr<dbus::Bus> bus, std::string logindName)
        : bus_(std::move(bus)), logindName_(std::move(logindName)) {}
    void lookUpByProcess();
    void lookUpAutoSession();
    void found(std::string path);
    void notFound(const std::string& error);
    void readLockedHint();
    void propertiesChanged(dbus::Message& message);
    void lockedHintIs(bool locked);
    void logindRestarted();

    std::shared_ptr<dbus::Bus> bus_;
    std::string logindName_;
    std::string sessionPath_;
    bool lookupEnded_ = false;
    std::string lookupError_;
    dbus::PendingCall lookup_;
    dbus::Match match_;
    dbus::Match ownerMatch_;
    // At most one read under way; a change heard meanwhile reads again.
    dbus::PendingCall read_;
    bool readAgain_ = false;
    // The hint as last heard (0 or 1); a notification goes out only on a
    // change after the first answer.
    std::atomic<int> locked_{0};
    std::atomic<bool> known_{false};
};
