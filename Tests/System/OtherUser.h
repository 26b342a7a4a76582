#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "DBus.h"
#include "PrivateBus.h"
#include "RequiredTool.h"
#include "TempDir.h"

// Callers running as another unix user, for the checks that refuse them.

// The user the callers run as ("nobody").
constexpr int kOtherUser = 65534;
inline constexpr const char* kSetprivPath = "/usr/bin/setpriv";
// What calls a bus as another user in a test.
inline constexpr const char* kDbusSendPath = "/usr/bin/dbus-send";

// Starting a process as another user needs root and setpriv, and its calls
// are made with dbus-send; without them the test is skipped and says why.
#define CADENSOR_REQUIRE_OTHER_USER()                                                         \
    do {                                                                                      \
        if (::geteuid() != 0) GTEST_SKIP() << "starting a caller as another user needs root"; \
        CADENSOR_REQUIRE_TOOL(::access(kSetprivPath, X_OK) == 0, "setpriv");                  \
        CADENSOR_REQUIRE_TOOL(::access(kDbusSendPath, X_OK) == 0, "dbus-send");               \
    } while (false)

// `argv` run as `user`, with that user's group and no others.
std::vector<std::string> asUser(int user, std::vector<std::string> argv);

// A message bus that lets any user connect, as a bus shared between users
// would (the session configuration lets only its own user in). It listens
// on an abstract socket, which a caller needs no file permission to reach.
// Started by the test that needs it; the daemon ends with the object.
class AnyUserBus {
public:
    AnyUserBus();
    const std::string& address() const { return address_; }
    // A connection of this process; null, with the test failed, when the
    // daemon did not start or cannot be reached.
    std::shared_ptr<dbus::Bus> connect() const;

private:
    TempDir folder_;
    std::unique_ptr<ChildProcess> daemon_;
    std::string address_;
};
