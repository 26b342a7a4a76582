#pragma once

#include <functional>
#include <optional>
#include <string>

#include "DBus.h"

// Names and calls of systemd-logind on the system bus that several system
// services use.
namespace dbus::login1 {

inline constexpr const char* busName = "org.freedesktop.login1";
inline constexpr const char* managerPath = "/org/freedesktop/login1";
inline constexpr const char* managerInterface = "org.freedesktop.login1.Manager";
inline constexpr const char* sessionInterface = "org.freedesktop.login1.Session";
inline constexpr const char* sessionPathPrefix = "/org/freedesktop/login1/session";
// The session of the caller, or the user's display session when the caller
// runs outside any session.
inline constexpr const char* autoSessionPath = "/org/freedesktop/login1/session/auto";

// Asks for an inhibitor lock ("idle", "sleep"...; mode "block" or "delay").
// It holds while the descriptor given to `handler` on the loop stays open;
// absent, with the reason, when logind refuses or does not answer. An empty
// PendingCall, with the reason in `error`, when the call cannot be sent.
using InhibitHandler = std::function<void(std::optional<UnixFd> fd, const std::string& error)>;
[[nodiscard]] PendingCall inhibit(Bus& bus, const std::string& logindName, const std::string& what,
                                  const std::string& who, const std::string& why, const std::string& mode,
                                  InhibitHandler handler, std::string* error = nullptr);

}  // namespace dbus::login1
