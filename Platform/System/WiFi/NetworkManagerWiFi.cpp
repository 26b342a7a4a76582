#include "NetworkManagerWiFi.h"

#include <systemd/sd-bus.h>

#include <algorithm>

#include "RunLoop.h"

namespace {

constexpr const char* kManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kManagerInterface = "org.freedesktop.NetworkManager";
constexpr const char* kDeviceInterface = "org.freedesktop.NetworkManager.Device";
constexpr const char* kWirelessInterface = "org.freedesktop.NetworkManager.Device.Wireless";
constexpr const char* kAccessPointInterface = "org.freedesktop.NetworkManager.AccessPoint";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

constexpr std::int64_t kDeviceTypeWiFi = 2;
constexpr std::int64_t kDeviceStateActivated = 100;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUTF8(const std::vector<std::uint8_t>& bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::uint8_t b = bytes[i];
        std::size_t length;
        std::uint32_t min;
        std::uint32_t code;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            length = 2, min = 0x80, code = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3, min = 0x800, code = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4, min = 0x10000, code = b & 0x07;
        } else {
            return false;
        }
        if (i + length > bytes.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (bytes[i + k] & 0x3F);
        }
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

template <typename T>
std::optional<T> get(const dbus::PropertyMap& map, const std::string& key) {
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    if (const T* value = std::get_if<T>(&it->second)) return *value;
    return std::nullopt;
}

}  // namespace

NetworkManagerWiFi::NetworkManagerWiFi(std::shared_ptr<dbus::Bus> bus, std::string name)
    : bus_(std::move(bus)), name_(std::move(name)) {}

std::shared_ptr<NetworkManagerWiFi> NetworkManagerWiFi::connect(std::shared_ptr<dbus::Bus> bus, const std::string& name,
                                                                std::string* error) {
    if (!bus) {
        if (error) *error = "no bus";
        return nullptr;
    }
    std::shared_ptr<NetworkManagerWiFi> wifi(new NetworkManagerWiFi(std::move(bus), name));
    if (!wifi->devicePaths(error)) return nullptr;
    if (!wifi->subscribe(error)) return nullptr;
    wifi->read();
    return wifi;
}

bool NetworkManagerWiFi::subscribe(std::string* error) {
    std::weak_ptr<NetworkManagerWiFi> weak = weak_from_this();
    auto add = [&](dbus::SignalRule rule, std::function<void(NetworkManagerWiFi&, dbus::Message&)> handler) {
        dbus::Match match = bus_->addSignalMatch(
            rule,
            [weak, handler](dbus::Message& message) {
                if (auto self = weak.lock()) handler(*self, message);
            },
            error);
        if (!match) return false;
        matches_.push_back(std::move(match));
        return true;
    };
    return add({name_, "", kPropertiesInterface, "PropertiesChanged"},
               [](NetworkManagerWiFi& self, dbus::Message& message) { self.propertiesChanged(message); }) &&
           add({name_, "", kDeviceInterface, "StateChanged"},
               [](NetworkManagerWiFi& self, dbus::Message& message) {
                   bool wireless;
                   {
                       std::lock_guard lock(self.mutex_);
                       wireless = self.wirelessPaths_.count(message.path()) > 0;
                   }
                   if (wireless) self.report(CWEventType::linkDidChange);
               }) &&
           add({name_, kManagerPath, kManagerInterface, "DeviceAdded"},
               [](NetworkManagerWiFi& self, dbus::Message&) { self.report(CWEventType::linkDidChange); }) &&
           add({name_, kManagerPath, kManagerInterface, "DeviceRemoved"},
               [](NetworkManagerWiFi& self, dbus::Message&) { self.report(CWEventType::linkDidChange); });
}

void NetworkManagerWiFi::propertiesChanged(dbus::Message& message) {
    std::string interface;
    dbus::PropertyMap changed;
    std::vector<std::string> invalidated;
    if (!message.readAll(interface, changed, invalidated)) return;
    auto mentions = [&](const char* key) {
        return changed.count(key) > 0 || std::find(invalidated.begin(), invalidated.end(), key) != invalidated.end();
    };
    if (interface == kManagerInterface && message.path() == kManagerPath) {
        if (mentions("WirelessEnabled")) report(CWEventType::powerDidChange);
    } else if (interface == kWirelessInterface) {
        if (mentions("ActiveAccessPoint")) report(CWEventType::bssidDidChange);
    } else if (interface == kDeviceInterface) {
        bool wireless;
        {
            std::lock_guard lock(mutex_);
            wireless = wirelessPaths_.count(message.path()) > 0;
        }
        if (wireless && mentions("State")) report(CWEventType::linkDidChange);
    }
}

void NetworkManagerWiFi::report(CWEventType type) {
    std::string name;
    {
        std::lock_guard lock(mutex_);
        name = last_.interfaceName.value_or("");
    }
    CWWiFiClient::sharedWiFiClient().eventOccurred(type, name);
}

std::optional<std::vector<std::string>> NetworkManagerWiFi::devicePaths(std::string* error) {
    dbus::Message request = bus_->newMethodCall(name_, kManagerPath, kManagerInterface, "GetDevices", error);
    if (!request) return std::nullopt;
    auto reply = bus_->call(request, dbus::Bus::defaultTimeout, error);
    if (!reply) return std::nullopt;
    sd_bus_message* m = reply->get();
    if (sd_bus_message_enter_container(m, 'a', "o") <= 0) {
        if (error) *error = "GetDevices did not answer with object paths";
        return std::nullopt;
    }
    std::vector<std::string> paths;
    const char* path = nullptr;
    while (sd_bus_message_read_basic(m, 'o', &path) > 0) paths.emplace_back(path);
    sd_bus_message_exit_container(m);
    return paths;
}

std::optional<NetworkManagerWiFi::Device> NetworkManagerWiFi::wirelessDevice() {
    auto paths = devicePaths();
    if (!paths) return std::nullopt;
    std::optional<Device> chosen;
    std::set<std::string> wireless;
    for (const auto& path : *paths) {
        dbus::Message request = bus_->newMethodCall(name_, path, kPropertiesInterface, "GetAll");
        if (!request || !request.append(kDeviceInterface)) continue;
        auto reply = bus_->call(request);
        dbus::PropertyMap properties;
        if (!reply || !reply->read(properties)) continue;
        if (get<std::int64_t>(properties, "DeviceType") != kDeviceTypeWiFi) continue;
        wireless.insert(path);
        Device device{path, get<std::string>(properties, "Interface").value_or(""),
                      get<std::int64_t>(properties, "State").value_or(0)};
        // The first connected one, else the first one.
        if (!chosen || (chosen->state != kDeviceStateActivated && device.state == kDeviceStateActivated)) {
            chosen = device;
        }
    }
    std::lock_guard lock(mutex_);
    wirelessPaths_ = std::move(wireless);
    return chosen;
}

std::optional<std::string> NetworkManagerWiFi::accessPointSSID(const std::string& accessPoint) {
    dbus::Message request = bus_->newMethodCall(name_, accessPoint, kPropertiesInterface, "Get");
    if (!request || !request.appendAll(kAccessPointInterface, "Ssid")) return std::nullopt;
    auto reply = bus_->call(request);
    if (!reply) return std::nullopt;
    sd_bus_message* m = reply->get();
    if (sd_bus_message_enter_container(m, 'v', "ay") <= 0) return std::nullopt;
    const void* data = nullptr;
    std::size_t size = 0;
    int r = sd_bus_message_read_array(m, 'y', &data, &size);
    sd_bus_message_exit_container(m);
    if (r < 0) return std::nullopt;
    const auto* begin = static_cast<const std::uint8_t*>(data);
    std::vector<std::uint8_t> bytes(begin, begin + size);
    // An SSID is bytes; only one that reads as text names a network here.
    if (bytes.empty() || !isValidUTF8(bytes)) return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

NetworkManagerWiFi::Snapshot NetworkManagerWiFi::read() {
    Snapshot now;
    std::optional<Device> device = wirelessDevice();
    if (device) {
        now.interfaceName = device->interfaceName;
        auto enabled = bus_->getProperty(name_, kManagerPath, kManagerInterface, "WirelessEnabled");
        const bool* on = enabled ? std::get_if<bool>(&*enabled) : nullptr;
        if (on && *on && device->state == kDeviceStateActivated) {
            auto accessPoint = bus_->getProperty(name_, device->path, kWirelessInterface, "ActiveAccessPoint");
            const std::string* path = accessPoint ? std::get_if<std::string>(&*accessPoint) : nullptr;
            if (path && !path->empty() && *path != "/") now.ssid = accessPointSSID(*path);
        }
    }
    std::lock_guard lock(mutex_);
    last_ = now;
    return now;
}

std::optional<std::string> NetworkManagerWiFi::interfaceName() {
    if (RunLoop::isMainThread()) return read().interfaceName;
    std::lock_guard lock(mutex_);
    return last_.interfaceName;
}

std::optional<std::string> NetworkManagerWiFi::ssid() {
    if (RunLoop::isMainThread()) return read().ssid;
    std::lock_guard lock(mutex_);
    return last_.ssid;
}
