/*
 * Exposes login-item registration as free functions that refuse and log invalid identifiers, then
 * call the installed backend. The backend is read from a swappable slot under one mutex,
 * defaulting to SimulatedLoginItems, and every backend call runs under a second mutex, so calls
 * never overlap. The system backend writes XDG autostart entries, while the simulated one records
 * calls and can be told to fail.
 */
#include "ServiceManagement.h"

#include <algorithm>
#include <utility>

#include "NSLog.h"

namespace {

std::mutex gBackendMutex;
// Two threads writing the same entry at once would race on its folder.
std::mutex gCallMutex;

std::shared_ptr<LoginItemBackend>& backendSlot() {
    static std::shared_ptr<LoginItemBackend> backend = std::make_shared<SimulatedLoginItems>();
    return backend;
}

// True means refused. Only refused identifiers are logged.
bool refuseInvalid(const std::string& identifier) {
    if (isValidLoginItemIdentifier(identifier)) return false;
    NSLog("cadensor: login item \"" + identifier + "\" refused: not a plain reverse-domain name");
    return true;
}

}  // namespace

// Example: "com.example.helper" passes, while ".x", "a/b" and "" fail.
bool isValidLoginItemIdentifier(const std::string& identifier) {
    if (identifier.empty() || identifier.front() == '.') return false;
    return std::all_of(identifier.begin(), identifier.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

bool SMLoginItemSetEnabled(const std::string& identifier, bool enabled) {
    if (refuseInvalid(identifier)) return false;
    // The backend is fetched before gCallMutex is taken, so a call already under way keeps the
    // backend it started with even if another is installed meanwhile.
    auto backend = ServiceManagement::backend();
    std::lock_guard lock(gCallMutex);
    return backend->setEnabled(identifier, enabled);
}

bool SMLoginItemIsEnabled(const std::string& identifier) {
    if (refuseInvalid(identifier)) return false;
    auto backend = ServiceManagement::backend();
    std::lock_guard lock(gCallMutex);
    return backend->isEnabled(identifier);
}

bool SMLoginItemIsSwitchedOffBySession(const std::string& identifier) {
    if (refuseInvalid(identifier)) return false;
    auto backend = ServiceManagement::backend();
    std::lock_guard lock(gCallMutex);
    return backend->isSwitchedOffBySession(identifier);
}

std::shared_ptr<LoginItemBackend> ServiceManagement::backend() {
    std::lock_guard lock(gBackendMutex);
    return backendSlot();
}

std::shared_ptr<LoginItemBackend> ServiceManagement::setBackend(std::shared_ptr<LoginItemBackend> backend) {
    if (!backend) backend = std::make_shared<SimulatedLoginItems>();
    std::lock_guard lock(gBackendMutex);
    return std::exchange(backendSlot(), std::move(backend));
}

std::shared_ptr<LoginItemBackend> ServiceManagement::makeSystemBackend(std::string launcherPath,
                                                                       std::string displayName, std::string* label) {
    // The label names the folder as the environment gives it now.
    if (label) *label = "login item: XDG autostart entry in " + XDGAutostartLoginItems::autostartDirectory();
    return std::make_shared<XDGAutostartLoginItems>(std::move(launcherPath), std::move(displayName));
}

bool SimulatedLoginItems::setEnabled(const std::string& identifier, bool enabled) {
    std::lock_guard lock(mutex_);
    // Recorded before the failure check, so calls made while failing appear too.
    calls_.push_back({identifier, enabled});
    if (failing_) return false;
    if (enabled) {
        enabled_.insert(identifier);
    } else {
        // Removing an identifier that is absent still returns true.
        enabled_.erase(identifier);
    }
    return true;
}

bool SimulatedLoginItems::isEnabled(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    return enabled_.count(identifier) > 0;
}

std::vector<SimulatedLoginItems::Call> SimulatedLoginItems::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void SimulatedLoginItems::setFailing(bool failing) {
    std::lock_guard lock(mutex_);
    failing_ = failing;
}
