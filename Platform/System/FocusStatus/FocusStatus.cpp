#include "FocusStatus.h"

#include <utility>

#include "DBus.h"
#include "GSettingsFocusStatus.h"
#include "NotificationsFocusStatus.h"

INFocusStatusCenter& INFocusStatusCenter::defaultCenter() {
    static INFocusStatusCenter center;
    return center;
}

INFocusStatusCenter::INFocusStatusCenter() : backend_(std::make_shared<SimulatedFocusStatus>()) {}

INFocusStatus INFocusStatusCenter::focusStatus() const {
    auto source = backend();
    return INFocusStatus{source ? source->isFocused() : std::nullopt};
}

std::shared_ptr<INFocusStatusBackend> INFocusStatusCenter::backend() const {
    std::lock_guard lock(mutex_);
    return backend_;
}

std::shared_ptr<INFocusStatusBackend> INFocusStatusCenter::setBackend(std::shared_ptr<INFocusStatusBackend> backend) {
    if (!backend) backend = std::make_shared<SimulatedFocusStatus>();
    std::lock_guard lock(mutex_);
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

std::shared_ptr<INFocusStatusBackend> makeSystemFocusStatusBackend(std::string* label) {
    auto say = [label](const char* text) {
        if (label) *label = text;
    };
    if (auto bus = dbus::Bus::shared(dbus::BusKind::session)) {
        if (auto server = NotificationsFocusStatus::connect(bus)) {
            say("focus: notification server (Inhibited)");
            return server;
        }
    }
    if (auto settings = GSettingsFocusStatus::make()) {
        say("focus: GNOME show-banners");
        return settings;
    }
    say("focus: simulated (no notification server with Inhibited, no GNOME notification settings)");
    return std::make_shared<SimulatedFocusStatus>();
}
