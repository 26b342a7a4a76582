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
class LogindSession : public CGSessionBackend, public std::enable_shared_from_this<LogindSession> {
public:
    // Finds this process's session on `bus` (the system bus in the
    // application). Absent, with the reason in `error`, when logind does not
    // answer or knows no session for us.
    static std::shared_ptr<LogindSession> connect(std::shared_ptr<dbus::Bus> bus,
                                                  const std::string& logindName = dbus::login1::busName,
                                                  std::string* error = nullptr);

    // Asks logind each time on the main thread; absent when it does not
    // answer. Elsewhere (the bus belongs to the main thread) it answers from
    // the hint as last announced.
    std::optional<CGSessionDictionary> copyCurrentDictionary() override;

    const std::string& sessionPath() const { return sessionPath_; }

private:
    LogindSession(std::shared_ptr<dbus::Bus> bus, std::string logindName, std::string sessionPath);
    std::optional<bool> readLockedHint(std::string* error = nullptr);
    void propertiesChanged(dbus::Message& message);
    void lockedHintIs(bool locked);

    std::shared_ptr<dbus::Bus> bus_;
    std::string logindName_;
    std::string sessionPath_;
    dbus::Match match_;
    // The hint as last announced (0 or 1); a notification goes out only on
    // a change.
    std::atomic<int> locked_{0};
};
