#pragma once

#include <systemd/sd-bus.h>

#include <string>

#include "DBus.h"

// Watches what passes over a bus, as `dbus-monitor` does: a connection of
// the test's own that has become a monitor for the method calls of one
// member. Needs the bus daemon's own user (the test's private bus).
class BusMonitor {
public:
    BusMonitor(const std::string& address, const std::string& member);
    ~BusMonitor();
    BusMonitor(const BusMonitor&) = delete;
    BusMonitor& operator=(const BusMonitor&) = delete;

    bool started() const { return monitor_ != nullptr; }
    const std::string& error() const { return error_; }

    // The calls of the member that `sender` made until now: `from` makes
    // one more of its own, which the bus passes on after everything before
    // it, and those seen up to it are counted. -1 when it never shows.
    int callsFrom(const std::string& sender, dbus::Bus& from);

private:
    std::string member_;
    std::string error_;
    sd_bus* monitor_ = nullptr;
};
