// The launcher: the program the desktop session starts at login (from the
// application's autostart entry). It starts the application hidden, with
// --login, unless the application already runs, and waits until the
// application says it has taken over ("killLauncher"); the application
// recognises a login start by that flag and fires its login triggers.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "Bundle.h"
#include "DBus.h"
#include "DBusDistributedNotifications.h"
#include "NSWorkspace.h"
#include "RunLoop.h"
#include "URL.h"

namespace {

// What the two programs agree on.
constexpr const char* applicationBundleIdentifier = "org.cadensor.Cadensor";
constexpr const char* killLauncherNotificationName = "killLauncher";
constexpr const char* applicationExecutableName = "cadensor";

constexpr const char* kUsage =
    "Usage: cadensor-launcher\n"
    "Started by the desktop session at login: starts cadensor hidden, unless it\n"
    "already runs, and ends once cadensor has started.\n";

// The application beside this program.
URL applicationURL() { return executableDirectory().appendingPathComponent(applicationExecutableName); }

// Starts the application in a session of its own, detached from ours, with
// nothing on its standard input. 0, or the error number.
int launchApplication(const URL& url) { return startDetached({url.path(), "--login"}, true); }

void launchFailed(const URL& url, int error) {
    std::printf("Couldn't start Cadensor, error: %s %s\n", std::strerror(error), url.absoluteString().c_str());
    std::fflush(stdout);
}

int runLauncher() {
    RunLoop::makeMain();
    RunLoop& loop = RunLoop::main();
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGTERM);
    sigaddset(&quitSignals, SIGINT);
    sigaddset(&quitSignals, SIGHUP);
    sigprocmask(SIG_BLOCK, &quitSignals, nullptr);
    const int signalFd = signalfd(-1, &quitSignals, SFD_CLOEXEC | SFD_NONBLOCK);

    const URL url = applicationURL();
    std::string error;
    auto bus = dbus::Bus::open(dbus::BusKind::session, &error);
    if (!bus) {
        // Nobody could tell us to go: start it and leave.
        std::fprintf(stderr, "cadensor-launcher: no session bus (%s)\n", error.c_str());
        if (int failure = launchApplication(url)) launchFailed(url, failure);
        return 0;
    }

    // Only the application, the owner of its name now, may send us away.
    dbus::Match kill = bus->addSignalMatch(
        dbus::SignalRule{applicationBundleIdentifier, DBusDistributedNotifications::objectPath,
                         DBusDistributedNotifications::interfaceName, DBusDistributedNotifications::memberName},
        [&loop](dbus::Message& message) {
            std::string name, object;
            if (!message.readAll(name, object)) return;
            if (name == killLauncherNotificationName && object == applicationBundleIdentifier) loop.stop();
        },
        &error);
    if (!kill) {
        std::fprintf(stderr, "cadensor-launcher: cannot listen on the session bus (%s)\n", error.c_str());
        if (int failure = launchApplication(url)) launchFailed(url, failure);
        return 0;
    }

    // The rule is in place before the application can start and post.
    dbus::PendingCall ownerCheck;
    dbus::PendingCall ping = bus->ping([&] {
        ownerCheck = bus->nameOwnerAsync(applicationBundleIdentifier,
                                         [&](std::optional<std::string> owner, const std::string&) {
                                             // Already running: nothing to do.
                                             if (owner) return loop.stop();
                                             if (int failure = launchApplication(url)) {
                                                 launchFailed(url, failure);
                                                 loop.stop();
                                             }
                                         });
    });
    bus->setDisconnectHandler([&loop] { loop.stop(); });
    auto quit = loop.addReadable(signalFd, [&loop] { loop.stop(); });
    loop.run();
    loop.removeReadable(quit);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        std::fprintf(stderr, "cadensor-launcher: unknown option '%s'\n%s", option.c_str(), kUsage);
        return 2;
    }
    const int status = runLauncher();
    std::fflush(nullptr);
    _exit(status);
}
