/*
 * A test double for the shortcuts interface. Setters script the list, the availability and a
 * result per id, and run records each call before returning its scripted result. All state sits
 * behind one mutex. A run may wait on the condition variable while a global hold or a hold on its
 * own id is in place, and releaseRuns clears both kinds of hold and wakes every waiter. Observers
 * get copies of the recorded calls and listing threads.
 */
#include "SimulatedShortcutsEvents.h"

SimulatedShortcutsEvents::SimulatedShortcutsEvents(std::vector<ShortcutsEventsShortcut> shortcuts)
    : shortcuts_(std::move(shortcuts)) {}

SimulatedShortcutsEvents::~SimulatedShortcutsEvents() {
    releaseRuns();
}

void SimulatedShortcutsEvents::setShortcuts(std::vector<ShortcutsEventsShortcut> shortcuts) {
    std::lock_guard lock(mutex_);
    shortcuts_ = std::move(shortcuts);
}

void SimulatedShortcutsEvents::setAvailable(bool available) {
    std::lock_guard lock(mutex_);
    available_ = available;
}

void SimulatedShortcutsEvents::setResult(const std::string& id, ShortcutRunResult result) {
    std::lock_guard lock(mutex_);
    results_[id] = std::move(result);
}

void SimulatedShortcutsEvents::holdRuns() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void SimulatedShortcutsEvents::holdRuns(const std::string& id) {
    std::lock_guard lock(mutex_);
    heldIds_.insert(id);
}

void SimulatedShortcutsEvents::releaseRuns() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
        heldIds_.clear();
    }
    // Notifying after the lock is dropped lets woken runs take the mutex at once; each one
    // rechecks its predicate, so a hold set again in between keeps it waiting.
    changed_.notify_all();
}

std::size_t SimulatedShortcutsEvents::heldRunCount() const {
    std::lock_guard lock(mutex_);
    return heldRuns_;
}

std::vector<SimulatedShortcutsEvents::RunCall> SimulatedShortcutsEvents::runCalls() const {
    std::lock_guard lock(mutex_);
    return runCalls_;
}

std::size_t SimulatedShortcutsEvents::listingCount() const {
    std::lock_guard lock(mutex_);
    return listingThreads_.size();
}

std::vector<std::thread::id> SimulatedShortcutsEvents::listingThreads() const {
    std::lock_guard lock(mutex_);
    return listingThreads_;
}

bool SimulatedShortcutsEvents::wasLaunched() const {
    std::lock_guard lock(mutex_);
    return launched_;
}

bool SimulatedShortcutsEvents::isAvailable() const {
    std::lock_guard lock(mutex_);
    return available_;
}

std::vector<ShortcutsEventsShortcut> SimulatedShortcutsEvents::shortcuts() const {
    std::lock_guard lock(mutex_);
    // Recorded before the availability check, so listingCount counts calls, including those that
    // return an empty list.
    listingThreads_.push_back(std::this_thread::get_id());
    if (!available_) return {};
    return shortcuts_;
}

std::optional<ShortcutsEventsShortcut> SimulatedShortcutsEvents::shortcut(const std::string& id) const {
    std::lock_guard lock(mutex_);
    if (!available_) return std::nullopt;
    for (const auto& shortcut : shortcuts_) {
        if (shortcut.id == id) return shortcut;
    }
    return std::nullopt;
}

ShortcutRunResult SimulatedShortcutsEvents::run(const std::string& id, const std::optional<std::string>& input) {
    std::unique_lock lock(mutex_);
    runCalls_.push_back(RunCall{id, input, std::this_thread::get_id()});
    // There is no per-id release, so a run held by id waits until releaseRuns clears every hold.
    auto isHeld = [&] { return held_ || heldIds_.count(id) != 0; };
    if (isHeld()) {
        // Counts only runs actually waiting, so a test can wait until, say, two runs reach the
        // gate before releasing them.
        ++heldRuns_;
        changed_.wait(lock, [&] { return !isHeld(); });
        --heldRuns_;
    }
    auto found = results_.find(id);
    // An id with no setResult gets a default ShortcutRunResult.
    return found == results_.end() ? ShortcutRunResult{} : found->second;
}

void SimulatedShortcutsEvents::launch() {
    std::lock_guard lock(mutex_);
    // Also undoes an earlier setAvailable(false).
    launched_ = true;
    available_ = true;
}
