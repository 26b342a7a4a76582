#include "MonitorConnectionObserver.h"

#include <algorithm>

#include "NSScreen.h"
#include "NotificationCenter.h"

namespace {

// The displays connected, not a stand-in that keeps windows placed when
// none is: the last one gone is a disconnection.
std::vector<std::string> currentScreenNames() {
    std::vector<std::string> names;
    for (const auto& screen : NSScreen::monitors()) names.push_back(screen.localizedName());
    return names;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

MonitorConnectionObserver::~MonitorConnectionObserver() {
    NotificationCenter::defaultCenter().removeObserver(this);
}

void MonitorConnectionObserver::startObserving() {
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.removeObserver(this);
    if (triggers().empty()) return;
    std::weak_ptr<MonitorConnectionObserver> weak = weakSelf<MonitorConnectionObserver>();
    center.addObserver(this, NSApplicationDidChangeScreenParametersNotification, [weak](const Notification&) {
        if (auto self = weak.lock()) self->updateScreenState();
    });
    connectedMonitorDescriptions = currentScreenNames();
    updateScreenState();
}

void MonitorConnectionObserver::updateScreenState() {
    // One reading for the whole check, so what is compared is what is kept
    // for the next one.
    std::vector<std::string> now = currentScreenNames();
    std::vector<ShortcutData> list = triggers();
    for (const auto& trigger : list) {
        const auto* monitor = trigger.type.as<ShortcutData::MonitorConnection>();
        if (!monitor) continue;
        bool before = contains(connectedMonitorDescriptions, monitor->monitorDescription);
        bool connected = contains(now, monitor->monitorDescription);
        using Event = ShortcutData::MonitorConnection::Event;
        if ((monitor->event == Event::connected && connected && !before) ||
            (monitor->event == Event::disconnected && !connected && before)) {
            fire(trigger);
        }
    }
    connectedMonitorDescriptions = std::move(now);
}
