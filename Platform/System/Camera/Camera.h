#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DispatchQueue.h"

// Video devices and whether anyone is using them, in the shape of the media
// device framework: objects with ids, properties named by (selector, scope,
// element) and listener blocks.
using OSStatus = std::int32_t;
using UInt32 = std::uint32_t;
using CMIOObjectID = UInt32;
using CMIOObjectPropertySelector = UInt32;
using CMIOObjectPropertyScope = UInt32;
using CMIOObjectPropertyElement = UInt32;

struct CMIOObjectPropertyAddress {
    CMIOObjectPropertySelector mSelector;
    CMIOObjectPropertyScope mScope;
    CMIOObjectPropertyElement mElement;
};

constexpr UInt32 cmioFourCC(const char (&code)[5]) {
    return (UInt32(std::uint8_t(code[0])) << 24) | (UInt32(std::uint8_t(code[1])) << 16) |
           (UInt32(std::uint8_t(code[2])) << 8) | UInt32(std::uint8_t(code[3]));
}

inline constexpr CMIOObjectID kCMIOObjectSystemObject = 1;
inline constexpr CMIOObjectID kCMIOObjectUnknown = 0;

// The system object's device list: consecutive 32-bit device ids.
inline constexpr CMIOObjectPropertySelector kCMIOHardwarePropertyDevices = cmioFourCC("dev#");
// A device's 32-bit flag: not 0 while some process uses the device.
inline constexpr CMIOObjectPropertySelector kCMIODevicePropertyDeviceIsRunningSomewhere = cmioFourCC("gone");
// An object's name, as UTF-8 bytes (the size query gives their number).
inline constexpr CMIOObjectPropertySelector kCMIOObjectPropertyName = cmioFourCC("lnam");

inline constexpr CMIOObjectPropertyScope kCMIOObjectPropertyScopeGlobal = cmioFourCC("glob");
inline constexpr CMIOObjectPropertyScope kCMIOObjectPropertyScopeWildcard = cmioFourCC("****");
inline constexpr CMIOObjectPropertyElement kCMIOObjectPropertyElementMain = 0;
inline constexpr CMIOObjectPropertyElement kCMIOObjectPropertyElementWildcard = 0xFFFFFFFFu;

inline constexpr OSStatus kCMIOHardwareNoError = 0;
inline constexpr OSStatus kCMIOHardwareBadObjectError = OSStatus(cmioFourCC("!obj"));
inline constexpr OSStatus kCMIOHardwareUnknownPropertyError = OSStatus(cmioFourCC("who?"));
inline constexpr OSStatus kCMIOHardwareBadPropertySizeError = OSStatus(cmioFourCC("!siz"));
inline constexpr OSStatus kCMIOHardwareIllegalOperationError = OSStatus(cmioFourCC("nope"));

// A listener: called on its queue with the addresses that changed. Blocks
// are reference objects; removing one names the same pointer.
using CMIOObjectPropertyListenerBlock =
    std::shared_ptr<std::function<void(UInt32 numberAddresses, const CMIOObjectPropertyAddress* addresses)>>;

// The size in bytes of the property's value. Thread-safe.
OSStatus CMIOObjectGetPropertyDataSize(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                       UInt32 qualifierDataSize, const void* qualifierData, UInt32* dataSize);
// Copies the value into `data` (room for `dataSize` bytes) and its length
// into `dataUsed`; kCMIOHardwareBadPropertySizeError when it does not fit.
// Thread-safe.
OSStatus CMIOObjectGetPropertyData(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                   UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize,
                                   UInt32* dataUsed, void* data);
// Calls `listener` on `queue` whenever a property of the object that matches
// `address` (wildcards allowed) changes. Thread-safe.
OSStatus CMIOObjectAddPropertyListenerBlock(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                            DispatchQueue* queue, CMIOObjectPropertyListenerBlock listener);
// Removes a listener added with the same object, address, queue and block.
// A call already handed to the queue may still run. Thread-safe.
OSStatus CMIOObjectRemovePropertyListenerBlock(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                               DispatchQueue* queue, CMIOObjectPropertyListenerBlock listener);

// The system side: announces that properties of an object changed. Any
// thread; the listeners run on their queues.
void CMIOObjectPropertiesChanged(CMIOObjectID objectID, UInt32 numberAddresses,
                                 const CMIOObjectPropertyAddress* addresses);

// Where the video devices come from. Ids are never 0 or 1 and never reused
// for another device. Thread-safe.
class CMIOBackend {
public:
    virtual ~CMIOBackend() = default;
    // The video devices now, in a stable order.
    virtual std::vector<CMIOObjectID> devices() = 0;
    // Absent for an id that is not a device (any more).
    virtual std::optional<bool> isRunningSomewhere(CMIOObjectID device) = 0;
    virtual std::optional<std::string> name(CMIOObjectID device) = 0;
};

// Cameras as a test sets them up. Thread-safe.
class SimulatedCameras : public CMIOBackend {
public:
    std::vector<CMIOObjectID> devices() override;
    std::optional<bool> isRunningSomewhere(CMIOObjectID device) override;
    std::optional<std::string> name(CMIOObjectID device) override;

    // A new device, not running; returns its id.
    CMIOObjectID addCamera(const std::string& name);
    void removeCamera(CMIOObjectID device);
    // Sets the running state and announces it as the system does (also
    // when it did not change).
    void setRunning(CMIOObjectID device, bool running);
    // While set, the device list comes from `reader` (called at every read),
    // so a test can make the list change between the size and the data.
    void setDeviceListReader(std::function<std::vector<CMIOObjectID>()> reader);

private:
    struct Camera {
        std::string name;
        bool running = false;
    };
    std::mutex mutex_;
    CMIOObjectID nextID_ = 32;
    std::map<CMIOObjectID, Camera> cameras_;
    std::function<std::vector<CMIOObjectID>()> reader_;
};

// The process's camera backend; a SimulatedCameras until one is installed.
std::shared_ptr<CMIOBackend> currentCMIOBackend();
// Returns the backend it replaces.
std::shared_ptr<CMIOBackend> installCMIOBackend(std::shared_ptr<CMIOBackend> backend);
// The video devices under /dev (see VideoDeviceCameras); a simulation
// without cameras when they cannot be watched. `label` receives a short
// description of the choice for the start-up line.
std::shared_ptr<CMIOBackend> makeSystemCMIOBackend(std::string* label = nullptr);

// Installs a camera backend for its lifetime.
class ScopedCMIOBackend {
public:
    explicit ScopedCMIOBackend(std::shared_ptr<CMIOBackend> backend)
        : previous_(installCMIOBackend(std::move(backend))) {}
    ~ScopedCMIOBackend() { installCMIOBackend(std::move(previous_)); }
    ScopedCMIOBackend(const ScopedCMIOBackend&) = delete;
    ScopedCMIOBackend& operator=(const ScopedCMIOBackend&) = delete;

private:
    std::shared_ptr<CMIOBackend> previous_;
};
