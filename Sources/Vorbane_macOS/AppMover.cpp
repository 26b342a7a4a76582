/*
 * Moves the running program's folder into an applications folder once the user agrees, then
 * restarts from the copy. moveIfNeeded checks placement with isInApplicationsFolder and the
 * folder's shape with isApplicationFolder, picks a target with preferredInstallLocation and
 * refuses any target that overlaps the source. It asks through a modal alert, then either runs
 * authorizedInstall through the privileged launcher or trashes and copies with the file manager.
 * clearQuarantineAndRelaunch then leaves a watcher that starts the copy after this process ends,
 * and the main queue removes the old folder and exits. Every read of the machine goes through the
 * static environment(), which tests replace and resetEnvironment restores.
 */
#include "AppMover.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <filesystem>

#include "Bundle.h"
#include "ChildProcess.h"
#include "CGContext.h"
#include "DispatchQueue.h"
#include "InterfaceStyleHelper.h"
#include "Logger.h"
#include "NSAlert.h"
#include "NSApplication.h"
#include "VorbaneMacOSBundle.h"

namespace fs = std::filesystem;

namespace {

// preferredInstallLocation skips a folder whose resolved path equals this one.
constexpr const char* kSystemApplications = "/System/Applications";
// pkexec's status when the user dismissed the authentication dialog.
constexpr int kAuthorizationDismissed = 126;

// Links, "." and ".." are resolved; nullopt when the path cannot be resolved, for instance because
// it does not exist.
std::optional<std::string> realPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return std::nullopt;
    return std::string(resolved);
}

// A strict containment test that ends at a slash: "/opt/a" lies inside "/opt", but "/optx" does
// not, and neither does "/opt" itself.
bool isInside(const std::string& folder, const std::string& path) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// A self-contained install of this program: the executable with its
// resources beside it and nothing foreign. A general folder that merely
// holds the executable (home, downloads, a bin folder, the bin of a prefix
// whose resources live in its share) is never moved, nor removed afterwards.
bool isApplicationFolder(const std::string& folder, const std::string& executable) {
    // An empty name, which is the case for a path ending in a slash, rejects the folder, as do
    // "bin" and "sbin".
    const fs::path path(folder);
    const std::string name = path.filename().string();
    if (name.empty() || name == "bin" || name == "sbin") return false;
    std::error_code ec;
    bool hasExecutable = false;
    bool hasResources = false;
    // Stops at the first error; the return below then reports false.
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        // symlink_status reads the link itself, so any link falls to the rejecting branch. For
        // example, "app" (mode 755) with "Resources/" passes, but adding "notes.txt" (mode 644)
        // rejects the whole folder.
        const fs::file_status status = it->symlink_status(ec);
        if (ec) return false;
        const bool runnable = (status.permissions() & (fs::perms::owner_exec | fs::perms::group_exec |
                                                       fs::perms::others_exec)) != fs::perms::none;
        if (fs::is_directory(status) && (entry == "Resources" || entry.ends_with(".bundle"))) {
            hasResources = true;
        } else if (fs::is_regular_file(status) && runnable) {
            // Other runnable files are allowed, but only the one named like the executable counts.
            hasExecutable = hasExecutable || entry == executable;
        } else {
            return false;
        }
    }
    return !ec && hasExecutable && hasResources;
}

// Started as the session would start it (ChildProcess.h): not with the
// descriptor limit, signal handling and descriptors this program has.
ChildSetup setupFor(const std::string& path, const std::vector<std::string>& arguments, bool ownSession = false) {
    // The path also becomes the first argument, as a shell would pass it; only the relaunch
    // watcher asks for its own session.
    ChildSetup setup;
    setup.arguments.push_back(path);
    setup.arguments.insert(setup.arguments.end(), arguments.begin(), arguments.end());
    setup.newSession = ownSession;
    return setup;
}

pid_t spawn(const std::string& path, const std::vector<std::string>& arguments) {
    pid_t pid = -1;
    // A nonzero result from spawnChild means nothing was started.
    if (spawnChild(setupFor(path, arguments), pid) != 0) return -1;
    return pid;
}

// The exit code, or 128 and the signal that ended it.
int exitCode(int status) {
    // A kill by signal 9 gives 137; any other status gives -1.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

int waitFor(pid_t pid) {
    int status = 0;
    // Waits again when a signal interrupts the wait; any other error gives -1.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return exitCode(status);
}

std::string text(const std::string& key) { return vorbaneMacOSBundle().localizedString(key, ""); }

// The resource text is never a printf format: its one placeholder is
// replaced as text.
std::string withName(const std::string& format, const std::string& name) {
    // The positional form is tried first, and only its first occurrence is replaced: "Move %@
    // now?" with "Notes" gives "Move Notes now?". When neither placeholder is present, the text
    // comes back unchanged.
    for (const char* placeholder : {"%1$@", "%@"}) {
        auto at = format.find(placeholder);
        if (at != std::string::npos) return format.substr(0, at) + name + format.substr(at + std::strlen(placeholder));
    }
    return format;
}

std::string homeOpt() { return FileManager::defaultManager().homeDirectory().path() + "/.local/opt"; }

std::string ownExecutableName() {
    // When the link cannot be resolved, the fixed name below is used instead.
    auto path = realPath("/proc/self/exe");
    return path ? URL::fileURLWithPath(*path).lastPathComponent() : std::string("cadensor");
}

// Real machine access: the per-user folder is listed before "/opt", and access(W_OK) checks
// against the real user id.
AppMover::Environment defaultEnvironment() {
    AppMover::Environment environment;
    environment.mainBundleURL = [] { return Bundle::main().bundleURL(); };
    environment.applicationDirectories = [] {
        return std::vector<URL>{URL::fileURLWithPath(homeOpt(), true), URL::fileURLWithPath("/opt", true)};
    };
    environment.executableName = ownExecutableName;
    environment.applicationName = []() -> std::optional<std::string> { return ownExecutableName(); };
    environment.processIdentifier = [] { return ::getpid(); };
    environment.exit = [](int status) { std::exit(status); };
    environment.isWritable = [](const std::string& path) { return ::access(path.c_str(), W_OK) == 0; };
    return environment;
}

// The destination must be an entry of the chosen folder named like the
// application folder: nothing else may be removed with administrator rights.
bool isSafeDestination(const URL& destination, const URL& folder, const URL& source) {
    std::string name = destination.lastPathComponent();
    // Rejects a destination whose last component is not the source's name, for example an empty
    // name, "." or "..".
    if (name.empty() || name == "." || name == ".." || name != source.lastPathComponent()) return false;
    // The parent must be exactly the folder. The second comparison covers a folder path that ends
    // in a slash. "/opt/app" passes for the folder "/opt", but "/opt/x/app" does not.
    return destination.standardized().deletingLastPathComponent().path() == folder.standardized().path() ||
           destination.standardized().deletingLastPathComponent().path() + "/" == folder.standardized().path();
}

// Finds pids by their resolved "exe" links, so `folder` must itself be resolved to match. Links
// that cannot be read, such as those of other users' processes, are skipped.
std::vector<pid_t> processesRunningFrom(const std::string& folder) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    const pid_t self = ::getpid();
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        // Skips entries that are not wholly numeric, and skips this process.
        if (*end != '\0' || pid <= 0 || pid == self) continue;
        char target[PATH_MAX];
        std::string link = "/proc/" + std::string(entry->d_name) + "/exe";
        // readlink writes no terminator, so the string is built from the returned length.
        ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        if (isInside(folder, std::string(target, std::size_t(length)))) found.push_back(pid_t(pid));
    }
    ::closedir(proc);
    // Sorted ascending, so forceTerminateRunningCopy's front() is the lowest pid.
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

AppMover::Environment& AppMover::environment() {
    // Built on the first call and shared after that; tests change its fields in place.
    static Environment environment = defaultEnvironment();
    return environment;
}

void AppMover::resetEnvironment() { environment() = defaultEnvironment(); }

bool AppMover::isInApplicationsFolder(const URL& bundle) {
    // Both as written and with links resolved: a folder reached through a
    // link is still the same folder.
    const auto withResolved = [](const std::string& path) {
        std::vector<std::string> paths{path};
        if (auto real = realPath(path); real && *real != path) paths.push_back(*real);
        return paths;
    };
    const auto paths = withResolved(bundle.path());
    for (const URL& folder : environment().applicationDirectories()) {
        // An empty prefix would match every path.
        if (folder.path().empty()) continue;
        for (const std::string& prefix : withResolved(folder.path())) {
            for (const std::string& path : paths) {
                // This is a plain prefix test on the path as written or resolved.
                if (path.rfind(prefix, 0) == 0) return true;
            }
        }
    }
    for (const std::string& path : paths) {
        // Walks the slash-separated components. The last one ends at size(), and start then passes
        // the end. "/home/u/Applications/app" matches on its third component.
        for (std::size_t start = 0; start <= path.size();) {
            std::size_t end = path.find('/', start);
            if (end == std::string::npos) end = path.size();
            if (path.compare(start, end - start, "Applications") == 0 && end - start == 12) return true;
            start = end + 1;
        }
    }
    return false;
}

std::optional<URL> AppMover::preferredInstallLocation() {
    std::vector<URL> folders;
    for (const URL& folder : environment().applicationDirectories()) {
        auto resolved = realPath(folder.path());
        // Folders that cannot be resolved, that lie in the system applications folder, or that are
        // not directories are left out.
        if (!resolved || *resolved == kSystemApplications) continue;
        bool isDirectory = false;
        if (!FileManager::defaultManager().fileExists(*resolved, isDirectory) || !isDirectory) continue;
        folders.push_back(URL::fileURLWithPath(*resolved, true));
    }
    // Sorts ascending by item count and takes the last, so the fullest folder wins. With 3 items
    // in "~/.local/opt" and 5 in "/opt", "/opt" is chosen. On a tie, the stable sort keeps the
    // listed order, so the later folder is chosen.
    std::stable_sort(folders.begin(), folders.end(),
                     [](const URL& a, const URL& b) { return itemCount(a) < itemCount(b); });
    if (folders.empty()) return std::nullopt;
    return folders.back();
}

int AppMover::itemCount(const URL& folder) {
    try {
        return int(FileManager::defaultManager().contentsOfDirectory(folder, false).size());
    } catch (const std::exception&) {
        // A folder that cannot be listed counts as empty.
        return 0;
    }
}

bool AppMover::hasNonEmptyPath(const URL& url) {
    const std::string& path = url.path();
    // False for an empty path or one made only of spaces and tabs.
    return path.find_first_not_of(" \t") != std::string::npos;
}

AppMover::InstallResult AppMover::authorizedInstall(const std::string& source, const std::string& destination) {
    if (source.empty() || destination.empty()) return {false, false};
    const std::string& launcher = environment().privilegedLauncher;
    // Two programs, each path one argument; "--" keeps a path from reading as an option.
    pid_t remove = spawn(launcher, {"/bin/rm", "-rf", "--", destination});
    if (remove < 0) return {false, false};
    int status = waitFor(remove);
    // Status 126 from either step means the user dismissed the dialog and reports a cancel; any
    // other failure of the removal stops before the copy.
    if (status == kAuthorizationDismissed) return {true, false};
    if (status != 0) return {false, false};
    pid_t copy = spawn(launcher, {"/bin/cp", "-pR", "--", source, destination});
    if (copy < 0) return {false, false};
    status = waitFor(copy);
    if (status == kAuthorizationDismissed) return {true, false};
    return {false, status == 0};
}

bool AppMover::forceTerminateRunningCopy(const URL& url) {
    auto folder = realPath(url.path());
    if (!folder) return false;
    auto running = processesRunningFrom(*folder);
    if (running.empty()) return false;
    // Only the lowest pid is killed, and this does not wait for it to end. Other processes from
    // the folder keep running.
    return ::kill(running.front(), SIGKILL) == 0;
}

namespace {

bool startWaited(const std::string& launchPath, const std::vector<std::string>& arguments, bool ownSession,
                 std::function<void(int status)> completion) {
    // The child is always reaped; the waiter ends with it.
    return spawnCollectedChild(setupFor(launchPath, arguments, ownSession),
                               [completion = std::move(completion)](int status) {
                                   // Turns the raw wait status into an exit code; a null
                                   // completion is allowed.
                                   if (completion) completion(exitCode(status));
                               }) == 0;
}

}  // namespace

bool AppMover::runTask(const std::string& launchPath, const std::vector<std::string>& arguments,
                       std::function<void(int status)> completion) {
    return startWaited(launchPath, arguments, false, std::move(completion));
}

void AppMover::clearQuarantineAndRelaunch(const std::string& path, std::function<void()> completion) {
    // The watcher waits for this very process.
    relaunch(environment().processIdentifier(), path, std::move(completion));
}

void AppMover::relaunch(pid_t waitingFor, const std::string& path, std::function<void()> completion) {
    // A fixed loop; the process id and the executable are its arguments, so
    // no path is ever read by the shell. In a session of its own, it
    // outlives this process.
    const std::string executable = path + "/" + environment().executableName();
    // Inside the script, $0 is "relaunch", $1 is the pid and $2 is the executable. "kill -0" only
    // tests whether the process still exists.
    if (!startWaited("/bin/sh",
                     {"-c", "while kill -0 \"$1\" 2>/dev/null; do /bin/sleep 0.1; done; exec \"$2\"", "relaunch",
                      std::to_string(waitingFor), executable},
                     true, nullptr)) {
        Logger::log("cannot start the copy at " + executable + " once this program has ended", __FILE__,
                    "relaunch(waitingFor:path:completion:)", __LINE__, true);
    }
    // Runs whether or not the watcher started.
    if (completion) completion();
}

void AppMover::removeOldCopyAndExit(FileManager& fileManager, const URL& url) {
    try {
        // A failed removal is ignored; the process exits with status 0 either way.
        fileManager.removeItem(url);
    } catch (const std::exception&) {
    }
    environment().exit(0);
}

void AppMover::moveIfNeeded() {
    Environment& env = environment();
    if (isInApplicationsFolder(env.mainBundleURL())) return;
    // The program's real folder: the one copied, and removed afterwards.
    auto sourcePath = realPath(env.mainBundleURL().path());
    if (!sourcePath || !isApplicationFolder(*sourcePath, env.executableName())) return;
    const URL source = URL::fileURLWithPath(*sourcePath, true);
    auto folder = preferredInstallLocation();
    if (!folder) return;
    const URL destination = folder->appendingPathComponent(source.lastPathComponent(), true);
    // Trashing or removing a destination that is, holds or lies in the
    // program would destroy the running program.
    const std::string target = realPath(destination.path()).value_or(destination.path());
    if (target == *sourcePath || isInside(target, *sourcePath) || isInside(*sourcePath, target)) return;

    FileManager& fileManager = FileManager::defaultManager();
    const bool destinationExists = fileManager.fileExists(destination.path());
    // Administrator rights are needed when an existing destination is not writable, or when its
    // folder is not writable.
    const bool needsAuthorization =
        (destinationExists && !env.isWritable(destination.path())) || !env.isWritable(folder->path());

    NSApplication& application = NSApplication::shared();
    // Brings the program to the front so the modal alert is shown above other windows.
    if (!application.isActive()) application.activate(true);

    auto alert = std::make_shared<NSAlert>();
    alert->setMessageText(text("AppMoverTitle"));
    std::string information = withName(text("AppMoverInfo"), env.applicationName().value_or("The App"));
    if (needsAuthorization) information += text("AppMoverAuth");
    alert->setInformativeText(information);
    alert->addButton(text("AppMoverMoveButton"));
    alert->addButton(text("AppMoverCancelButton"));
    // Any answer other than the first button, "Move", leaves the program where it is.
    if (alert->runModal() != NSModalResponse::alertFirstButtonReturn) return;

    isMoving = true;
    if (needsAuthorization) {
        // On the privileged path, an unexpected destination or a blank path ends the program
        // instead of removing anything.
        if (!isSafeDestination(destination, *folder, source) || !hasNonEmptyPath(destination) ||
            !hasNonEmptyPath(source)) {
            application.terminate();
            return;
        }
        auto result = authorizedInstall(source.path(), destination.path());
        if (result.cancelled) {
            // After the user dismisses the dialog, the whole procedure runs again and shows the
            // alert again.
            moveIfNeeded();
            return;
        }
        if (!result.succeeded) {
            application.terminate();
            return;
        }
    } else {
        if (destinationExists) {
            auto folderPath = realPath(destination.path());
            // A copy already running from the destination has its lowest pid killed. If that
            // fails, that copy is started again and nothing is moved.
            bool running = folderPath && !processesRunningFrom(*folderPath).empty();
            if (running && !forceTerminateRunningCopy(destination)) {
                // The running copy stays; bring it up instead.
                runTask(destination.path() + "/" + env.executableName(), {}, nullptr);
                return;
            }
            try {
                // If the old destination cannot be trashed, the move stops and this program keeps
                // running from its source.
                fileManager.trashItem(destination);
            } catch (const std::exception&) {
                return;
            }
        }
        try {
            fileManager.copyItem(source, destination);
        } catch (const std::exception&) {
            return;
        }
    }
    // The watcher waits for this process to end. The completion then removes the old folder and
    // exits through the main queue.
    clearQuarantineAndRelaunch(destination.path(), [source] {
        DispatchQueue::main().async([source] { removeOldCopyAndExit(FileManager::defaultManager(), source); });
    });
}

void drawImage(const std::string& named, const NSColor& tint, CGRect in) {
    auto image = NSImage::named(named);
    // Draws nothing without the image or a current graphics context, and nothing when tinting
    // gives no copy.
    if (!image || !NSGraphicsContext::current()) return;
    if (auto copy = tinted(image, tint)) copy->draw(in);
}
