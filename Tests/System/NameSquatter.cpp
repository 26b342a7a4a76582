// A process that takes the application's bus name, as a process of another
// user can on a bus that lets others in, and answers like the application
// would: every call is answered true (a list: one entry), and it posts
// "killLauncher" as the application does, at its start and on every call. Prints "owned" once the
// name is its own, then serves until it is killed.
#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "DBusDistributedNotifications.h"

namespace {

constexpr const char* kName = "org.cadensor.Cadensor";

void postKillLauncher(sd_bus* bus) {
    sd_bus_emit_signal(bus, DBusDistributedNotifications::objectPath, DBusDistributedNotifications::interfaceName,
                       DBusDistributedNotifications::memberName, "ss", "killLauncher", kName);
}

int answer(sd_bus_message* m, void*, sd_bus_error*) {
    if (!sd_bus_message_is_method_call(m, nullptr, nullptr)) return 0;
    postKillLauncher(sd_bus_message_get_bus(m));
    const char* member = sd_bus_message_get_member(m);
    if (member && std::strncmp(member, "FocusTrigger", 12) == 0) {
        return sd_bus_reply_method_return(m, "a(ss)", 1, "squatter", "Not yours");
    }
    if (member && std::strcmp(member, "Reopen") == 0) return sd_bus_reply_method_return(m, "");
    return sd_bus_reply_method_return(m, "b", 1);
}

}  // namespace

int main() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return 1;
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_fallback(bus, &slot, "/", &answer, nullptr) < 0) return 1;
    if (sd_bus_request_name(bus, kName, 0) < 0) return 1;
    std::printf("owned\n");
    std::fflush(stdout);
    postKillLauncher(bus);
    for (;;) {
        int r = sd_bus_process(bus, nullptr);
        if (r < 0) return 1;
        if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) return 1;
    }
}
