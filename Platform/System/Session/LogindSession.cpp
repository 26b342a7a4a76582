/*
 * Follows logind's LockedHint for this process's session without blocking. connect sets a watch on
 * logind's bus name and starts the lookup: GetSessionByPID first, then the Id of the auto session.
 * On a hit, found adds a PropertiesChanged match and reads the hint. lockedHintIs stores the hint
 * in atomics that copyCurrentDictionary reads from any thread, and it posts notifications on
 * changes. Every callback holds only a weak pointer and does nothing once the object is gone.
 */
#include "LogindSession.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "DistributedNotificationCenter.h"
#include "RunLoop.h"

namespace {
constexpr const char* kLockedHint = "LockedHint";
}

std::shared_ptr<LogindSession> LogindSession::connect(std::shared_ptr<dbus::Bus> bus, const std::string& logindName,
                                                      std::string* error) {
    if (!bus) {
        if (error) *error = "no bus";
        return nullptr;
    }
    // The constructor is private, so make_shared cannot reach it and plain new is used.
    std::shared_ptr<LogindSession> session(new LogindSession(bus, logindName));
    std::weak_ptr<LogindSession> weak = session;
    // A non-empty owner means logind has appeared again. An empty owner, meaning logind went away,
    // is ignored.
    session->ownerMatch_ = bus->watchNameOwner(logindName, [weak](const std::string& owner) {
        auto self = weak.lock();
        if (self && !owner.empty()) self->logindRestarted();
    });
    session->lookUpByProcess();
    return session;
}

void LogindSession::logindRestarted() {
    if (!lookupEnded_) return;  // the answer to the lookup under way comes from the new logind
    // When no session was found, the whole lookup starts over with the error cleared; otherwise
    // only the hint is read again.
    if (sessionPath_.empty()) {
        lookupEnded_ = false;
        lookupError_.clear();
        lookUpByProcess();
        return;
    }
    readLockedHint();
}

void LogindSession::lookUpByProcess() {
    // By process first; a process started outside the session (a user
    // service) falls back to the user's display session.
    std::weak_ptr<LogindSession> weak = weak_from_this();
    dbus::Message request =
        bus_->newMethodCall(logindName_, dbus::login1::managerPath, dbus::login1::managerInterface, "GetSessionByPID");
    // A request that cannot be built or filled leaves lookup_ empty, and the auto-session lookup
    // below takes over.
    if (request && request.append(std::uint32_t(getpid()))) {
        lookup_ = bus_->callAsync(request, [weak](std::optional<dbus::Message> reply, const std::string&) {
            auto self = weak.lock();
            if (!self) return;
            std::string path;
            // A failed call, an unreadable reply or an empty path all fall back to the auto
            // session.
            if (reply && reply->read(path) && !path.empty()) {
                self->found(path);
            } else {
                self->lookUpAutoSession();
            }
        });
    }
    if (!lookup_) lookUpAutoSession();
}

void LogindSession::lookUpAutoSession() {
    std::weak_ptr<LogindSession> weak = weak_from_this();
    std::string error;
    lookup_ = bus_->getPropertyAsync(
        logindName_, dbus::login1::autoSessionPath, dbus::login1::sessionInterface, "Id",
        [weak](std::optional<dbus::Value> id, const std::string& error) {
            auto self = weak.lock();
            if (!self) return;
            const std::string* text = id ? std::get_if<std::string>(&*id) : nullptr;
            if (!text || text->empty()) {
                self->notFound(error.empty() ? "logind knows no session for this process" : error);
                return;
            }
            char* path = nullptr;
            // The id is encoded into an object path under the session prefix; the malloc'd result
            // is freed with std::free.
            if (sd_bus_path_encode(dbus::login1::sessionPathPrefix, text->c_str(), &path) < 0 || !path) {
                self->notFound("cannot make a session path for id " + *text);
                return;
            }
            std::string result = path;
            std::free(path);
            self->found(result);
        },
        &error);
    // The call could not even be sent, so the lookup ends here with the reason that was returned.
    if (!lookup_) notFound(error);
}

void LogindSession::notFound(const std::string& error) {
    // known_ stays false, so copyCurrentDictionary keeps answering absent.
    lookupEnded_ = true;
    lookupError_ = error;
    std::fprintf(stderr, "cadensor: no login session from logind (%s): the screen never counts as locked\n",
                 error.c_str());
}

void LogindSession::found(std::string path) {
    sessionPath_ = std::move(path);
    lookupEnded_ = true;
    std::weak_ptr<LogindSession> weak = weak_from_this();
    match_ = bus_->addSignalMatch(
        dbus::SignalRule{logindName_, sessionPath_, "org.freedesktop.DBus.Properties", "PropertiesChanged"},
        [weak](dbus::Message& message) {
            if (auto self = weak.lock()) self->propertiesChanged(message);
        },
        &lookupError_);
    // Asked after the rule is sent, so no change falls between the two.
    readLockedHint();
}

void LogindSession::readLockedHint() {
    if (read_) {
        readAgain_ = true;
        return;
    }
    std::weak_ptr<LogindSession> weak = weak_from_this();
    read_ = bus_->getPropertyAsync(logindName_, sessionPath_, dbus::login1::sessionInterface, kLockedHint,
                                   [weak](std::optional<dbus::Value> value, const std::string&) {
                                       auto self = weak.lock();
                                       if (!self) return;
                                       // A missing value or a non-boolean one changes nothing, but
                                       // a pending re-read still happens.
                                       const bool* locked = value ? std::get_if<bool>(&*value) : nullptr;
                                       if (locked) self->lockedHintIs(*locked);
                                       // The flag is cleared before the new read, so one change
                                       // heard during a read costs exactly one extra read.
                                       if (std::exchange(self->readAgain_, false)) self->readLockedHint();
                                   });
}

std::optional<CGSessionDictionary> LogindSession::copyCurrentDictionary() {
    if (!known_) return std::nullopt;
    // For example, a true hint gives {CGSSessionScreenIsLocked: 1}.
    return CGSessionDictionary{{kCGSSessionScreenIsLockedKey, std::int64_t(locked_.load())}};
}

void LogindSession::propertiesChanged(dbus::Message& message) {
    std::string interface;
    dbus::PropertyMap changed;
    std::vector<std::string> invalidated;
    // The signal carries the interface, the changed values and the invalidated names; signals for
    // other interfaces are ignored.
    if (!message.readAll(interface, changed, invalidated) || interface != dbus::login1::sessionInterface) return;
    auto it = changed.find(kLockedHint);
    if (it != changed.end()) {
        // A non-boolean value is dropped, and the invalidated list is not consulted either.
        if (const bool* locked = std::get_if<bool>(&it->second)) lockedHintIs(*locked);
        return;
    }
    // Only the name came: read the value.
    if (std::find(invalidated.begin(), invalidated.end(), kLockedHint) != invalidated.end()) readLockedHint();
}

void LogindSession::lockedHintIs(bool locked) {
    int value = locked ? 1 : 0;
    // Example: a first answer of true stores 1 and posts nothing; a later false finds 1 stored and
    // posts unlocked; a second false finds 0 and posts nothing.
    int previous = locked_.exchange(value);
    // The first answer is the starting state, not a change.
    if (!known_.exchange(true) || previous == value) return;
    DistributedNotificationCenter::defaultCenter().postLocally(locked ? "com.apple.screenIsLocked"
                                                                      : "com.apple.screenIsUnlocked");
}
