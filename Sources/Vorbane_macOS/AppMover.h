#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "FileManager.h"
#include "Geometry.h"
#include "NSColor.h"
#include "URL.h"

// Offers to move the running application folder into an applications folder
// and to start it again from there. On this platform an application is a
// self-contained folder (its executable with the resource bundles beside
// it); the applications folders are the per-user "~/.local/opt" and the
// system's "/opt", and a folder already inside one of them (links
// resolved), or inside any folder named "Applications", stays where it is.
// Only such an application folder is ever moved: not a general folder that
// holds the executable, and nothing when the destination is, holds or lies
// in the running program's folder.
//
// No path is ever read by a shell: every path is one argument of a program
// started directly (the relaunch's wait is a fixed shell loop that gets the
// path as an argument). When the destination needs administrator rights,
// "rm -rf -- <destination>" and "cp -pR -- <source> <destination>" run
// through the privileged launcher (pkexec). Every program is started as the
// session would start it (ChildProcess.h). Main thread; the relaunch hands
// its last step to the main queue.
struct AppMover {
    AppMover() = delete;

    // Set once the user has accepted the move; never reset.
    static inline bool isMoving = false;

    struct InstallResult {
        bool cancelled = false;
        bool succeeded = false;
    };

    static void moveIfNeeded();
    static bool isInApplicationsFolder(const URL& bundle);
    static std::optional<URL> preferredInstallLocation();
    static int itemCount(const URL& folder);
    static bool hasNonEmptyPath(const URL& url);
    static InstallResult authorizedInstall(const std::string& source, const std::string& destination);
    // Kills (SIGKILL) the first running process whose executable lies in
    // the folder; false when none runs or it cannot be killed.
    static bool forceTerminateRunningCopy(const URL& url);
    // Starts the program with the arguments, without a shell; the completion
    // gets its exit status (or 128 + signal) on a thread of its own. False
    // when it cannot be started.
    static bool runTask(const std::string& launchPath, const std::vector<std::string>& arguments,
                        std::function<void(int status)> completion);
    // No quarantine attribute exists here; goes straight to the relaunch.
    static void clearQuarantineAndRelaunch(const std::string& path, std::function<void()> completion);
    // Leaves a watcher in a session of its own that polls every 0.1 s until
    // the process is gone and then starts the copy's executable; calls the
    // completion at once.
    static void relaunch(pid_t waitingFor, const std::string& path, std::function<void()> completion);
    static void removeOldCopyAndExit(FileManager& fileManager, const URL& url);

    // What the procedure reads of the machine; tests replace parts of it.
    struct Environment {
        std::function<URL()> mainBundleURL;
        std::function<std::vector<URL>()> applicationDirectories;
        // The running executable's file name, the same in the copy.
        std::function<std::string()> executableName;
        std::function<std::optional<std::string>()> applicationName;
        std::function<pid_t()> processIdentifier;
        std::function<void(int status)> exit;
        // Whether this user may write there.
        std::function<bool(const std::string& path)> isWritable;
        std::string privilegedLauncher = "/usr/bin/pkexec";
    };
    static Environment& environment();
    static void resetEnvironment();
};

// Draws the image of that name (NSImage::named) tinted with `tint` into `in`
// of the current graphics context; draws nothing when there is no such image
// or no current context. Main thread.
void drawImage(const std::string& named, const NSColor& tint, CGRect in);
