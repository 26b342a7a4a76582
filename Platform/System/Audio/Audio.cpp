/*
 * Implements the audio framework's property calls over a replaceable backend. readValue() is the
 * one reader: the system object answers with its default output device, and any other id is asked
 * for its name. Both come back as raw bytes that the has-property, size and data calls share.
 * Listeners live in one process-wide list under a recursive mutex, and
 * AudioObjectPropertiesChanged() calls the matching ones on the caller's thread. The backend slot
 * starts as a SimulatedAudioHardware, and its setDefaultOutputDevice() announces through that same
 * listener path.
 */
#include "Audio.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "PulseAudioOutput.h"

namespace {

// Guards only the slot. Callers get their own shared_ptr copy, so a backend replaced during a read
// stays alive until that read ends.
std::mutex gBackendMutex;

// A function-local static made on first use, so a backend exists before any is installed.
std::shared_ptr<AudioHardwareBackend>& backendSlot() {
    static std::shared_ptr<AudioHardwareBackend> backend = std::make_shared<SimulatedAudioHardware>();
    return backend;
}

struct Listener {
    AudioObjectID objectID;
    AudioObjectPropertySelector selector;
    AudioObjectPropertyListenerProc proc;
    void* clientData;
};

// Held while listeners run, so that a removal waits for a call in progress.
// Recursive: a listener may add or remove listeners itself.
std::recursive_mutex gListenerMutex;

std::vector<Listener>& listeners() {
    static std::vector<Listener> list;
    return list;
}

struct Value {
    OSStatus status = kAudioHardwareNoError;
    std::vector<std::uint8_t> bytes;
};

// Only mSelector is checked; the address's scope and element play no part in any answer.
Value readValue(AudioObjectID objectID, const AudioObjectPropertyAddress* address) {
    if (!address) return {kAudioHardwareIllegalOperationError, {}};
    auto backend = currentAudioHardwareBackend();
    Value value;
    // For example, default device 41 yields four bytes holding 41. A backend that returns nothing
    // gives kAudioHardwareNotRunningError.
    if (objectID == kAudioObjectSystemObject) {
        if (address->mSelector != kAudioHardwarePropertyDefaultOutputDevice) {
            return {kAudioHardwareUnknownPropertyError, {}};
        }
        std::optional<AudioObjectID> device = backend->defaultOutputDevice();
        if (!device) return {kAudioHardwareNotRunningError, {}};
        value.bytes.resize(sizeof(AudioObjectID));
        std::memcpy(value.bytes.data(), &*device, sizeof(AudioObjectID));
        return value;
    }
    // Every other id, kAudioObjectUnknown included, is treated as a device. Its name is copied
    // without a terminating NUL, so "Speakers" is 8 bytes.
    if (address->mSelector != kAudioObjectPropertyName) return {kAudioHardwareUnknownPropertyError, {}};
    std::optional<std::string> name = backend->deviceName(objectID);
    if (!name) return {kAudioHardwareBadObjectError, {}};
    value.bytes.assign(name->begin(), name->end());
    return value;
}

}  // namespace

Boolean AudioObjectHasProperty(AudioObjectID objectID, const AudioObjectPropertyAddress* address) {
    // Reads the whole value to decide, so a stopped backend and an unknown device both give false.
    return readValue(objectID, address).status == kAudioHardwareNoError;
}

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID objectID, const AudioObjectPropertyAddress* address, UInt32,
                                        const void*, UInt32* outDataSize) {
    Value value = readValue(objectID, address);
    if (value.status != kAudioHardwareNoError) return value.status;
    if (outDataSize) *outDataSize = UInt32(value.bytes.size());
    return kAudioHardwareNoError;
}

OSStatus AudioObjectGetPropertyData(AudioObjectID objectID, const AudioObjectPropertyAddress* address, UInt32,
                                    const void*, UInt32* ioDataSize, void* outData) {
    if (!ioDataSize) return kAudioHardwareIllegalOperationError;
    Value value = readValue(objectID, address);
    if (value.status != kAudioHardwareNoError) return value.status;
    // For example, an 8-byte name with *ioDataSize 4 fails and leaves it at 4; with 64, it copies
    // 8 bytes and sets it to 8. An empty value needs no outData.
    if (value.bytes.size() > *ioDataSize || (!value.bytes.empty() && !outData)) {
        return kAudioHardwareBadPropertySizeError;
    }
    if (!value.bytes.empty()) std::memcpy(outData, value.bytes.data(), value.bytes.size());
    *ioDataSize = UInt32(value.bytes.size());
    return kAudioHardwareNoError;
}

OSStatus AudioObjectAddPropertyListener(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                        AudioObjectPropertyListenerProc listener, void* clientData) {
    if (!address || !listener) return kAudioHardwareIllegalOperationError;
    std::lock_guard lock(gListenerMutex);
    auto& list = listeners();
    // The key is object, selector, procedure and client data. Scope and element are not part of
    // it, so two addresses that differ only there register once.
    bool known = std::any_of(list.begin(), list.end(), [&](const Listener& l) {
        return l.objectID == objectID && l.selector == address->mSelector && l.proc == listener &&
               l.clientData == clientData;
    });
    if (!known) list.push_back(Listener{objectID, address->mSelector, listener, clientData});
    return kAudioHardwareNoError;
}

OSStatus AudioObjectRemovePropertyListener(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                           AudioObjectPropertyListenerProc listener, void* clientData) {
    if (!address || !listener) return kAudioHardwareIllegalOperationError;
    std::lock_guard lock(gListenerMutex);
    auto& list = listeners();
    auto removed = std::erase_if(list, [&](const Listener& l) {
        return l.objectID == objectID && l.selector == address->mSelector && l.proc == listener &&
               l.clientData == clientData;
    });
    return removed ? kAudioHardwareNoError : kAudioHardwareIllegalOperationError;
}

void AudioObjectPropertiesChanged(AudioObjectID objectID, const AudioObjectPropertyAddress& address) {
    // Held across every listener call. A removal on another thread therefore waits for the round
    // to end, while the same thread may re-enter.
    std::lock_guard lock(gListenerMutex);
    // A copy: a listener may change the list.
    std::vector<Listener> list = listeners();
    for (const auto& l : list) {
        if (l.objectID != objectID || l.selector != address.mSelector) continue;
        // Skip one removed by an earlier listener of this round.
        const auto& current = listeners();
        bool still = std::any_of(current.begin(), current.end(), [&](const Listener& c) {
            return c.objectID == l.objectID && c.selector == l.selector && c.proc == l.proc &&
                   c.clientData == l.clientData;
        });
        // Each call passes a single address, and the listener's returned status is not examined.
        if (still) l.proc(objectID, 1, &address, l.clientData);
    }
}

std::shared_ptr<AudioHardwareBackend> currentAudioHardwareBackend() {
    std::lock_guard lock(gBackendMutex);
    return backendSlot();
}

std::shared_ptr<AudioHardwareBackend> installAudioHardwareBackend(std::shared_ptr<AudioHardwareBackend> backend) {
    // A null backend installs a fresh simulation, so the slot never holds null.
    if (!backend) backend = std::make_shared<SimulatedAudioHardware>();
    std::lock_guard lock(gBackendMutex);
    return std::exchange(backendSlot(), std::move(backend));
}

std::shared_ptr<AudioHardwareBackend> makeSystemAudioHardwareBackend(std::string* label) {
    std::string error;
    const std::string server = PulseAudioOutput::sessionServer();
    // A server that answers is returned itself. Otherwise the result is a simulation without
    // devices, with the connect error in the label.
    if (auto pulse = PulseAudioOutput::connect(server, &error)) {
        if (label) *label = "audio output: PulseAudio (" + pulse->serverName() + ")";
        return pulse;
    }
    if (!server.empty()) error += " (no XDG_RUNTIME_DIR: only the system-wide one asked)";
    if (label) *label = "audio output: simulated (no PulseAudio server: " + error + ")";
    return std::make_shared<SimulatedAudioHardware>();
}

// SimulatedAudioHardware

std::optional<AudioObjectID> SimulatedAudioHardware::defaultOutputDevice() {
    std::lock_guard lock(mutex_);
    // While stopped, both reads return nothing; readValue turns that into NotRunning for the
    // default output and BadObject for a name.
    if (!running_) return std::nullopt;
    return defaultOutput_;
}

std::optional<std::string> SimulatedAudioHardware::deviceName(AudioObjectID device) {
    std::lock_guard lock(mutex_);
    if (!running_) return std::nullopt;
    auto it = devices_.find(device);
    if (it == devices_.end()) return std::nullopt;
    return it->second;
}

AudioObjectID SimulatedAudioHardware::addDevice(const std::string& name) {
    std::lock_guard lock(mutex_);
    // Ids are handed out in increasing order from nextID_ and never reused.
    AudioObjectID id = nextID_++;
    devices_[id] = name;
    return id;
}

void SimulatedAudioHardware::setDefaultOutputDevice(AudioObjectID device) {
    {
        std::lock_guard lock(mutex_);
        defaultOutput_ = device;
    }
    AudioObjectPropertiesChanged(
        kAudioObjectSystemObject,
        {kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain});
}

void SimulatedAudioHardware::setRunning(bool running) {
    std::lock_guard lock(mutex_);
    running_ = running;
}
