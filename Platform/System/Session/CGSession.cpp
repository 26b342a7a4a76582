/*
 * Keeps one process-wide session backend behind a mutex and hands out shared_ptr copies of it, so
 * a caller goes on using the backend it got even while another thread installs a different one.
 * CGSessionCopyCurrentDictionary asks whichever backend is installed when it is called. The
 * simulated backend guards its own dictionary with its own mutex and posts a lock notification
 * only when the stored lock value changes.
 */
#include "CGSession.h"

#include <utility>

#include "DistributedNotificationCenter.h"
#include "LogindSession.h"

namespace {

std::mutex gBackendMutex;

std::shared_ptr<CGSessionBackend>& backendSlot() {
    // A function-local static, created on the first call, so the slot starts out holding a
    // simulation rather than null.
    static std::shared_ptr<CGSessionBackend> backend = std::make_shared<SimulatedCGSession>();
    return backend;
}

}  // namespace

std::optional<CGSessionDictionary> CGSessionCopyCurrentDictionary() {
    auto backend = currentCGSessionBackend();
    return backend ? backend->copyCurrentDictionary() : std::nullopt;
}

std::shared_ptr<CGSessionBackend> currentCGSessionBackend() {
    std::lock_guard lock(gBackendMutex);
    return backendSlot();
}

std::shared_ptr<CGSessionBackend> installCGSessionBackend(std::shared_ptr<CGSessionBackend> backend) {
    // A null backend becomes a fresh simulation without a session, so the slot never holds null.
    if (!backend) backend = std::make_shared<SimulatedCGSession>();
    std::lock_guard lock(gBackendMutex);
    // The slot is swapped under the lock and the old backend is returned, which is what lets
    // ScopedCGSessionBackend put it back.
    return std::exchange(backendSlot(), std::move(backend));
}

std::shared_ptr<CGSessionBackend> makeSystemCGSessionBackend() {
    // A LogindSession is returned as soon as there is a bus; whether its session is found is
    // settled later, on the loop.
    if (auto bus = dbus::Bus::shared(dbus::BusKind::system)) {
        if (auto session = LogindSession::connect(bus)) return session;
    }
    return std::make_shared<SimulatedCGSession>();
}

std::optional<CGSessionDictionary> SimulatedCGSession::copyCurrentDictionary() {
    std::lock_guard lock(mutex_);
    return dictionary_;
}

void SimulatedCGSession::setDictionary(std::optional<CGSessionDictionary> dictionary) {
    std::lock_guard lock(mutex_);
    dictionary_ = std::move(dictionary);
}

void SimulatedCGSession::setScreenLocked(bool locked) {
    bool changed;
    {
        std::lock_guard lock(mutex_);
        // A session without a dictionary gets one that holds only the lock key.
        if (!dictionary_) dictionary_.emplace();
        CGSessionValue value = std::int64_t(locked ? 1 : 0);
        auto it = dictionary_->find(kCGSSessionScreenIsLockedKey);
        // For example, calling setScreenLocked(true) twice finds 1 already stored the second time,
        // so nothing is posted.
        changed = it == dictionary_->end() || it->second != value;
        (*dictionary_)[kCGSSessionScreenIsLockedKey] = value;
    }
    // The post happens after the mutex is released, so the lock is not held while the notification
    // center runs.
    if (changed) {
        DistributedNotificationCenter::defaultCenter().postLocally(locked ? "com.apple.screenIsLocked"
                                                                          : "com.apple.screenIsUnlocked");
    }
}
