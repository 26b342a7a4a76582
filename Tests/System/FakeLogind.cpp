/*
 * Serves fake systemd-logind objects on a private bus. setUp exports the manager object and the
 * same session interface at two paths: the fixed session path and the "auto" path. The static
 * callbacks answer from options_ and from state kept under the base class's mutex_. Test-facing
 * setters such as setLocked and prepareForSleep emit their signals on the service thread through
 * perform(). Inhibit hands each caller the write end of a new pipe and keeps the read end, so
 * isHeld can tell from end of file whether the holder let go. The destructor stops the thread
 * before closing those read ends.
 */
#include "FakeLogind.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
// A second path for the same session interface; getId tells it apart by this path, so autoSession
// can make only this object fail.
constexpr const char* kAutoPath = "/org/freedesktop/login1/session/auto";

const sd_bus_vtable* managerVTable();
const sd_bus_vtable* sessionVTable();

}  // namespace

// options_ is set in the initializer list, before start, because the service thread can answer
// calls as soon as start has requested the name.
FakeLogind::FakeLogind(const std::string& address, Options options) : options_(std::move(options)) {
    start(address, options_.busName);
}

FakeLogind::~FakeLogind() {
    // stop joins the service thread first, so inhibit can no longer append to inhibitorEnds_ while
    // these read ends are closed.
    stop();
    for (int fd : inhibitorEnds_) ::close(fd);
}

bool FakeLogind::setUp(sd_bus* bus, std::vector<sd_bus_slot*>& slots) {
    // One slot per exported object: the manager, sessionPath and kAutoPath. Entries not filled
    // after a failed export stay nullptr.
    slots.resize(3, nullptr);
    // && short-circuits: the first failed export skips the rest, and start then reports the
    // service as not started.
    return sd_bus_add_object_vtable(bus, &slots[0], kManagerPath, kManagerInterface, managerVTable(), this) >= 0 &&
           sd_bus_add_object_vtable(bus, &slots[1], sessionPath, kSessionInterface, sessionVTable(), this) >= 0 &&
           sd_bus_add_object_vtable(bus, &slots[2], kAutoPath, kSessionInterface, sessionVTable(), this) >= 0;
}

void FakeLogind::setLocked(bool locked, bool invalidateOnly) {
    // The state change and its signal both run on the service thread, and perform returns only
    // after the signal is flushed, so a test may check the client right after this call.
    perform([this, locked, invalidateOnly](sd_bus* bus) {
        {
            std::lock_guard lock(mutex_);
            options_.locked = locked;
        }
        // Sends an empty changed dictionary (count 0) and one invalidated name, so a client must
        // call Get to learn the value; getLocked answers that from options_.locked.
        if (invalidateOnly) {
            sd_bus_emit_signal(bus, sessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged", "sa{sv}as",
                               kSessionInterface, 0, 1, "LockedHint");
        } else {
            // Sends one changed entry, "LockedHint" as a boolean variant, and an empty invalidated
            // list. sd-bus's "b" takes an int, hence int(locked).
            sd_bus_emit_signal(bus, sessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged", "sa{sv}as",
                               kSessionInterface, 1, "LockedHint", "b", int(locked), 0);
        }
    });
}

void FakeLogind::prepareForSleep(bool sleeping) {
    perform([sleeping](sd_bus* bus) {
        sd_bus_emit_signal(bus, kManagerPath, kManagerInterface, "PrepareForSleep", "b", int(sleeping));
    });
}

void FakeLogind::prepareForShutdown(bool shuttingDown) {
    perform([shuttingDown](sd_bus* bus) {
        sd_bus_emit_signal(bus, kManagerPath, kManagerInterface, "PrepareForShutdown", "b", int(shuttingDown));
    });
}

void FakeLogind::setInhibitFails(bool fails) {
    std::lock_guard lock(mutex_);
    inhibitFails_ = fails;
}

std::vector<FakeLogind::Inhibitor> FakeLogind::inhibitors() const {
    std::lock_guard lock(mutex_);
    return inhibitors_;
}

// An index past the recorded inhibitors counts as not held.
bool FakeLogind::isHeld(std::size_t index, double timeoutSeconds) const {
    int fd;
    {
        std::lock_guard lock(mutex_);
        if (index >= inhibitorEnds_.size()) return false;
        fd = inhibitorEnds_[index];
    }
    // Nobody writes to the pipe, so POLLIN readiness can only mean end of file. poll returns 0
    // only when the timeout passes with nothing readable. For example, timeoutSeconds 0.5 gives
    // 500 ms, and the default 0 checks without waiting.
    pollfd pfd{fd, POLLIN, 0};
    // End of file (every write end closed) is the release.
    return ::poll(&pfd, 1, int(timeoutSeconds * 1000)) == 0;
}

int FakeLogind::getSessionByPID(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<FakeLogind*>(userdata);
    std::uint32_t pid = 0;
    // A malformed argument list fails the call with -EINVAL rather than with a named D-Bus error.
    if (sd_bus_message_read(m, "u", &pid) < 0) return -EINVAL;
    // With sessionByPID off, every PID gets NoSessionForPID, whatever its value.
    if (!self->options_.sessionByPID) {
        return sd_bus_error_setf(error, "org.freedesktop.login1.NoSessionForPID", "PID %u has no session", pid);
    }
    return sd_bus_reply_method_return(m, "o", sessionPath);
}

int FakeLogind::inhibit(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<FakeLogind*>(userdata);
    const char *what, *who, *why, *mode;
    if (sd_bus_message_read(m, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
    {
        std::lock_guard lock(self->mutex_);
        // The refusal comes before any pipe is made, so a refused Inhibit records nothing in
        // inhibitors().
        if (self->inhibitFails_) return sd_bus_error_set(error, "org.freedesktop.DBus.Error.AccessDenied", "refused");
    }
    int fds[2];
    // O_CLOEXEC keeps both ends out of any child the test process starts, where an inherited write
    // end would keep the lock looking held.
    if (::pipe2(fds, O_CLOEXEC) != 0) return -errno;
    {
        // Recorded before the reply, so the caller sees it as soon as it has its answer.
        std::lock_guard lock(self->mutex_);
        // inhibitors_ and inhibitorEnds_ grow together, so an index into inhibitors() is the index
        // isHeld takes.
        self->inhibitors_.push_back(Inhibitor{what, who, why, mode});
        self->inhibitorEnds_.push_back(fds[0]);
    }
    // Closing our own write end right after leaves the caller's copy as the last one, so the
    // caller's close is what isHeld sees.
    int r = sd_bus_reply_method_return(m, "h", fds[1]);  // sends a copy
    ::close(fds[1]);
    return r;
}

int FakeLogind::getId(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void* userdata,
                      sd_bus_error* error) {
    auto* self = static_cast<FakeLogind*>(userdata);
    // Only the "auto" path can fail; sessionPath always answers Id "1".
    if (std::string(path) == kAutoPath && !self->options_.autoSession) {
        return sd_bus_error_set(error, "org.freedesktop.login1.NoSuchSession", "no session");
    }
    return sd_bus_message_append(reply, "s", "1");
}

int FakeLogind::getLocked(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                          sd_bus_error*) {
    auto* self = static_cast<FakeLogind*>(userdata);
    // An int, because sd-bus reads "b" from the variadic arguments as an int.
    int locked;
    {
        std::lock_guard lock(self->mutex_);
        locked = self->options_.locked;
    }
    return sd_bus_message_append(reply, "b", locked);
}

int FakeLogind::getInhibitDelayMax(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                                   void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeLogind*>(userdata);
    std::uint64_t usec;
    {
        std::lock_guard lock(self->mutex_);
        // The default of 5000000 µs is 5 seconds.
        usec = self->options_.inhibitDelayMaxUSec;
    }
    return sd_bus_message_append(reply, "t", usec);
}

namespace {

const sd_bus_vtable* managerVTable() {
    // The tables are static because sd-bus keeps pointers to them for every object registered with
    // them. SD_BUS_VTABLE_UNPRIVILEGED lets any caller invoke the methods.
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("GetSessionByPID", "u", "o", &FakeLogind::getSessionByPID, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeLogind::inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
        SD_BUS_SIGNAL("PrepareForShutdown", "b", 0),
        SD_BUS_PROPERTY("InhibitDelayMaxUSec", "t", &FakeLogind::getInhibitDelayMax, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_VTABLE_END,
    };
    return table;
}

const sd_bus_vtable* sessionVTable() {
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("Id", "s", &FakeLogind::getId, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("LockedHint", "b", &FakeLogind::getLocked, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_VTABLE_END,
    };
    return table;
}

}  // namespace
