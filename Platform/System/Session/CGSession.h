#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

// A value of the session dictionary: a number (whole or not), a Boolean or
// a text.
using CGSessionValue = std::variant<std::int64_t, double, bool, std::string>;
using CGSessionDictionary = std::map<std::string, CGSessionValue>;

// The key under which the session says whether its screen is locked (1) or
// not (0).
inline constexpr const char* kCGSSessionScreenIsLockedKey = "CGSSessionScreenIsLocked";

// Where the session dictionary comes from.
class CGSessionBackend {
public:
    virtual ~CGSessionBackend() = default;
    // Absent when there is no session to ask.
    virtual std::optional<CGSessionDictionary> copyCurrentDictionary() = 0;
};

// The dictionary of the current login session; absent when there is none.
std::optional<CGSessionDictionary> CGSessionCopyCurrentDictionary();

// The session as a test sets it: a dictionary or none (none at first).
// Thread-safe.
class SimulatedCGSession : public CGSessionBackend {
public:
    std::optional<CGSessionDictionary> copyCurrentDictionary() override;

    void setDictionary(std::optional<CGSessionDictionary> dictionary);
    // Sets the lock key as the system does and, on a change, posts
    // "com.apple.screenIsLocked" or "com.apple.screenIsUnlocked" to this
    // process's distributed observers (delivered on the main loop).
    void setScreenLocked(bool locked);

private:
    std::mutex mutex_;
    std::optional<CGSessionDictionary> dictionary_;
};

// The process's session backend; a SimulatedCGSession until one is installed.
std::shared_ptr<CGSessionBackend> currentCGSessionBackend();
// Returns the backend it replaces.
std::shared_ptr<CGSessionBackend> installCGSessionBackend(std::shared_ptr<CGSessionBackend> backend);
// logind when it knows this process's session, otherwise a simulation
// without a session (so the screen never counts as locked).
std::shared_ptr<CGSessionBackend> makeSystemCGSessionBackend();

// Installs a session backend for its lifetime.
class ScopedCGSessionBackend {
public:
    explicit ScopedCGSessionBackend(std::shared_ptr<CGSessionBackend> backend)
        : previous_(installCGSessionBackend(std::move(backend))) {}
    ~ScopedCGSessionBackend() { installCGSessionBackend(std::move(previous_)); }
    ScopedCGSessionBackend(const ScopedCGSessionBackend&) = delete;
    ScopedCGSessionBackend& operator=(const ScopedCGSessionBackend&) = delete;

private:
    std::shared_ptr<CGSessionBackend> previous_;
};
