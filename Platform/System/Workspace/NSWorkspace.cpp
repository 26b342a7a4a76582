/*
 * Keeps the process's one workspace, whose backend, sleep hold and opener are read and swapped
 * under one mutex. Setters given null fall back to a simulation or xdgOpen and return the value
 * they replace.
 */
#include "NSWorkspace.h"

#include <utility>

#include "LogindWorkspace.h"
#include "RunLoop.h"

NSWorkspace::NSWorkspace() : backend_(std::make_shared<SimulatedWorkspace>()), opener_(xdgOpen) {}

NSWorkspace& NSWorkspace::shared() {
    // A function-local static, built once on first use, even when first reached from several
    // threads.
    static NSWorkspace workspace;
    return workspace;
}

std::shared_ptr<NSWorkspaceBackend> NSWorkspace::backend() const {
    std::lock_guard lock(mutex_);
    return backend_;
}

std::shared_ptr<NSWorkspaceBackend> NSWorkspace::setBackend(std::shared_ptr<NSWorkspaceBackend> backend) {
    if (!backend) backend = std::make_shared<SimulatedWorkspace>();
    std::lock_guard lock(mutex_);
    return std::exchange(backend_, std::move(backend));
}

std::shared_ptr<NSWorkspaceBackend> NSWorkspace::makeSystemBackend() {
    // No system bus or no logind connection falls back to the simulation, so a backend is always
    // returned.
    if (auto bus = dbus::Bus::shared(dbus::BusKind::system)) {
        if (auto workspace = LogindWorkspace::connect(bus)) return workspace;
    }
    return std::make_shared<SimulatedWorkspace>();
}

std::shared_ptr<void> NSWorkspace::sleepHold() const {
    std::lock_guard lock(mutex_);
    return sleepHold_;
}

void NSWorkspace::setSleepHold(std::shared_ptr<void> hold) {
    std::shared_ptr<void> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(sleepHold_, std::move(hold));
    }
    // Dropped outside the lock: the last copy lets the sleep go.
}

void SimulatedWorkspace::post(const std::string& name) {
    NSWorkspace& workspace = NSWorkspace::shared();
    workspace.notificationCenter().post(name, &workspace);
}

void SimulatedWorkspace::sleep(double seconds) {
    post(NSWorkspaceWillSleepNotification);
    RunLoop& loop = RunLoop::main();
    // Only a test clock moves; on a real clock did-wake follows at once.
    if (loop.isTestClock()) loop.sleepFor(seconds);
    post(NSWorkspaceDidWakeNotification);
}

bool NSWorkspace::open(const URL& url) {
    if (url.scheme().empty()) return false;
    Opener opener;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock and called outside it, so an opener that takes a while or calls
        // setOpener does not hold the mutex.
        opener = opener_;
    }
    return opener(url);
}

NSWorkspace::Opener NSWorkspace::setOpener(Opener opener) {
    if (!opener) opener = xdgOpen;
    std::lock_guard lock(mutex_);
    return std::exchange(opener_, std::move(opener));
}
