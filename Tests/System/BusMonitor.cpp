/*
 * Opens a second sd-bus client to the given address and turns it into a monitor for method calls
 * of one member through the driver's BecomeMonitor call. It counts one sender's calls by having
 * another connection send a marker call of the same member and counting the calls seen before the
 * marker. Any failure while setting up leaves monitor_ null with error_ set, and callsFrom then
 * returns -1.
 */
#include "BusMonitor.h"

#include <chrono>
#include <cstdint>
#include <cstring>

namespace {

constexpr const char* kDriver = "org.freedesktop.DBus";
// The marker's string argument, which tells it apart from real calls of the member.
constexpr const char* kMarker = "org.cadensor.Test.Marker";

}  // namespace

BusMonitor::BusMonitor(const std::string& address, const std::string& member) : member_(member) {
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    // Each step runs only if every earlier one succeeded, so r holds the first failure.
    if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_set_monitor(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
    const std::string rule = "type='method_call',member='" + member + "'";
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (r >= 0) {
        // BecomeMonitor takes an array of match rules ("as") and a flags word: here one rule, with
        // flags 0.
        r = sd_bus_call_method(bus, kDriver, "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
                               "BecomeMonitor", &error, nullptr, "asu", 1, rule.c_str(), 0u);
    }
    if (r < 0) {
        // Prefers the bus's error message and falls back to strerror of the negative return code.
        error_ = error.message ? error.message : std::strerror(-r);
        sd_bus_error_free(&error);
        sd_bus_flush_close_unref(bus);
        return;
    }
    monitor_ = bus;
}

BusMonitor::~BusMonitor() { sd_bus_flush_close_unref(monitor_); }

int BusMonitor::callsFrom(const std::string& sender, dbus::Bus& from) {
    if (!monitor_) return -1;
    // Not waited for: the monitor sees it pass.
    dbus::Message marker = from.newMethodCall(kDriver, "/org/freedesktop/DBus", kDriver, member_);
    if (!marker || !marker.append(std::string(kMarker))) return -1;
    // The marker is sent without expecting a reply, so whatever the driver answers is not awaited.
    sd_bus_message_set_expect_reply(marker.get(), 0);
    if (!from.send(marker)) return -1;
    int count = 0;
    // Gives up after twenty seconds and returns -1.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        sd_bus_message* message = nullptr;
        int r = sd_bus_process(monitor_, &message);
        if (r < 0) return -1;
        if (r == 0) {
            // When nothing is queued, waits up to 100000 microseconds (0.1 s) for traffic.
            sd_bus_wait(monitor_, 100000);
            continue;
        }
        // Processing went ahead but produced no message to inspect.
        if (!message) continue;
        const char* who = sd_bus_message_get_sender(message);
        const char* argument = nullptr;
        const bool ours = sd_bus_message_is_method_call(message, nullptr, member_.c_str()) > 0;
        // The first call of the member carrying the marker argument, from any sender, ends the
        // count.
        if (ours && sd_bus_message_read(message, "s", &argument) >= 0 && argument &&
            std::strcmp(argument, kMarker) == 0) {
            sd_bus_message_unref(message);
            return count;
        }
        // Three calls of the member from `sender` before the marker give 3; calls from other
        // senders are not counted.
        if (ours && who && sender == who) ++count;
        sd_bus_message_unref(message);
    }
    return -1;
}
