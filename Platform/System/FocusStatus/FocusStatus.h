#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

// The focus state as the system reports it: whether a focus (do not
// disturb) is on. Absent when it cannot be read.
struct INFocusStatus {
    std::optional<bool> isFocused;
};

// Where the focus state comes from.
class INFocusStatusBackend {
public:
    virtual ~INFocusStatusBackend() = default;
    // Absent when the source cannot be read now.
    virtual std::optional<bool> isFocused() = 0;
};

// The process's focus status centre, asked on every read.
class INFocusStatusCenter {
public:
    static INFocusStatusCenter& defaultCenter();

    INFocusStatus focusStatus() const;

    // A SimulatedFocusStatus until one is installed.
    std::shared_ptr<INFocusStatusBackend> backend() const;
    // Returns the backend it replaces.
    std::shared_ptr<INFocusStatusBackend> setBackend(std::shared_ptr<INFocusStatusBackend> backend);

private:
    INFocusStatusCenter();
    mutable std::mutex mutex_;
    std::shared_ptr<INFocusStatusBackend> backend_;
};

// The focus state as a test sets it; absent at first. Thread-safe.
class SimulatedFocusStatus : public INFocusStatusBackend {
public:
    std::optional<bool> isFocused() override;
    void setFocused(std::optional<bool> focused);

private:
    std::mutex mutex_;
    std::optional<bool> focused_;
};

// The notification server's Inhibited property on the session bus where the
// server offers it, else GNOME's notification banners setting when its
// schema is installed, else a simulation that never reports a focus.
// `label` receives a short description of the choice for the start-up line.
std::shared_ptr<INFocusStatusBackend> makeSystemFocusStatusBackend(std::string* label = nullptr);

// Installs a focus status backend for its lifetime.
class ScopedFocusStatusBackend {
public:
    explicit ScopedFocusStatusBackend(std::shared_ptr<INFocusStatusBackend> backend)
        : previous_(INFocusStatusCenter::defaultCenter().setBackend(std::move(backend))) {}
    ~ScopedFocusStatusBackend() { INFocusStatusCenter::defaultCenter().setBackend(std::move(previous_)); }
    ScopedFocusStatusBackend(const ScopedFocusStatusBackend&) = delete;
    ScopedFocusStatusBackend& operator=(const ScopedFocusStatusBackend&) = delete;

private:
    std::shared_ptr<INFocusStatusBackend> previous_;
};
