/*
 * Fakes the desktop portal's FileChooser service on a test bus. It exports OpenFile at the portal
 * path, parses each call's options and records them under a mutex, then replies with a request
 * handle path built the same way the portal builds it. A Response signal to that handle carries a
 * result code and URIs. The signal is sent at once when answerAtOnce is set, sent later for the
 * latest request by respond, or sent from any connection by sendResponseAs. Options can instead
 * make OpenFile fail with a named bus error.
 */
#include "FakeFileChooserPortal.h"

#include <cstdlib>

namespace {

constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kFileChooser = "org.freedesktop.portal.FileChooser";

// Builds a Response signal on the handle path, addressed to the caller: a u code, then an a{sv}
// holding "uris" as an array of strings and "choices" as the string "none". Returns null when the
// signal can't be created, and otherwise the caller owns the reference.
sd_bus_message* makeResponse(sd_bus* bus, const std::string& destination, const std::string& handle,
                             const FakeFileChooserPortal::Answer& answer) {
    sd_bus_message* signal = nullptr;
    if (sd_bus_message_new_signal(bus, &signal, handle.c_str(), "org.freedesktop.portal.Request", "Response") < 0) {
        return nullptr;
    }
    sd_bus_message_set_destination(signal, destination.c_str());
    sd_bus_message_append(signal, "u", answer.code);
    sd_bus_message_open_container(signal, 'a', "{sv}");
    sd_bus_message_open_container(signal, 'e', "sv");
    sd_bus_message_append(signal, "s", "uris");
    sd_bus_message_open_container(signal, 'v', "as");
    sd_bus_message_open_container(signal, 'a', "s");
    for (const auto& uri : answer.uris) sd_bus_message_append(signal, "s", uri.c_str());
    sd_bus_message_close_container(signal);
    sd_bus_message_close_container(signal);
    sd_bus_message_close_container(signal);
    sd_bus_message_append(signal, "{sv}", "choices", "s", "none");
    sd_bus_message_close_container(signal);
    return signal;
}

// A null signal sends nothing, so a failed makeResponse is simply skipped; the reference is
// dropped after sending.
void send(sd_bus* bus, sd_bus_message* signal) {
    if (!signal) return;
    sd_bus_send(bus, signal, nullptr);
    sd_bus_message_unref(signal);
}

}  // namespace

// options_ is set in the member list before start runs, because openFile reads it.
FakeFileChooserPortal::FakeFileChooserPortal(const std::string& address, Options options) : options_(std::move(options)) {
    start(address, options_.busName);
}

// Stops the service before members go away, since openFile and respond's queued work use options_
// and requests_.
FakeFileChooserPortal::~FakeFileChooserPortal() { stop(); }

// The static vtable is shared by all instances, and this is passed as userdata, which reaches
// openFile as self. The slot is handed to the caller's vector.
bool FakeFileChooserPortal::setUp(sd_bus* bus, std::vector<sd_bus_slot*>& slots) {
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("OpenFile", "ssa{sv}", "o", &FakeFileChooserPortal::openFile, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_object_vtable(bus, &slot, kPath, kFileChooser, vtable, this) < 0) return false;
    slots.push_back(slot);
    return true;
}

// When failWith is set the call returns the named error with that message and records nothing.
int FakeFileChooserPortal::openFile(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<FakeFileChooserPortal*>(userdata);
    if (self->options_.failWith) {
        return sd_bus_error_set(error, self->options_.failName.c_str(), self->options_.failWith->c_str());
    }
    OpenFile request;
    request.sender = sd_bus_message_get_sender(m);
    const char* parent = nullptr;
    const char* title = nullptr;
    // Reads the parent window and title strings, then walks the options dictionary entry by entry.
    int r = sd_bus_message_read(m, "ss", &parent, &title);
    if (r < 0) return r;
    request.title = title;
    r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) return r;
    // Known keys are read into the request, and any other value is skipped so the reader stays on
    // the next entry.
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(m, "s", &key);
        const std::string name = key;
        if (name == "handle_token") {
            const char* token = nullptr;
            sd_bus_message_read(m, "v", "s", &token);
            request.handleToken = token;
        } else if (name == "directory" || name == "multiple" || name == "modal") {
            // sd-bus reads booleans into an int.
            int value = 0;
            sd_bus_message_read(m, "v", "b", &value);
            (name == "directory" ? request.directory : name == "multiple" ? request.multiple : request.modal) = value;
        } else if (name == "current_folder") {
            const void* bytes = nullptr;
            std::size_t size = 0;
            // The folder arrives as a byte array and is copied by its length.
            sd_bus_message_enter_container(m, 'v', "ay");
            sd_bus_message_read_array(m, 'y', &bytes, &size);
            sd_bus_message_exit_container(m);
            request.currentFolder = std::string(static_cast<const char*>(bytes), size);
        } else {
            sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);

    // Builds the handle the way the portal does: sender ":1.42" with token "t" gives
    // "/org/freedesktop/portal/desktop/request/1_42/t".
    std::string sender;
    for (char c : request.sender) {
        if (c != ':') sender += c == '.' ? '_' : c;
    }
    request.handle = std::string(kPath) + "/request/" + sender + "/" + request.handleToken;
    {
        // requests_ is shared with requests() and respond(), which lock the same mutex.
        std::lock_guard lock(self->mutex_);
        self->requests_.push_back(request);
    }
    sd_bus* bus = sd_bus_message_get_bus(m);
    // With answerAtOnce, the Response is sent before the method reply that carries the handle.
    if (self->options_.answerAtOnce) send(bus, makeResponse(bus, request.sender, request.handle, *self->options_.answerAtOnce));
    return sd_bus_reply_method_return(m, "o", request.handle.c_str());
}

// Returns a copy taken under the lock.
std::vector<FakeFileChooserPortal::OpenFile> FakeFileChooserPortal::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// The work runs through perform with the answer captured by value. The latest request is copied
// under the lock and sent after the lock is released, and with no request yet nothing is sent.
void FakeFileChooserPortal::respond(const Answer& answer) {
    perform([this, answer](sd_bus* bus) {
        OpenFile latest;
        {
            std::lock_guard lock(mutex_);
            if (requests_.empty()) return;
            latest = requests_.back();
        }
        send(bus, makeResponse(bus, latest.sender, latest.handle, answer));
    });
}

// Sends from the given connection rather than the portal's own, to any destination and handle, and
// flushes so the signal is out before returning.
void FakeFileChooserPortal::sendResponseAs(sd_bus* from, const std::string& destination, const std::string& handle,
                                const Answer& answer) {
    send(from, makeResponse(from, destination, handle, answer));
    sd_bus_flush(from);
}
