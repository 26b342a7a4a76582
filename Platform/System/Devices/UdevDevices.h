#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Devices.h"
#include "RunLoop.h"

typedef struct sd_device sd_device;
typedef struct sd_device_monitor sd_device_monitor;
typedef struct sd_event sd_event;

// What udev says about one device, as far as the device mapping reads it.
struct UdevDeviceRecord {
    std::string devpath;
    std::string subsystem;
    std::string devtype;
    std::string sysname;
    // The device's udev properties (HID_NAME, HID_UNIQ...).
    std::map<std::string, std::string> properties;
    // Its sysfs attributes that the mapping reads (product, serial).
    std::map<std::string, std::string> sysattrs;
    // For a tty: the sysfs attributes of the USB device it hangs from, when
    // it hangs from one.
    std::optional<std::map<std::string, std::string>> usbParentSysattrs;
};

// The registry service a udev device stands for, without its entry id:
// - subsystem "hid": an IOHIDDevice with Product = HID_NAME and
//   SerialNumber = HID_UNIQ;
// - subsystem "usb", devtype "usb_device" (not a root hub "usb<N>"): an
//   IOUSBDevice with kUSBProductString = product and
//   kUSBSerialNumberString = serial;
// - subsystem "tty" with a USB parent: an IOSerialBSDClient with the
//   parent's product and serial.
// A value udev does not have is left out. Absent for any other device.
std::optional<IORegistryService> ioServiceFromUdev(const UdevDeviceRecord& record);

// Reads the parts of `device` that the mapping uses.
UdevDeviceRecord udevDeviceRecord(sd_device* device);

// HID devices, USB devices and USB serial ports from udev through sd-device:
// the devices present are enumerated at start, then udev's announcements
// add and remove them. What a device was reported as is kept by its device
// path from its arrival, since a removal no longer carries its attributes.
//
// Owned by std::shared_ptr; holds its udev monitor, an event loop of
// sd-device's own and a source on the main loop, all given back when it
// goes. Main thread.
class UdevDevices : public IORegistryBackend {
public:
    // Absent, with the reason in `error`, when the devices cannot be
    // enumerated. Without a udev monitor (no udev in a container, for
    // example) it keeps the enumerated devices; see monitoring().
    static std::shared_ptr<UdevDevices> make(std::string* error = nullptr);
    ~UdevDevices() override;
    UdevDevices(const UdevDevices&) = delete;
    UdevDevices& operator=(const UdevDevices&) = delete;

    std::vector<IORegistryService> services() override;

    bool monitoring() const { return monitor_ != nullptr; }
    const std::string& monitorError() const { return monitorError_; }

private:
    UdevDevices() = default;
    bool startMonitor(std::string* error);
    bool enumerate(std::string* error);
    // Takes a device in; false when it is known already or maps to nothing.
    bool add(const UdevDeviceRecord& record, IORegistryService* added);
    static int onDevice(sd_device_monitor* monitor, sd_device* device, void* userdata);
    void deviceEvent(sd_device* device);
    void dispatchEvents();

    sd_event* event_ = nullptr;
    sd_device_monitor* monitor_ = nullptr;
    std::string monitorError_;
    RunLoop* loop_ = nullptr;
    RunLoop::SourceID source_ = 0;
    std::uint64_t nextID_ = 0x100000400;
    // Device path -> the service it was reported as, in arrival order.
    std::map<std::string, IORegistryService> services_;
    std::vector<std::string> order_;
    // Watched by work posted to the loop, which must not outlive this object.
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};
