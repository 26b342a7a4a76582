#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "ShortcutsEvents.h"

// The scripting interface as tests set it up: a scripted list, recorded runs,
// runs that can be held at a gate, and a switch that makes the interface
// unreachable (listing empty, no shortcut found). Thread-safe.
class SimulatedShortcutsEvents final : public ShortcutsEvents {
public:
    struct RunCall {
        std::string id;
        std::optional<std::string> input;
        std::thread::id thread;
    };

    SimulatedShortcutsEvents() = default;
    explicit SimulatedShortcutsEvents(std::vector<ShortcutsEventsShortcut> shortcuts);
    // Opens the gate, so no run stays blocked on a simulation going away.
    ~SimulatedShortcutsEvents() override;

    void setShortcuts(std::vector<ShortcutsEventsShortcut> shortcuts);
    void setAvailable(bool available);
    // What a run of `id` returns; by default a run returns nothing.
    void setResult(const std::string& id, ShortcutRunResult result);

    // While held, every run is recorded and then waits until release.
    void holdRuns();
    // Holds only the runs of `id`.
    void holdRuns(const std::string& id);
    // Releases every held run.
    void releaseRuns();
    // Runs waiting at the gate now.
    std::size_t heldRunCount() const;

    std::vector<RunCall> runCalls() const;
    std::size_t listingCount() const;
    std::vector<std::thread::id> listingThreads() const;
    bool wasLaunched() const;

    bool isAvailable() const override;
    std::vector<ShortcutsEventsShortcut> shortcuts() const override;
    std::optional<ShortcutsEventsShortcut> shortcut(const std::string& id) const override;
    ShortcutRunResult run(const std::string& id, const std::optional<std::string>& input) override;
    // Makes the interface reachable.
    void launch() override;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<ShortcutsEventsShortcut> shortcuts_;
    std::map<std::string, ShortcutRunResult> results_;
    bool available_ = true;
    bool held_ = false;
    std::set<std::string> heldIds_;
    std::size_t heldRuns_ = 0;
    bool launched_ = false;
    std::vector<RunCall> runCalls_;
    mutable std::vector<std::thread::id> listingThreads_;
};
