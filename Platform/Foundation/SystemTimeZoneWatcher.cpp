#include "SystemTimeZoneWatcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "InotifyEvents.h"
#include "NotificationCenter.h"

namespace {

// Reads of the inotify descriptor in one turn of the loop at most.
constexpr int kReadsPerTurn = 64;

// The entries of the folder that name the zone. Tools replace the link
// (remove and create, or rename a new one over it) rather than edit it, so
// creation, removal and renames count as much as writes.
bool namesZone(const char* name) {
    return std::strcmp(name, "localtime") == 0 || std::strcmp(name, "timezone") == 0;
}

constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB;

}  // namespace

std::shared_ptr<SystemTimeZoneWatcher> SystemTimeZoneWatcher::start(RunLoop& loop, std::string folder, Reader reader) {
    if (!reader) {
        // The environment is the process's own: only the value at start counts.
        const char* tz = std::getenv("TZ");
        std::optional<std::string> tzVariable = tz ? std::optional<std::string>(tz) : std::nullopt;
        reader = [tzVariable, folder] { return TimeZone::readSystemTimeZone(tzVariable, folder); };
    }
    std::shared_ptr<SystemTimeZoneWatcher> watcher(
        new SystemTimeZoneWatcher(loop, std::move(folder), std::move(reader)));
    watcher->watch();
    return watcher;
}

SystemTimeZoneWatcher::SystemTimeZoneWatcher(RunLoop& loop, std::string folder, Reader reader)
    : loop_(loop), folder_(std::move(folder)), reader_(std::move(reader)) {}

SystemTimeZoneWatcher::~SystemTimeZoneWatcher() {
    if (source_ != 0) loop_.removeReadable(source_);
    if (fd_ >= 0) ::close(fd_);
}

void SystemTimeZoneWatcher::watch() {
    // Watching first, then reading: a change in between is seen twice at
    // worst, never missed.
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && ::inotify_add_watch(fd_, folder_.c_str(), kEvents | IN_ONLYDIR) < 0) {
        ::close(fd_);
        fd_ = -1;
    }
    TimeZone zone = reader_();
    identifier_ = zone.identifier();
    TimeZone::setSystemTimeZone(std::move(zone));
    if (fd_ < 0) return;
    std::weak_ptr<SystemTimeZoneWatcher> weak = weak_from_this();
    source_ = loop_.addReadable(fd_, [weak] {
        if (auto self = weak.lock()) self->folderChanged();
    });
}

void SystemTimeZoneWatcher::folderChanged() {
    // Several events usually come together (a link removed and made again):
    // read them all, then look at the zone once.
    bool relevant = false;
    bool folderGone = false;
    readInotifyEvents(fd_, kReadsPerTurn, [&](const inotify_event& event) {
        if (event.mask & IN_Q_OVERFLOW) relevant = true;
        if (event.mask & IN_IGNORED) folderGone = true;
        if (event.len > 0 && namesZone(event.name)) relevant = true;
    });
    if (folderGone) {
        // The folder itself went away: nothing more will come from it.
        loop_.removeReadable(source_);
        source_ = 0;
        ::close(fd_);
        fd_ = -1;
        relevant = true;
    }
    if (relevant) check();
}

void SystemTimeZoneWatcher::check() {
    TimeZone zone = reader_();
    if (zone.identifier() == identifier_) return;
    identifier_ = zone.identifier();
    TimeZone::setSystemTimeZone(zone);
    NotificationCenter::defaultCenter().post(NSSystemTimeZoneDidChangeNotification, zone);
}
