/*
 * Asks the desktop portal's FileChooser over D-Bus for files or folders and turns its answer into
 * local file URLs. open() stores a Pending entry under a fresh id, subscribes to the Response
 * signal at the request path derived from the bus's unique name and the token, and then sends
 * OpenFile asynchronously. The method reply only names the request handle; the user's choice
 * arrives later through response(). Every outcome goes through finish(), which erases the entry
 * before running the completion, so a completion runs at most once. Callbacks capture a weak
 * pointer and the id, so answers for a destroyed chooser or a finished request are ignored.
 */
#include "PortalFileChooser.h"

#include <sys/stat.h>

#include <cstdio>
#include <sstream>
#include <string_view>

#include "DispatchQueue.h"
#include "LogText.h"

namespace {

constexpr const char* kFileChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
// Longer URIs are no paths of this system.
constexpr std::size_t kMaxURI = 16 * 1024;

// The portal's error text is another program's: one line, escaped.
void log(const std::string& text) {
    std::fprintf(stderr, "cadensor: %s\n", oneLogLine(text).c_str());
}

// Another program's error, cut to the line that says what went wrong: its
// first, or after a traceback's header the first line below its frames
// (which are indented), as a service written in Python sends.
std::string usefulLine(const std::string& text) {
    static constexpr std::string_view header = "Traceback (most recent call last):";
    std::istringstream lines(text);
    std::string first;
    std::getline(lines, first);
    if (!first.empty() && first.back() == '\r') first.pop_back();
    // Carriage returns are stripped first so CRLF text still matches. A first line that does not
    // end with the header is returned unchanged.
    if (!std::string_view(first).ends_with(header)) return first;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Frames are indented, so the first unindented line is the exception. Example: "Error:
        // Traceback (most recent call last):", two indented frame lines, then "ValueError: bad"
        // gives "Error: ValueError: bad".
        if (!line.empty() && line[0] != ' ' && line[0] != '\t')
            return first.substr(0, first.size() - header.size()) + line;
    }
    // A traceback with no unindented line after its header yields the header line itself.
    return first;
}

// Returns -1 for any non-hex character, which urlOfURI treats as a broken escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The request object the portal makes for our token (the portal documents
// it: the sender's unique name without ':' and with '.' as '_').
std::string requestPath(const std::string& uniqueName, const std::string& token) {
    // Example: unique name ":1.42" and token "cadensor7" give sender "1_42" and the path
    // objectPath + "/request/1_42/cadensor7".
    std::string sender;
    for (char c : uniqueName) {
        if (c == ':') continue;
        sender += c == '.' ? '_' : c;
    }
    return std::string(PortalFileChooser::objectPath) + "/request/" + sender + "/" + token;
}

// One a{sv} entry whose variant holds the basic value `type` `value`.
template <class T>
int appendOption(sd_bus_message* m, const char* key, const char* type, T value) {
    // The "{sv}" format takes the key, then the variant's type string, then the value; a negative
    // sd-bus result means failure.
    return sd_bus_message_append(m, "{sv}", key, type, value);
}

bool appendOptions(sd_bus_message* m, const std::string& token, const PortalFileChooser::Request& request) {
    // Each step runs only while r is non-negative, so the first failure skips the rest and the
    // function returns false.
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r >= 0) r = appendOption(m, "handle_token", "s", token.c_str());
    if (r >= 0) r = appendOption(m, "directory", "b", int(request.directory));
    if (r >= 0) r = appendOption(m, "multiple", "b", int(request.multiple));
    if (r >= 0) r = appendOption(m, "modal", "b", 1);
    if (r >= 0 && request.currentFolder) {
        // A byte string with its terminating NUL, as the portal asks.
        const std::string& folder = *request.currentFolder;
        r = sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append(m, "s", "current_folder");
        if (r >= 0) r = sd_bus_message_open_container(m, 'v', "ay");
        // The length size() + 1 takes in the NUL that c_str() ends with.
        if (r >= 0) r = sd_bus_message_append_array(m, 'y', folder.c_str(), folder.size() + 1);
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r >= 0;
}

// The "uris" of the Response's results; other entries are skipped.
std::optional<std::vector<std::string>> readURIs(sd_bus_message* m) {
    std::vector<std::string> uris;
    // A missing or unreadable results dictionary gives nullopt, which response() handles like an
    // empty list.
    if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return std::nullopt;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read(m, "s", &key) < 0) return std::nullopt;
        // A "uris" entry whose variant is not a string array fails to enter and is skipped like
        // any other key.
        if (std::string(key) == "uris" && sd_bus_message_enter_container(m, 'v', "as") > 0) {
            char** strv = nullptr;
            if (sd_bus_message_read_strv(m, &strv) < 0) return std::nullopt;
            // sd_bus_message_read_strv hands over malloc'ed strings; each one is freed after being
            // copied, and then the array is freed.
            for (char** s = strv; s && *s; ++s) {
                uris.emplace_back(*s);
                std::free(*s);
            }
            std::free(strv);
            if (sd_bus_message_exit_container(m) < 0) return std::nullopt;
        } else if (sd_bus_message_skip(m, "v") < 0) {
            return std::nullopt;
        }
        if (sd_bus_message_exit_container(m) < 0) return std::nullopt;
    }
    return uris;
}

}  // namespace

struct PortalFileChooser::Pending {
    bool directory = false;
    Completion completion;
    std::string path;
    dbus::Match match;
    dbus::PendingCall call;
};

PortalFileChooser::PortalFileChooser(std::shared_ptr<dbus::Bus> bus) : bus_(std::move(bus)) {}

PortalFileChooser::~PortalFileChooser() = default;

std::optional<URL> PortalFileChooser::urlOfURI(const std::string& uri, bool directory) {
    if (uri.size() > kMaxURI || uri.size() < 7) return std::nullopt;
    std::string scheme = uri.substr(0, 7);
    for (char& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "file://") return std::nullopt;
    const std::size_t pathStart = uri.find('/', 7);
    if (pathStart == std::string::npos) return std::nullopt;
    const std::string host = uri.substr(7, pathStart - 7);
    if (!host.empty() && host != "localhost") return std::nullopt;
    std::string path;
    for (std::size_t i = pathStart; i < uri.size(); ++i) {
        const char c = uri[i];
        // A query or fragment is no part of a local path.
        if (c == '?' || c == '#') return std::nullopt;
        if (c != '%') {
            path += c;
            continue;
        }
        // An escape needs two more characters, so a trailing "%2" fails.
        if (i + 2 >= uri.size()) return std::nullopt;
        const int high = hexValue(uri[i + 1]);
        const int low = hexValue(uri[i + 2]);
        // "%00" is refused so the path never holds a NUL, which would cut it short for stat().
        // Example: "%20" gives 2*16+0 = 32, a space.
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
        path += char(high * 16 + low);
        i += 2;
    }
    struct stat info {};
    // The item must exist. stat() follows symbolic links, so a link to a folder counts as a
    // folder.
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    if (directory && !S_ISDIR(info.st_mode)) return std::nullopt;
    return URL::fileURLWithPath(path, S_ISDIR(info.st_mode));
}

void PortalFileChooser::open(const Request& request, Completion completion) {
    // Ids start at 1 and only grow, so each request in a run gets its own token and request path.
    const std::uint64_t id = nextID_++;
    auto pending = std::make_unique<Pending>();
    pending->directory = request.directory;
    pending->completion = std::move(completion);
    // The reference stays valid after the move, because moving the unique_ptr does not move the
    // Pending it points to.
    Pending& entry = *pending;
    requests_[id] = std::move(pending);

    std::string error;
    dbus::Message call;
    const std::string token = "cadensor" + std::to_string(id);
    // The subscription comes before the call, so the Response signal cannot arrive before anyone
    // listens.
    if (bus_ && bus_->isOpen()) {
        subscribe(id, entry, requestPath(bus_->uniqueName(), token));
        call = bus_->newMethodCall(serviceName, objectPath, kFileChooser, "OpenFile", &error);
    }
    // No open bus, a failed subscription, a failed method call or a failed append all end here. A
    // default Answer has the unavailable outcome, so finish(id, {}) reports unavailable.
    if (!call || !entry.match || !call.appendAll("", request.title) || !appendOptions(call.get(), token, request)) {
        log("cannot ask the desktop portal for a file chooser" + (error.empty() ? std::string() : ": " + error));
        // Never before open returns: the caller may still be setting up.
        DispatchQueue::main().async([weak = weak_from_this(), id] {
            if (auto self = weak.lock()) self->finish(id, {});
        });
        return;
    }
    std::weak_ptr<PortalFileChooser> weak = weak_from_this();
    entry.call = bus_->callAsync(
        call,
        [weak, id](std::optional<dbus::Message> reply, const std::string& error) {
            auto self = weak.lock();
            // The request may already be finished when the reply arrives; its id is then gone and
            // the reply is ignored.
            if (!self || !self->requests_.count(id)) return;
            std::string handle;
            // A failed call, or a reply without the handle path, ends the request as unavailable.
            if (!reply || !reply->read(handle)) {
                log("the desktop portal's file chooser did not open (" + usefulLine(error) + ")");
                self->finish(id, {});
                return;
            }
            // An older portal picks its own path: follow it.
            Pending& pending = *self->requests_[id];
            // When the portal returns another handle, the entry's path and match are replaced by
            // ones for that handle.
            if (handle != pending.path) self->subscribe(id, pending, handle);
        },
        // The call returns at once; the user's answer comes as the signal.
        dbus::Bus::defaultTimeout, &error);
    // callAsync leaves the call empty and fills error when it cannot send. Completion is deferred
    // as on the earlier failure path.
    if (!entry.call) {
        log("cannot ask the desktop portal for a file chooser: " + error);
        DispatchQueue::main().async([weak, id] {
            if (auto self = weak.lock()) self->finish(id, {});
        });
    }
}

void PortalFileChooser::subscribe(std::uint64_t id, Pending& pending, const std::string& path) {
    std::weak_ptr<PortalFileChooser> weak = weak_from_this();
    std::string error;
    // The path is stored first so that the reply handler in open() can compare the portal's handle
    // with it.
    pending.path = path;
    // Only the portal may answer: the rule's sender is its well-known name.
    pending.match = bus_->addSignalMatch({serviceName, path, kRequest, "Response"},
                                         [weak, id](dbus::Message& message) {
                                             if (auto self = weak.lock()) self->response(id, message);
                                         },
                                         &error);
    // A failed match leaves pending.match empty, which open() checks before sending the call.
    if (!pending.match) log("cannot listen for the desktop portal's file chooser to answer: " + error);
}

void PortalFileChooser::response(std::uint64_t id, dbus::Message& message) {
    auto it = requests_.find(id);
    if (it == requests_.end()) return;
    std::uint32_t code = 2;
    if (!message.read(code)) {
        log("the desktop portal's file chooser answered without its code; taken as cancel");
        finish(id, {Outcome::cancelled, {}});
        return;
    }
    // Any non-zero code is answered as cancelled.
    if (code != 0) {
        finish(id, {Outcome::cancelled, {}});
        return;
    }
    std::optional<std::vector<std::string>> uris = readURIs(message.get());
    Answer answer{Outcome::chosen, {}};
    // Unreadable results count as an empty list, and the request is then reported cancelled.
    for (const std::string& uri : uris.value_or(std::vector<std::string>{})) {
        if (auto url = urlOfURI(uri, it->second->directory)) {
            answer.urls.push_back(*url);
        } else {
            log("the desktop portal's file chooser gave something other than a local " +
                std::string(it->second->directory ? "folder" : "file") + "; dropped");
        }
    }
    // A chosen answer whose URIs were all dropped becomes cancelled, so chosen always carries at
    // least one URL.
    if (answer.urls.empty()) answer.outcome = Outcome::cancelled;
    finish(id, std::move(answer));
}

void PortalFileChooser::finish(std::uint64_t id, Answer answer) {
    auto it = requests_.find(id);
    if (it == requests_.end()) return;
    // The completion may open the next request; this one is gone first.
    std::unique_ptr<Pending> pending = std::move(it->second);
    requests_.erase(it);
    // The entry is already erased, so a request opened by the completion cannot clash with this
    // one.
    if (pending->completion) pending->completion(std::move(answer));
}
