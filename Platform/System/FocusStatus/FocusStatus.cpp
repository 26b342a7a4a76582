/*
 * Keeps one focus status centre for the process, which hands each read and authorization request
 * to the backend installed at that moment. The backend pointer is copied out under the mutex
 * before use, so a call in progress keeps its backend alive even if another thread swaps it. The
 * simulation holds a focus flag, an authorization status and the requests waiting while that
 * status is not determined, which a test answers. makeSystemFocusStatusBackend picks the
 * notification server, then GNOME's setting, then the simulation.
 */
#include "FocusStatus.h"

#include <thread>
#include <utility>

#include "DBus.h"
#include "GSettingsFocusStatus.h"
#include "NotificationsFocusStatus.h"
#include "ThreadStart.h"

INFocusStatusCenter& INFocusStatusCenter::defaultCenter() {
    // A function-local static, built once on first use, with thread-safe initialization guaranteed
    // by the language.
    static INFocusStatusCenter center;
    return center;
}

INFocusStatusCenter::INFocusStatusCenter() : backend_(std::make_shared<SimulatedFocusStatus>()) {}

INFocusStatus INFocusStatusCenter::focusStatus() const {
    auto source = backend();
    return INFocusStatus{source ? source->isFocused() : std::nullopt};
}

INFocusStatusAuthorizationStatus INFocusStatusCenter::authorizationStatus() const {
    auto source = backend();
    return source ? source->authorizationStatus() : INFocusStatusAuthorizationStatus::notDetermined;
}

void INFocusStatusCenter::requestAuthorizationWithCompletionHandler(
    INFocusStatusAuthorizationCompletion completion) const {
    // An empty completion stops here, so backends are never handed one they could not call.
    if (!completion) return;
    if (auto source = backend()) source->requestAuthorization(std::move(completion));
}

std::shared_ptr<INFocusStatusBackend> INFocusStatusCenter::backend() const {
    std::lock_guard lock(mutex_);
    return backend_;
}

std::shared_ptr<INFocusStatusBackend> INFocusStatusCenter::setBackend(std::shared_ptr<INFocusStatusBackend> backend) {
    // Null becomes a fresh simulation, so backend_ never holds null.
    if (!backend) backend = std::make_shared<SimulatedFocusStatus>();
    std::lock_guard lock(mutex_);
    // The old backend goes back to the caller, which is how ScopedFocusStatusBackend restores it.
    return std::exchange(backend_, std::move(backend));
}

std::optional<bool> SimulatedFocusStatus::isFocused() {
    std::lock_guard lock(mutex_);
    return focused_;
}

void SimulatedFocusStatus::setFocused(std::optional<bool> focused) {
    std::lock_guard lock(mutex_);
    focused_ = focused;
}

INFocusStatusAuthorizationStatus SimulatedFocusStatus::authorizationStatus() {
    std::lock_guard lock(mutex_);
    return authorization_;
}

void SimulatedFocusStatus::requestAuthorization(INFocusStatusAuthorizationCompletion completion) {
    INFocusStatusAuthorizationStatus status;
    {
        std::lock_guard lock(mutex_);
        status = authorization_;
        // Only an open question waits for the user.
        if (status == INFocusStatusAuthorizationStatus::notDetermined) {
            waiting_.push_back(std::move(completion));
            return;
        }
    }
    // Called outside the lock, so a completion that calls back into this object does not block on
    // the mutex.
    completion(status);
}

void SimulatedFocusStatus::setAuthorizationStatus(INFocusStatusAuthorizationStatus status) {
    std::lock_guard lock(mutex_);
    authorization_ = status;
}

std::size_t SimulatedFocusStatus::pendingAuthorizationRequests() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

void SimulatedFocusStatus::answerAuthorizationRequests(bool granted) {
    std::vector<INFocusStatusAuthorizationCompletion> waiting;
    INFocusStatusAuthorizationStatus status =
        granted ? INFocusStatusAuthorizationStatus::authorized : INFocusStatusAuthorizationStatus::denied;
    {
        std::lock_guard lock(mutex_);
        authorization_ = status;
        // Swapping empties waiting_ under the lock, so each stored completion is answered exactly
        // once.
        waiting.swap(waiting_);
    }
    auto answer = [&] {
        for (auto& completion : waiting) completion(status);
    };
    // On another thread, as the system answers; on this one when none can
    // be had (the limit on processes).
    std::thread answering;
    // If no thread can be started, the answers run here. Otherwise join waits for them, so every
    // request has been answered when this returns.
    if (!startThread(answering, "answering focus status requests", answer)) return answer();
    answering.join();
}

std::shared_ptr<INFocusStatusBackend> makeSystemFocusStatusBackend(std::string* label) {
    auto say = [label](const char* text) {
        if (label) *label = text;
    };
    // May be null; the server receives it as its fallback.
    auto settings = GSettingsFocusStatus::make();
    // The server is not waited for: when it turns out to be missing or
    // without Inhibited, GNOME's setting answers instead.
    if (auto bus = dbus::Bus::shared(dbus::BusKind::session)) {
        if (auto server =
                NotificationsFocusStatus::connect(bus, NotificationsFocusStatus::busName, nullptr, settings)) {
            // With settings null, the label names the server alone.
            say(settings ? "focus: notification server (Inhibited), else GNOME show-banners"
                         : "focus: notification server (Inhibited)");
            return server;
        }
    }
    if (settings) {
        say("focus: GNOME show-banners");
        return settings;
    }
    say("focus: simulated (no notification server with Inhibited, no GNOME notification settings)");
    return std::make_shared<SimulatedFocusStatus>();
}
