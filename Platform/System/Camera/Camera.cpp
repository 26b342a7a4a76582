/*
 * Presents the cameras through a CMIO-style property API backed by a replaceable CMIOBackend,
 * which is SimulatedCameras until another is installed. readValue turns each supported property
 * into bytes, and the size and data calls both go through it. A global list of property listeners
 * is matched, with wildcards, against each change reported to CMIOObjectPropertiesChanged. Each
 * matching listener's block is queued on its own dispatch queue.
 */
#include "Camera.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "VideoDeviceCameras.h"

namespace {

std::mutex gBackendMutex;

std::shared_ptr<CMIOBackend>& backendSlot() {
    static std::shared_ptr<CMIOBackend> backend = std::make_shared<SimulatedCameras>();
    return backend;
}

// One registration: the object and property it watches, the queue its block runs on, and the block
// itself.
struct Listener {
    CMIOObjectID objectID;
    CMIOObjectPropertyAddress address;
    DispatchQueue* queue;
    CMIOObjectPropertyListenerBlock block;
};

std::mutex gListenerMutex;

std::vector<Listener>& listeners() {
    static std::vector<Listener> list;
    return list;
}

// Exact comparison, used for removal. Wildcards are matched only by covers.
bool sameAddress(const CMIOObjectPropertyAddress& a, const CMIOObjectPropertyAddress& b) {
    return a.mSelector == b.mSelector && a.mScope == b.mScope && a.mElement == b.mElement;
}

// Whether a listener installed for `wanted` hears a change of `changed`.
bool covers(const CMIOObjectPropertyAddress& wanted, const CMIOObjectPropertyAddress& changed) {
    constexpr UInt32 wildcard = kCMIOObjectPropertyScopeWildcard;
    bool selector = wanted.mSelector == wildcard || wanted.mSelector == changed.mSelector;
    bool scope = wanted.mScope == wildcard || wanted.mScope == changed.mScope;
    bool element = wanted.mElement == kCMIOObjectPropertyElementWildcard || wanted.mElement == changed.mElement;
    return selector && scope && element;
}

// The value of a property as bytes, or the error that reading it gives.
struct Value {
    OSStatus status = kCMIOHardwareNoError;
    std::vector<std::uint8_t> bytes;
};

Value readValue(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address) {
    if (!address) return {kCMIOHardwareIllegalOperationError, {}};
    auto backend = currentCMIOBackend();
    Value value;
    if (objectID == kCMIOObjectSystemObject) {
        if (address->mSelector != kCMIOHardwarePropertyDevices) return {kCMIOHardwareUnknownPropertyError, {}};
        std::vector<CMIOObjectID> ids = backend->devices();
        // The ids are copied as raw bytes. For example, three cameras give 3 *
        // sizeof(CMIOObjectID) bytes.
        value.bytes.resize(ids.size() * sizeof(CMIOObjectID));
        // memcpy is skipped for an empty list, whose data() may be null.
        if (!ids.empty()) std::memcpy(value.bytes.data(), ids.data(), value.bytes.size());
        return value;
    }
    if (address->mSelector == kCMIODevicePropertyDeviceIsRunningSomewhere) {
        std::optional<bool> running = backend->isRunningSomewhere(objectID);
        if (!running) return {kCMIOHardwareBadObjectError, {}};
        // Reported as a UInt32 flag, 1 or 0.
        UInt32 flag = *running ? 1 : 0;
        value.bytes.resize(sizeof flag);
        std::memcpy(value.bytes.data(), &flag, sizeof flag);
        return value;
    }
    if (address->mSelector == kCMIOObjectPropertyName) {
        std::optional<std::string> name = backend->name(objectID);
        if (!name) return {kCMIOHardwareBadObjectError, {}};
        // The name's characters, with no terminating NUL.
        value.bytes.assign(name->begin(), name->end());
        return value;
    }
    return {kCMIOHardwareUnknownPropertyError, {}};
}

}  // namespace

OSStatus CMIOObjectGetPropertyDataSize(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address, UInt32,
                                       const void*, UInt32* dataSize) {
    Value value = readValue(objectID, address);
    if (value.status != kCMIOHardwareNoError) return value.status;
    // dataSize may be null, and the call still succeeds.
    if (dataSize) *dataSize = UInt32(value.bytes.size());
    return kCMIOHardwareNoError;
}

OSStatus CMIOObjectGetPropertyData(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address, UInt32, const void*,
                                   UInt32 dataSize, UInt32* dataUsed, void* data) {
    Value value = readValue(objectID, address);
    if (value.status != kCMIOHardwareNoError) return value.status;
    // The value may have grown since the caller asked for its size.
    if (value.bytes.size() > dataSize || (!value.bytes.empty() && !data)) return kCMIOHardwareBadPropertySizeError;
    if (!value.bytes.empty()) std::memcpy(data, value.bytes.data(), value.bytes.size());
    if (dataUsed) *dataUsed = UInt32(value.bytes.size());
    return kCMIOHardwareNoError;
}

OSStatus CMIOObjectAddPropertyListenerBlock(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                            DispatchQueue* queue, CMIOObjectPropertyListenerBlock listener) {
    // Registering the same listener twice adds two entries.
    if (!address || !queue || !listener || !*listener) return kCMIOHardwareIllegalOperationError;
    std::lock_guard lock(gListenerMutex);
    listeners().push_back(Listener{objectID, *address, queue, std::move(listener)});
    return kCMIOHardwareNoError;
}

OSStatus CMIOObjectRemovePropertyListenerBlock(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                               DispatchQueue* queue, CMIOObjectPropertyListenerBlock listener) {
    if (!address) return kCMIOHardwareIllegalOperationError;
    std::lock_guard lock(gListenerMutex);
    auto& list = listeners();
    auto it = std::find_if(list.begin(), list.end(), [&](const Listener& entry) {
        // Removal needs the same object, exact address, queue and block that were given when the
        // listener was added.
        return entry.objectID == objectID && sameAddress(entry.address, *address) && entry.queue == queue &&
               entry.block == listener;
    });
    if (it == list.end()) return kCMIOHardwareIllegalOperationError;
    // Only the first matching entry is removed.
    list.erase(it);
    return kCMIOHardwareNoError;
}

void CMIOObjectPropertiesChanged(CMIOObjectID objectID, UInt32 numberAddresses,
                                 const CMIOObjectPropertyAddress* addresses) {
    if (!addresses || numberAddresses == 0) return;
    // Copied because the queued blocks run later, possibly after the caller's array is gone.
    std::vector<CMIOObjectPropertyAddress> changed(addresses, addresses + numberAddresses);
    std::lock_guard lock(gListenerMutex);
    for (const auto& entry : listeners()) {
        if (entry.objectID != objectID) continue;
        bool heard = std::any_of(changed.begin(), changed.end(),
                                 [&](const CMIOObjectPropertyAddress& a) { return covers(entry.address, a); });
        if (!heard) continue;
        // A matching listener is queued once per call and receives every changed address, not just
        // the ones it matched.
        entry.queue->async([block = entry.block, changed] { (*block)(UInt32(changed.size()), changed.data()); });
    }
}

std::shared_ptr<CMIOBackend> currentCMIOBackend() {
    std::lock_guard lock(gBackendMutex);
    return backendSlot();
}

std::shared_ptr<CMIOBackend> installCMIOBackend(std::shared_ptr<CMIOBackend> backend) {
    // A null backend installs a fresh SimulatedCameras.
    if (!backend) backend = std::make_shared<SimulatedCameras>();
    std::lock_guard lock(gBackendMutex);
    return std::exchange(backendSlot(), std::move(backend));
}

std::shared_ptr<CMIOBackend> makeSystemCMIOBackend(std::string* label) {
    std::string error;
    if (auto cameras = VideoDeviceCameras::make({}, &error)) {
        if (label) *label = "camera: /dev/video* holders";
        return cameras;
    }
    // Falls back to simulated cameras and puts the error text in the label.
    if (label) *label = "camera: simulated (" + error + ")";
    return std::make_shared<SimulatedCameras>();
}

// SimulatedCameras

std::vector<CMIOObjectID> SimulatedCameras::devices() {
    std::function<std::vector<CMIOObjectID>()> reader;
    {
        std::lock_guard lock(mutex_);
        if (!reader_) {
            std::vector<CMIOObjectID> ids;
            for (const auto& [id, camera] : cameras_) ids.push_back(id);
            return ids;
        }
        reader = reader_;
    }
    // Runs the reader outside the lock, so it may call back into this object.
    return reader();
}

std::optional<bool> SimulatedCameras::isRunningSomewhere(CMIOObjectID device) {
    std::lock_guard lock(mutex_);
    auto it = cameras_.find(device);
    if (it == cameras_.end()) return std::nullopt;
    return it->second.running;
}

std::optional<std::string> SimulatedCameras::name(CMIOObjectID device) {
    std::lock_guard lock(mutex_);
    auto it = cameras_.find(device);
    if (it == cameras_.end()) return std::nullopt;
    return it->second.name;
}

CMIOObjectID SimulatedCameras::addCamera(const std::string& name) {
    std::lock_guard lock(mutex_);
    // Ids only increase, so a removed camera's id is never reused.
    CMIOObjectID id = nextID_++;
    cameras_[id] = Camera{name, false};
    return id;
}

void SimulatedCameras::removeCamera(CMIOObjectID device) {
    std::lock_guard lock(mutex_);
    // No listener is told about the removal.
    cameras_.erase(device);
}

void SimulatedCameras::setRunning(CMIOObjectID device, bool running) {
    {
        std::lock_guard lock(mutex_);
        auto it = cameras_.find(device);
        if (it == cameras_.end()) return;
        it->second.running = running;
    }
    CMIOObjectPropertyAddress address{kCMIODevicePropertyDeviceIsRunningSomewhere, kCMIOObjectPropertyScopeGlobal,
                                      kCMIOObjectPropertyElementMain};
    // Notified only for a known camera, after the lock is released.
    CMIOObjectPropertiesChanged(device, 1, &address);
}

void SimulatedCameras::setDeviceListReader(std::function<std::vector<CMIOObjectID>()> reader) {
    std::lock_guard lock(mutex_);
    // An empty function makes devices list the added cameras again.
    reader_ = std::move(reader);
}
