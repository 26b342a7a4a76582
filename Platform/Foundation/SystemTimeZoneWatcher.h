#pragma once

#include <functional>
#include <memory>
#include <string>

#include "RunLoop.h"
#include "TimeZone.h"

// Keeps the system's time zone current while the program runs. Watches the
// folder that holds the zone setting (the machine's /etc) for its
// "localtime" link and its "timezone" file; on a change it reads the zone
// again and, when the zone's identifier differs from the last one, makes it
// TimeZone's system zone and posts NSSystemTimeZoneDidChangeNotification
// (the new zone as object) on the default notification center, on the loop.
// An injected current zone still wins over the system's.
class SystemTimeZoneWatcher : public std::enable_shared_from_this<SystemTimeZoneWatcher> {
public:
    // Reads the system's zone as it is now.
    using Reader = std::function<TimeZone()>;

    // Starts watching `folder` on `loop`. Without a reader the zone is read
    // from the TZ variable as it is at this call (a set TZ wins over the
    // files, as it does for the C library), then from the folder's files.
    // The zone read now becomes the system zone, without a notification.
    static std::shared_ptr<SystemTimeZoneWatcher> start(RunLoop& loop = RunLoop::main(), std::string folder = "/etc",
                                                        Reader reader = {});
    ~SystemTimeZoneWatcher();
    SystemTimeZoneWatcher(const SystemTimeZoneWatcher&) = delete;
    SystemTimeZoneWatcher& operator=(const SystemTimeZoneWatcher&) = delete;

    // False when the folder could not be watched (the zone read at start
    // stays the system zone).
    bool isWatching() const { return source_ != 0; }
    const std::string& folder() const { return folder_; }
    // The identifier of the zone read last.
    const std::string& zoneIdentifier() const { return identifier_; }

    // Reads the zone now and reports a change as a folder event would.
    void check();

private:
    SystemTimeZoneWatcher(RunLoop& loop, std::string folder, Reader reader);
    void watch();
    void folderChanged();

    RunLoop& loop_;
    std::string folder_;
    Reader reader_;
    std::string identifier_;
    int fd_ = -1;
    RunLoop::SourceID source_ = 0;
};
