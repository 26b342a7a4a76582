#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "RunLoop.h"

// Connected devices in the shape of the platform's device kit: a registry
// of services by class (HID devices, USB devices, serial ports) with their
// properties, matching notifications through notification ports and
// iterators, and a HID manager that reports HID devices as they come and go.
// Everything here is used on the main thread; callbacks run on the run loop
// a port or manager is scheduled on.

using kern_return_t = int;
using IOOptionBits = std::uint32_t;
using mach_port_t = std::uint32_t;
using io_object_t = std::uint32_t;
using io_iterator_t = io_object_t;
using io_service_t = io_object_t;
using io_registry_entry_t = io_object_t;

inline constexpr io_object_t IO_OBJECT_NULL = 0;
inline constexpr kern_return_t KERN_SUCCESS = 0;
inline constexpr kern_return_t KERN_INVALID_ARGUMENT = 4;
inline constexpr mach_port_t kIOMainPortDefault = 0;
inline constexpr IOOptionBits kIOHIDOptionsTypeNone = 0;

using CFAllocatorRef = std::nullptr_t;
inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

// Run loops as the device kit names them.
using CFRunLoopRef = RunLoop*;
using CFRunLoopMode = RunLoop::Mode;
inline constexpr CFRunLoopMode kCFRunLoopDefaultMode = RunLoop::Mode::defaultMode;
inline constexpr CFRunLoopMode kCFRunLoopCommonModes = RunLoop::Mode::common;
CFRunLoopRef CFRunLoopGetMain();
// The main loop on the main thread; no loop elsewhere.
CFRunLoopRef CFRunLoopGetCurrent();

// A property value: a text or a number.
using CFPropertyValue = std::variant<std::string, std::int64_t>;
using CFDictionary = std::map<std::string, CFPropertyValue>;

// The service classes the registry knows.
inline constexpr const char* kIOHIDDeviceClass = "IOHIDDevice";
inline constexpr const char* kIOUSBDeviceClass = "IOUSBDevice";
inline constexpr const char* kIOSerialBSDClientClass = "IOSerialBSDClient";

// Property names: HID devices, and USB devices and the serial ports on them.
inline constexpr const char* kIOHIDProductKey = "Product";
inline constexpr const char* kIOHIDSerialNumberKey = "SerialNumber";
// A HID device's registry entry id (a number), which stays its own for as
// long as it is connected.
inline constexpr const char* kIOHIDUniqueIDKey = "UniqueID";
inline constexpr const char* kUSBProductString = "kUSBProductString";
inline constexpr const char* kUSBSerialNumberString = "kUSBSerialNumberString";

// Matching: every service of one class.
struct IOMatchingDictionary {
    std::string className;
};
using CFMutableDictionaryRef = std::shared_ptr<IOMatchingDictionary>;
CFMutableDictionaryRef IOServiceMatching(const char* name);

// Notification ports: notifications registered on a port are delivered once
// its run-loop source is added to a run loop, until the port is destroyed.
struct IONotificationPort;
using IONotificationPortRef = IONotificationPort*;
struct CFRunLoopSource;
using CFRunLoopSourceRef = CFRunLoopSource*;

IONotificationPortRef IONotificationPortCreate(mach_port_t mainPort);
// Destroying removes the port's source from its run loop; nothing of it is
// delivered afterwards.
void IONotificationPortDestroy(IONotificationPortRef port);
CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef port);
void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode);

inline constexpr const char* kIOFirstMatchNotification = "IOServiceFirstMatch";
inline constexpr const char* kIOTerminatedNotification = "IOServiceTerminate";
using IOServiceMatchingCallback = void (*)(void* refcon, io_iterator_t iterator);

// Registers for services of the matching class that appear (first match) or
// go away (terminate). The iterator starts with the services present now
// (first match) or empty (terminate); the callback is armed once the
// iterator has been read to its end and is called, with the iterator, when
// it has something new.
kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef port, const char* notificationType,
                                               CFMutableDictionaryRef matching, IOServiceMatchingCallback callback,
                                               void* refCon, io_iterator_t* notification);
// The next service (to be released by the caller), or IO_OBJECT_NULL.
io_object_t IOIteratorNext(io_iterator_t iterator);
// The service's properties as they were when it was reported.
kern_return_t IORegistryEntryCreateCFProperties(io_registry_entry_t entry, CFDictionary* properties,
                                                CFAllocatorRef allocator, IOOptionBits options);
// The service's registry entry id: the same for its arrival and removal, and
// another for every other service.
kern_return_t IORegistryEntryGetRegistryEntryID(io_registry_entry_t entry, std::uint64_t* entryID);
kern_return_t IOObjectRelease(io_object_t object);
// Iterators and services handed out and not released yet.
std::size_t IOObjectsInUse();

// The HID manager. Released when the last reference goes.
class IOHIDManager;
using IOHIDManagerRef = std::shared_ptr<IOHIDManager>;
struct IOHIDDevice {
    CFDictionary properties;
};
using IOHIDDeviceRef = const IOHIDDevice*;
using IOHIDDeviceCallback = void (*)(void* context, kern_return_t result, void* sender, IOHIDDeviceRef device);

IOHIDManagerRef IOHIDManagerCreate(CFAllocatorRef allocator, IOOptionBits options);
// Which HID devices the manager reports: those whose properties include
// all of `matching`; every device when null. Until it is set, none.
void IOHIDManagerSetDeviceMatching(const IOHIDManagerRef& manager, const CFDictionary* matching);
// `context` is passed back as is and not retained.
void IOHIDManagerRegisterDeviceMatchingCallback(const IOHIDManagerRef& manager, IOHIDDeviceCallback callback,
                                                void* context);
void IOHIDManagerRegisterDeviceRemovalCallback(const IOHIDManagerRef& manager, IOHIDDeviceCallback callback,
                                               void* context);
void IOHIDManagerScheduleWithRunLoop(const IOHIDManagerRef& manager, CFRunLoopRef loop, CFRunLoopMode mode);
// Nothing is delivered afterwards, also what was already on its way.
void IOHIDManagerUnscheduleFromRunLoop(const IOHIDManagerRef& manager, CFRunLoopRef loop, CFRunLoopMode mode);
// Once open and scheduled, the manager reports every matching device present
// as matching, then arrivals and removals.
kern_return_t IOHIDManagerOpen(const IOHIDManagerRef& manager, IOOptionBits options);
// Null when the device has no such property.
const CFPropertyValue* IOHIDDeviceGetProperty(IOHIDDeviceRef device, const char* key);

// The system side.

// A service as the system registers it.
struct IORegistryService {
    std::uint64_t entryID = 0;
    std::string className;
    CFDictionary properties;
};

// Where the services come from. A backend announces changes with
// IOServicePublished and IOServiceTerminated on the main thread.
class IORegistryBackend {
public:
    virtual ~IORegistryBackend() = default;
    // The services present now.
    virtual std::vector<IORegistryService> services() = 0;
};

void IOServicePublished(const IORegistryService& service);
// `service` as it was published.
void IOServiceTerminated(const IORegistryService& service);

// Devices as a test plugs them in and out. Main thread.
class SimulatedIORegistry : public IORegistryBackend {
public:
    std::vector<IORegistryService> services() override;
    // Adds a service and announces it; returns its entry id.
    std::uint64_t attach(const std::string& className, CFDictionary properties);
    // Removes the service and announces it.
    void detach(std::uint64_t entryID);

private:
    std::uint64_t nextID_ = 0x100000100;
    std::vector<IORegistryService> services_;
};

// The process's device registry; a SimulatedIORegistry (empty) until one is
// installed.
std::shared_ptr<IORegistryBackend> currentIORegistryBackend();
// Returns the backend it replaces.
std::shared_ptr<IORegistryBackend> installIORegistryBackend(std::shared_ptr<IORegistryBackend> backend);
// udev's devices (see UdevDevices); an empty simulation when they cannot be
// read. Main thread. `label` receives a short description of the choice.
std::shared_ptr<IORegistryBackend> makeSystemIORegistryBackend(std::string* label = nullptr);

// Installs a device registry backend for its lifetime.
class ScopedIORegistryBackend {
public:
    explicit ScopedIORegistryBackend(std::shared_ptr<IORegistryBackend> backend)
        : previous_(installIORegistryBackend(std::move(backend))) {}
    ~ScopedIORegistryBackend() { installIORegistryBackend(std::move(previous_)); }
    ScopedIORegistryBackend(const ScopedIORegistryBackend&) = delete;
    ScopedIORegistryBackend& operator=(const ScopedIORegistryBackend&) = delete;

private:
    std::shared_ptr<IORegistryBackend> previous_;
};
