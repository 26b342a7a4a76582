// The agent: builds the world, runs the main run loop and, asked to quit by
// SIGTERM, SIGINT or SIGHUP, saves the data file and ends.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "CGSession.h"
#include "CLLocationManager.h"
#include "DistributedNotificationCenter.h"
#include "FileManager.h"
#include "FileSystemSource.h"
#include "IOPMAssertion.h"
#include "Logger.h"
#include "NSWorkspace.h"
#include "RunLoop.h"
#include "URLExtensions.h"
#include "World.h"

namespace {

constexpr const char* kLockFileName = "cadensor.lock";

// Takes the per-user instance lock in the data folder and keeps it for the
// life of the process (the descriptor is never closed). Two agents would
// fire every trigger twice and both write the data file.
bool lockInstance() {
    URL folder = FileManager::defaultManager().applicationSupportDirectory();
    try {
        createDirectoryIfNeeded(folder);
    } catch (const FileError& e) {
        std::fprintf(stderr, "cadensor: cannot create %s: %s\n", folder.path().c_str(), e.what());
        return false;
    }
    std::string path = folder.appendingPathComponent(kLockFileName).path();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "cadensor: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            std::fprintf(stderr, "cadensor: another instance is already running\n");
        } else {
            std::fprintf(stderr, "cadensor: cannot lock %s: %s\n", path.c_str(), std::strerror(errno));
        }
        ::close(fd);
        return false;
    }
    // For people looking for the running agent; nothing reads it.
    if (::ftruncate(fd, 0) == 0) ::dprintf(fd, "%d\n", int(::getpid()));
    return true;
}

int runAgent() {
    // The quit signals arrive as readable events on the loop, so quitting
    // runs on the main thread like every other event. Blocked first: a quit
    // asked for during start-up waits for the loop instead of killing the
    // process half-way. A hang-up (the session or terminal going away) is a
    // quit too, so it saves instead of dying.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGTERM);
    sigaddset(&quitSignals, SIGINT);
    sigaddset(&quitSignals, SIGHUP);
    if (sigprocmask(SIG_BLOCK, &quitSignals, nullptr) != 0) {
        std::perror("cadensor: sigprocmask");
        return 1;
    }
    int signalFd = signalfd(-1, &quitSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd < 0) {
        std::perror("cadensor: signalfd");
        return 1;
    }

    if (!lockInstance()) return 1;

    RunLoop& loop = RunLoop::main();
    {
        // The machine's own sources where it has them, simulations where it
        // does not; they attach to the main loop and go before it does.
        ScopedCGSessionBackend session(makeSystemCGSessionBackend());
        ScopedWorkspaceBackend workspace(NSWorkspace::makeSystemBackend());
        ScopedDistributedNotificationBackend notifications(DistributedNotificationCenter::makeSystemBackend());
        ScopedPowerAssertionBackend power(makeSystemPowerAssertionBackend());
        ScopedLocationBackend location(makeSystemLocationBackend());
        ScopedFileSystemSourceBackend fileSystemSources(makeSystemFileSystemSourceBackend());

        World& world = World::shared();
        CADENSOR_LOG("start", true);

        auto source = loop.addReadable(signalFd, [&] {
            signalfd_siginfo info{};
            while (read(signalFd, &info, sizeof info) == sizeof info) {
            }
            loop.stop();
        });
        loop.run();
        loop.removeReadable(source);

        // What a quit does: the data in memory goes to the data file.
        world.model()->save();
        CADENSOR_LOG("quit", true);
    }
    close(signalFd);
    return 0;
}

}  // namespace

int main() {
    int status = runAgent();
    // The world lives for the whole process and its runner may still be
    // running a shortcut on its own thread; ending here, without the
    // destructors of globals, keeps that thread from meeting them half torn
    // down. The data file is already saved and the kernel lets go of the
    // lock and the bus connections.
    std::fflush(nullptr);
    _exit(status);
}
