/*
 * Runs each fake service's bus connection on a thread of its own, and holds two services built on
 * it. start connects as a client, lets the subclass export objects in setUp and takes the
 * well-known name; only then does the constructor return. The thread then loops: it runs queued
 * perform() work, reads the bus (or, when silent, only the wake eventfd), then clears the eventfd.
 * perform(), setSilent() and stop() reach that loop only through work_ under mutex_, atomic flags,
 * and one eventfd write each. FakeNotifications and FakeNetworkManager keep their state under the
 * same mutex_, read by getters on the service thread and changed by setters that announce through
 * perform().
 */
#include "FakeService.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <future>

FakeService::~FakeService() {
    stop();
}

void FakeService::start(const std::string& address, const std::string& busName) {
    // The eventfd wakes the thread out of poll. It is non-blocking so that the drain at the end of
    // each round stops when the counter is empty instead of blocking.
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    std::promise<void> ready;
    auto readyFuture = ready.get_future();
    // ready is captured by reference although it lives on start's stack. That holds because start
    // does not return until the thread has called set_value, and the thread never touches ready
    // after that.
    thread_ = std::thread([this, address, busName, &ready] {
        sd_bus* bus = nullptr;
        std::vector<sd_bus_slot*> slots;
        // Each step runs only if the previous one succeeded, so r keeps the first failure.
        int r = sd_bus_new(&bus);
        if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
        // Client mode makes sd_bus_start do the Hello exchange, which gives the unique name read
        // next.
        if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
        if (r >= 0) r = sd_bus_start(bus);
        const char* unique = nullptr;
        if (r >= 0) r = sd_bus_get_unique_name(bus, &unique);
        // uniqueName_ is written before ready is signalled, so uniqueName() on the test thread
        // sees it once start has returned.
        if (r >= 0) uniqueName_ = unique;
        // setUp runs before the name is requested, so a client that finds the name cannot reach an
        // object that is not yet exported.
        if (r >= 0 && !setUp(bus, slots)) r = -1;
        if (r >= 0) r = sd_bus_request_name(bus, busName.c_str(), 0);
        // On any failure started_ is false, the loop is skipped and the bus is closed at once;
        // tests check started().
        started_ = r >= 0;
        ready.set_value();
        while (started_ && !stop_) {
            std::vector<std::function<void(sd_bus*)>> work;
            {
                std::lock_guard lock(mutex_);
                // Work is swapped out under the lock and run after the lock is released. Work such
                // as FakeNetworkManager::setState takes mutex_ itself, and std::mutex is not
                // recursive.
                work.swap(work_);
            }
            for (auto& w : work) w(bus);
            // Silent mode waits only on the eventfd, with no timeout. Incoming calls stay unread
            // on the socket until setSilent(false), perform or stop writes to the eventfd; the
            // calls then get their late replies in the next round.
            if (silent_) {
                pollfd wake{wakeFd_, POLLIN, 0};
                ::poll(&wake, 1, -1);
            } else {
                // Processes until sd_bus_process reports nothing more to do (0). A negative
                // result, such as a lost connection, ends the loop.
                while ((r = sd_bus_process(bus, nullptr)) > 0) {
                }
                if (r < 0) break;
                std::uint64_t until = 0;
                int timeoutMs = -1;
                // When sd-bus has a timer pending, such as a method call awaiting its reply, poll
                // waits 10 ms and the loop goes round again instead of converting the deadline.
                // UINT64_MAX means no timer.
                if (sd_bus_get_timeout(bus, &until) > 0 && until != UINT64_MAX) timeoutMs = 10;
                // Wakes on bus traffic in the direction sd-bus asks for, or on the eventfd.
                pollfd fds[2] = {{sd_bus_get_fd(bus), short(sd_bus_get_events(bus)), 0}, {wakeFd_, POLLIN, 0}};
                ::poll(fds, 2, timeoutMs);
            }
            std::uint64_t value;
            // An eventfd read returns the whole counter and resets it, so one read empties it and
            // the next fails with EAGAIN. Several writes before the thread wakes therefore cause
            // only one extra round.
            while (::read(wakeFd_, &value, sizeof value) > 0) {
            }
        }
        // Slots are released first, while the bus they belong to is still alive; then pending
        // output is flushed and the connection is dropped.
        for (auto* slot : slots) sd_bus_slot_unref(slot);
        sd_bus_flush_close_unref(bus);
    });
    // Blocks the constructing thread until the service is up or has failed.
    readyFuture.wait();
}

void FakeService::stop() {
    // Without a joinable thread (never started, or already stopped) this is a no-op, so both the
    // subclass destructor and ~FakeService may call it.
    if (!thread_.joinable()) return;
    // stop_ is set before the wake, so the loop sees it at its condition check on waking; a round
    // already in progress finishes first.
    stop_ = true;
    std::uint64_t one = 1;
    ssize_t n = ::write(wakeFd_, &one, sizeof one);
    (void)n;
    thread_.join();
    ::close(wakeFd_);
}

void FakeService::setSilent(bool silent) {
    // The flag comes first, then the wake: the thread, blocked in the other mode's poll, must wake
    // to switch modes.
    silent_ = silent;
    std::uint64_t one = 1;
    ssize_t n = ::write(wakeFd_, &one, sizeof one);
    (void)n;
}

void FakeService::perform(const std::function<void(sd_bus*)>& work) {
    // Without a started thread there is nobody to run the work, so it is dropped rather than
    // waited on forever.
    if (!started_) return;
    std::promise<void> done;
    auto doneFuture = done.get_future();
    {
        std::lock_guard lock(mutex_);
        // Capturing work and done by reference holds because perform waits on doneFuture below. A
        // call from the service thread itself would wait forever, since that thread is the one
        // that must run the work.
        work_.push_back([&work, &done](sd_bus* bus) {
            work(bus);
            // The flush puts what the work emitted on the socket before done is set, so the
            // messages are sent by the time perform returns.
            sd_bus_flush(bus);
            done.set_value();
        });
    }
    std::uint64_t one = 1;
    ssize_t n = ::write(wakeFd_, &one, sizeof one);
    (void)n;
    doneFuture.wait();
}

// FakeNotifications

namespace {

constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
constexpr const char* kNotificationsInterface = "org.freedesktop.Notifications";

}  // namespace

// options_ is initialized before start, because setUp reads offersInhibited on the service thread.
FakeNotifications::FakeNotifications(const std::string& address, Options options) : options_(std::move(options)) {
    start(address, options_.busName);
}

FakeNotifications::~FakeNotifications() {
    stop();
}

int FakeNotifications::getInhibited(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                                    void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeNotifications*>(userdata);
    std::lock_guard lock(self->mutex_);
    // Read under mutex_ because setInhibited writes it from the test thread; int(...) because
    // sd-bus's "b" takes an int.
    return sd_bus_message_append(reply, "b", int(self->options_.inhibited));
}

int FakeNotifications::getCapabilities(sd_bus_message* m, void*, sd_bus_error*) {
    // Replies with an array of one string, "body".
    return sd_bus_reply_method_return(m, "as", 1, "body");
}

bool FakeNotifications::setUp(sd_bus* bus, std::vector<sd_bus_slot*>& slots) {
    // Two tables, so a server without Inhibited does not export the property at all, and a Get of
    // it fails.
    static const sd_bus_vtable withInhibited[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("GetCapabilities", "", "as", &FakeNotifications::getCapabilities, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_PROPERTY("Inhibited", "b", &FakeNotifications::getInhibited, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_VTABLE_END,
    };
    static const sd_bus_vtable withoutInhibited[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("GetCapabilities", "", "as", &FakeNotifications::getCapabilities, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    sd_bus_slot* slot = nullptr;
    int r = sd_bus_add_object_vtable(bus, &slot, kNotificationsPath, kNotificationsInterface,
                                     options_.offersInhibited ? withInhibited : withoutInhibited, this);
    if (r < 0) return false;
    slots.push_back(slot);
    return true;
}

void FakeNotifications::setInhibited(bool inhibited) {
    {
        // The value is stored before perform, so the getter that sd-bus calls while building the
        // signal already sees it.
        std::lock_guard lock(mutex_);
        options_.inhibited = inhibited;
    }
    perform([](sd_bus* bus) {
        // With EMITS_CHANGE, sd-bus fetches the value through getInhibited and puts it in the
        // PropertiesChanged signal; the nullptr ends the list of names.
        sd_bus_emit_properties_changed(bus, kNotificationsPath, kNotificationsInterface, "Inhibited", nullptr);
    });
}

// FakeNetworkManager

namespace {

constexpr const char* kNetworkManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kNetworkManagerInterface = "org.freedesktop.NetworkManager";
constexpr const char* kDeviceInterface = "org.freedesktop.NetworkManager.Device";
constexpr const char* kWirelessInterface = "org.freedesktop.NetworkManager.Device.Wireless";
constexpr const char* kAccessPointInterface = "org.freedesktop.NetworkManager.AccessPoint";

}  // namespace

FakeNetworkManager::FakeNetworkManager(const std::string& address, Options options) : options_(std::move(options)) {
    start(address, options_.busName);
}

FakeNetworkManager::~FakeNetworkManager() {
    // The access points' slots belong to the service's bus: let go of them
    // there.
    perform([this](sd_bus*) {
        for (auto* slot : accessPointSlots_) sd_bus_slot_unref(slot);
        accessPointSlots_.clear();
    });
    // stop comes after the perform above, which needs the thread running. The AccessPoint objects
    // used as userdata outlive their slots, since members are destroyed after this body.
    stop();
}

int FakeNetworkManager::getDevices(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeNetworkManager*>(userdata);
    // Returns two object paths when there is a wireless device, otherwise only wiredPath.
    if (self->options_.hasWireless) return sd_bus_reply_method_return(m, "ao", 2, wiredPath, wirelessPath);
    return sd_bus_reply_method_return(m, "ao", 1, wiredPath);
}

int FakeNetworkManager::getWirelessEnabled(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                                           void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeNetworkManager*>(userdata);
    std::lock_guard lock(self->mutex_);
    return sd_bus_message_append(reply, "b", int(self->options_.wirelessEnabled));
}

int FakeNetworkManager::getDeviceProperty(sd_bus*, const char* path, const char*, const char* property,
                                          sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeNetworkManager*>(userdata);
    std::lock_guard lock(self->mutex_);
    // Any path other than wiredPath reads wireless_. One getter serves the device and wireless
    // tables and picks the field by property name.
    const Device& device = std::string(path) == wiredPath ? self->wired_ : self->wireless_;
    std::string name = property;
    if (name == "DeviceType") return sd_bus_message_append(reply, "u", device.type);
    if (name == "Interface") return sd_bus_message_append(reply, "s", device.interface.c_str());
    if (name == "State") return sd_bus_message_append(reply, "u", device.state);
    if (name == "ActiveAccessPoint") return sd_bus_message_append(reply, "o", device.activeAccessPoint.c_str());
    // An unknown property name fails with -EINVAL.
    return -EINVAL;
}

int FakeNetworkManager::getAccessPointSsid(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                                           void* userdata, sd_bus_error*) {
    // Here userdata is the AccessPoint that join registered, not the service.
    auto* ap = static_cast<AccessPoint*>(userdata);
    // The SSID is appended with its size, so any bytes, NUL included, reach the client.
    return sd_bus_message_append_array(reply, 'y', ap->ssid.data(), ap->ssid.size());
}

bool FakeNetworkManager::setUp(sd_bus* bus, std::vector<sd_bus_slot*>& slots) {
    static const sd_bus_vtable manager[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("GetDevices", "", "ao", &FakeNetworkManager::getDevices, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_PROPERTY("WirelessEnabled", "b", &FakeNetworkManager::getWirelessEnabled, 0,
                        SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_SIGNAL("DeviceAdded", "o", 0),
        SD_BUS_SIGNAL("DeviceRemoved", "o", 0),
        SD_BUS_VTABLE_END,
    };
    static const sd_bus_vtable device[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("DeviceType", "u", &FakeNetworkManager::getDeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Interface", "s", &FakeNetworkManager::getDeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("State", "u", &FakeNetworkManager::getDeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_SIGNAL("StateChanged", "uuu", 0),
        SD_BUS_VTABLE_END,
    };
    static const sd_bus_vtable wireless[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("ActiveAccessPoint", "o", &FakeNetworkManager::getDeviceProperty, 0,
                        SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_VTABLE_END,
    };
    auto add = [&](const char* path, const char* interface, const sd_bus_vtable* table) {
        sd_bus_slot* slot = nullptr;
        if (sd_bus_add_object_vtable(bus, &slot, path, interface, table, this) < 0) return false;
        slots.push_back(slot);
        return true;
    };
    // Short-circuits on the first failed export. wirelessPath gets both the Device and the
    // Wireless interface, and only with hasWireless, matching what getDevices lists.
    return add(kNetworkManagerPath, kNetworkManagerInterface, manager) && add(wiredPath, kDeviceInterface, device) &&
           (!options_.hasWireless ||
            (add(wirelessPath, kDeviceInterface, device) && add(wirelessPath, kWirelessInterface, wireless)));
}

// Runs inside perform work on the service thread. The state is swapped under the lock, so a getter
// sees either the old value or the new one.
void FakeNetworkManager::setState(sd_bus* bus, const char* path, Device& device, std::uint32_t state) {
    std::uint32_t old;
    {
        std::lock_guard lock(mutex_);
        old = device.state;
        device.state = state;
    }
    // StateChanged carries new, old and reason 0. The PropertiesChanged that follows makes sd-bus
    // fetch State through getDeviceProperty.
    sd_bus_emit_signal(bus, path, kDeviceInterface, "StateChanged", "uuu", state, old, std::uint32_t(0));
    sd_bus_emit_properties_changed(bus, path, kDeviceInterface, "State", nullptr);
}

void FakeNetworkManager::join(const std::string& ssid, std::uint32_t state) {
    perform([this, ssid, state](sd_bus* bus) {
        auto ap = std::make_unique<AccessPoint>(AccessPoint{ssid});
        // Paths are numbered from 1 and never reused: the first join gives /AccessPoint/1 and the
        // second gives /AccessPoint/2.
        std::string path = "/org/freedesktop/NetworkManager/AccessPoint/" + std::to_string(nextAccessPoint_++);
        static const sd_bus_vtable table[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_PROPERTY("Ssid", "ay", &FakeNetworkManager::getAccessPointSsid, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_VTABLE_END,
        };
        sd_bus_slot* slot = nullptr;
        if (sd_bus_add_object_vtable(bus, &slot, path.c_str(), kAccessPointInterface, table, ap.get()) >= 0) {
            accessPointSlots_.push_back(slot);
        }
        // The unique_ptr keeps the AccessPoint's address fixed while accessPoints_ grows, because
        // sd-bus holds ap.get() as userdata.
        accessPoints_.push_back(std::move(ap));
        // Announces the state change to config first, then the new ActiveAccessPoint, then the
        // final state. From disconnected, the default join emits 30→50, the access point, then
        // 50→100; join(ssid, stateConfig) stops at 50 with no second StateChanged.
        setState(bus, wirelessPath, wireless_, stateConfig);
        {
            std::lock_guard lock(mutex_);
            wireless_.activeAccessPoint = path;
        }
        sd_bus_emit_properties_changed(bus, wirelessPath, kWirelessInterface, "ActiveAccessPoint", nullptr);
        if (state != stateConfig) setState(bus, wirelessPath, wireless_, state);
    });
}

void FakeNetworkManager::leave() {
    perform([this](sd_bus* bus) {
        {
            std::lock_guard lock(mutex_);
            // "/" is the no-access-point path. Access point objects from earlier joins stay
            // exported.
            wireless_.activeAccessPoint = "/";
        }
        sd_bus_emit_properties_changed(bus, wirelessPath, kWirelessInterface, "ActiveAccessPoint", nullptr);
        // The access point is cleared before the state drops to disconnected (30), the reverse of
        // join's order.
        setState(bus, wirelessPath, wireless_, stateDisconnected);
    });
}

void FakeNetworkManager::setWirelessEnabled(bool enabled) {
    {
        std::lock_guard lock(mutex_);
        options_.wirelessEnabled = enabled;
    }
    perform([](sd_bus* bus) {
        sd_bus_emit_properties_changed(bus, kNetworkManagerPath, kNetworkManagerInterface, "WirelessEnabled", nullptr);
    });
}

void FakeNetworkManager::setWiredState(std::uint32_t state) {
    // Touches only wired_ and emits only on wiredPath.
    perform([this, state](sd_bus* bus) { setState(bus, wiredPath, wired_, state); });
}
