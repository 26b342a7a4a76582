#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "NSLog.h"
#include "NSWorkspace.h"

namespace {

// Why xdg-open did not open its target, from its exit status as its manual
// gives them; none when it did.
std::optional<std::string> openerFailure(int status) {
    if (WIFSIGNALED(status)) return "xdg-open was ended by signal " + std::to_string(WTERMSIG(status));
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 0) return std::nullopt;
    std::string why = "xdg-open failed";
    switch (WEXITSTATUS(status)) {
        case 2:
            why = "it does not exist";
            break;
        case 3:
            why = "no program is set up to open it";
            break;
        case 4:
            why = "the program that opens it failed";
            break;
        default:
            break;
    }
    return why + " (xdg-open exited with status " + std::to_string(WEXITSTATUS(status)) + ")";
}

}  // namespace

int startDetached(const std::vector<std::string>& arguments, DetachedStart how, std::function<void(int status)> exited) {
    if (arguments.empty()) return EINVAL;
    ChildSetup setup;
    setup.arguments = arguments;
    setup.searchPath = true;
    setup.newSession = how.ownSession;
    int devNull = -1;
    if (how.ownSession || how.dropsOutput) {
        devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (devNull < 0) return errno;
    }
    if (how.ownSession) setup.standardInput = devNull;
    if (how.dropsOutput) setup.standardOutput = setup.standardError = devNull;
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
    const std::string target = url.isFileURL() ? url.path() : url.absoluteString();
    // Its own lines, and those of what it starts, are not ours to show; a
    // failure is told in a line of our own.
    const int error = startDetached({"xdg-open", url.absoluteString()}, {.dropsOutput = true}, [target](int status) {
        if (auto why = openerFailure(status)) NSLog("cadensor: cannot open " + target + ": " + *why);
    });
    if (error != 0) {
        NSLog("cadensor: cannot open " + target + ": xdg-open cannot be started (" + std::strerror(error) +
              "); it comes with xdg-utils");
        return false;
    }
    return true;
}
