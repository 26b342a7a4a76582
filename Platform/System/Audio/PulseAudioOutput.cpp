/*
 * Connects to a PulseAudio server through libpulse's threaded main loop and keeps a copy of its
 * default sink, which stands for the default output device. connect starts the loop, registers
 * contextState and waits under the loop's lock until the first read of the default sink finishes,
 * the context fails or a timer fires. Once the context is ready, each server change event runs
 * refresh, which asks for the server info and then for the sink's info; lookupDone passes the
 * answer to defaultSinkIs. defaultSinkIs stores the sink name and description under mutex_, and
 * the query methods answer only from that stored copy.
 */
#include "PulseAudioOutput.h"

#include <pulse/pulseaudio.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

namespace {

// The property announced when the default sink or its description changes after the first read.
constexpr AudioObjectPropertyAddress kDefaultOutputAddress{
    kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};

std::string text(const char* value) {
    // A null pointer becomes an empty string, because building a std::string from null is
    // undefined.
    return value ? value : "";
}

std::string variable(const char* name) {
    return text(std::getenv(name));
}

// Where libpulse keeps the user's files: ~/.pulse where that folder is, else
// $XDG_CONFIG_HOME/pulse or ~/.config/pulse.
std::string pulseHome() {
    // Uses HOME, or the passwd entry when HOME is unset or empty.
    std::string home = variable("HOME");
    if (home.empty()) {
        if (const passwd* user = ::getpwuid(::getuid())) home = text(user->pw_dir);
    }
    struct stat folder {};
    // ~/.pulse takes precedence only when it exists and is a directory.
    if (!home.empty() && ::stat((home + "/.pulse").c_str(), &folder) == 0 && S_ISDIR(folder.st_mode)) {
        return home + "/.pulse";
    }
    std::string config = variable("XDG_CONFIG_HOME");
    // With both HOME and XDG_CONFIG_HOME empty, this yields "/.config/pulse".
    if (config.empty()) config = home + "/.config";
    return config + "/pulse";
}

// The machine's id as libpulse names the link with it (the host name where
// there is none).
std::string machineID() {
    for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(file);
        std::string id;
        // Takes the first whitespace-delimited token of the first readable file.
        if (in >> id && !id.empty()) return id;
    }
    char host[HOST_NAME_MAX + 1] = "";
    if (::gethostname(host, sizeof host) != 0) return "";
    // gethostname need not terminate a name that was cut short, so the last byte is set here.
    host[HOST_NAME_MAX] = '\0';
    return host;
}

// Whether the link libpulse keeps for a session without XDG_RUNTIME_DIR
// leads to a folder it takes as it is: absolute, to a folder of this user's
// with mode 0700 (any other it replaces with a new one).
bool userRuntimeFolderLinked() {
    // For example "/home/u/.config/pulse/<id>-runtime".
    const std::string link = pulseHome() + "/" + machineID() + "-runtime";
    char target[PATH_MAX];
    // readlink does not terminate its result and reads at most PATH_MAX - 1 bytes, so target[n] is
    // always in range.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    // A missing link, a file that is not a link, or a relative target all count as not linked.
    if (n <= 0 || target[0] != '/') return false;
    target[n] = '\0';
    struct stat folder {};
    // lstat does not follow a link, so the target must itself be a directory. The mode must be
    // exactly 0700: 0755 fails.
    return ::lstat(target, &folder) == 0 && S_ISDIR(folder.st_mode) && folder.st_uid == ::getuid() &&
           (folder.st_mode & 0777) == 0700;
}

}  // namespace

// An empty result lets libpulse choose the server. Otherwise the socket of the system-wide server
// is named.
std::string PulseAudioOutput::sessionServer() {
    // libpulse takes a named server or runtime folder as it is.
    if (std::getenv("PULSE_SERVER") || std::getenv("PULSE_RUNTIME_PATH") || !variable("XDG_RUNTIME_DIR").empty()) {
        return "";
    }
    if (userRuntimeFolderLinked()) return "";
    // libpulse's own last choice.
    return "unix:/var/run/pulse/native";
}

std::shared_ptr<PulseAudioOutput> PulseAudioOutput::connect(const std::string& server, std::string* error,
                                                            double timeoutSeconds) {
    // Built with new because the constructor is private.
    std::shared_ptr<PulseAudioOutput> output(new PulseAudioOutput());
    auto fail = [&](const std::string& reason) -> std::shared_ptr<PulseAudioOutput> {
        if (error) *error = reason;
        // Dropping the last shared_ptr here runs the destructor.
        return nullptr;  // the destructor ends what was started
    };
    output->mainloop_ = pa_threaded_mainloop_new();
    if (!output->mainloop_) return fail("no libpulse main loop");
    pa_threaded_mainloop_set_name(output->mainloop_, "cadensor-pulse");
    output->context_ = pa_context_new(pa_threaded_mainloop_get_api(output->mainloop_), "Cadensor");
    if (!output->context_) return fail("no libpulse context");
    // Registered before the loop starts and before the connect call, so no state change is missed.
    pa_context_set_state_callback(output->context_, &PulseAudioOutput::contextState, output.get());
    if (pa_threaded_mainloop_start(output->mainloop_) < 0) return fail("libpulse thread did not start");

    // Held from the connect call to the end of the wait, so callbacks run only while
    // pa_threaded_mainloop_wait releases the lock.
    pa_threaded_mainloop_lock(output->mainloop_);
    int r = pa_context_connect(output->context_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                               nullptr);
    if (r >= 0) {
        // The deadline is in microseconds. For example, 5.0 seconds gives now + 5,000,000.
        output->timeout_ = pa_context_rttime_new(
            output->context_, pa_rtclock_now() + pa_usec_t(timeoutSeconds * PA_USEC_PER_SEC),
            [](pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* userdata) {
                auto* self = static_cast<PulseAudioOutput*>(userdata);
                self->timedOut_ = true;
                // The timer frees its own event and clears timeout_, so the free below runs only
                // when the timer did not fire.
                api->time_free(event);
                self->timeout_ = nullptr;
                pa_threaded_mainloop_signal(self->mainloop_, 0);
            },
            output.get());
        // initialized_ is set by the first defaultSinkIs, not by READY. connect therefore returns
        // only once the default sink has been read.
        while (!output->initialized_ && !output->failed_ && !output->timedOut_) {
            pa_threaded_mainloop_wait(output->mainloop_);
        }
    }
    if (output->timeout_) {
        pa_threaded_mainloop_get_api(output->mainloop_)->time_free(output->timeout_);
        output->timeout_ = nullptr;
    }
    // Failure is checked before success. When neither is set, the timer ended the wait.
    std::string reason = r < 0 || output->failed_ ? text(pa_strerror(pa_context_errno(output->context_)))
                         : output->initialized_   ? ""
                                                  : "no answer from the server";
    // Unlocked before fail, because the destructor takes this lock itself.
    pa_threaded_mainloop_unlock(output->mainloop_);
    if (!reason.empty()) return fail(reason);
    return output;
}

PulseAudioOutput::~PulseAudioOutput() {
    if (mainloop_) {
        pa_threaded_mainloop_lock(mainloop_);
        if (context_) {
            // Clears the callbacks under the lock so that none of them can reach the object after
            // disconnect.
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
        }
        // stop waits for the loop thread to end, and that thread needs the lock, so the lock is
        // released first.
        pa_threaded_mainloop_unlock(mainloop_);
        pa_threaded_mainloop_stop(mainloop_);
    }
    // With the thread stopped nothing answers the reads still waiting.
    for (Lookup* lookup : lookups_) delete lookup;
    // The context is released before the loop whose API it was created with.
    if (context_) pa_context_unref(context_);
    if (mainloop_) pa_threaded_mainloop_free(mainloop_);
}

void PulseAudioOutput::contextState(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseAudioOutput*>(userdata);
    switch (pa_context_get_state(context)) {
        // ready_ is only set on the loop thread. connected_ is guarded by mutex_ because the
        // queries read it from other threads.
        case PA_CONTEXT_READY: {
            self->ready_ = true;
            {
                std::lock_guard lock(self->mutex_);
                self->connected_ = true;
            }
            pa_context_set_subscribe_callback(
                context,
                [](pa_context* c, pa_subscription_event_type_t type, std::uint32_t index, void* data) {
                    subscribed(c, int(type), index, data);
                },
                self);
            // Server facility events include changes of the default sink.
            if (pa_operation* op = pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr)) {
                pa_operation_unref(op);
            }
            self->refresh();
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED: {
            // From here on, defaultOutputDevice returns nullopt.
            self->failed_ = true;
            std::lock_guard lock(self->mutex_);
            self->connected_ = false;
            break;
        }
        default:
            break;
    }
    // Wakes the wait in connect on every state change, so the loop there can recheck its flags.
    pa_threaded_mainloop_signal(self->mainloop_, 0);
}

void PulseAudioOutput::subscribed(pa_context*, int type, std::uint32_t, void* userdata) {
    // Events from other facilities, such as sink or client events, are ignored.
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
    static_cast<PulseAudioOutput*>(userdata)->refresh();
}

void PulseAudioOutput::refresh() {
    // The server's answer names the default sink; the sink's answer gives
    // its description.
    auto* lookup = new Lookup{this, {}, {}};
    lookups_.insert(lookup);
    pa_operation* op = pa_context_get_server_info(
        context_,
        [](pa_context* context, const pa_server_info* info, void* data) {
            auto* lookup = static_cast<Lookup*>(data);
            PulseAudioOutput* self = lookup->output;
            if (info) {
                std::lock_guard lock(self->mutex_);
                self->serverName_ = text(info->server_name) + " " + text(info->server_version);
            }
            lookup->sink = info ? text(info->default_sink_name) : "";
            // When there is no default sink, the lookup finishes at once with an empty name.
            if (lookup->sink.empty()) {
                self->lookupDone(lookup);
                return;
            }
            pa_operation* next = pa_context_get_sink_info_by_name(
                context, lookup->sink.c_str(),
                [](pa_context*, const pa_sink_info* sink, int eol, void* data) {
                    auto* lookup = static_cast<Lookup*>(data);
                    // libpulse calls this once with the sink (eol 0) and once more with eol
                    // nonzero at the end or on error.
                    if (!eol && sink) {
                        lookup->description = text(sink->description);
                        return;
                    }
                    // The end of the answer (or an error: the sink is gone).
                    lookup->output->lookupDone(lookup);
                },
                lookup);
            if (next) {
                pa_operation_unref(next);
            } else {
                // When the sink query cannot be sent, the name is reported with an empty
                // description.
                self->lookupDone(lookup);
            }
        },
        lookup);
    if (op) {
        pa_operation_unref(op);
    } else {
        // When the request cannot be sent, the lookup is discarded without an answer.
        lookups_.erase(lookup);
        delete lookup;
    }
}

void PulseAudioOutput::lookupDone(Lookup* lookup) {
    // The strings are moved out before the delete frees the lookup.
    std::string sink = std::move(lookup->sink);
    std::string description = std::move(lookup->description);
    lookups_.erase(lookup);
    delete lookup;
    defaultSinkIs(sink, description);
}

void PulseAudioOutput::defaultSinkIs(const std::string& name, const std::string& description) {
    bool changed;
    {
        std::lock_guard lock(mutex_);
        AudioObjectID id = kAudioObjectUnknown;
        if (!name.empty()) {
            // Each new name takes the next id, and known names keep theirs. The first sink gets
            // nextID_'s starting value.
            auto [it, added] = ids_.emplace(name, nextID_);
            if (added) ++nextID_;
            id = it->second;
        }
        // descriptions_[id] adds an empty entry for a new id, so a new sink with an empty
        // description counts as changed only because of its name.
        changed = name != defaultSink_ || (id != kAudioObjectUnknown && descriptions_[id] != description);
        defaultSink_ = name;
        if (id != kAudioObjectUnknown) descriptions_[id] = description;
    }
    bool first = !initialized_;
    initialized_ = true;
    pa_threaded_mainloop_signal(mainloop_, 0);
    // The first read is what connect returns, so it is not announced. The announcement is made
    // outside mutex_, so listeners can call the queries.
    if (changed && !first) AudioObjectPropertiesChanged(kAudioObjectSystemObject, kDefaultOutputAddress);
}

std::optional<AudioObjectID> PulseAudioOutput::defaultOutputDevice() {
    std::lock_guard lock(mutex_);
    if (!connected_) return std::nullopt;
    // Connected but with no default sink, the result is kAudioObjectUnknown rather than nullopt.
    if (defaultSink_.empty()) return kAudioObjectUnknown;
    // at() finds the entry, because defaultSinkIs adds every non-empty name to ids_.
    return ids_.at(defaultSink_);
}

std::optional<std::string> PulseAudioOutput::deviceName(AudioObjectID device) {
    std::lock_guard lock(mutex_);
    auto it = descriptions_.find(device);
    // An unknown id and an empty description both give nullopt.
    if (it == descriptions_.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

std::string PulseAudioOutput::serverName() const {
    std::lock_guard lock(mutex_);
    return serverName_;
}
