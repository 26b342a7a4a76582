/*
 * Keeps a registry backend's services in step with udev. make starts the sd-device monitor, then
 * enumerates the hid, usb and tty subsystems; each device is read by udevDeviceRecord, mapped by
 * ioServiceFromUdev and stored by add under its devpath with a fresh entry id. Monitor events wake
 * the main loop through the sd_event descriptor, run in dispatchEvents and reach deviceEvent,
 * which adds and publishes or removes and terminates. services_ and order_ are shared by
 * enumeration, events and services(), which lists in arrival order.
 */
#include "UdevDevices.h"

#include <systemd/sd-device.h>
#include <systemd/sd-event.h>

#include <algorithm>
#include <cstring>

namespace {

// Device events handled in one turn of the loop at most.
constexpr int kEventsPerTurn = 64;

// Turns a null C string from sd-device into an empty string.
std::string text(const char* value) {
    return value ? value : "";
}

// Copies from[name] to dictionary[key] only when present, so an absent udev value leaves the key
// out; a HID record without HID_UNIQ gets no SerialNumber.
void put(CFDictionary& dictionary, const char* key, const std::map<std::string, std::string>& from, const char* name) {
    auto it = from.find(name);
    if (it != from.end()) dictionary[key] = it->second;
}

// Reads the product and serial sysfs attributes; one that fails or comes back null is left out, so
// the map holds zero to two entries.
std::map<std::string, std::string> readSysattrs(sd_device* device) {
    std::map<std::string, std::string> attributes;
    for (const char* name : {"product", "serial"}) {
        const char* value = nullptr;
        if (sd_device_get_sysattr_value(device, name, &value) >= 0 && value) attributes[name] = value;
    }
    return attributes;
}

}  // namespace

// The entry id stays 0 here; add assigns it.
std::optional<IORegistryService> ioServiceFromUdev(const UdevDeviceRecord& record) {
    IORegistryService service;
    if (record.subsystem == "hid") {
        service.className = kIOHIDDeviceClass;
        put(service.properties, kIOHIDProductKey, record.properties, "HID_NAME");
        put(service.properties, kIOHIDSerialNumberKey, record.properties, "HID_UNIQ");
        return service;
    }
    if (record.subsystem == "usb") {
        // Interfaces are parts of a device; a root hub is the host
        // controller, not something connected to it.
        if (record.devtype != "usb_device" || record.sysname.rfind("usb", 0) == 0) return std::nullopt;
        service.className = kIOUSBDeviceClass;
        put(service.properties, kUSBProductString, record.sysattrs, "product");
        put(service.properties, kUSBSerialNumberString, record.sysattrs, "serial");
        return service;
    }
    if (record.subsystem == "tty") {
        // A tty with no USB device above it maps to nothing.
        if (!record.usbParentSysattrs) return std::nullopt;
        service.className = kIOSerialBSDClientClass;
        put(service.properties, kUSBProductString, *record.usbParentSysattrs, "product");
        put(service.properties, kUSBSerialNumberString, *record.usbParentSysattrs, "serial");
        return service;
    }
    return std::nullopt;
}

// A getter that fails leaves its field empty; value is reset before each call so no pointer from
// the previous read is reused.
UdevDeviceRecord udevDeviceRecord(sd_device* device) {
    UdevDeviceRecord record;
    const char* value = nullptr;
    if (sd_device_get_devpath(device, &value) >= 0) record.devpath = text(value);
    value = nullptr;
    if (sd_device_get_subsystem(device, &value) >= 0) record.subsystem = text(value);
    value = nullptr;
    if (sd_device_get_devtype(device, &value) >= 0) record.devtype = text(value);
    value = nullptr;
    if (sd_device_get_sysname(device, &value) >= 0) record.sysname = text(value);
    for (const char* key = sd_device_get_property_first(device, &value); key;
         key = sd_device_get_property_next(device, &value)) {
        record.properties[key] = text(value);
    }
    // Sysfs attributes are read only where the mapping uses them: the device's own for usb, the
    // nearest usb_device ancestor's for tty.
    if (record.subsystem == "usb") record.sysattrs = readSysattrs(device);
    if (record.subsystem == "tty") {
        sd_device* parent = nullptr;  // owned by the child
        if (sd_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device", &parent) >= 0 && parent) {
            record.usbParentSysattrs = readSysattrs(parent);
        }
    }
    return record;
}

// The constructor is private, hence new. A monitor failure is not fatal: its reason goes to
// monitorError_ and the object is returned without monitoring.
std::shared_ptr<UdevDevices> UdevDevices::make(std::string* error) {
    std::shared_ptr<UdevDevices> devices(new UdevDevices());
    // Monitor first: a device that arrives during the enumeration is then
    // announced too (and taken once).
    std::string monitorError;
    if (!devices->startMonitor(&monitorError)) devices->monitorError_ = monitorError;
    if (!devices->enumerate(error)) return nullptr;
    return devices;
}

// The loop source goes first so the loop no longer calls dispatchEvents; alive_ is destroyed after
// this body, so posted work finds its weak_ptr expired.
UdevDevices::~UdevDevices() {
    if (loop_) loop_->removeReadable(source_);
    if (monitor_) {
        sd_device_monitor_stop(monitor_);
        sd_device_monitor_unref(monitor_);
    }
    sd_event_unref(event_);
}

bool UdevDevices::startMonitor(std::string* error) {
    // sd functions return negative errno, hence -r. Both handles are released and reset, so
    // monitoring() reports false and loop_ stays null.
    auto fail = [&](const char* what, int r) {
        if (error) *error = std::string(what) + ": " + std::strerror(-r);
        if (monitor_) monitor_ = sd_device_monitor_unref(monitor_);
        if (event_) event_ = sd_event_unref(event_);
        return false;
    };
    int r = sd_event_new(&event_);
    if (r < 0) return fail("sd_event_new", r);
    r = sd_device_monitor_new(&monitor_);
    if (r < 0) return fail("udev monitor", r);
    // The same subsystems as the enumeration; usb narrowed to usb_device, a null devtype matching
    // any.
    for (auto [subsystem, devtype] :
         {std::pair<const char*, const char*>{"hid", nullptr}, {"usb", "usb_device"}, {"tty", nullptr}}) {
        r = sd_device_monitor_filter_add_match_subsystem_devtype(monitor_, subsystem, devtype);
        if (r < 0) return fail("udev monitor filter", r);
    }
    r = sd_device_monitor_attach_event(monitor_, event_);
    if (r < 0) return fail("udev monitor", r);
    // this comes back as userdata in onDevice.
    r = sd_device_monitor_start(monitor_, &UdevDevices::onDevice, this);
    if (r < 0) return fail("udev monitor", r);
    loop_ = &RunLoop::main();
    // The source goes with this object, so `this` is alive here.
    source_ = loop_->addReadable(sd_event_get_fd(event_), [this] { dispatchEvents(); });
    return true;
}

// Runs pending events without waiting until none is left, or 64 have run; then it posts itself
// again instead of looping on.
void UdevDevices::dispatchEvents() {
    for (int handled = 0; handled < kEventsPerTurn; ++handled) {
        if (sd_event_run(event_, 0) <= 0) return;
    }
    // A storm of devices is handled in parts, so the loop turns between
    // them; what sd-event has already read its descriptor no longer shows.
    loop_->post([alive = std::weak_ptr<char>(alive_), this] {
        if (alive.lock()) dispatchEvents();
    });
}

bool UdevDevices::enumerate(std::string* error) {
    sd_device_enumerator* enumerator = nullptr;
    int r = sd_device_enumerator_new(&enumerator);
    if (r < 0) {
        if (error) *error = std::string("udev enumeration: ") + std::strerror(-r);
        return false;
    }
    for (const char* subsystem : {"hid", "usb", "tty"})
        sd_device_enumerator_add_match_subsystem(enumerator, subsystem, 1);
    for (sd_device* device = sd_device_enumerator_get_device_first(enumerator); device;
         device = sd_device_enumerator_get_device_next(enumerator)) {
        // Enumerated devices are stored without being published.
        add(udevDeviceRecord(device), nullptr);
    }
    sd_device_enumerator_unref(enumerator);
    return true;
}

// An empty devpath or one already stored is refused. nextID_ only grows, and only after a device
// maps: the first service gets 0x100000400, the next 0x100000401, and no id is reused after a
// removal.
bool UdevDevices::add(const UdevDeviceRecord& record, IORegistryService* added) {
    if (record.devpath.empty() || services_.count(record.devpath)) return false;
    std::optional<IORegistryService> service = ioServiceFromUdev(record);
    if (!service) return false;
    service->entryID = nextID_++;
    services_[record.devpath] = *service;
    order_.push_back(record.devpath);
    if (added) *added = *service;
    return true;
}

std::vector<IORegistryService> UdevDevices::services() {
    std::vector<IORegistryService> list;
    list.reserve(order_.size());
    // order_ and services_ hold the same paths, so at() finds each.
    for (const auto& path : order_) list.push_back(services_.at(path));
    return list;
}

int UdevDevices::onDevice(sd_device_monitor*, sd_device* device, void* userdata) {
    static_cast<UdevDevices*>(userdata)->deviceEvent(device);
    return 0;
}

// Actions other than add and remove are ignored, as is a removal of a devpath never stored.
void UdevDevices::deviceEvent(sd_device* device) {
    sd_device_action_t action;
    if (sd_device_get_action(device, &action) < 0) return;
    if (action == SD_DEVICE_ADD) {
        IORegistryService service;
        if (add(udevDeviceRecord(device), &service)) IOServicePublished(service);
        return;
    }
    if (action != SD_DEVICE_REMOVE) return;
    const char* devpath = nullptr;
    if (sd_device_get_devpath(device, &devpath) < 0 || !devpath) return;
    auto it = services_.find(devpath);
    if (it == services_.end()) return;
    // As it was when it arrived: the removal no longer has its attributes.
    IORegistryService service = std::move(it->second);
    services_.erase(it);
    // At most one entry matches, since add refuses duplicates.
    order_.erase(std::remove(order_.begin(), order_.end(), std::string(devpath)), order_.end());
    // Announced after erasing, so services() called from the notification no longer lists it.
    IOServiceTerminated(service);
}
