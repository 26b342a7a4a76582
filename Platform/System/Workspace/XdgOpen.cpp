#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "NSLog.h"
#include "NSWorkspace.h"

int startDetached(const std::vector<std::string>& arguments, bool ownSession, std::function<void(int status)> exited) {
    if (arguments.empty()) return EINVAL;
    ChildSetup setup;
    setup.arguments = arguments;
    setup.searchPath = true;
    setup.newSession = ownSession;
    int devNull = -1;
    if (ownSession) {
        devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (devNull < 0) return errno;
        setup.standardInput = devNull;
    }
    // It may run for long; its exit is only collected, so it leaves no
    // zombie behind.
    const int error = spawnCollectedChild(setup, std::move(exited));
    if (devNull >= 0) ::close(devNull);
    return error;
}

bool xdgOpen(const URL& url) {
    // The URL is one argument of its own: nothing in it reaches a shell,
    // and with its scheme in front it cannot pass for an option.
    if (url.scheme().empty()) return false;
    if (const int error = startDetached({"xdg-open", url.absoluteString()})) {
        NSLog("Workspace: could not start xdg-open: " + std::string(std::strerror(error)));
        return false;
    }
    return true;
}
