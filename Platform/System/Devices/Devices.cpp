/*
 * Provides IOKit-style matching notifications and HID-manager calls on top of the installed
 * IORegistryBackend. The backend's publish and terminate news reaches announce, which queues
 * copies of the service on the iterators that match by class name and notification type. Armed
 * iterators are signalled on their port's run loop, and each open, scheduled HID manager gets a
 * posted delivery. All handles for iterators and the services read from them share one numbering
 * in the registry, guarded by its mutex. A notification only calls back after its owner has read
 * the iterator to its end once.
 */
#include "Devices.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <set>
#include <utility>

#include "UdevDevices.h"

// Lets CFRunLoopAddSource find the port that a source belongs to.
struct CFRunLoopSource {
    IONotificationPort* port;
};

// Until the port is added to a run loop, state->loop stays null and news is kept in `due`.
struct IONotificationPort {
    // Posted deliveries hold this weakly: destroying the port ends them.
    struct State {
        RunLoop* loop = nullptr;
    };
    CFRunLoopSource source{this};
    std::shared_ptr<State> state = std::make_shared<State>();
    // Iterators with news that came before the port was on a run loop.
    std::set<io_iterator_t> due;
};

// A manager matches a service only after IOHIDManagerSetDeviceMatching: the class must be the HID
// device class, and every key of `matching` must be present with an equal value. An empty
// dictionary therefore matches every HID device.
class IOHIDManager : public std::enable_shared_from_this<IOHIDManager> {
public:
    bool matches(const IORegistryService& service) const {
        if (service.className != kIOHIDDeviceClass || !matchingSet) return false;
        for (const auto& [key, value] : matching) {
            auto it = service.properties.find(key);
            if (it == service.properties.end() || it->second != value) return false;
        }
        return true;
    }

    // The device is copied now and handed out later on the manager's loop. The posted task checks
    // the manager again, so one that was freed, closed, unscheduled or rescheduled in between gets
    // nothing. Its unique ID is the service's registry entry ID.
    void deliver(const IORegistryService& service, bool added) {
        if (!loop || !open || !matches(service)) return;
        std::weak_ptr<IOHIDManager> weak = weak_from_this();
        RunLoop* target = loop;
        std::uint64_t generation = scheduleGeneration;
        IOHIDDevice device{service.properties};
        device.properties[kIOHIDUniqueIDKey] = std::int64_t(service.entryID);
        target->post([weak, generation, device = std::move(device), added] {
            auto self = weak.lock();
            if (!self || !self->loop || !self->open || self->scheduleGeneration != generation) return;
            IOHIDDeviceCallback callback = added ? self->matchingCallback : self->removalCallback;
            void* context = added ? self->matchingContext : self->removalContext;
            if (callback) callback(context, KERN_SUCCESS, self.get(), &device);
        });
    }

    void reportPresentIfReady();

    bool matchingSet = false;
    CFDictionary matching;
    IOHIDDeviceCallback matchingCallback = nullptr;
    void* matchingContext = nullptr;
    IOHIDDeviceCallback removalCallback = nullptr;
    void* removalContext = nullptr;
    RunLoop* loop = nullptr;
    // Deliveries made for an earlier scheduling are dropped.
    std::uint64_t scheduleGeneration = 0;
    bool open = false;
    // Set once, when the manager is first both scheduled and open; nothing here clears it, so
    // scheduling again does not replay the present devices.
    bool reported = false;
};

namespace {

// firstMatch selects published news (true) or terminated news (false). `pending` holds copies
// waiting for IOIteratorNext. `armed` starts false, so no callback comes until the owner has
// drained the iterator once.
struct Iterator {
    std::string className;
    bool firstMatch = true;
    IONotificationPort* port = nullptr;
    IOServiceMatchingCallback callback = nullptr;
    void* refcon = nullptr;
    std::deque<IORegistryService> pending;
    bool armed = false;
};

// Iterators and the services handed out by IOIteratorNext draw handles from one counter, which is
// why IOObjectRelease looks in both maps.
struct Registry {
    std::recursive_mutex mutex;
    io_object_t nextHandle = 0x2000;
    std::map<io_object_t, std::shared_ptr<Iterator>> iterators;
    std::map<io_object_t, IORegistryService> services;
    std::vector<std::weak_ptr<IOHIDManager>> managers;

    io_object_t newHandle() {
        // Skips IO_OBJECT_NULL when the counter wraps, so a valid handle is never mistaken for no
        // object.
        if (++nextHandle == IO_OBJECT_NULL) ++nextHandle;
        return nextHandle;
    }
};

Registry& registry() {
    static Registry r;
    return r;
}

// Guards only the backend slot; the registry has its own mutex.
std::mutex gBackendMutex;

// Until something else is installed, the backend is an empty simulated registry.
std::shared_ptr<IORegistryBackend>& backendSlot() {
    static std::shared_ptr<IORegistryBackend> backend = std::make_shared<SimulatedIORegistry>();
    return backend;
}

// Tells the iterator's owner that it has news, on the port's run loop.
// Caller holds the registry mutex.
void signal(io_iterator_t handle, Iterator& iterator) {
    // A port not yet on a run loop remembers the handle; CFRunLoopAddSource signals it later.
    IONotificationPort* port = iterator.port;
    if (!port->state->loop) {
        port->due.insert(handle);
        return;
    }
    std::weak_ptr<IONotificationPort::State> weakPort = port->state;
    // The task does nothing once the port is destroyed or the iterator released. It copies the
    // callback under the lock and calls it with the lock released; a callback cleared by
    // IONotificationPortDestroy is skipped.
    port->state->loop->post([weakPort, handle] {
        if (weakPort.expired()) return;
        IOServiceMatchingCallback callback;
        void* refcon;
        {
            std::lock_guard lock(registry().mutex);
            auto it = registry().iterators.find(handle);
            if (it == registry().iterators.end()) return;
            callback = it->second->callback;
            refcon = it->second->refcon;
        }
        if (callback) callback(refcon, handle);
    });
}

void announce(const IORegistryService& service, bool published) {
    std::vector<std::shared_ptr<IOHIDManager>> managers;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        for (auto& [handle, iterator] : r.iterators) {
            // Published news goes only to first-match iterators, terminated news only to
            // terminated ones, and only when the class names agree.
            if (iterator->firstMatch != published || iterator->className != service.className) continue;
            iterator->pending.push_back(service);
            // Every matching iterator queues the service, but only an armed one is signalled. It
            // is disarmed at once, so a burst gives one callback until the owner drains the queue
            // again.
            if (iterator->armed) {
                iterator->armed = false;
                signal(handle, *iterator);
            }
        }
        // Managers that have been freed are pruned here. The live ones are locked into strong
        // pointers and delivered to after the registry mutex is released.
        std::erase_if(r.managers, [](const std::weak_ptr<IOHIDManager>& m) { return m.expired(); });
        for (const auto& weak : r.managers) {
            if (auto manager = weak.lock()) managers.push_back(std::move(manager));
        }
    }
    for (const auto& manager : managers) manager->deliver(service, published);
}

}  // namespace

void IOHIDManager::reportPresentIfReady() {
    // Replays each service the backend holds now as an addition; deliver keeps only those the
    // manager matches.
    if (!loop || !open || reported) return;
    reported = true;
    for (const auto& service : currentIORegistryBackend()->services()) deliver(service, true);
}

CFRunLoopRef CFRunLoopGetMain() {
    return &RunLoop::main();
}

CFRunLoopRef CFRunLoopGetCurrent() {
    // Only the main thread has a run loop here. Elsewhere the null result makes adding a source or
    // scheduling a manager do nothing.
    return RunLoop::isMainThread() ? &RunLoop::main() : nullptr;
}

CFMutableDictionaryRef IOServiceMatching(const char* name) {
    // The dictionary holds only the class name; a null name gives no dictionary.
    if (!name) return nullptr;
    return std::make_shared<IOMatchingDictionary>(IOMatchingDictionary{name});
}

IONotificationPortRef IONotificationPortCreate(mach_port_t) {
    // The mach port argument is ignored; the port lives on the heap until
    // IONotificationPortDestroy.
    return new IONotificationPort();
}

// Deleting the port also frees its shared state, so posted signals that have not run yet find it
// expired.
void IONotificationPortDestroy(IONotificationPortRef port) {
    if (!port) return;
    {
        // Notifications still registered on it go quiet.
        std::lock_guard lock(registry().mutex);
        for (auto& [handle, iterator] : registry().iterators) {
            if (iterator->port == port) iterator->callback = nullptr;
        }
    }
    delete port;
}

CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef port) {
    return port ? &port->source : nullptr;
}

void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode) {
    // The mode is ignored. Taking `due` with exchange empties it, so each remembered iterator is
    // signalled once, and those already released are skipped.
    if (!loop || !source) return;
    std::lock_guard lock(registry().mutex);
    IONotificationPort* port = source->port;
    port->state->loop = loop;
    auto due = std::exchange(port->due, {});
    for (io_iterator_t handle : due) {
        auto it = registry().iterators.find(handle);
        if (it != registry().iterators.end()) signal(handle, *it->second);
    }
}

kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef port, const char* notificationType,
                                               CFMutableDictionaryRef matching, IOServiceMatchingCallback callback,
                                               void* refCon, io_iterator_t* notification) {
    if (!port || !notificationType || !matching || !notification) return KERN_INVALID_ARGUMENT;
    // Only first-match and terminated notifications are accepted; any other type is refused.
    bool firstMatch = std::strcmp(notificationType, kIOFirstMatchNotification) == 0;
    if (!firstMatch && std::strcmp(notificationType, kIOTerminatedNotification) != 0) return KERN_INVALID_ARGUMENT;
    auto iterator = std::make_shared<Iterator>();
    iterator->className = matching->className;
    iterator->firstMatch = firstMatch;
    iterator->port = port;
    iterator->callback = callback;
    iterator->refcon = refCon;
    // A first-match iterator starts out holding the services of its class that exist now. The
    // caller sees them by draining it right after this call, because no callback announces them.
    if (firstMatch) {
        for (auto& service : currentIORegistryBackend()->services()) {
            if (service.className == iterator->className) iterator->pending.push_back(std::move(service));
        }
    }
    std::lock_guard lock(registry().mutex);
    io_iterator_t handle = registry().newHandle();
    registry().iterators[handle] = std::move(iterator);
    *notification = handle;
    return KERN_SUCCESS;
}

// Each service returned gets a fresh handle with its own copy, which the caller releases with
// IOObjectRelease. An empty queue arms the iterator and returns IO_OBJECT_NULL.
io_object_t IOIteratorNext(io_iterator_t handle) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.iterators.find(handle);
    if (it == r.iterators.end()) return IO_OBJECT_NULL;
    Iterator& iterator = *it->second;
    if (iterator.pending.empty()) {
        // Read to its end: the next news calls back again.
        iterator.armed = true;
        return IO_OBJECT_NULL;
    }
    io_object_t service = r.newHandle();
    r.services[service] = std::move(iterator.pending.front());
    iterator.pending.pop_front();
    return service;
}

kern_return_t IORegistryEntryCreateCFProperties(io_registry_entry_t entry, CFDictionary* properties, CFAllocatorRef,
                                                IOOptionBits) {
    // The properties are copied from the service kept under the handle; the allocator and options
    // are ignored, and an unknown handle is refused.
    if (!properties) return KERN_INVALID_ARGUMENT;
    std::lock_guard lock(registry().mutex);
    auto it = registry().services.find(entry);
    if (it == registry().services.end()) return KERN_INVALID_ARGUMENT;
    *properties = it->second.properties;
    return KERN_SUCCESS;
}

kern_return_t IORegistryEntryGetRegistryEntryID(io_registry_entry_t entry, std::uint64_t* entryID) {
    if (!entryID) return KERN_INVALID_ARGUMENT;
    std::lock_guard lock(registry().mutex);
    auto it = registry().services.find(entry);
    if (it == registry().services.end()) return KERN_INVALID_ARGUMENT;
    *entryID = it->second.entryID;
    return KERN_SUCCESS;
}

// Releases a service handle or an iterator handle, whichever it is. Signals already posted for a
// released iterator then find nothing and do nothing.
kern_return_t IOObjectRelease(io_object_t object) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.services.erase(object) || r.iterators.erase(object)) return KERN_SUCCESS;
    return KERN_INVALID_ARGUMENT;
}

// Counts the service and iterator handles not yet released.
std::size_t IOObjectsInUse() {
    std::lock_guard lock(registry().mutex);
    return registry().services.size() + registry().iterators.size();
}

IOHIDManagerRef IOHIDManagerCreate(CFAllocatorRef, IOOptionBits) {
    // The registry holds the manager only weakly; it is pruned in announce once it has been freed.
    auto manager = std::make_shared<IOHIDManager>();
    std::lock_guard lock(registry().mutex);
    registry().managers.push_back(manager);
    return manager;
}

void IOHIDManagerSetDeviceMatching(const IOHIDManagerRef& manager, const CFDictionary* matching) {
    if (!manager) return;
    manager->matchingSet = true;
    // A null dictionary still counts as set and matches every HID device.
    manager->matching = matching ? *matching : CFDictionary{};
}

void IOHIDManagerRegisterDeviceMatchingCallback(const IOHIDManagerRef& manager, IOHIDDeviceCallback callback,
                                                void* context) {
    if (!manager) return;
    manager->matchingCallback = callback;
    manager->matchingContext = context;
}

void IOHIDManagerRegisterDeviceRemovalCallback(const IOHIDManagerRef& manager, IOHIDDeviceCallback callback,
                                               void* context) {
    if (!manager) return;
    manager->removalCallback = callback;
    manager->removalContext = context;
}

void IOHIDManagerScheduleWithRunLoop(const IOHIDManagerRef& manager, CFRunLoopRef loop, CFRunLoopMode) {
    if (!manager || !loop) return;
    manager->loop = loop;
    // Raising the generation drops deliveries posted for an earlier scheduling. If the manager is
    // already open, the present devices are reported now.
    ++manager->scheduleGeneration;
    manager->reportPresentIfReady();
}

void IOHIDManagerUnscheduleFromRunLoop(const IOHIDManagerRef& manager, CFRunLoopRef loop, CFRunLoopMode) {
    // Ignored unless the manager is scheduled on this very loop.
    if (!manager || manager->loop != loop) return;
    manager->loop = nullptr;
    ++manager->scheduleGeneration;
}

kern_return_t IOHIDManagerOpen(const IOHIDManagerRef& manager, IOOptionBits) {
    if (!manager) return KERN_INVALID_ARGUMENT;
    // There is no close here. Opening a manager that is already scheduled reports the present
    // devices.
    manager->open = true;
    manager->reportPresentIfReady();
    return KERN_SUCCESS;
}

const CFPropertyValue* IOHIDDeviceGetProperty(IOHIDDeviceRef device, const char* key) {
    if (!device || !key) return nullptr;
    // The pointer stays valid only while the device it points into lives.
    auto it = device->properties.find(key);
    return it == device->properties.end() ? nullptr : &it->second;
}

void IOServicePublished(const IORegistryService& service) {
    announce(service, true);
}

void IOServiceTerminated(const IORegistryService& service) {
    announce(service, false);
}

// SimulatedIORegistry

std::vector<IORegistryService> SimulatedIORegistry::services() {
    // Returns a copy, so callers may move from the result without touching the stored list.
    return services_;
}

std::uint64_t SimulatedIORegistry::attach(const std::string& className, CFDictionary properties) {
    // The service is stored before it is announced, so a backend services() call made while
    // handling the news already includes it.
    IORegistryService service{nextID_++, className, std::move(properties)};
    services_.push_back(service);
    IOServicePublished(service);
    return service.entryID;
}

void SimulatedIORegistry::detach(std::uint64_t entryID) {
    auto it = std::find_if(services_.begin(), services_.end(),
                           [&](const IORegistryService& s) { return s.entryID == entryID; });
    // An unknown ID is ignored. The service is removed before its termination is announced.
    if (it == services_.end()) return;
    IORegistryService service = std::move(*it);
    services_.erase(it);
    IOServiceTerminated(service);
}

std::shared_ptr<IORegistryBackend> currentIORegistryBackend() {
    std::lock_guard lock(gBackendMutex);
    return backendSlot();
}

std::shared_ptr<IORegistryBackend> installIORegistryBackend(std::shared_ptr<IORegistryBackend> backend) {
    // Installing null puts a fresh simulated registry in place. The previous backend is returned
    // to the caller.
    if (!backend) backend = std::make_shared<SimulatedIORegistry>();
    std::lock_guard lock(gBackendMutex);
    return std::exchange(backendSlot(), std::move(backend));
}

std::shared_ptr<IORegistryBackend> makeSystemIORegistryBackend(std::string* label) {
    std::string error;
    // udev is preferred. The label says when it lists present devices without watching for
    // changes, and a failure to open it falls back to the simulated registry with the reason.
    if (auto udev = UdevDevices::make(&error)) {
        if (label)
            *label = udev->monitoring() ? "devices: udev"
                                        : "devices: udev (present devices only: " + udev->monitorError() + ")";
        return udev;
    }
    if (label) *label = "devices: simulated (" + error + ")";
    return std::make_shared<SimulatedIORegistry>();
}
