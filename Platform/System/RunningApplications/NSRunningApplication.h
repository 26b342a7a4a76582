#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NSApplicationActivationPolicy.h"
#include "NSKeyValueObservation.h"

// The workspace's running applications: the list and its change
// observation, and the did-launch, did-terminate, did-activate and
// did-deactivate notifications on the workspace's center
// (NSWorkspace::shared().notificationCenter()), each carrying the
// application under NSWorkspaceApplicationKey as an NSRunningApplicationRef.

class X11Connection;

// One running application. The backend keeps one object per application
// for as long as it runs, so objects can be compared.
class NSRunningApplication {
public:
    NSRunningApplication(std::optional<std::string> bundleIdentifier, std::optional<std::string> localizedName,
                         pid_t processIdentifier,
                         NSApplicationActivationPolicy activationPolicy = NSApplicationActivationPolicy::regular)
        : bundleIdentifier_(std::move(bundleIdentifier)),
          localizedName_(std::move(localizedName)),
          processIdentifier_(processIdentifier),
          activationPolicy_(activationPolicy) {}

    // Absent for an application that has none.
    const std::optional<std::string>& bundleIdentifier() const { return bundleIdentifier_; }
    const std::optional<std::string>& localizedName() const { return localizedName_; }
    // -1 when the application does not say.
    pid_t processIdentifier() const { return processIdentifier_; }
    NSApplicationActivationPolicy activationPolicy() const { return activationPolicy_; }

private:
    std::optional<std::string> bundleIdentifier_;
    std::optional<std::string> localizedName_;
    pid_t processIdentifier_;
    NSApplicationActivationPolicy activationPolicy_;
};
using NSRunningApplicationRef = std::shared_ptr<const NSRunningApplication>;

inline constexpr const char* NSWorkspaceApplicationKey = "NSWorkspaceApplicationKey";

// The system side: what knows the running applications. Main thread.
class RunningApplicationsBackend {
public:
    virtual ~RunningApplicationsBackend() = default;
    // In launch order.
    virtual std::vector<NSRunningApplicationRef> runningApplications() const = 0;

protected:
    // Tells the list's observers that it changed, when this is the
    // installed backend.
    void runningApplicationsDidChange() const;
    // Posts a workspace notification about `application`, when this is the
    // installed backend.
    void post(const char* name, const NSRunningApplicationRef& application) const;
};

// What the workspace offers: NSWorkspace.shared.runningApplications.
class RunningApplications {
public:
    static std::vector<NSRunningApplicationRef> runningApplications();
    // Calls `changeHandler` after each change of the list (new values only,
    // no initial call), on the main thread.
    [[nodiscard]] static std::shared_ptr<NSKeyValueObservation> observeRunningApplications(
        std::function<void()> changeHandler);

    // A SimulatedRunningApplications until one is installed.
    static std::shared_ptr<RunningApplicationsBackend> backend();
    // Returns the backend it replaces.
    static std::shared_ptr<RunningApplicationsBackend> setBackend(std::shared_ptr<RunningApplicationsBackend> backend);
    // The X session's applications on `display`. Without a display (the
    // caller says so) or when they cannot be read (said once on stderr), a
    // simulation where nothing runs.
    static std::shared_ptr<RunningApplicationsBackend> makeSystemBackend(const std::shared_ptr<X11Connection>& display);

private:
    friend class RunningApplicationsBackend;
    static void notifyObservers(const RunningApplicationsBackend& from);
};

// Installs a running-applications backend for its lifetime.
class ScopedRunningApplicationsBackend {
public:
    explicit ScopedRunningApplicationsBackend(std::shared_ptr<RunningApplicationsBackend> backend)
        : previous_(RunningApplications::setBackend(std::move(backend))) {}
    ~ScopedRunningApplicationsBackend() { RunningApplications::setBackend(std::move(previous_)); }
    ScopedRunningApplicationsBackend(const ScopedRunningApplicationsBackend&) = delete;
    ScopedRunningApplicationsBackend& operator=(const ScopedRunningApplicationsBackend&) = delete;

private:
    std::shared_ptr<RunningApplicationsBackend> previous_;
};

// The applications as tests drive them; each call posts what the system
// would post, at once, on the calling (main) thread.
class SimulatedRunningApplications : public RunningApplicationsBackend {
public:
    std::vector<NSRunningApplicationRef> runningApplications() const override { return applications_; }

    // Starts an application: did-launch, then the list's observers.
    NSRunningApplicationRef launch(
        std::optional<std::string> bundleIdentifier, std::optional<std::string> localizedName = std::nullopt,
        NSApplicationActivationPolicy activationPolicy = NSApplicationActivationPolicy::regular);
    // Ends it (deactivating it first when it is the active one):
    // did-terminate, then the list's observers.
    void terminate(const NSRunningApplicationRef& application);
    // Makes it the active application: did-deactivate for the one that was
    // active, then did-activate.
    void activate(const NSRunningApplicationRef& application);
    // Leaves no application active: did-deactivate for the active one.
    void deactivate();
    NSRunningApplicationRef activeApplication() const { return active_; }

private:
    std::vector<NSRunningApplicationRef> applications_;
    NSRunningApplicationRef active_;
    pid_t nextProcessIdentifier_ = 1000;
};
