#include "WiFiObserver.h"

#include "Logger.h"

namespace {
using WiFiConnection = ShortcutData::WiFiConnection;
constexpr const char* kAnyNetwork = "*";
}  // namespace

WiFiObserver::~WiFiObserver() {
    delayedAction_.cancel();
    CWWiFiClient& client = CWWiFiClient::sharedWiFiClient();
    // The client holds this observer weakly, which reads as no delegate by
    // now; a delegate that is alive belongs to someone else.
    if (subscribed_ && !client.delegate()) {
        client.setDelegate({});
        client.stopMonitoringAllEventsAndReturnError();
    }
}

std::optional<std::string> WiFiObserver::currentNetworkName() {
    auto interface = CWWiFiClient::sharedWiFiClient().interface();
    if (!interface) return std::nullopt;
    return interface->ssid();
}

void WiFiObserver::updateObservers() {
    CWWiFiClient& client = CWWiFiClient::sharedWiFiClient();
    if (triggers().empty()) {
        client.setDelegate({});
        // A failure to stop is of no consequence: nobody listens.
        client.stopMonitoringAllEventsAndReturnError();
        subscribed_ = false;
        return;
    }
    // The network of this moment is the starting point: it fires nothing.
    currentSSID_ = currentNetworkName();
    std::shared_ptr<WiFiObserver> self = std::static_pointer_cast<WiFiObserver>(shared_from_this());
    client.setDelegate(std::weak_ptr<CWEventDelegate>(std::shared_ptr<CWEventDelegate>(self)));
    subscribed_ = true;
    for (CWEventType type : {CWEventType::bssidDidChange, CWEventType::linkDidChange, CWEventType::powerDidChange}) {
        std::string error;
        if (!client.startMonitoringEventWithType(type, &error)) {
            CADENSOR_LOG(error, false);
            break;
        }
    }
}

void WiFiObserver::scheduleCheck() {
    // No strong reference is taken here, on the system's thread.
    std::weak_ptr<ObserverBase> weak = weak_from_this();
    delayedAction_.perform([weak] {
        if (auto self = weak.lock()) static_cast<WiFiObserver&>(*self).checkSSID();
    });
}

void WiFiObserver::powerStateDidChangeForWiFiInterfaceWithName(const std::string&) {
    scheduleCheck();
}
void WiFiObserver::ssidDidChangeForWiFiInterfaceWithName(const std::string&) {
    scheduleCheck();
}
void WiFiObserver::bssidDidChangeForWiFiInterfaceWithName(const std::string&) {
    scheduleCheck();
}
void WiFiObserver::linkDidChangeForWiFiInterfaceWithName(const std::string&) {
    scheduleCheck();
}

void WiFiObserver::checkSSID() {
    std::optional<std::string> now = currentNetworkName();
    const std::optional<std::string>& previous = currentSSID_;
    std::vector<ShortcutData> list = triggers();
    for (const auto& trigger : list) {
        const auto* wifi = trigger.type.as<WiFiConnection>();
        if (!wifi) continue;
        const std::string& name = wifi->ssid;
        bool connected = wifi->event == WiFiConnection::Event::connected;
        if (name == kAnyNetwork) {
            // Any network: the state, not its change, fires.
            if ((connected && now) || (!connected && !now)) {
                fire(trigger);
                continue;
            }
        }
        if (connected && now == name && previous != name) fire(trigger);
        if (!connected && previous == name && now != name) fire(trigger);
    }
    currentSSID_ = now;
}
