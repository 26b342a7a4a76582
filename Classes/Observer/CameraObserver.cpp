/*
 * Watches each video device's is-running-somewhere property and fires camera triggers on its
 * notifications. setTriggers calls startListening for a new non-empty list. startListening
 * installs one listener block per device not yet watched, keeping the block and its address by
 * device ID so the destructor removes what was added. Each block holds the observer weakly and
 * calls callTriggers. callTriggers reads the device's running state and name and fires every
 * Camera trigger whose on or off event matches. The static helpers query the system object and
 * devices directly.
 */
#include "CameraObserver.h"

#include <cstring>

#include "Logger.h"

namespace {

using Camera = ShortcutData::Camera;

constexpr CMIOObjectPropertyAddress kDevicesAddress{kCMIOHardwarePropertyDevices, kCMIOObjectPropertyScopeGlobal,
                                                    kCMIOObjectPropertyElementMain};
constexpr CMIOObjectPropertyAddress kRunningAddress{kCMIODevicePropertyDeviceIsRunningSomewhere,
                                                    kCMIOObjectPropertyScopeGlobal, kCMIOObjectPropertyElementMain};
constexpr CMIOObjectPropertyAddress kNameAddress{kCMIOObjectPropertyName, kCMIOObjectPropertyScopeGlobal,
                                                 kCMIOObjectPropertyElementMain};
// Wildcard scope and element, so the listener hears the property on any scope or element of the
// device.
constexpr CMIOObjectPropertyAddress kListenerAddress{
    kCMIODevicePropertyDeviceIsRunningSomewhere, kCMIOObjectPropertyScopeWildcard, kCMIOObjectPropertyElementWildcard};

// The property's bytes; absent when its size cannot be read.
std::optional<std::vector<std::uint8_t>> readProperty(CMIOObjectID object, const CMIOObjectPropertyAddress& address) {
    UInt32 size = 0;
    if (CMIOObjectGetPropertyDataSize(object, &address, 0, nullptr, &size) != kCMIOHardwareNoError) return std::nullopt;
    std::vector<std::uint8_t> bytes(size);
    UInt32 used = 0;
    // Read errors leave the buffer as it was (zeros), as the system's does.
    CMIOObjectGetPropertyData(object, &address, 0, nullptr, size, &used, bytes.data());
    return bytes;
}

}  // namespace

CameraObserver::~CameraObserver() {
    for (auto& [id, block] : listenerBlocks_) {
        // The address stored when the block was added, so the removal matches the registration.
        auto address = listenerOPAs_[id];
        CMIOObjectRemovePropertyListenerBlock(id, &address, &DispatchQueue::main(), block);
    }
}

void CameraObserver::setTriggers(std::vector<ShortcutData> triggers) {
    auto oldValue = exchangeTriggers(std::move(triggers));
    if (this->triggers() == oldValue || this->triggers().empty()) return;
    startListening();
}

void CameraObserver::startListening() {
    std::vector<CMIOObjectID> devices = cameraDeviceIDs();
    if (devices.empty()) return;
    std::weak_ptr<CameraObserver> weak = weakSelf<CameraObserver>();
    for (CMIOObjectID id : devices) {
        // A device already watched keeps its single listener, so repeated calls only add devices
        // that are new.
        if (listenerBlocks_.count(id)) continue;
        auto block = std::make_shared<std::function<void(UInt32, const CMIOObjectPropertyAddress*)>>(
            [weak, id](UInt32, const CMIOObjectPropertyAddress*) {
                if (auto self = weak.lock()) self->callTriggers(id);
            });
        CMIOObjectPropertyAddress address = kListenerAddress;
        // The status is not checked: a device that refuses stays unwatched
        // but is recorded, as the system's own observer does.
        CMIOObjectAddPropertyListenerBlock(id, &address, &DispatchQueue::main(), block);
        listenerBlocks_[id] = std::move(block);
        listenerOPAs_[id] = address;
    }
}

void CameraObserver::callTriggers(CMIOObjectID cameraID) {
    bool running = isRunning(cameraID);
    std::string name = deviceName(cameraID);
    CADENSOR_LOG(name + " isOn: " + (running ? "true" : "false"), true);
    std::vector<ShortcutData> list = triggers();
    for (const auto& trigger : list) {
        const auto* camera = trigger.type.as<Camera>();
        if (!camera) continue;
        if ((camera->event == Camera::Event::on && running) || (camera->event == Camera::Event::off && !running)) {
            fire(trigger);
        }
    }
}

std::vector<CMIOObjectID> CameraObserver::cameraDeviceIDs() {
    // The list may change between the size and the read; a list that never
    // holds still reads as no devices rather than looping for ever.
    for (int attempt = 0; attempt < deviceListAttempts; ++attempt) {
        UInt32 size = 0;
        if (CMIOObjectGetPropertyDataSize(kCMIOObjectSystemObject, &kDevicesAddress, 0, nullptr, &size) !=
            kCMIOHardwareNoError) {
            // A failed size query counts as no devices.
            size = 0;
        }
        if (size == 0) return {};
        // Whole IDs only: for example, a 12-byte size gives three 4-byte IDs.
        std::vector<CMIOObjectID> ids(size / sizeof(CMIOObjectID));
        UInt32 used = 0;
        OSStatus status = CMIOObjectGetPropertyData(kCMIOObjectSystemObject, &kDevicesAddress, 0, nullptr,
                                                    UInt32(ids.size() * sizeof(CMIOObjectID)), &used, ids.data());
        // The list changed size since it was measured, so it is measured again.
        if (status == kCMIOHardwareBadPropertySizeError) continue;
        if (status != kCMIOHardwareNoError) return {};
        // Trimmed to the bytes actually written: for example, 8 used of 12 leaves two IDs.
        ids.resize(std::min<std::size_t>(ids.size(), used / sizeof(CMIOObjectID)));
        return ids;
    }
    return {};
}

bool CameraObserver::isRunning(CMIOObjectID device) {
    auto bytes = readProperty(device, kRunningAddress);
    // Running when the first byte is non-zero; an unreadable or empty property reads as stopped.
    return bytes && !bytes->empty() && (*bytes)[0] != 0;
}

std::string CameraObserver::deviceName(CMIOObjectID device) {
    auto bytes = readProperty(device, kNameAddress);
    if (!bytes) return "";
    // The property's bytes become the string unchanged; an unreadable name gives an empty string.
    return std::string(bytes->begin(), bytes->end());
}

bool CameraObserver::isAnyCameraRunning() {
    for (CMIOObjectID id : cameraDeviceIDs()) {
        // Stops at the first device in use.
        if (isRunning(id)) return true;
    }
    return false;
}

std::vector<CMIOObjectID> CameraObserver::watchedDevices() const {
    std::vector<CMIOObjectID> ids;
    // Keys of the listener map, so the IDs come in ascending order.
    for (const auto& [id, block] : listenerBlocks_) ids.push_back(id);
    return ids;
}
