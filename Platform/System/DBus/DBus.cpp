/*
 * Wraps sd-bus for a program run by the main RunLoop. Bus owns an sd_bus connection whose
 * descriptor and timeout the loop drives through process() and reschedule(), and reschedule()
 * follows most library calls that can queue or read messages. Message is a reference-counted
 * handle with typed append and read. Match and PendingCall hold a weak Bus pointer and an id, and
 * resetting them removes the entry from matches_ or calls_. Each sd-bus slot has a heap entry as
 * userdata, cleared before the slot is released. Signals naming a well-known sender pass only from
 * its followed owner, and incoming calls can be held until the driver names the caller's user.
 */
#include "DBus.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <string_view>

namespace dbus {

namespace {

// The bus driver uses one name as its destination and also as its interface.
constexpr const char* kDriverName = "org.freedesktop.DBus";
constexpr const char* kDriverPath = "/org/freedesktop/DBus";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

// sd-bus returns negative errno values; the sign is dropped, so -ENOENT and ENOENT give the same
// text.
std::string errnoText(int negativeErrno) { return std::strerror(negativeErrno < 0 ? -negativeErrno : negativeErrno); }

void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// Prefers the D-Bus error as "name: message", or just its name. It falls back to the errno text
// when no error was set.
std::string describe(const sd_bus_error& error, int r) {
    if (sd_bus_error_is_set(&error)) {
        std::string text = error.name ? error.name : "error";
        if (error.message) text += std::string(": ") + error.message;
        return text;
    }
    return errnoText(r);
}

// NaN also takes the 1 µs path, since !(NaN > 0) holds. The wait is capped at one day. The +1
// rounds up, so 0.0000004 s gives 1 µs rather than 0, and 2.5 s gives 2500001 µs.
std::uint64_t toMicroseconds(double seconds) {
    // 0 would mean "the library's default" to sd-bus, so the shortest wait is 1 µs.
    if (!(seconds > 0)) return 1;
    if (seconds > 3600.0 * 24) seconds = 3600.0 * 24;
    return std::uint64_t(seconds * 1e6) + 1;
}

// The same monotonic clock as the absolute deadline from sd_bus_get_timeout, which reschedule
// subtracts this from.
std::uint64_t monotonicMicroseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000000ULL + std::uint64_t(ts.tv_nsec) / 1000ULL;
}

std::string orEmpty(const char* text) { return text ? text : ""; }

// "org.example.App" counts; ":1.42" and the empty name do not. The driver's own name is left out,
// so a rule with the driver as sender is checked by a plain text compare in senderTrusted rather
// than through names_.
bool isWellKnownName(const std::string& name) { return !name.empty() && name[0] != ':' && name != kDriverName; }

}  // namespace

// UnixFd

UnixFd& UnixFd::operator=(UnixFd&& other) noexcept {
    // The self-move guard keeps reset from closing the descriptor it is handed.
    if (this != &other) reset(other.release());
    return *this;
}

// The caller then owns the descriptor; -1 marks the handle as holding nothing.
int UnixFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

// Any descriptor held before is closed first.
void UnixFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

// Message

Message::Message(sd_bus_message* message) : message_(message ? sd_bus_message_ref(message) : nullptr) {}

Message::~Message() { sd_bus_message_unref(message_); }

Message::Message(const Message& other) : message_(other.message_ ? sd_bus_message_ref(other.message_) : nullptr) {}

// The new reference is taken before the old one is dropped, so assigning two handles of one
// message never lets its count reach zero in between.
Message& Message::operator=(const Message& other) {
    if (this != &other) {
        sd_bus_message* previous = message_;
        message_ = other.message_ ? sd_bus_message_ref(other.message_) : nullptr;
        sd_bus_message_unref(previous);
    }
    return *this;
}

// The source is left empty, and every method then treats it as a null handle.
Message::Message(Message&& other) noexcept : message_(other.message_) { other.message_ = nullptr; }

Message& Message::operator=(Message&& other) noexcept {
    if (this != &other) {
        sd_bus_message_unref(message_);
        message_ = other.message_;
        other.message_ = nullptr;
    }
    return *this;
}

// Each accessor gives "" for an empty handle or a field the message lacks.
std::string Message::sender() const { return message_ ? orEmpty(sd_bus_message_get_sender(message_)) : ""; }
std::string Message::destination() const {
    return message_ ? orEmpty(sd_bus_message_get_destination(message_)) : "";
}
std::string Message::path() const { return message_ ? orEmpty(sd_bus_message_get_path(message_)) : ""; }
std::string Message::interface() const { return message_ ? orEmpty(sd_bus_message_get_interface(message_)) : ""; }
std::string Message::member() const { return message_ ? orEmpty(sd_bus_message_get_member(message_)) : ""; }
// The 1 asks for the whole message's signature, not only the current container's.
std::string Message::signature() const {
    return message_ ? orEmpty(sd_bus_message_get_signature(message_, 1)) : "";
}

// False for an empty handle or a name sd-bus rejects.
bool Message::setDestination(const std::string& destination) {
    return message_ && sd_bus_message_set_destination(message_, destination.c_str()) >= 0;
}

bool Message::append(const std::string& value) {
    // Texts with an embedded NUL would be cut short silently; refuse them.
    if (value.find('\0') != std::string::npos) return false;
    // sd-bus takes a C string, so a NUL would end the text early.
    return message_ && sd_bus_message_append_basic(message_, 's', value.c_str()) >= 0;
}
// A null pointer is refused rather than appended.
bool Message::append(const char* value) { return value && append(std::string(value)); }
bool Message::append(bool value) {
    // sd-bus reads a D-Bus boolean as an int, so the bool is widened first.
    int v = value ? 1 : 0;
    return message_ && sd_bus_message_append_basic(message_, 'b', &v) >= 0;
}
bool Message::append(std::int32_t value) { return message_ && sd_bus_message_append_basic(message_, 'i', &value) >= 0; }
bool Message::append(std::uint32_t value) {
    return message_ && sd_bus_message_append_basic(message_, 'u', &value) >= 0;
}
bool Message::append(std::int64_t value) { return message_ && sd_bus_message_append_basic(message_, 'x', &value) >= 0; }
bool Message::append(std::uint64_t value) {
    return message_ && sd_bus_message_append_basic(message_, 't', &value) >= 0;
}
bool Message::append(double value) { return message_ && sd_bus_message_append_basic(message_, 'd', &value) >= 0; }
// A negative descriptor is refused before sd-bus sees it.
bool Message::appendUnixFd(int fd) { return message_ && fd >= 0 && sd_bus_message_append_basic(message_, 'h', &fd) >= 0; }

// Peeks first, so a type mismatch returns false without reading. A peek at the end of a container
// returns 0 and fails as well.
bool Message::readBasic(char type, void* out) {
    if (!message_) return false;
    char next = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(message_, &next, &contents) <= 0 || next != type) return false;
    return sd_bus_message_read_basic(message_, type, out) > 0;
}

bool Message::read(std::string& value) {
    if (!message_) return false;
    char next = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(message_, &next, &contents) <= 0) return false;
    // Object paths and signatures are accepted as text along with strings. The pointer points into
    // the message and is copied at once.
    if (next != 's' && next != 'o' && next != 'g') return false;
    const char* text = nullptr;
    if (sd_bus_message_read_basic(message_, next, &text) <= 0) return false;
    value = orEmpty(text);
    return true;
}

bool Message::read(bool& value) {
    int v = 0;
    if (!readBasic('b', &v)) return false;
    value = v != 0;
    return true;
}
bool Message::read(std::int32_t& value) { return readBasic('i', &value); }
bool Message::read(std::uint32_t& value) { return readBasic('u', &value); }
bool Message::read(std::int64_t& value) { return readBasic('x', &value); }
bool Message::read(std::uint64_t& value) { return readBasic('t', &value); }
bool Message::read(double& value) { return readBasic('d', &value); }

// The number read belongs to the message and goes away with it. F_DUPFD_CLOEXEC gives a
// close-on-exec copy numbered 3 or higher, so it never takes the place of stdin, stdout or stderr.
bool Message::read(UnixFd& value) {
    int fd = -1;
    if (!readBasic('h', &fd)) return false;
    // The message owns its descriptor; keep a copy that outlives it.
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return false;
    value.reset(copy);
    return true;
}

// Only an array of exactly "s" is entered. Reading stops when read_basic returns 0 at the array's
// end, and `value` is left as it was on any failure.
bool Message::read(std::vector<std::string>& value) {
    if (!message_) return false;
    char next = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(message_, &next, &contents) <= 0 || next != 'a' || !contents ||
        std::strcmp(contents, "s") != 0)
        return false;
    if (sd_bus_message_enter_container(message_, 'a', "s") <= 0) return false;
    std::vector<std::string> items;
    const char* text = nullptr;
    int r;
    while ((r = sd_bus_message_read_basic(message_, 's', &text)) > 0) items.emplace_back(orEmpty(text));
    if (r < 0 || sd_bus_message_exit_container(message_) < 0) return false;
    value = std::move(items);
    return true;
}

// Works like read for a text list, with limits on the count and on each text's length, and gives
// the reason in `error`.
bool Message::readBounded(std::vector<std::string>& value, std::size_t maxItems, std::size_t maxBytes,
                          std::string* error) {
    char next = 0;
    const char* contents = nullptr;
    if (!message_ || sd_bus_message_peek_type(message_, &next, &contents) <= 0 || next != 'a' || !contents ||
        std::strcmp(contents, "s") != 0 || sd_bus_message_enter_container(message_, 'a', "s") <= 0) {
        setError(error, "a list of texts is needed");
        return false;
    }
    std::vector<std::string> items;
    const char* text = nullptr;
    int r;
    while ((r = sd_bus_message_read_basic(message_, 's', &text)) > 0) {
        // The check comes before adding, so exactly maxItems texts pass: with maxItems 2, the
        // third text fails.
        if (items.size() == maxItems) {
            setError(error, "the list has more than " + std::to_string(maxItems) + " texts");
            return false;
        }
        // The text stays in the message; only a short one is copied.
        if (std::strlen(text) > maxBytes) {
            setError(error, "a text of the list is longer than " + std::to_string(maxBytes) + " bytes");
            return false;
        }
        items.emplace_back(text);
    }
    if (r < 0 || sd_bus_message_exit_container(message_) < 0) {
        setError(error, "the list of texts cannot be read");
        return false;
    }
    value = std::move(items);
    return true;
}

// Only variants holding one basic type are read. Every integer type becomes an int64 except 't',
// which stays uint64, and 's', 'o' and 'g' become text. A variant such as "as" is refused before
// it is entered, so the read position stays on it.
bool Message::read(Value& value) {
    if (!message_) return false;
    char next = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(message_, &next, &contents) <= 0 || next != 'v' || !contents) return false;
    if (std::strlen(contents) != 1 || !std::strchr("bynqiuxtdsog", contents[0])) return false;
    char type = contents[0];
    if (sd_bus_message_enter_container(message_, 'v', contents) <= 0) return false;
    bool ok = true;
    switch (type) {
    case 'b': {
        int v = 0;
        ok = sd_bus_message_read_basic(message_, type, &v) > 0;
        value = v != 0;
        break;
    }
    case 'y': {
        std::uint8_t v = 0;
        ok = sd_bus_message_read_basic(message_, type, &v) > 0;
        value = std::int64_t(v);
        break;
    }
    case 'n': {
        std::int16_t v = 0;
        ok = sd_bus_message_read_basic(message_, type, &v) > 0;
        value = std::int64_t(v);
        break;
    }
    case 'q': {
        std::uint16_t v = 0;
        ok = sd_bus_message_read_basic(message_, type, &v) > 0;
        value = std::int64_t(v);
        break;
    }
    case 'i': {
        std::int32_t v = 0;
        ok = sd_bus_message_read_basic(message_, type, &v) > 0;
        value = std::int64_t(v);
        break;
    }
    case 'u': {
        std::uint32_t v = 0;
        ok = sd_bus_message_read_basic(message_, type, &v) > 0;
        value = std::int64_t(v);
        break;
    }
    case 'x': {
        std::int64_t v = 0;
        ok = sd_bus_message_read_basic(message_, type, &v) > 0;
        value = v;
        break;
    }
    case 't': {
        std::uint64_t v = 0;
        ok = sd_bus_message_read_basic(message_, type, &v) > 0;
        value = v;
        break;
    }
    case 'd': {
        double v = 0;
        ok = sd_bus_message_read_basic(message_, type, &v) > 0;
        value = v;
        break;
    }
    default: {
        const char* text = nullptr;
        ok = sd_bus_message_read_basic(message_, type, &text) > 0;
        value = orEmpty(text);
        break;
    }
    }
    // The variant is left even when its read failed, so the position ends past it. The result is
    // still false in that case.
    return sd_bus_message_exit_container(message_) >= 0 && ok;
}

// An entry whose value has an unsupported type is skipped with sd_bus_message_skip, so one odd
// property does not fail the map. A later duplicate key replaces an earlier one.
bool Message::read(PropertyMap& value) {
    if (!message_) return false;
    char next = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(message_, &next, &contents) <= 0 || next != 'a' || !contents ||
        std::strcmp(contents, "{sv}") != 0)
        return false;
    if (sd_bus_message_enter_container(message_, 'a', "{sv}") <= 0) return false;
    PropertyMap map;
    int r;
    while ((r = sd_bus_message_enter_container(message_, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read_basic(message_, 's', &key) <= 0) return false;
        Value item;
        if (read(item)) {
            map[orEmpty(key)] = std::move(item);
        } else if (sd_bus_message_skip(message_, "v") < 0) {
            return false;
        }
        if (sd_bus_message_exit_container(message_) < 0) return false;
    }
    if (r < 0 || sd_bus_message_exit_container(message_) < 0) return false;
    value = std::move(map);
    return true;
}

// The 1 rewinds the whole message, not only the current container.
bool Message::rewind() { return message_ && sd_bus_message_rewind(message_, 1) >= 0; }

// Match

Match::Match(Match&& other) noexcept : bus_(std::move(other.bus_)), id_(other.id_) { other.id_ = 0; }

// Any match held before is removed before the other's is taken over.
Match& Match::operator=(Match&& other) noexcept {
    if (this != &other) {
        reset();
        bus_ = std::move(other.bus_);
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

// With the bus gone the id is only forgotten, since there is nothing to remove it from.
void Match::reset() {
    if (id_ == 0) return;
    if (auto bus = bus_.lock()) bus->removeMatch(id_);
    bus_.reset();
    id_ = 0;
}

// PendingCall

PendingCall::PendingCall(PendingCall&& other) noexcept : bus_(std::move(other.bus_)), id_(other.id_) { other.id_ = 0; }

PendingCall& PendingCall::operator=(PendingCall&& other) noexcept {
    if (this != &other) {
        reset();
        bus_ = std::move(other.bus_);
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

// False once the reply has been handled (onReply removes the call), after reset, or when the bus
// is gone.
bool PendingCall::pending() const {
    if (id_ == 0) return false;
    auto bus = bus_.lock();
    return bus && bus->hasCall(id_);
}

// Removing the call cancels it, so its handler never runs.
void PendingCall::reset() {
    if (id_ == 0) return;
    if (auto bus = bus_.lock()) bus->removeCall(id_);
    bus_.reset();
    id_ = 0;
}

// Bus

struct Bus::CallEntry {
    // Entries live in the Bus's calls_, which onReply reaches through this pointer.
    Bus* bus;
    std::uint64_t id;
    ReplyHandler handler;
    sd_bus_slot* slot = nullptr;
};

struct Bus::MatchEntry {
    Bus* bus;
    std::string sender;
    // Shared so that onSignal can keep the handler alive while it ends its own match.
    std::shared_ptr<SignalHandler> handler;
    sd_bus_slot* slot = nullptr;
};

struct Bus::NameWatch {
    std::string name;
    std::string owner;
    // The number of matches that follow this name; unwatchName drops the rule when it falls to 0.
    int users = 1;
    sd_bus_slot* slot = nullptr;
    // The GetNameOwner question that fills `owner` for the first time.
    PendingCall ownerCall;
};

Bus::Bus(sd_bus* bus, RunLoop& loop) : bus_(bus), loop_(&loop) {}

Bus::~Bus() {
    // Each slot's userdata is cleared before it is released, so a callback sd-bus still delivers
    // finds no entry. The maps are cleared only after every slot is released.
    sd_bus_slot_unref(admission_);
    if (source_) loop_->removeReadable(source_);
    if (timer_) loop_->cancel(timer_);
    for (auto& [id, entry] : matches_) {
        sd_bus_slot_set_userdata(entry->slot, nullptr);
        sd_bus_slot_unref(entry->slot);
    }
    for (auto& [name, watch] : names_) {
        sd_bus_slot_set_userdata(watch->slot, nullptr);
        sd_bus_slot_unref(watch->slot);
    }
    for (auto& [id, entry] : calls_) {
        sd_bus_slot_set_userdata(entry->slot, nullptr);
        sd_bus_slot_unref(entry->slot);
    }
    calls_.clear();
    matches_.clear();
    names_.clear();
    callerQuestions_.clear();
    // Flushing waits for the hello first; a bus that never answered it
    // would hold up the program's end.
    if (sd_bus_is_ready(bus_) > 0) {
        sd_bus_flush_close_unref(bus_);
    } else {
        sd_bus_close(bus_);
        sd_bus_unref(bus_);
    }
}

// Never fails and leaves `error` untouched; failures happen before it in open and openAddress.
std::shared_ptr<Bus> Bus::start(sd_bus* raw, std::string*) {
    // The hello is answered on the loop like any call: a bus that accepts
    // and never answers must not hold up the program here. A bus that is
    // not there at all has already failed to connect.
    std::shared_ptr<Bus> bus(new Bus(raw, RunLoop::main()));
    bus->attach();
    return bus;
}

// Asked once and cached. After a missed hello it stays empty without asking. The timer is redone
// afterwards because the query may have changed what sd-bus holds.
const std::string& Bus::uniqueName() const {
    if (uniqueName_.empty() && !helloMissed_) {
        const char* unique = nullptr;
        if (sd_bus_get_unique_name(bus_, &unique) >= 0 && unique) uniqueName_ = unique;
        const_cast<Bus*>(this)->reschedule();
    }
    return uniqueName_;
}

std::shared_ptr<Bus> Bus::open(BusKind kind, std::string* error) {
    sd_bus* raw = nullptr;
    // The session bus is opened through sd_bus_open_user.
    int r = kind == BusKind::session ? sd_bus_open_user(&raw) : sd_bus_open_system(&raw);
    if (r < 0) {
        setError(error, std::string("cannot open the ") + (kind == BusKind::session ? "session" : "system") +
                            " bus: " + errnoText(r));
        return nullptr;
    }
    return start(raw, error);
}

std::shared_ptr<Bus> Bus::openAddress(const std::string& address, std::string* error) {
    sd_bus* raw = nullptr;
    int r = sd_bus_new(&raw);
    if (r >= 0) r = sd_bus_set_address(raw, address.c_str());
    // A bus client sends the hello, so the connection gets a unique name.
    if (r >= 0) r = sd_bus_set_bus_client(raw, 1);
    if (r >= 0) r = sd_bus_start(raw);
    if (r < 0) {
        setError(error, "cannot open the bus at " + address + ": " + errnoText(r));
        // Handles a raw pointer that is still null when sd_bus_new itself failed.
        sd_bus_flush_close_unref(raw);
        return nullptr;
    }
    return start(raw, error);
}

// One weak slot per kind, under a static mutex. A closed or dropped bus is replaced by a new open,
// and a failed open leaves the slot empty, so the next call tries again. The cache never keeps a
// bus alive.
std::shared_ptr<Bus> Bus::shared(BusKind kind, std::string* error) {
    static std::mutex mutex;
    static std::weak_ptr<Bus> buses[2];
    std::lock_guard lock(mutex);
    auto& slot = buses[kind == BusKind::session ? 0 : 1];
    auto bus = slot.lock();
    if (bus && bus->isOpen()) return bus;
    bus = open(kind, error);
    slot = bus;
    return bus;
}

void Bus::attach() {
    int fd = sd_bus_get_fd(bus_);
    std::weak_ptr<Bus> weak = weak_from_this();
    if (fd >= 0) {
        // Messages waiting on the socket are handled when the loop sees it readable.
        source_ = loop_->addReadable(fd, [weak] {
            if (auto bus = weak.lock()) bus->process();
        });
    }
    // Sets the first timer, for the hello's deadline.
    reschedule();
}

bool Bus::isOpen() const { return connected_ && sd_bus_is_open(bus_) > 0; }

void Bus::process() {
    // sd-bus does not nest; a handler that turns the loop leaves the rest
    // to the outer call.
    if (!connected_ || processing_) return;
    auto self = shared_from_this();  // a handler may drop the last other owner
    processing_ = true;
    int r = 0;
    // At most messagesPerTurn messages per turn. The loop stops early when sd_bus_process returns
    // 0 (nothing left) or an error, and an error ends the connection.
    for (int handled = 0; handled < messagesPerTurn; ++handled) {
        if ((r = sd_bus_process(bus_, nullptr)) <= 0) break;
    }
    processing_ = false;
    if (r < 0) {
        disconnected();
        return;
    }
    // What is left is read on a later turn: sd-bus reports a queued message
    // as a timeout due now, a socket with more to read stays readable.
    reschedule();
}

// Keeps one timer, at sd-bus's next deadline; UINT64_MAX means none. A deadline 250000 µs ahead
// gives a 0.25 s delay, and one already passed gives 0.
void Bus::reschedule() {
    if (!connected_) return;
    if (sd_bus_is_open(bus_) <= 0) {
        disconnected();
        return;
    }
    if (timer_) {
        loop_->cancel(timer_);
        timer_ = 0;
    }
    // sd-bus writes what it can at once; the rest of a large message goes
    // out now rather than through a watch for writability.
    // Not before the hello is answered: flushing would wait for it.
    int events = sd_bus_get_events(bus_);
    if (events > 0 && (events & POLLOUT) && sd_bus_is_ready(bus_) > 0) sd_bus_flush(bus_);

    std::uint64_t until = 0;
    // No deadline, or none readable: no timer. Readability alone then wakes the loop.
    if (sd_bus_get_timeout(bus_, &until) < 0 || until == UINT64_MAX) return;
    std::uint64_t now = monotonicMicroseconds();
    double delay = until > now ? double(until - now) / 1e6 : 0.0;
    std::weak_ptr<Bus> weak = weak_from_this();
    timer_ = loop_->postAfter(delay, [weak] {
        if (auto bus = weak.lock()) {
            bus->timer_ = 0;
            bus->process();
        }
    });
}

// Runs once. The handler is posted rather than called, so it never runs inside process(). It is
// cleared explicitly afterwards, since a moved-from std::function may still hold a target.
void Bus::disconnected() {
    if (!connected_) return;
    connected_ = false;
    if (source_) loop_->removeReadable(source_);
    if (timer_) loop_->cancel(timer_);
    source_ = 0;
    timer_ = 0;
    if (disconnectHandler_) loop_->post(std::move(disconnectHandler_));
    disconnectHandler_ = nullptr;
}

bool Bus::requestName(const std::string& name, std::string* error) {
    if (!isWellKnownName(name) || !sd_bus_service_name_is_valid(name.c_str())) {
        setError(error, "not a well-known bus name: " + name);
        return false;
    }
    // A blocking call; it first waits for the hello, within helloPatience.
    if (!readyToBlock(defaultTimeout, error)) return false;
    int r = sd_bus_request_name(bus_, name.c_str(), 0);
    reschedule();
    if (r < 0) {
        setError(error, "cannot own " + name + ": " + errnoText(r));
        return false;
    }
    return true;
}

PendingCall Bus::requestNameAsync(const std::string& name, NameHandler handler, std::string* error) {
    if (!isWellKnownName(name) || !sd_bus_service_name_is_valid(name.c_str())) {
        setError(error, "not a well-known bus name: " + name);
        return PendingCall();
    }
    Message request = newMethodCall(kDriverName, kDriverPath, kDriverName, "RequestName", error);
    // Not queued: a name someone else holds is refused, as requestName does.
    constexpr std::uint32_t doNotQueue = 4;
    if (!request || !request.appendAll(name, doNotQueue) || !handler) return PendingCall();
    return callAsync(
        request,
        [name, handler = std::move(handler)](std::optional<Message> reply, const std::string& failure) {
            constexpr std::uint32_t primaryOwner = 1, alreadyOwner = 4;
            std::uint32_t result = 0;
            if (!reply) {
                // No reply means an error reply, for which `failure` carries the D-Bus error.
                handler(false, "cannot own " + name + ": " + failure);
            } else if (!reply->read(result)) {
                handler(false, "cannot own " + name + ": no result in the reply");
            } else if (result != primaryOwner && result != alreadyOwner) {
                handler(false, "cannot own " + name + ": another connection owns it");
            } else {
                handler(true, "");
            }
        },
        defaultTimeout, error);
}

bool Bus::releaseName(const std::string& name) {
    // Invalid names and a missed hello both give false without a reason.
    if (!isWellKnownName(name) || !sd_bus_service_name_is_valid(name.c_str())) return false;
    if (!readyToBlock(defaultTimeout, nullptr)) return false;
    int r = sd_bus_release_name(bus_, name.c_str());
    reschedule();
    return r >= 0;
}

std::optional<std::string> Bus::nameOwner(const std::string& name, std::string* error) {
    Message request = newMethodCall(kDriverName, kDriverPath, kDriverName, "GetNameOwner", error);
    // A failed append, for example a text holding a NUL, is reported as a bad name.
    if (!request || !request.append(name)) {
        setError(error, "not a bus name: " + name);
        return std::nullopt;
    }
    auto reply = call(request, defaultTimeout, error);
    std::string owner;
    if (!reply || !reply->read(owner)) return std::nullopt;
    return owner;
}

// The handler gets the owner's unique name, or nullopt with the error, or a fixed text when the
// reply held no text.
PendingCall Bus::nameOwnerAsync(const std::string& name, OwnerHandler handler) {
    Message request = newMethodCall(kDriverName, kDriverPath, kDriverName, "GetNameOwner");
    if (!request || !request.append(name) || !handler) return PendingCall();
    return callAsync(request, [handler = std::move(handler)](std::optional<Message> reply, const std::string& error) {
        std::string owner;
        if (reply && reply->read(owner)) {
            handler(owner, "");
        } else {
            handler(std::nullopt, error.empty() ? "no owner in the reply" : error);
        }
    });
}

// Asks the driver for the numeric user of a connection; the handler gets nullopt and a reason on
// any failure.
PendingCall Bus::senderUserAsync(const std::string& sender, UserHandler handler, std::string* error) {
    Message request = newMethodCall(kDriverName, kDriverPath, kDriverName, "GetConnectionUnixUser", error);
    if (!request) return PendingCall();
    if (!request.append(sender) || !handler) {
        setError(error, "not a bus name: " + sender);
        return PendingCall();
    }
    return callAsync(
        request,
        [handler = std::move(handler)](std::optional<Message> reply, const std::string& replyError) {
            std::uint32_t user = 0;
            if (reply && reply->read(user)) {
                handler(user, "");
            } else {
                handler(std::nullopt, replyError.empty() ? "no user in the reply" : replyError);
            }
        },
        defaultTimeout, error);
}

namespace {

// Callers remembered at most; past it the memory starts afresh (a caller
// is then only asked for again).
constexpr std::size_t kMaxRememberedCallers = 65536;

// The bus did not answer in time; the question itself was fine.
bool isLate(const std::string& failure) {
    // Prefix tests, because onReply formats errors as "name: message".
    return failure.rfind(SD_BUS_ERROR_NO_REPLY, 0) == 0 || failure.rfind(SD_BUS_ERROR_TIMEOUT, 0) == 0;
}

}  // namespace

// Asks the driver two blocking questions in turn. On failure `result` keeps its default, except
// that NameHasNoOwner gives nobody, and `error` describes the failed question. For example,
// "org.example.App" owned by ":1.7", whose user equals the effective uid, gives ours.
NameOwnerCheck checkNameOwner(sd_bus* bus, const std::string& name, double timeoutSeconds) {
    NameOwnerCheck check;
    auto ask = [&](const char* member, const char* argument, char type, void* out) {
        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int r = sd_bus_message_new_method_call(bus, &call, kDriverName, kDriverPath, kDriverName, member);
        if (r >= 0) r = sd_bus_message_append(call, "s", argument);
        if (r >= 0) r = sd_bus_call(bus, call, toMicroseconds(timeoutSeconds), &error, &reply);
        if (r >= 0) r = sd_bus_message_read_basic(reply, type, out);
        // For 's' the output is a const char* into the reply, copied here before the reply is
        // released.
        if (r >= 0 && type == 's') check.owner = orEmpty(*static_cast<const char**>(out));
        if (r < 0) {
            if (sd_bus_error_has_name(&error, SD_BUS_ERROR_NAME_HAS_NO_OWNER)) check.result = NameOwnerCheck::Result::nobody;
            check.error = describe(error, r);
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(call);
        return r >= 0;
    };
    const char* owner = nullptr;
    if (!ask("GetNameOwner", name.c_str(), 's', &owner)) return check;
    // Its user is asked by its unique name: that connection is the one asked later.
    if (!ask("GetConnectionUnixUser", check.owner.c_str(), 'u', &check.user)) {
        // Gone between the two questions.
        return check;
    }
    check.result = check.user == ::geteuid() ? NameOwnerCheck::Result::ours : NameOwnerCheck::Result::otherUser;
    return check;
}

NameOwnerCheck Bus::checkNameOwner(const std::string& name, double timeoutSeconds) {
    NameOwnerCheck check;
    // Blocking, so the hello must have been answered first.
    if (!readyToBlock(timeoutSeconds, &check.error)) return check;
    check = dbus::checkNameOwner(bus_, name, timeoutSeconds);
    // Signals read while waiting are queued inside sd-bus; the loop gets them.
    reschedule();
    return check;
}

// A cached user calls the handler at once. Otherwise every handler for one sender shares a single
// question, and waitingCallers_ counts handlers, not senders, up to maxWaitingCallers. On false
// the handler is never called.
bool Bus::callerUser(const std::string& sender, UserHandler handler, std::string* error) {
    if (!handler) {
        setError(error, "no handler for the caller's user");
        return false;
    }
    if (sender.empty() || sender[0] != ':') {
        setError(error, "not a caller's unique bus name: " + sender);
        return false;
    }
    auto known = callerUsers_.find(sender);
    if (known != callerUsers_.end()) {
        handler(known->second, "");
        return true;
    }
    if (waitingCallers_ >= maxWaitingCallers) {
        setError(error, "too many calls wait for their caller's user");
        return false;
    }
    if (!callersLeaving_) {
        // A connection that goes is forgotten. Installed before the first
        // question, so its end cannot fall between the answer and the rule.
        std::weak_ptr<Bus> weak = weak_from_this();
        callersLeaving_ = addSignalMatch(
            SignalRule{kDriverName, kDriverPath, kDriverName, "NameOwnerChanged"}, [weak](Message& message) {
                std::string name, oldOwner, newOwner;
                auto bus = weak.lock();
                if (!bus || !message.readAll(name, oldOwner, newOwner)) return;
                // Only unique names whose connection has gone are forgotten, so a later question
                // for such a name asks again.
                if (!name.empty() && name[0] == ':' && newOwner.empty()) bus->callerUsers_.erase(name);
            });
    }
    auto [question, fresh] = callerQuestions_.try_emplace(sender);
    question->second.handlers.push_back(std::move(handler));
    ++waitingCallers_;
    // Only a fresh entry asks. If asking fails, that entry's handlers (just this one) leave the
    // count with it.
    if (fresh && !askCallerUser(sender, error)) {
        waitingCallers_ -= question->second.handlers.size();
        callerQuestions_.erase(question);
        return false;
    }
    return true;
}

// The pending call is stored in the sender's question, which keeps it until the answer.
bool Bus::askCallerUser(const std::string& sender, std::string* error) {
    std::weak_ptr<Bus> weak = weak_from_this();
    PendingCall call = senderUserAsync(
        sender,
        [weak, sender](std::optional<std::uint32_t> user, const std::string& failure) {
            if (auto bus = weak.lock()) bus->callerUserAnswered(sender, user, failure);
        },
        error);
    if (!call) return false;
    callerQuestions_[sender].call = std::move(call);
    return true;
}

// Answers for a sender no longer waiting are ignored.
void Bus::callerUserAnswered(const std::string& sender, std::optional<std::uint32_t> user,
                             const std::string& failure) {
    auto it = callerQuestions_.find(sender);
    if (it == callerQuestions_.end()) return;
    // A busy bus answers late; our own user must not be refused for that.
    if (!user && isLate(failure) && askCallerUser(sender, nullptr)) return;
    // The handlers are moved out and the entry erased first, so a handler that asks about the same
    // sender starts a new question.
    std::vector<UserHandler> handlers = std::move(it->second.handlers);
    callerQuestions_.erase(it);
    waitingCallers_ -= handlers.size();
    if (user) {
        // When the cache is full it is emptied wholesale rather than trimmed; callers are then
        // only asked for again.
        if (callerUsers_.size() >= kMaxRememberedCallers) callerUsers_.clear();
        callerUsers_[sender] = *user;
    }
    for (auto& handler : handlers) handler(user, failure);
}

// The filter is installed once; later calls only change the refusal text.
bool Bus::admitOnlyOurUser(const std::string& refusal, std::string* error) {
    refusal_ = refusal;
    if (admission_) return true;
    int r = sd_bus_add_filter(bus_, &admission_, &Bus::onIncomingCall, this);
    if (r < 0) {
        setError(error, "cannot check the callers: " + errnoText(r));
        return false;
    }
    return true;
}

// Returning 1 tells sd-bus the message is handled, and 0 lets it go on to the object handlers.
// Anything but a method call passes. A caller known to be our user passes, a known other user is
// refused, and an unknown caller's call is held while its user is asked.
int Bus::onIncomingCall(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* bus = static_cast<Bus*>(userdata);
    if (!bus || !sd_bus_message_is_method_call(message, nullptr, nullptr)) return 0;
    Message call(message);
    const std::string sender = call.sender();
    const std::uint32_t ourUser = ::geteuid();
    // Admitted calls go back to the end of sd-bus's queue, behind what it has
    // read meanwhile: the caller's later calls queue up behind them again
    // until they have been handled, so none overtakes an earlier one.
    if (auto waiting = bus->readAgain_.find(sender); waiting != bus->readAgain_.end()) {
        // A call put back by readAgain returns as the same pointer at the front of its sender's
        // queue and passes. Example: A and B from ":1.5" both wait; the answer puts back A then B,
        // and a new C read before A returns is put back behind B.
        if (waiting->second.front().get() == message) {
            waiting->second.pop_front();
            if (waiting->second.empty()) bus->readAgain_.erase(waiting);
            return 0;
        }
        bus->readAgain(call);
        return 1;
    }
    auto known = bus->callerUsers_.find(sender);
    if (known != bus->callerUsers_.end()) {
        if (known->second == ourUser) return 0;
        bus->reply(call, SD_BUS_ERROR_ACCESS_DENIED, bus->refusal_);
        return 1;
    }
    // Kept until the bus has named the caller's user, then handled as if it
    // came now, or refused.
    std::weak_ptr<Bus> weak = bus->weak_from_this();
    std::string failure;
    bool asked = bus->callerUser(
        sender,
        [weak, call, ourUser](std::optional<std::uint32_t> user, const std::string& userError) {
            auto self = weak.lock();
            if (!self) return;
            if (user && *user == ourUser) {
                self->readAgain(call);
            } else if (user) {
                self->reply(call, SD_BUS_ERROR_ACCESS_DENIED, self->refusal_);
            } else {
                self->reply(call, SD_BUS_ERROR_ACCESS_DENIED, "cannot tell the caller's user: " + userError);
            }
        },
        &failure);
    if (!asked) {
        // An empty sender cannot be asked about. Otherwise the failure is the limit on waiting
        // callers or a question that could not be sent.
        bus->reply(call, sender.empty() ? SD_BUS_ERROR_ACCESS_DENIED : SD_BUS_ERROR_LIMITS_EXCEEDED,
                   sender.empty() ? "the caller has no bus name" : failure);
    }
    return 1;
}

// On success the call is noted under its sender, so the filter lets it through once when sd-bus
// reads it again.
void Bus::readAgain(const Message& call) {
    if (sd_bus_enqueue_for_read(bus_, call.get()) < 0) {
        reply(call, SD_BUS_ERROR_FAILED, "the call cannot be handled");
        return;
    }
    readAgain_[call.sender()].push_back(call);
}

// The handler runs on a reply and on an error alike, so it marks a round trip to the driver and
// nothing more.
PendingCall Bus::ping(std::function<void()> handler) {
    Message request = newMethodCall(kDriverName, kDriverPath, kDriverName, "GetId");
    if (!handler) return PendingCall();
    return callAsync(request,
                     [handler = std::move(handler)](std::optional<Message>, const std::string&) { handler(); });
}

int Bus::onMatchInstalled(sd_bus_message* message, void*, sd_bus_error*) {
    // Without this handler sd-bus would close the connection; one refused
    // rule only costs its own signals.
    if (sd_bus_message_is_method_error(message, nullptr)) {
        const sd_bus_error* error = sd_bus_message_get_error(message);
        std::fprintf(stderr, "dbus: the bus did not install a signal rule: %s\n",
                     error && error->name ? error->name : "error");
    }
    return 0;
}

// Every non-empty field is checked, and arg0 may not hold a quote, backslash or NUL, since it is
// quoted in the rule text. A well-known sender is followed first, so its owner is known before
// signals can arrive.
Match Bus::addSignalMatch(const SignalRule& rule, SignalHandler handler, std::string* error) {
    auto invalid = [&](const char* what, const std::string& text) {
        setError(error, std::string("invalid ") + what + " in signal rule: '" + text + "'");
        return Match();
    };
    if (!rule.sender.empty() && !sd_bus_service_name_is_valid(rule.sender.c_str())) return invalid("sender", rule.sender);
    if (!rule.path.empty() && !sd_bus_object_path_is_valid(rule.path.c_str())) return invalid("path", rule.path);
    if (!rule.interface.empty() && !sd_bus_interface_name_is_valid(rule.interface.c_str()))
        return invalid("interface", rule.interface);
    if (!rule.member.empty() && !sd_bus_member_name_is_valid(rule.member.c_str())) return invalid("member", rule.member);
    // It goes into the rule text between quotes.
    if (rule.arg0.find_first_of(std::string_view("'\\\0", 3)) != std::string::npos) return invalid("arg0", rule.arg0);
    if (!handler) {
        setError(error, "no handler for signal rule");
        return Match();
    }
    if (!connected_) {
        setError(error, "the bus connection has ended");
        return Match();
    }

    // The owner must be known before the first signal can arrive.
    if (isWellKnownName(rule.sender) && !watchName(rule.sender, error)) return Match();

    auto entry = std::make_unique<MatchEntry>();
    entry->bus = this;
    entry->sender = rule.sender;
    entry->handler = std::make_shared<SignalHandler>(std::move(handler));
    auto orNull = [](const std::string& text) { return text.empty() ? nullptr : text.c_str(); };
    int r;
    if (rule.arg0.empty()) {
        r = sd_bus_match_signal_async(bus_, &entry->slot, orNull(rule.sender), orNull(rule.path),
                                      orNull(rule.interface), orNull(rule.member), &Bus::onSignal,
                                      &Bus::onMatchInstalled, entry.get());
    } else {
        // Example text: type='signal',sender='org.example.App',member='Changed',arg0='x'.
        std::string text = "type='signal'";
        if (!rule.sender.empty()) text += ",sender='" + rule.sender + "'";
        if (!rule.path.empty()) text += ",path='" + rule.path + "'";
        if (!rule.interface.empty()) text += ",interface='" + rule.interface + "'";
        if (!rule.member.empty()) text += ",member='" + rule.member + "'";
        text += ",arg0='" + rule.arg0 + "'";
        r = sd_bus_add_match_async(bus_, &entry->slot, text.c_str(), &Bus::onSignal, &Bus::onMatchInstalled,
                                   entry.get());
    }
    // The AddMatch call to the driver is queued and goes out on the loop.
    reschedule();
    if (r < 0) {
        // Undoes the watchName taken above, so the name's count stays balanced.
        if (isWellKnownName(rule.sender)) unwatchName(rule.sender);
        setError(error, "cannot add signal rule: " + errnoText(r));
        return Match();
    }
    std::uint64_t id = nextMatch_++;
    matches_.emplace(id, std::move(entry));
    return Match(weak_from_this(), id);
}

// The handler gets the new owner, or "" when the name is released. The name is sent as arg0 so the
// bus filters, and it is checked again when the signal arrives.
Match Bus::watchNameOwner(const std::string& name, OwnerChangeHandler handler, std::string* error) {
    if (!isWellKnownName(name) || !sd_bus_service_name_is_valid(name.c_str())) {
        setError(error, "not a well-known bus name: " + name);
        return Match();
    }
    if (!handler) {
        setError(error, "no handler for the owner of " + name);
        return Match();
    }
    // Only the bus driver sends with its own name, so no peer can fake a change.
    return addSignalMatch({kDriverName, kDriverPath, kDriverName, "NameOwnerChanged", name},
                          [name, handler = std::move(handler)](Message& message) {
                              std::string changed, oldOwner, newOwner;
                              if (!message.readAll(changed, oldOwner, newOwner) || changed != name) return;
                              handler(newOwner);
                          },
                          error);
}

// Unknown ids do nothing, so resetting a Match twice has no effect.
void Bus::removeMatch(std::uint64_t id) {
    auto it = matches_.find(id);
    if (it == matches_.end()) return;
    std::unique_ptr<MatchEntry> entry = std::move(it->second);
    matches_.erase(it);
    // sd-bus keeps the slot alive while its callback runs; clearing the
    // userdata makes a late call a no-op.
    sd_bus_slot_set_userdata(entry->slot, nullptr);
    sd_bus_slot_unref(entry->slot);
    if (isWellKnownName(entry->sender)) unwatchName(entry->sender);
    if (connected_) reschedule();
}

// Counted per name: one rule and one owner question serve every match that follows the same name.
bool Bus::watchName(const std::string& name, std::string* error) {
    auto it = names_.find(name);
    if (it != names_.end()) {
        ++it->second->users;
        return true;
    }
    auto watch = std::make_unique<NameWatch>();
    watch->name = name;
    // Only the bus driver can send with its own name as sender, so this
    // rule cannot be fed by a peer (checked again in the handler).
    std::string rule = std::string("type='signal',sender='") + kDriverName + "',path='" + kDriverPath +
                       "',interface='" + kDriverName + "',member='NameOwnerChanged',arg0='" + name + "'";
    int r = sd_bus_add_match_async(bus_, &watch->slot, rule.c_str(), &Bus::onNameOwnerChanged, &Bus::onMatchInstalled,
                                   watch.get());
    if (r < 0) {
        setError(error, "cannot follow the owner of " + name + ": " + errnoText(r));
        return false;
    }
    // Until the owner is known, signals claiming the name are dropped. The
    // driver answers after installing the rule, so no change falls between.
    NameWatch* raw = watch.get();
    raw->ownerCall = nameOwnerAsync(
        name, [raw](std::optional<std::string> owner, const std::string&) { raw->owner = owner.value_or(""); });
    names_.emplace(name, std::move(watch));
    return true;
}

// The rule goes only when the last user leaves.
void Bus::unwatchName(const std::string& name) {
    auto it = names_.find(name);
    if (it == names_.end() || --it->second->users > 0) return;
    sd_bus_slot_set_userdata(it->second->slot, nullptr);
    sd_bus_slot_unref(it->second->slot);
    names_.erase(it);
}

// An empty rule sender accepts anything. Unique names and the driver are compared as text. A
// well-known name passes only from its followed owner, and nothing passes while that owner is
// unknown or empty.
bool Bus::senderTrusted(const MatchEntry& entry, const char* sender) const {
    if (entry.sender.empty()) return true;
    if (!sender) return false;
    if (!isWellKnownName(entry.sender)) return entry.sender == sender;
    auto it = names_.find(entry.sender);
    return it != names_.end() && !it->second->owner.empty() && it->second->owner == sender;
}

int Bus::onSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* entry = static_cast<MatchEntry*>(userdata);
    // Returning 0 lets other matches see the same signal.
    if (!entry || !entry->bus->senderTrusted(*entry, sd_bus_message_get_sender(message))) return 0;
    // The handler may end its own match; keep it alive for this call.
    std::shared_ptr<SignalHandler> handler = entry->handler;
    Message wrapped(message);
    try {
        (*handler)(wrapped);
    } catch (const std::exception& e) {
        // Exceptions are logged and kept from unwinding through sd-bus.
        std::fprintf(stderr, "dbus: signal handler for %s failed: %s\n", wrapped.member().c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "dbus: signal handler for %s failed\n", wrapped.member().c_str());
    }
    return 0;
}

int Bus::onNameOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* watch = static_cast<NameWatch*>(userdata);
    const char* sender = sd_bus_message_get_sender(message);
    // Only the driver may change a followed owner; the signal's own sender is checked again here.
    if (!watch || !sender || std::strcmp(sender, kDriverName) != 0) return 0;
    Message wrapped(message);
    std::string name, oldOwner, newOwner;
    if (!wrapped.readAll(name, oldOwner, newOwner) || name != watch->name) return 0;
    // An empty new owner means the name was released.
    watch->owner = newOwner;
    return 0;
}

Message Bus::newSignal(const std::string& path, const std::string& interface, const std::string& member,
                       std::string* error) {
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_signal(bus_, &raw, path.c_str(), interface.c_str(), member.c_str());
    if (r < 0) {
        setError(error, "cannot make signal " + interface + "." + member + " on " + path + ": " + errnoText(r));
        return Message();
    }
    Message message(raw);
    // Message took its own reference, so the one from creation is dropped, leaving the handle the
    // only owner.
    sd_bus_message_unref(raw);
    return message;
}

Message Bus::newMethodCall(const std::string& destination, const std::string& path, const std::string& interface,
                           const std::string& member, std::string* error) {
    sd_bus_message* raw = nullptr;
    // An empty destination or interface is passed as null: no destination, or no interface.
    int r = sd_bus_message_new_method_call(bus_, &raw, destination.empty() ? nullptr : destination.c_str(),
                                           path.c_str(), interface.empty() ? nullptr : interface.c_str(),
                                           member.c_str());
    if (r < 0) {
        setError(error, "cannot make call " + interface + "." + member + " on " + path + ": " + errnoText(r));
        return Message();
    }
    Message message(raw);
    sd_bus_message_unref(raw);
    return message;
}

bool Bus::send(Message& message, std::string* error) {
    if (!message) {
        setError(error, "no message to send");
        return false;
    }
    // Queued or written at once. reschedule then flushes what remains or sets the timer.
    int r = sd_bus_send(bus_, message.get(), nullptr);
    reschedule();
    if (r < 0) {
        setError(error, "cannot send " + message.member() + ": " + errnoText(r));
        return false;
    }
    return true;
}

bool Bus::reply(const Message& call, const char* errorName, const std::string& text, const AppendArguments& append,
                std::string* error) {
    sd_bus_message* raw = nullptr;
    // The text goes through "%s", so it is never read as a format string.
    int r = errorName ? sd_bus_message_new_method_errorf(call.get(), &raw, errorName, "%s", text.c_str())
                      : sd_bus_message_new_method_return(call.get(), &raw);
    // A caller that asked for no reply gets none.
    if (r < 0) return true;
    Message message(raw);
    sd_bus_message_unref(raw);
    // Arguments are appended only to a normal return. If appending fails, an error reply goes out
    // instead.
    if (!errorName && append && !append(message.get())) {
        return reply(call, SD_BUS_ERROR_FAILED, "cannot write the answer", {}, error);
    }
    return send(message, error);
}

// Waits up to the smaller of the timeout and helloPatience for the hello. A miss is remembered in
// helloMissed_, so later blocking calls fail at once rather than waiting again.
bool Bus::readyToBlock(double timeoutSeconds, std::string* error) {
    if (sd_bus_is_ready(bus_) > 0) return true;
    if (!connected_ || helloMissed_) {
        setError(error, "the bus has not answered its hello");
        return false;
    }
    // Until it is running, sd-bus handles only the handshake here, so no
    // handler runs inside this wait.
    std::uint64_t deadline = monotonicMicroseconds() + toMicroseconds(std::fmin(timeoutSeconds, helloPatience));
    while (sd_bus_is_ready(bus_) == 0 && sd_bus_is_open(bus_) > 0) {
        std::uint64_t now = monotonicMicroseconds();
        if (now >= deadline) break;
        if (sd_bus_process(bus_, nullptr) > 0) continue;
        sd_bus_wait(bus_, deadline - now);
    }
    reschedule();
    if (sd_bus_is_ready(bus_) > 0) return true;
    helloMissed_ = true;
    setError(error, "the bus has not answered its hello");
    return false;
}

std::optional<Message> Bus::call(Message& request, double timeoutSeconds, std::string* error) {
    if (!request) {
        setError(error, "no call to make");
        return std::nullopt;
    }
    if (!readyToBlock(timeoutSeconds, error)) return std::nullopt;
    sd_bus_error callError = SD_BUS_ERROR_NULL;
    sd_bus_message* raw = nullptr;
    // Blocks until the reply or the timeout; the error reads "interface.member: reason".
    int r = sd_bus_call(bus_, request.get(), toMicroseconds(timeoutSeconds), &callError, &raw);
    // Signals read while waiting are queued inside sd-bus; reschedule()
    // sees them and has the loop handle them.
    reschedule();
    if (r < 0) {
        setError(error, request.interface() + "." + request.member() + ": " + describe(callError, r));
        sd_bus_error_free(&callError);
        return std::nullopt;
    }
    sd_bus_error_free(&callError);
    Message reply(raw);
    sd_bus_message_unref(raw);
    return reply;
}

// The CallEntry's address is the slot's userdata, and its id keys calls_. When sd-bus refuses the
// call, the entry is freed on return and no handler ever runs.
PendingCall Bus::callAsync(Message& request, ReplyHandler handler, double timeoutSeconds, std::string* error) {
    if (!request) {
        setError(error, "no call to make");
        return PendingCall();
    }
    if (!handler) {
        setError(error, "no handler for the reply");
        return PendingCall();
    }
    if (!connected_) {
        setError(error, "the bus connection has ended");
        return PendingCall();
    }
    auto entry = std::make_unique<CallEntry>();
    entry->bus = this;
    entry->id = nextCall_++;
    entry->handler = std::move(handler);
    int r = sd_bus_call_async(bus_, &entry->slot, request.get(), &Bus::onReply, entry.get(),
                              toMicroseconds(timeoutSeconds));
    reschedule();
    if (r < 0) {
        setError(error, "cannot send " + request.interface() + "." + request.member() + ": " + errnoText(r));
        return PendingCall();
    }
    std::uint64_t id = entry->id;
    calls_.emplace(id, std::move(entry));
    return PendingCall(weak_from_this(), id);
}

// Unknown ids do nothing, which lets onReply remove the call before running the handler.
void Bus::removeCall(std::uint64_t id) {
    auto it = calls_.find(id);
    if (it == calls_.end()) return;
    std::unique_ptr<CallEntry> entry = std::move(it->second);
    calls_.erase(it);
    // Unreferencing the slot cancels the call; sd-bus keeps it alive while
    // its own callback runs.
    sd_bus_slot_set_userdata(entry->slot, nullptr);
    sd_bus_slot_unref(entry->slot);
    if (connected_) reschedule();
}

int Bus::onReply(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* entry = static_cast<CallEntry*>(userdata);
    if (!entry) return 0;
    Bus* bus = entry->bus;
    // The handler may drop the last other owner of the Bus.
    auto self = bus->shared_from_this();
    // Taken out first: the handler may drop its PendingCall or start another call.
    ReplyHandler handler = std::move(entry->handler);
    // This frees the entry, so bus and handler are taken out before it.
    bus->removeCall(entry->id);
    Message wrapped(message);
    std::optional<Message> reply;
    std::string error;
    // An error reply reaches the handler as nullopt with "name: message".
    if (sd_bus_message_is_method_error(message, nullptr)) {
        const sd_bus_error* replyError = sd_bus_message_get_error(message);
        error = replyError && replyError->name ? replyError->name : "error";
        if (replyError && replyError->message) error += std::string(": ") + replyError->message;
    } else {
        reply = std::move(wrapped);
    }
    try {
        handler(std::move(reply), error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dbus: reply handler failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "dbus: reply handler failed\n");
    }
    return 0;
}

PendingCall Bus::getPropertyAsync(const std::string& destination, const std::string& path, const std::string& interface,
                                  const std::string& name, ValueHandler handler, std::string* error) {
    // Properties.Get answers with a variant, which read(Value) accepts only when it holds one
    // basic type.
    Message request = newMethodCall(destination, path, kPropertiesInterface, "Get", error);
    if (!request) return PendingCall();
    if (!request.appendAll(interface, name) || !handler) {
        setError(error, "invalid property name " + interface + "." + name);
        return PendingCall();
    }
    std::string what = interface + "." + name;
    return callAsync(
        request,
        [handler = std::move(handler), what](std::optional<Message> reply, const std::string& replyError) {
            Value value;
            if (!reply) {
                handler(std::nullopt, replyError);
            } else if (!reply->read(value)) {
                handler(std::nullopt, "property " + what + " has an unsupported type");
            } else {
                handler(std::move(value), "");
            }
        },
        defaultTimeout, error);
}

// The handler gets every property of `interface` that has a supported type; the others are
// skipped.
PendingCall Bus::getAllPropertiesAsync(const std::string& destination, const std::string& path,
                                       const std::string& interface, PropertiesHandler handler, std::string* error) {
    Message request = newMethodCall(destination, path, kPropertiesInterface, "GetAll", error);
    if (!request) return PendingCall();
    if (!request.append(interface) || !handler) {
        setError(error, "invalid interface name " + interface);
        return PendingCall();
    }
    return callAsync(
        request,
        [handler = std::move(handler), interface](std::optional<Message> reply, const std::string& replyError) {
            PropertyMap properties;
            if (!reply) {
                handler(std::nullopt, replyError);
            } else if (!reply->read(properties)) {
                handler(std::nullopt, interface + " properties are not a dictionary");
            } else {
                handler(std::move(properties), "");
            }
        },
        defaultTimeout, error);
}

}  // namespace dbus
