#pragma once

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

// Takes an inhibitor lock ("idle", "sleep"...; mode "block" or "delay"). It
// holds while the returned descriptor stays open. Absent, with the reason in
// `error`, when logind refuses or cannot be reached.
std::optional<UnixFd> inhibit(Bus& bus, const std::string& logindName, const std::string& what,
                              const std::string& who, const std::string& why, const std::string& mode,
                              std::string* error = nullptr);

// The object path of this process's login session; absent when there is none.
std::optional<std::string> currentSessionPath(Bus& bus, const std::string& logindName,
                                              std::string* error = nullptr);

}  // namespace dbus::login1
