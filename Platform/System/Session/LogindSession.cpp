#include "LogindSession.h"

#include <algorithm>

#include "DistributedNotificationCenter.h"
#include "RunLoop.h"

namespace {
constexpr const char* kLockedHint = "LockedHint";
}

LogindSession::LogindSession(std::shared_ptr<dbus::Bus> bus, std::string logindName, std::string sessionPath)
    : bus_(std::move(bus)), logindName_(std::move(logindName)), sessionPath_(std::move(sessionPath)) {}

std::shared_ptr<LogindSession> LogindSession::connect(std::shared_ptr<dbus::Bus> bus, const std::string& logindName,
                                                      std::string* error) {
    if (!bus) {
        if (error) *error = "no bus";
        return nullptr;
    }
    auto path = dbus::login1::currentSessionPath(*bus, logindName, error);
    if (!path) return nullptr;
    std::shared_ptr<LogindSession> session(new LogindSession(bus, logindName, *path));
    std::weak_ptr<LogindSession> weak = session;
    session->match_ = bus->addSignalMatch(
        dbus::SignalRule{logindName, *path, "org.freedesktop.DBus.Properties", "PropertiesChanged"},
        [weak](dbus::Message& message) {
            if (auto self = weak.lock()) self->propertiesChanged(message);
        },
        error);
    if (!session->match_) return nullptr;
    // The starting state is no change: only later flips are announced.
    auto locked = session->readLockedHint(error);
    if (!locked) return nullptr;
    session->locked_ = *locked ? 1 : 0;
    return session;
}

std::optional<bool> LogindSession::readLockedHint(std::string* error) {
    auto value = bus_->getProperty(logindName_, sessionPath_, dbus::login1::sessionInterface, kLockedHint, error);
    if (!value) return std::nullopt;
    if (const bool* locked = std::get_if<bool>(&*value)) return *locked;
    if (error) *error = "LockedHint is not a Boolean";
    return std::nullopt;
}

std::optional<CGSessionDictionary> LogindSession::copyCurrentDictionary() {
    std::int64_t locked = locked_;
    if (RunLoop::isMainThread()) {
        auto hint = readLockedHint();
        if (!hint) return std::nullopt;
        locked = *hint ? 1 : 0;
    }
    return CGSessionDictionary{{kCGSSessionScreenIsLockedKey, locked}};
}

void LogindSession::propertiesChanged(dbus::Message& message) {
    std::string interface;
    dbus::PropertyMap changed;
    std::vector<std::string> invalidated;
    if (!message.readAll(interface, changed, invalidated) || interface != dbus::login1::sessionInterface) return;
    auto it = changed.find(kLockedHint);
    if (it != changed.end()) {
        if (const bool* locked = std::get_if<bool>(&it->second)) lockedHintIs(*locked);
        return;
    }
    if (std::find(invalidated.begin(), invalidated.end(), kLockedHint) != invalidated.end()) {
        // Only the name came; read the value outside the signal handler.
        std::weak_ptr<LogindSession> weak = weak_from_this();
        RunLoop::main().post([weak] {
            auto self = weak.lock();
            if (!self) return;
            if (auto locked = self->readLockedHint()) self->lockedHintIs(*locked);
        });
    }
}

void LogindSession::lockedHintIs(bool locked) {
    if (locked_.exchange(locked ? 1 : 0) == (locked ? 1 : 0)) return;
    DistributedNotificationCenter::defaultCenter().postLocally(locked ? "com.apple.screenIsLocked"
                                                                      : "com.apple.screenIsUnlocked");
}
