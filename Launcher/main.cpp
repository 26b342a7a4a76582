// The launcher: the program the desktop session starts at login (from the
// application's autostart entry). It starts the application hidden, with
// --login, unless the application already runs, and waits until the
// application says it has taken over ("killLauncher") or ends, which it
// reports as a failed start; the application recognises a login start by
// that flag and fires its login triggers. A start that failed ends it with
// status 1; one that found the limit on processes and threads is tried
// again a few times first.
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <sysexits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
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
// The application's status when the system gave it no thread to start with.
constexpr int applicationFoundNoRoom = EX_TEMPFAIL;

// A busy login reaches the limit on processes and threads (a session's
// TasksMax) for a moment: a start refused for it is tried again, this often
// in all and this many seconds apart.
constexpr int kStartTries = 5;
constexpr double kStartRetryDelay = 2;

constexpr const char* kUsage =
    "Usage: cadensor-launcher\n"
    "Started by the desktop session at login: starts cadensor hidden, unless it\n"
    "already runs, and ends once cadensor has started.\n";

// The application beside this program.
URL applicationURL() { return executableDirectory().appendingPathComponent(applicationExecutableName); }

// Starts the application in a session of its own, detached from ours, with
// nothing on its standard input; `exited` hears of its end. 0, or the error
// number.
int launchApplication(const URL& url, std::function<void(int status)> exited = {}) {
    return startDetached({url.path(), "--login"}, {.ownSession = true}, std::move(exited));
}

void launchFailed(const URL& url, const std::string& error) {
    std::printf("Couldn't start Cadensor, error: %s %s\n", error.c_str(), url.absoluteString().c_str());
    std::fflush(stdout);
}
void launchFailed(const URL& url, int error) { launchFailed(url, std::string(std::strerror(error))); }

// Without a bus nobody could tell us to go: starts it and leaves.
int startAndLeave(const URL& url) {
    int failure = launchApplication(url);
    if (!failure) return 0;
    launchFailed(url, failure);
    return 1;
}

// How an application that should have stayed ended.
std::string endedText(int status) {
    if (WIFSIGNALED(status)) return std::string("it was ended by signal ") + std::to_string(WTERMSIG(status));
    return "it ended at once with status " + std::to_string(WEXITSTATUS(status));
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
        return startAndLeave(url);
    }

    // Only the application, the owner of its name now and running as our
    // user, may send us away: on a bus other users share, anyone can own it.
    auto ifOurUser = [&bus](const std::string& connection, std::function<void(bool ours)> then) {
        bool asked = bus->callerUser(connection, [then](std::optional<std::uint32_t> user, const std::string&) {
            then(user && *user == ::geteuid());
        });
        if (!asked) then(false);
    };
    dbus::Match kill = bus->addSignalMatch(
        dbus::SignalRule{applicationBundleIdentifier, DBusDistributedNotifications::objectPath,
                         DBusDistributedNotifications::interfaceName, DBusDistributedNotifications::memberName},
        [&loop, &ifOurUser](dbus::Message& message) {
            std::string name, object;
            if (!message.readAll(name, object)) return;
            if (name != killLauncherNotificationName || object != applicationBundleIdentifier) return;
            ifOurUser(message.sender(), [&loop](bool ours) {
                if (ours) loop.stop();
            });
        },
        &error);
    if (!kill) {
        std::fprintf(stderr, "cadensor-launcher: cannot listen on the session bus (%s)\n", error.c_str());
        return startAndLeave(url);
    }

    // The rule is in place before the application can start and post.
    int status = 0;
    int tries = 0;
    std::function<void()> launch;
    // A start that failed: tried again while the limit may pass, else the end.
    auto failed = [&](const std::string& why, bool foundNoRoom) {
        if (foundNoRoom && tries < kStartTries) {
            if (tries == 1) {
                std::fprintf(stderr,
                             "cadensor-launcher: Cadensor did not start: %s: the system is at its limit on processes "
                             "and threads; trying again every %g s, %d times at most\n",
                             why.c_str(), kStartRetryDelay, kStartTries - 1);
            }
            loop.postAfter(kStartRetryDelay, [&launch] { launch(); });
            return;
        }
        if (foundNoRoom)
            std::fprintf(stderr, "cadensor-launcher: Cadensor did not start in %d tries: %s\n", tries, why.c_str());
        launchFailed(url, why);
        status = 1;
        loop.stop();
    };
    launch = [&] {
        ++tries;
        // An application that ends before it sends us away never will.
        auto exited = [&loop, &failed](int ended) {
            loop.post([&failed, ended] {
                failed(endedText(ended), WIFEXITED(ended) && WEXITSTATUS(ended) == applicationFoundNoRoom);
            });
        };
        if (int failure = launchApplication(url, exited)) failed(std::strerror(failure), failure == EAGAIN);
    };
    dbus::PendingCall ownerCheck;
    dbus::PendingCall ping = bus->ping([&] {
        ownerCheck =
            bus->nameOwnerAsync(applicationBundleIdentifier, [&](std::optional<std::string> owner, const std::string&) {
                if (!owner) return launch();
                // Already running as our user: nothing to do.
                ifOurUser(*owner, [&loop, &launch](bool ours) {
                    if (ours) return loop.stop();
                    launch();
                });
            });
    });
    bus->setDisconnectHandler([&loop] { loop.stop(); });
    auto quit = loop.addReadable(signalFd, [&loop] { loop.stop(); });
    loop.run();
    loop.removeReadable(quit);
    return status;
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
