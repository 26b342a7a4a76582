/*
 * Keeps one process-wide running-applications backend in a mutex-guarded slot that starts as a
 * simulation. Workspace notifications and change callbacks from any backend pass a check that it
 * is the installed one, so a replaced backend falls silent. Observers are held weakly in a
 * main-thread list and called after each change to the installed backend's list. The simulation
 * keeps its own list and active application and posts its own launch, terminate, activate and
 * deactivate notices; the system backend is an X11 reader, with the simulation as the fallback.
 */
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

#include "NSRunningApplication.h"
#include "NSWorkspace.h"
#include "X11RunningApplications.h"

namespace {

std::mutex gBackendMutex;

// A function-local static built on first use, so the default simulation exists before any caller
// reads or swaps the slot; callers hold gBackendMutex around it.
std::shared_ptr<RunningApplicationsBackend>& backendSlot() {
    static std::shared_ptr<RunningApplicationsBackend> backend = std::make_shared<SimulatedRunningApplications>();
    return backend;
}

// The list's observers; main thread only.
std::vector<std::weak_ptr<NSKeyValueObservation>>& observations() {
    static std::vector<std::weak_ptr<NSKeyValueObservation>> list;
    return list;
}

// Compares object identity, not equality: a backend that was swapped out compares false, so its
// later posts are dropped.
bool isInstalled(const RunningApplicationsBackend& backend) {
    return RunningApplications::backend().get() == &backend;
}

}  // namespace

void RunningApplicationsBackend::runningApplicationsDidChange() const {
    RunningApplications::notifyObservers(*this);
}

void RunningApplicationsBackend::post(const char* name, const NSRunningApplicationRef& application) const {
    if (!isInstalled(*this) || !application) return;
    NSWorkspace& workspace = NSWorkspace::shared();
    Notification notification{name, &workspace, {{NSWorkspaceApplicationKey, application}}};
    workspace.notificationCenter().post(notification);
}

std::vector<NSRunningApplicationRef> RunningApplications::runningApplications() {
    return backend()->runningApplications();
}

std::shared_ptr<NSKeyValueObservation> RunningApplications::observeRunningApplications(
    std::function<void()> changeHandler) {
    auto observation = std::make_shared<NSKeyValueObservation>(std::move(changeHandler));
    auto& list = observations();
    // Expired entries are swept on each new observation, so the list grows only with live ones;
    // the returned shared_ptr is what keeps a handler registered.
    std::erase_if(list, [](const auto& weak) { return weak.expired(); });
    list.push_back(observation);
    return observation;
}

void RunningApplications::notifyObservers(const RunningApplicationsBackend& from) {
    if (!isInstalled(from)) return;
    // Copied: a handler may add or end observations.
    std::vector<std::weak_ptr<NSKeyValueObservation>> list = observations();
    // Each entry is locked just before its call, so an observation ended by an earlier handler in
    // this loop is skipped rather than called.
    for (const auto& weak : list) {
        auto observation = weak.lock();
        if (!observation || !observation->handler()) continue;
        auto handler = observation->handler();
        handler();
    }
}

std::shared_ptr<RunningApplicationsBackend> RunningApplications::backend() {
    // The pointer is returned by copy, so the caller keeps its backend alive even if another
    // thread swaps the slot right after.
    std::lock_guard lock(gBackendMutex);
    return backendSlot();
}

std::shared_ptr<RunningApplicationsBackend> RunningApplications::setBackend(
    std::shared_ptr<RunningApplicationsBackend> backend) {
    // A null backend installs a fresh simulation, so the slot is never empty; the old backend is
    // returned so a caller can restore it later.
    if (!backend) backend = std::make_shared<SimulatedRunningApplications>();
    std::lock_guard lock(gBackendMutex);
    return std::exchange(backendSlot(), std::move(backend));
}

std::shared_ptr<RunningApplicationsBackend> RunningApplications::makeSystemBackend(
    const std::shared_ptr<X11Connection>& display) {
    // Without a display the program has said so already.
    if (!display) return std::make_shared<SimulatedRunningApplications>();
    std::string error;
    if (auto applications = X11RunningApplications::attach(display, DesktopEntries(), &error)) return applications;
    // Shared by every call and thread: the reason is printed at most once per process, and later
    // failures fall back silently.
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) std::fprintf(stderr, "Cadensor: no running applications (%s)\n", error.c_str());
    return std::make_shared<SimulatedRunningApplications>();
}

NSRunningApplicationRef SimulatedRunningApplications::launch(std::optional<std::string> bundleIdentifier,
                                                             std::optional<std::string> localizedName,
                                                             NSApplicationActivationPolicy activationPolicy) {
    auto application = std::make_shared<const NSRunningApplication>(
        std::move(bundleIdentifier), std::move(localizedName), nextProcessIdentifier_++, activationPolicy);
    applications_.push_back(application);
    post(NSWorkspaceDidLaunchApplicationNotification, application);
    runningApplicationsDidChange();
    return application;
}

void SimulatedRunningApplications::terminate(const NSRunningApplicationRef& application) {
    auto found = std::find(applications_.begin(), applications_.end(), application);
    if (found == applications_.end()) return;
    // Deactivating first makes the deactivation notice come before the termination notice.
    if (active_ == application) deactivate();
    applications_.erase(found);
    post(NSWorkspaceDidTerminateApplicationNotification, application);
    runningApplicationsDidChange();
}

void SimulatedRunningApplications::activate(const NSRunningApplicationRef& application) {
    // A null or already-active application changes nothing and posts nothing; otherwise the old
    // one's deactivation is posted before this one's activation.
    if (!application || application == active_) return;
    deactivate();
    active_ = application;
    post(NSWorkspaceDidActivateApplicationNotification, application);
}

void SimulatedRunningApplications::deactivate() {
    NSRunningApplicationRef previous = std::exchange(active_, nullptr);
    if (previous) post(NSWorkspaceDidDeactivateApplicationNotification, previous);
}
