// A second process for the distributed notification tests, on the session
// bus its environment names.
//   notification_probe wait <name> <object>  prints "ready", then
//       "received <object>" for the first match, and exits 0 (1 after 10 s)
//   notification_probe post <name> <object>  posts, waits for its own copy
//       to come back over the bus, prints "posted" and exits 0
#include <cstdio>
#include <string>

#include "DBusDistributedNotifications.h"
#include "DistributedNotificationCenter.h"
#include "RunLoop.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s wait|post <name> <object>\n", argv[0]);
        return 2;
    }
    RunLoop::makeMain();
    std::string mode = argv[1], name = argv[2], object = argv[3];
    auto& center = DistributedNotificationCenter::defaultCenter();
    center.setBackend(DistributedNotificationCenter::makeSystemBackend());
    if (!std::dynamic_pointer_cast<DBusDistributedNotifications>(center.backend())) return 3;

    bool done = false;
    auto token = center.addObserver(name, object, [&](const Notification& notification) {
        if (mode == "wait") std::printf("received %s\n", std::any_cast<std::string>(notification.object).c_str());
        done = true;
    });
    if (mode == "wait") {
        // Ready once the bus has installed our signal rule.
        bool settled = false;
        auto bus = dbus::Bus::shared(dbus::BusKind::session);
        dbus::PendingCall ping;
        if (bus) ping = bus->ping([&] { settled = true; });
        RunLoop::main().runUntil([&] { return settled; }, 10.0);
        std::printf("ready\n");
        std::fflush(stdout);
    } else {
        center.postNotificationName(name, object, true);
    }
    bool ok = RunLoop::main().runUntil([&] { return done; }, 10.0);
    if (ok && mode == "post") std::printf("posted\n");
    std::fflush(stdout);
    token.reset();
    center.setBackend(nullptr);  // closes the connection while the loop still exists
    return ok ? 0 : 1;
}
