#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The focus state as the system reports it: whether a focus (do not
// disturb) is on. Absent when it cannot be read.
struct INFocusStatus {
    std::optional<bool> isFocused;
};

// Whether the user lets this program read the focus state.
enum class INFocusStatusAuthorizationStatus { notDetermined, restricted, denied, authorized };
using INFocusStatusAuthorizationCompletion = std::function<void(INFocusStatusAuthorizationStatus)>;

// Where the focus state comes from.
class INFocusStatusBackend {
public:
    virtual ~INFocusStatusBackend() = default;
    // Absent when the source cannot be read now.
    virtual std::optional<bool> isFocused() = 0;
    // This desktop asks no consent before a program reads the state.
    virtual INFocusStatusAuthorizationStatus authorizationStatus() {
        return INFocusStatusAuthorizationStatus::authorized;
    }
    // Answers with the status once the user has decided, on a thread of
    // the system's choosing.
    virtual void requestAuthorization(INFocusStatusAuthorizationCompletion completion) {
        completion(authorizationStatus());
    }
};

// The process's focus status centre, asked on every read.
class INFocusStatusCenter {
public:
    static INFocusStatusCenter& defaultCenter();

    INFocusStatus focusStatus() const;
    INFocusStatusAuthorizationStatus authorizationStatus() const;
    // Asks the user when nothing is determined; `completion` may run on
    // any thread.
    void requestAuthorizationWithCompletionHandler(INFocusStatusAuthorizationCompletion completion) const;

    // A SimulatedFocusStatus until one is installed.
    std::shared_ptr<INFocusStatusBackend> backend() const;
    // Returns the backend it replaces.
    std::shared_ptr<INFocusStatusBackend> setBackend(std::shared_ptr<INFocusStatusBackend> backend);

private:
    INFocusStatusCenter();
    mutable std::mutex mutex_;
    std::shared_ptr<INFocusStatusBackend> backend_;
};

// The focus state as a test sets it; absent at first. Reading it is
// authorized at first; while the status is not determined, requests wait
// for the user's answer, which the test gives. Thread-safe.
class SimulatedFocusStatus : public INFocusStatusBackend {
public:
    std::optional<bool> isFocused() override;
    void setFocused(std::optional<bool> focused);

    INFocusStatusAuthorizationStatus authorizationStatus() override;
    void requestAuthorization(INFocusStatusAuthorizationCompletion completion) override;
    void setAuthorizationStatus(INFocusStatusAuthorizationStatus status);
    std::size_t pendingAuthorizationRequests() const;
    // The user's answer: the status becomes authorized or denied and the
    // waiting requests hear it on a thread of their own, as from the system.
    void answerAuthorizationRequests(bool granted);

private:
    mutable std::mutex mutex_;
    std::optional<bool> focused_;
    INFocusStatusAuthorizationStatus authorization_ = INFocusStatusAuthorizationStatus::authorized;
    std::vector<INFocusStatusAuthorizationCompletion> waiting_;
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
