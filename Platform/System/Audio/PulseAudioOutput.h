#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "Audio.h"

typedef struct pa_threaded_mainloop pa_threaded_mainloop;
typedef struct pa_context pa_context;
typedef struct pa_time_event pa_time_event;

// The default output from a PulseAudio server (PipeWire serves the same
// protocol): the default sink is the default output device, named by its
// description. libpulse runs on a thread of its own; on every server change
// event it reads the default sink again and, when it or its description
// changed, announces the default output property on that thread. Each sink
// name keeps its device id for the life of the object.
//
// Owned by std::shared_ptr; holds the connection and libpulse's thread,
// both ended when it goes. The queries answer from what was read last and
// never wait for the server; thread-safe.
class PulseAudioOutput : public AudioHardwareBackend {
public:
    // Connects to `server` (libpulse's server string, such as
    // "unix:/run/user/1000/pulse/native"; the user's default when empty) and
    // reads the default sink. Absent, with the reason in `error`, when that
    // fails within `timeoutSeconds`.
    static std::shared_ptr<PulseAudioOutput> connect(const std::string& server, std::string* error = nullptr,
                                                     double timeoutSeconds = 5.0);
    // The server to connect to for this session: empty (the user's default)
    // where libpulse finds that without making a folder, else the
    // system-wide server's socket. Without XDG_RUNTIME_DIR, libpulse looks
    // for the user's server in a folder of the temporary folder, linked from
    // ~/.config/pulse, and makes both when the link is missing; nothing
    // removes them again.
    static std::string sessionServer();
    ~PulseAudioOutput() override;
    PulseAudioOutput(const PulseAudioOutput&) = delete;
    PulseAudioOutput& operator=(const PulseAudioOutput&) = delete;

    std::optional<AudioObjectID> defaultOutputDevice() override;
    std::optional<std::string> deviceName(AudioObjectID device) override;

    // The server's name and version, as it reports them.
    std::string serverName() const;

private:
    // One read of the default sink: the server's answer, then the sink's.
    struct Lookup {
        PulseAudioOutput* output;
        std::string sink;
        std::string description;
    };

    PulseAudioOutput() = default;
    static void contextState(pa_context* context, void* userdata);
    static void subscribed(pa_context* context, int type, std::uint32_t index, void* userdata);
    void refresh();
    void lookupDone(Lookup* lookup);
    void defaultSinkIs(const std::string& name, const std::string& description);

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;

    // On libpulse's thread, under its lock.
    bool ready_ = false;
    bool failed_ = false;
    bool timedOut_ = false;
    bool initialized_ = false;
    pa_time_event* timeout_ = nullptr;
    // Reads still waiting for the server; a disconnect drops their answers.
    std::set<Lookup*> lookups_;

    mutable std::mutex mutex_;
    bool connected_ = false;
    std::string serverName_;
    std::string defaultSink_;
    AudioObjectID nextID_ = 2;
    std::map<std::string, AudioObjectID> ids_;
    std::map<AudioObjectID, std::string> descriptions_;
};
