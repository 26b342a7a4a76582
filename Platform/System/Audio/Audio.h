#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// The audio hardware in the shape of the platform's audio framework, as far
// as the default output goes: the system object's default output device and
// a device's name, and listeners that hear when the default output changes.

using OSStatus = std::int32_t;
using UInt32 = std::uint32_t;
using Boolean = bool;
using AudioObjectID = UInt32;
using AudioObjectPropertySelector = UInt32;
using AudioObjectPropertyScope = UInt32;
using AudioObjectPropertyElement = UInt32;

struct AudioObjectPropertyAddress {
    AudioObjectPropertySelector mSelector;
    AudioObjectPropertyScope mScope;
    AudioObjectPropertyElement mElement;
};

constexpr UInt32 audioFourCC(const char (&code)[5]) {
    return (UInt32(std::uint8_t(code[0])) << 24) | (UInt32(std::uint8_t(code[1])) << 16) |
           (UInt32(std::uint8_t(code[2])) << 8) | UInt32(std::uint8_t(code[3]));
}

inline constexpr AudioObjectID kAudioObjectSystemObject = 1;
inline constexpr AudioObjectID kAudioObjectUnknown = 0;

// The system object's default output: one 32-bit device id (unknown when
// there is none).
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultOutputDevice = audioFourCC("dOut");
// A device's name, as UTF-8 bytes (the size query gives their number).
inline constexpr AudioObjectPropertySelector kAudioObjectPropertyName = audioFourCC("lnam");

inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeGlobal = audioFourCC("glob");
inline constexpr AudioObjectPropertyScope kAudioDevicePropertyScopeOutput = audioFourCC("outp");
inline constexpr AudioObjectPropertyElement kAudioObjectPropertyElementMain = 0;

inline constexpr OSStatus kAudioHardwareNoError = 0;
inline constexpr OSStatus kAudioHardwareNotRunningError = OSStatus(audioFourCC("stop"));
inline constexpr OSStatus kAudioHardwareUnknownPropertyError = OSStatus(audioFourCC("who?"));
inline constexpr OSStatus kAudioHardwareBadObjectError = OSStatus(audioFourCC("!obj"));
inline constexpr OSStatus kAudioHardwareBadPropertySizeError = OSStatus(audioFourCC("!siz"));
inline constexpr OSStatus kAudioHardwareIllegalOperationError = OSStatus(audioFourCC("nope"));

// Called on the audio system's own thread, never the main thread.
using AudioObjectPropertyListenerProc = OSStatus (*)(AudioObjectID objectID, UInt32 numberAddresses,
                                                     const AudioObjectPropertyAddress* addresses, void* clientData);

// Thread-safe.
Boolean AudioObjectHasProperty(AudioObjectID objectID, const AudioObjectPropertyAddress* address);
OSStatus AudioObjectGetPropertyDataSize(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                        UInt32 qualifierDataSize, const void* qualifierData, UInt32* outDataSize);
// `ioDataSize` is the room in `outData` and becomes the size written;
// kAudioHardwareBadPropertySizeError when the value does not fit.
OSStatus AudioObjectGetPropertyData(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                    UInt32 qualifierDataSize, const void* qualifierData, UInt32* ioDataSize,
                                    void* outData);
// The same procedure and client data are registered once. Thread-safe.
OSStatus AudioObjectAddPropertyListener(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                        AudioObjectPropertyListenerProc listener, void* clientData);
// Once it returns, the listener is not running and will not be called.
OSStatus AudioObjectRemovePropertyListener(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                           AudioObjectPropertyListenerProc listener, void* clientData);

// The system side: the property at `address` of the object changed. Calls
// the listeners on the calling thread (the audio system's).
void AudioObjectPropertiesChanged(AudioObjectID objectID, const AudioObjectPropertyAddress& address);

// Where the audio devices come from. Thread-safe.
class AudioHardwareBackend {
public:
    virtual ~AudioHardwareBackend() = default;
    // The default output device (kAudioObjectUnknown when there is none);
    // absent when the audio system cannot be reached.
    virtual std::optional<AudioObjectID> defaultOutputDevice() = 0;
    // Absent when the id is no device or it has no name.
    virtual std::optional<std::string> deviceName(AudioObjectID device) = 0;
};

// Audio devices as a test sets them up. Thread-safe; changes are announced
// on the calling thread.
class SimulatedAudioHardware : public AudioHardwareBackend {
public:
    std::optional<AudioObjectID> defaultOutputDevice() override;
    std::optional<std::string> deviceName(AudioObjectID device) override;

    // A new output device; returns its id.
    AudioObjectID addDevice(const std::string& name);
    // Makes it the default output and announces the change.
    void setDefaultOutputDevice(AudioObjectID device);
    // While not running, reads fail as with no audio system.
    void setRunning(bool running);

private:
    std::mutex mutex_;
    AudioObjectID nextID_ = 40;
    std::map<AudioObjectID, std::string> devices_;
    AudioObjectID defaultOutput_ = kAudioObjectUnknown;
    bool running_ = true;
};

// The process's audio backend; a SimulatedAudioHardware until one is
// installed.
std::shared_ptr<AudioHardwareBackend> currentAudioHardwareBackend();
// Returns the backend it replaces.
std::shared_ptr<AudioHardwareBackend> installAudioHardwareBackend(std::shared_ptr<AudioHardwareBackend> backend);
// The PulseAudio server (PipeWire serves the same protocol) when one
// answers, otherwise a simulation without devices. `label` receives a short
// description of the choice.
std::shared_ptr<AudioHardwareBackend> makeSystemAudioHardwareBackend(std::string* label = nullptr);

// Installs an audio backend for its lifetime.
class ScopedAudioHardwareBackend {
public:
    explicit ScopedAudioHardwareBackend(std::shared_ptr<AudioHardwareBackend> backend)
        : previous_(installAudioHardwareBackend(std::move(backend))) {}
    ~ScopedAudioHardwareBackend() { installAudioHardwareBackend(std::move(previous_)); }
    ScopedAudioHardwareBackend(const ScopedAudioHardwareBackend&) = delete;
    ScopedAudioHardwareBackend& operator=(const ScopedAudioHardwareBackend&) = delete;

private:
    std::shared_ptr<AudioHardwareBackend> previous_;
};
