#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// One shortcut as the scripting interface describes it; a text it does not
// deliver is empty.
struct ShortcutsEventsShortcut {
    std::string id;
    std::string name;
    std::string subtitle;
    // Name of the folder that holds it; empty when it is in no folder.
    std::string folder;

    bool operator==(const ShortcutsEventsShortcut&) const = default;
};

// What one run returned.
struct ShortcutRunResult {
    // The shortcut's output; absent when it returned nothing.
    std::optional<std::string> output;
    // Why the run failed (non-zero exit, signal, could not start).
    std::optional<std::string> error;
    // It could not start for now: the system had no process to give (the
    // limit on processes), so the same run may start later.
    bool refusedForNow = false;

    // The output as is, followed by "error: " and the reason when it failed.
    std::string description() const;
};

// The scripting interface to the user's shortcuts: list them, find one by
// id, run one with an optional input text. Calls block while the shortcut
// runs; make them off the main thread. Implementations are thread-safe.
class ShortcutsEvents {
public:
    using LogHandler = std::function<void(const std::string& message)>;

    virtual ~ShortcutsEvents() = default;

    // Whether the interface can be reached at all.
    virtual bool isAvailable() const = 0;
    // Every shortcut, in the interface's own order; empty when unreachable.
    virtual std::vector<ShortcutsEventsShortcut> shortcuts() const = 0;
    // The shortcut whose id is exactly `id`; absent when there is none.
    virtual std::optional<ShortcutsEventsShortcut> shortcut(const std::string& id) const = 0;
    // Runs the shortcut and waits for it to end.
    virtual ShortcutRunResult run(const std::string& id, const std::optional<std::string>& input) = 0;
    // Makes the interface reachable where it can.
    virtual void launch() = 0;

    // Receives the interface's own complaints (a refused id and the like).
    // Set it before the first call; it is called on the calling thread.
    void setLogHandler(LogHandler handler) { logHandler_ = std::move(handler); }

protected:
    void log(const std::string& message) const {
        if (logHandler_) logHandler_(message);
    }

private:
    LogHandler logHandler_;
};
