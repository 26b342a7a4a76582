/*
 * Follows NetworkManager over D-Bus to tell the Wi-Fi client which wireless interface is in use
 * and which network it is on. Signal handlers turn NetworkManager signals into pending event types
 * and start a reading. A reading is a chain of asynchronous calls: list the devices, read each
 * one's properties, then WirelessEnabled, the active access point and its SSID. Each step starts
 * from the answer to the step before, and its callback holds the object only weakly. The result is
 * stored in `last_` under `mutex_`, and the events heard so far are then reported together.
 */
#include "NetworkManagerWiFi.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <utility>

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
        // A lead byte whose continuation bytes run past the end makes the whole sequence invalid.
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
    // Built into a shared_ptr before `subscribe`, because `weak_from_this` there only yields a
    // usable pointer once a shared_ptr owns the object.
    std::shared_ptr<NetworkManagerWiFi> wifi(new NetworkManagerWiFi(std::move(bus), name));
    if (!wifi->subscribe(error)) return nullptr;
    // Starts a first reading at once, so a look can find data before any signal arrives.
    wifi->refresh();
    return wifi;
}

bool NetworkManagerWiFi::subscribe(std::string* error) {
    std::weak_ptr<NetworkManagerWiFi> weak = weak_from_this();
    // Each handler locks the weak pointer when the signal arrives, so a signal that comes after
    // the object is gone does nothing.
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
    // The `&&` chain stops at the first rule that cannot be added, with `error` set by that call;
    // `connect` then drops the object along with any matches added so far.
    return add({name_, "", kPropertiesInterface, "PropertiesChanged"},
               [](NetworkManagerWiFi& self, dbus::Message& message) { self.propertiesChanged(message); }) &&
           add({name_, "", kDeviceInterface, "StateChanged"},
               [](NetworkManagerWiFi& self, dbus::Message& message) {
                   bool wireless;
                   {
                       std::lock_guard lock(self.mutex_);
                       // `wirelessPaths_` is filled only when a device listing finishes, so a
                       // state change heard before the first reading ends is not treated as Wi-Fi.
                       wireless = self.wirelessPaths_.count(message.path()) > 0;
                   }
                   if (wireless) self.heard(CWEventType::linkDidChange);
               }) &&
           add({name_, kManagerPath, kManagerInterface, "DeviceAdded"},
               [](NetworkManagerWiFi& self, dbus::Message&) { self.heard(CWEventType::linkDidChange); }) &&
           add({name_, kManagerPath, kManagerInterface, "DeviceRemoved"},
               [](NetworkManagerWiFi& self, dbus::Message&) { self.heard(CWEventType::linkDidChange); }) &&
           watchOwner(weak, error);
}

bool NetworkManagerWiFi::watchOwner(const std::weak_ptr<NetworkManagerWiFi>& weak, std::string* error) {
    // A NetworkManager that starts anew may have joined another network
    // without a word to us.
    dbus::Match match = bus_->watchNameOwner(
        name_,
        [weak](const std::string& owner) {
            auto self = weak.lock();
            // An empty owner means the name has lost its owner, and it starts no reading; only a
            // name that gains an owner does.
            if (self && !owner.empty()) self->heard(CWEventType::linkDidChange);
        },
        error);
    if (!match) return false;
    matches_.push_back(std::move(match));
    return true;
}

void NetworkManagerWiFi::propertiesChanged(dbus::Message& message) {
    std::string interface;
    dbus::PropertyMap changed;
    std::vector<std::string> invalidated;
    // The signal's body holds the interface name, a map of changed values and a list of
    // invalidated names; `mentions` looks in both, so a property that is only invalidated still
    // counts.
    if (!message.readAll(interface, changed, invalidated)) return;
    auto mentions = [&](const char* key) {
        return changed.count(key) > 0 || std::find(invalidated.begin(), invalidated.end(), key) != invalidated.end();
    };
    if (interface == kManagerInterface && message.path() == kManagerPath) {
        if (mentions("WirelessEnabled")) heard(CWEventType::powerDidChange);
    } else if (interface == kWirelessInterface) {
        if (mentions("ActiveAccessPoint")) heard(CWEventType::bssidDidChange);
    } else if (interface == kDeviceInterface) {
        bool wireless;
        {
            std::lock_guard lock(mutex_);
            wireless = wirelessPaths_.count(message.path()) > 0;
        }
        if (wireless && mentions("State")) heard(CWEventType::linkDidChange);
    }
}

void NetworkManagerWiFi::report(CWEventType type) {
    std::string name;
    {
        std::lock_guard lock(mutex_);
        // The name is copied under the lock, and `eventOccurred` is called after the lock is
        // released, so a delegate that looks at `interfaceName()` does not block on `mutex_`.
        name = last_.interfaceName.value_or("");
    }
    CWWiFiClient::sharedWiFiClient().eventOccurred(type, name);
}

void NetworkManagerWiFi::heard(CWEventType type) {
    // Reported once a reading has taken the change in, so whoever the event
    // sends to look finds the new state.
    heard_.insert(type);
    refresh();
}

void NetworkManagerWiFi::refresh() {
    // While a reading runs, a new request only marks that one more reading is wanted; `endReading`
    // starts it, so any burst of signals leads to at most one extra reading.
    if (reading_) {
        readAgain_ = true;
        return;
    }
    reading_ = true;
    std::weak_ptr<NetworkManagerWiFi> weak = weak_from_this();
    std::string error;
    dbus::Message request = bus_->newMethodCall(name_, kManagerPath, kManagerInterface, "GetDevices", &error);
    if (request) {
        step_ = bus_->callAsync(
            request,
            [weak](std::optional<dbus::Message> reply, const std::string& error) {
                auto self = weak.lock();
                if (!self) return;
                std::vector<std::string> paths;
                sd_bus_message* m = reply ? reply->get() : nullptr;
                // With no reply, the transport's error is kept; with a reply whose body is not an
                // array of object paths, a fixed message is kept instead.
                if (!m || sd_bus_message_enter_container(m, 'a', "o") <= 0) {
                    self->failed(reply ? "GetDevices did not answer with object paths" : error);
                    return;
                }
                const char* path = nullptr;
                while (sd_bus_message_read_basic(m, 'o', &path) > 0) paths.emplace_back(path);
                sd_bus_message_exit_container(m);
                // Starts from an empty `Reading`, so `next`, `chosen` and `snapshot` left over
                // from the previous reading are cleared.
                self->progress_ = Reading{};
                self->progress_.paths = std::move(paths);
                self->readDevice();
            },
            dbus::Bus::defaultTimeout, &error);
    }
    if (!step_) failed(error);
}

void NetworkManagerWiFi::readDevice() {
    Reading& r = progress_;
    // Devices are read one after another: each answer calls `readDevice` again for the next path,
    // until `next` reaches the end of the list.
    if (r.next == r.paths.size()) {
        devicesRead();
        return;
    }
    std::weak_ptr<NetworkManagerWiFi> weak = weak_from_this();
    std::string path = r.paths[r.next++];
    step_ = bus_->getAllPropertiesAsync(
        name_, path, kDeviceInterface, [weak, path](std::optional<dbus::PropertyMap> properties, const std::string&) {
            auto self = weak.lock();
            if (!self) return;
            Reading& r = self->progress_;
            // A device whose properties could not be read, or whose type is not Wi-Fi, is skipped
            // but still advances the walk.
            if (properties && get<std::int64_t>(*properties, "DeviceType") == kDeviceTypeWiFi) {
                r.wireless.insert(path);
                Device device{path, get<std::string>(*properties, "Interface").value_or(""),
                              get<std::int64_t>(*properties, "State").value_or(0)};
                // The first connected one, else the first one.
                if (!r.chosen || (r.chosen->state != kDeviceStateActivated && device.state == kDeviceStateActivated)) {
                    r.chosen = device;
                }
            }
            self->readDevice();
        });
    // When the call cannot be started, the device is skipped and the walk moves straight on to the
    // next one.
    if (!step_) readDevice();
}

void NetworkManagerWiFi::devicesRead() {
    Reading& r = progress_;
    {
        std::lock_guard lock(mutex_);
        wirelessPaths_ = r.wireless;
    }
    if (!r.chosen) {
        // With no Wi-Fi device, the stored snapshot has neither an interface name nor an SSID.
        finished(Snapshot{});
        return;
    }
    r.snapshot.interfaceName = r.chosen->interfaceName;
    if (r.chosen->state != kDeviceStateActivated) {
        // A device that is not activated still gives its interface name, but no SSID.
        finished(r.snapshot);
        return;
    }
    std::weak_ptr<NetworkManagerWiFi> weak = weak_from_this();
    step_ = bus_->getPropertyAsync(name_, kManagerPath, kManagerInterface, "WirelessEnabled",
                                   [weak](std::optional<dbus::Value> enabled, const std::string&) {
                                       auto self = weak.lock();
                                       if (!self) return;
                                       const bool* on = enabled ? std::get_if<bool>(&*enabled) : nullptr;
                                       // WirelessEnabled that is missing, not a bool, or false
                                       // counts as off, so only the interface name is kept.
                                       if (!on || !*on) {
                                           self->finished(self->progress_.snapshot);
                                           return;
                                       }
                                       self->readAccessPoint();
                                   });
    if (!step_) finished(r.snapshot);
}

void NetworkManagerWiFi::readAccessPoint() {
    std::weak_ptr<NetworkManagerWiFi> weak = weak_from_this();
    step_ = bus_->getPropertyAsync(name_, progress_.chosen->path, kWirelessInterface, "ActiveAccessPoint",
                                   [weak](std::optional<dbus::Value> accessPoint, const std::string&) {
                                       auto self = weak.lock();
                                       if (!self) return;
                                       const std::string* path =
                                           accessPoint ? std::get_if<std::string>(&*accessPoint) : nullptr;
                                       // An empty path or "/" is taken to mean there is no access
                                       // point.
                                       if (!path || path->empty() || *path == "/") {
                                           self->finished(self->progress_.snapshot);
                                           return;
                                       }
                                       self->readSSID(*path);
                                   });
    if (!step_) finished(progress_.snapshot);
}

void NetworkManagerWiFi::readSSID(const std::string& accessPoint) {
    // Properties.Get is called directly, so that `ssidFrom` can read the byte array inside the
    // reply's variant.
    dbus::Message request = bus_->newMethodCall(name_, accessPoint, kPropertiesInterface, "Get");
    if (!request || !request.appendAll(kAccessPointInterface, "Ssid")) {
        finished(progress_.snapshot);
        return;
    }
    std::weak_ptr<NetworkManagerWiFi> weak = weak_from_this();
    step_ = bus_->callAsync(request, [weak](std::optional<dbus::Message> reply, const std::string&) {
        auto self = weak.lock();
        if (!self) return;
        Snapshot snapshot = self->progress_.snapshot;
        // A failed SSID call still finishes the reading, with no SSID; unlike a failed device
        // listing, it replaces the last state.
        if (reply) snapshot.ssid = ssidFrom(*reply);
        self->finished(snapshot);
    });
    if (!step_) finished(progress_.snapshot);
}

std::optional<std::string> NetworkManagerWiFi::ssidFrom(dbus::Message& reply) {
    sd_bus_message* m = reply.get();
    // Enters the variant expecting a byte array, reads it, and leaves the variant before checking
    // the read's result.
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

void NetworkManagerWiFi::failed(const std::string& error) {
    // A failed reading is no new state: the last one stays.
    lastError_ = error;
    endReading();
}

void NetworkManagerWiFi::finished(Snapshot snapshot) {
    lastError_.clear();
    {
        std::lock_guard lock(mutex_);
        // Stored under the lock, because `interfaceName()` and `ssid()` may read `last_` from
        // other threads.
        last_ = std::move(snapshot);
    }
    endReading();
}

void NetworkManagerWiFi::endReading() {
    // The reading is marked over before events are reported, so a delegate that looks from the
    // main thread starts a fresh reading instead of only setting `readAgain_`.
    reading_ = false;
    step_.reset();
    // Events are taken out of `heard_` before reporting, so events heard during the reports wait
    // for the next reading.
    auto events = std::exchange(heard_, {});
    for (CWEventType type : events) report(type);
    if (std::exchange(readAgain_, false)) refresh();
}

std::optional<std::string> NetworkManagerWiFi::interfaceName() {
    // Only the main thread starts a reading, because the reading's state has no lock. The returned
    // value is the last one stored, so a change appears only after a later reading has finished.
    if (RunLoop::isMainThread()) refresh();
    std::lock_guard lock(mutex_);
    return last_.interfaceName;
}

std::optional<std::string> NetworkManagerWiFi::ssid() {
    if (RunLoop::isMainThread()) refresh();
    std::lock_guard lock(mutex_);
    return last_.ssid;
}
