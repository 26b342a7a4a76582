#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NotificationCenter.h"
#include "URL.h"

// Names of the workspace's notifications, posted to its own center.
inline constexpr const char* NSWorkspaceWillSleepNotification = "NSWorkspaceWillSleepNotification";
inline constexpr const char* NSWorkspaceDidWakeNotification = "NSWorkspaceDidWakeNotification";
inline constexpr const char* NSWorkspaceScreensDidSleepNotification = "NSWorkspaceScreensDidSleepNotification";
inline constexpr const char* NSWorkspaceScreensDidWakeNotification = "NSWorkspaceScreensDidWakeNotification";
inline constexpr const char* NSWorkspaceSessionDidBecomeActiveNotification =
    "NSWorkspaceSessionDidBecomeActiveNotification";
inline constexpr const char* NSWorkspaceSessionDidResignActiveNotification =
    "NSWorkspaceSessionDidResignActiveNotification";
inline constexpr const char* NSWorkspaceDidLaunchApplicationNotification =
    "NSWorkspaceDidLaunchApplicationNotification";
inline constexpr const char* NSWorkspaceDidTerminateApplicationNotification =
    "NSWorkspaceDidTerminateApplicationNotification";
inline constexpr const char* NSWorkspaceDidActivateApplicationNotification =
    "NSWorkspaceDidActivateApplicationNotification";
inline constexpr const char* NSWorkspaceDidDeactivateApplicationNotification =
    "NSWorkspaceDidDeactivateApplicationNotification";

// The system side of the workspace: what watches the machine and posts to
// the workspace's center. Further queries (running applications, screens)
// join here as virtual members.
class NSWorkspaceBackend {
public:
    virtual ~NSWorkspaceBackend() = default;
};

// The workspace as tests drive it: they post its notifications.
class SimulatedWorkspace : public NSWorkspaceBackend {
public:
    // Posts `name` to the shared workspace's center now, on the calling
    // (main) thread, with the workspace as object, as the system does.
    void post(const std::string& name);
    // Will-sleep, then `seconds` of sleep on the test clock (the wall clock
    // moves, uptime does not, nothing runs), then did-wake.
    void sleep(double seconds);
};

class NSWorkspace {
public:
    static NSWorkspace& shared();

    // The workspace's own center, apart from NotificationCenter::defaultCenter().
    NotificationCenter& notificationCenter() { return notificationCenter_; }

    // A SimulatedWorkspace until one is installed.
    std::shared_ptr<NSWorkspaceBackend> backend() const;
    // Returns the backend it replaces.
    std::shared_ptr<NSWorkspaceBackend> setBackend(std::shared_ptr<NSWorkspaceBackend> backend);
    // logind's sleep and wake when reachable, otherwise a simulation.
    static std::shared_ptr<NSWorkspaceBackend> makeSystemBackend();

    // While the will-sleep notification is being delivered: a hold on the
    // sleep. Work started by that notification that keeps a copy (a run yet
    // to start) keeps the machine awake until it lets go, within the
    // backend's bound. Null at any other time, or when the backend cannot
    // delay the sleep.
    std::shared_ptr<void> sleepHold() const;
    // The backend sets it around the delivery and clears it after.
    void setSleepHold(std::shared_ptr<void> hold);

    // Opens the URL in the application the desktop has for it, through the
    // opener (xdgOpen unless replaced). False for a relative URL or when
    // the opener fails.
    bool open(const URL& url);
    using Opener = std::function<bool(const URL& url)>;
    // Replaces the opener (tests capture URLs); null puts xdgOpen back.
    // Returns the previous one.
    Opener setOpener(Opener opener);

private:
    NSWorkspace();
    NotificationCenter notificationCenter_;
    mutable std::mutex mutex_;
    std::shared_ptr<NSWorkspaceBackend> backend_;
    std::shared_ptr<void> sleepHold_;
    Opener opener_;
};

// Starts "xdg-open <url>" from PATH, without a shell, with its output
// dropped; false when it cannot be started. Does not wait for it. When it
// cannot be started or ends in failure (nothing opens the target), a
// "cadensor: cannot open <target>: <why>" line goes to NSLog, the latter
// from the thread that collects its exit (XdgOpen.cpp).
bool xdgOpen(const URL& url);

struct DetachedStart {
    // In a session of its own with standard input from /dev/null.
    bool ownSession = false;
    // Standard output and error to /dev/null: nothing it (or what it
    // starts) writes reaches ours.
    bool dropsOutput = false;
};

// Starts a program that lives on by itself: `arguments[0]` is the program
// (looked up in PATH when it has no slash), with our environment but none
// of our descriptors beyond 0-2, default signal handling and an empty
// signal mask, set up as `how` says. Its exit is collected without waiting
// for it and, when `exited` is given, handed to it (the wait status, on the
// collecting thread). 0, or the error number when it could not be started.
int startDetached(const std::vector<std::string>& arguments, DetachedStart how = {},
                  std::function<void(int status)> exited = {});

// Installs an opener for its lifetime.
class ScopedWorkspaceOpener {
public:
    explicit ScopedWorkspaceOpener(NSWorkspace::Opener opener)
        : previous_(NSWorkspace::shared().setOpener(std::move(opener))) {}
    ~ScopedWorkspaceOpener() { NSWorkspace::shared().setOpener(std::move(previous_)); }
    ScopedWorkspaceOpener(const ScopedWorkspaceOpener&) = delete;
    ScopedWorkspaceOpener& operator=(const ScopedWorkspaceOpener&) = delete;

private:
    NSWorkspace::Opener previous_;
};

// Installs a workspace backend for its lifetime.
class ScopedWorkspaceBackend {
public:
    explicit ScopedWorkspaceBackend(std::shared_ptr<NSWorkspaceBackend> backend)
        : previous_(NSWorkspace::shared().setBackend(std::move(backend))) {}
    ~ScopedWorkspaceBackend() { NSWorkspace::shared().setBackend(std::move(previous_)); }
    ScopedWorkspaceBackend(const ScopedWorkspaceBackend&) = delete;
    ScopedWorkspaceBackend& operator=(const ScopedWorkspaceBackend&) = delete;

private:
    std::shared_ptr<NSWorkspaceBackend> previous_;
};
