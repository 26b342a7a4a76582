/*
 * Runs the process-wide Wi-Fi client, which holds the backend, a weakly held delegate and the set
 * of monitored event types under one mutex. It asks the current backend for the interface and
 * network, and it passes on to the delegate only those events whose type is monitored. Also holds
 * the simulated backend that tests drive, and the start-up choice between NetworkManager and that
 * simulation.
 */
#include "WiFi.h"

#include <utility>

#include "DBus.h"
#include "NetworkManagerWiFi.h"

std::optional<std::string> CWInterface::ssid() const {
    // Asks the backend kept in the interface, so it still uses the backend that produced it after
    // `setBackend` has installed another.
    return backend_ ? backend_->ssid() : std::nullopt;
}

CWWiFiClient& CWWiFiClient::sharedWiFiClient() {
    // A function-local static, so it is built once, on the first call, even when threads race to
    // that first call.
    static CWWiFiClient client;
    return client;
}

CWWiFiClient::CWWiFiClient() : backend_(std::make_shared<SimulatedWiFi>()) {}

std::optional<CWInterface> CWWiFiClient::interface() const {
    // The backend is copied under the lock and then queried without it, so a slow backend does not
    // hold `mutex_` and a concurrent `setBackend` does not affect this call.
    auto source = backend();
    auto name = source->interfaceName();
    if (!name) return std::nullopt;
    return CWInterface(std::move(source), std::move(*name));
}

std::shared_ptr<CWEventDelegate> CWWiFiClient::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void CWWiFiClient::setDelegate(std::weak_ptr<CWEventDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

bool CWWiFiClient::startMonitoringEventWithType(CWEventType type, std::string* error) {
    // The backend is asked first; a refusal leaves `monitored_` unchanged.
    if (!backend()->canMonitor(type, error)) return false;
    std::lock_guard lock(mutex_);
    monitored_.insert(type);
    return true;
}

// The error argument is ignored, and the call returns true.
bool CWWiFiClient::stopMonitoringAllEventsAndReturnError(std::string*) {
    std::lock_guard lock(mutex_);
    monitored_.clear();
    return true;
}

bool CWWiFiClient::isMonitoring(CWEventType type) const {
    std::lock_guard lock(mutex_);
    return monitored_.count(type) > 0;
}

void CWWiFiClient::eventOccurred(CWEventType type, const std::string& interfaceName) {
    std::shared_ptr<CWEventDelegate> target;
    {
        std::lock_guard lock(mutex_);
        if (!monitored_.count(type)) return;
        // The delegate is locked while the mutex is held but called after it is released, so it
        // may call back into the client without deadlocking.
        target = delegate_.lock();
    }
    if (!target) return;
    switch (type) {
        case CWEventType::powerDidChange:
            target->powerStateDidChangeForWiFiInterfaceWithName(interfaceName);
            break;
        case CWEventType::ssidDidChange:
            target->ssidDidChangeForWiFiInterfaceWithName(interfaceName);
            break;
        case CWEventType::bssidDidChange:
            target->bssidDidChangeForWiFiInterfaceWithName(interfaceName);
            break;
        case CWEventType::linkDidChange:
            target->linkDidChangeForWiFiInterfaceWithName(interfaceName);
            break;
        // Other event types may be monitored, but no delegate method exists for them, so they are
        // dropped.
        default:
            break;
    }
}

std::shared_ptr<CWWiFiBackend> CWWiFiClient::backend() const {
    std::lock_guard lock(mutex_);
    return backend_;
}

std::shared_ptr<CWWiFiBackend> CWWiFiClient::setBackend(std::shared_ptr<CWWiFiBackend> backend) {
    // The constructor and this method are the only places that set `backend_`, and neither stores
    // null, so `backend()` never returns null.
    if (!backend) backend = std::make_shared<SimulatedWiFi>();
    std::lock_guard lock(mutex_);
    return std::exchange(backend_, std::move(backend));
}

// SimulatedWiFi

std::optional<std::string> SimulatedWiFi::interfaceName() {
    std::lock_guard lock(mutex_);
    return interfaceName_;
}

std::optional<std::string> SimulatedWiFi::ssid() {
    std::lock_guard lock(mutex_);
    // With no interface, the network is absent even when `ssid_` is set.
    if (!interfaceName_) return std::nullopt;
    return ssid_;
}

bool SimulatedWiFi::canMonitor(CWEventType type, std::string* error) {
    std::lock_guard lock(mutex_);
    if (!refused_.count(type)) return true;
    if (error) *error = "monitoring refused for event type " + std::to_string(std::int64_t(type));
    return false;
}

void SimulatedWiFi::setInterfaceName(std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    interfaceName_ = std::move(name);
}

void SimulatedWiFi::setSSID(std::optional<std::string> ssid) {
    std::lock_guard lock(mutex_);
    ssid_ = std::move(ssid);
}

void SimulatedWiFi::join(const std::string& ssid) {
    // `setSSID` releases its lock before the reports, and `report` takes it again through
    // `interfaceName()`.
    setSSID(ssid);
    report(CWEventType::linkDidChange);
    report(CWEventType::bssidDidChange);
}

void SimulatedWiFi::leave() {
    setSSID(std::nullopt);
    report(CWEventType::bssidDidChange);
    report(CWEventType::linkDidChange);
}

void SimulatedWiFi::refuseMonitoring(CWEventType type) {
    std::lock_guard lock(mutex_);
    refused_.insert(type);
}

void SimulatedWiFi::report(CWEventType type) {
    CWWiFiClient::sharedWiFiClient().eventOccurred(type, interfaceName().value_or(""));
}

std::shared_ptr<CWWiFiBackend> makeSystemWiFiBackend(std::string* label) {
    std::string error;
    // `error` keeps the reason from whichever step failed; if no bus is obtained, NetworkManager
    // is never tried.
    if (auto bus = dbus::Bus::shared(dbus::BusKind::system, &error)) {
        if (auto manager = NetworkManagerWiFi::connect(bus, NetworkManagerWiFi::busName, &error)) {
            if (label) *label = "wifi: NetworkManager";
            return manager;
        }
    }
    if (label) *label = "wifi: simulated (no NetworkManager: " + error + ")";
    auto simulated = std::make_shared<SimulatedWiFi>();
    // Having no interface makes `CWWiFiClient::interface()` absent and the SSID absent as well.
    simulated->setInterfaceName(std::nullopt);
    return simulated;
}
