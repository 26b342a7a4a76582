/*
 * Builds commands that run as another user, and starts a dbus-daemon that any user may connect to.
 * The daemon prints its address on descriptor 3, which ChildProcess puts on its pipe. The
 * constructor reads one line of that pipe, and connect() opens that address.
 */
#include "OtherUser.h"

std::vector<std::string> asUser(int user, std::vector<std::string> argv) {
    const std::string id = std::to_string(user);
    // For user 65534 and argv {"x"} this gives setpriv --reuid=65534 --regid=65534 --clear-groups
    // x.
    std::vector<std::string> command{kSetprivPath, "--reuid=" + id, "--regid=" + id, "--clear-groups"};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

AnyUserBus::AnyUserBus() {
    std::string config = folder_.write("bus.conf", R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:abstract=)" + folder_.path() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    // ChildProcess does not search PATH, so env finds dbus-daemon.
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/env", "dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                                 "--print-address=3"},
        std::vector<std::string>{}, 3, true);
    // When no line comes within ten seconds, address_ stays empty, and connect() reports that.
    if (auto line = daemon_->readLine(10.0)) address_ = *line;
}

std::shared_ptr<dbus::Bus> AnyUserBus::connect() const {
    if (address_.empty()) {
        ADD_FAILURE() << "dbus-daemon did not start";
        return nullptr;
    }
    std::string error;
    auto bus = dbus::Bus::openAddress(address_, &error);
    EXPECT_TRUE(bus) << error;
    return bus;
}
