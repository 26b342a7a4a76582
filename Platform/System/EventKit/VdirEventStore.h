#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "EventKit.h"
#include "RunLoop.h"

// Calendars and reminders as iCalendar files in the vdir layout that
// calendar sync tools and terminal calendars use:
//
//   <calendars folder>/<account>/<calendar>/<item>.ics
//                                          /displayname   (optional title)
//                                          /color         (optional "#RRGGBB")
//
// An account folder is an EKSource (identifier and title: its name), a
// calendar folder an EKCalendar for events and reminders alike (identifier:
// "<account>/<calendar>", its path inside the calendars folder). Every .ics
// file holds one item: events (VEVENT, with their repeating rules expanded
// over the asked range) and to-dos (VTODO). Hidden entries (leading ".")
// are not read. Items are identified by their path
// ("<account>/<calendar>/<file>.ics").
//
// Access is granted when the calendars folder is readable; a request
// creates the folder when it is missing. Saving writes the item's file
// atomically (a new item gets "<UID>.ics"), removing the last item of a
// file removes the file, a new calendar is a new folder. A file that is not
// iCalendar data or nests components too deep, an item in it that cannot be
// read, or a time zone in it that changes too often to expand is reported
// through the log handler (one line per file and fetch) and never hides the
// other items.
//
// Changes on disk: inotify on the calendars folder, its account folders and
// their calendar folders posts EKEventStoreChangedNotification on the main
// loop, once per batch of changes.
//
// Owned by std::shared_ptr (make()); the inotify source holds it weakly and
// the destructor gives back the descriptor and the source. Reading and
// writing are thread-safe; the watch lives on the main loop it was made on.
class VdirEventStore : public EKEventStoreBackend, public std::enable_shared_from_this<VdirEventStore> {
public:
    // Watching starts at once when the folder exists, else once an access
    // request created it. Call on the main thread.
    static std::shared_ptr<VdirEventStore> make(std::string directory);
    ~VdirEventStore() override;
    VdirEventStore(const VdirEventStore&) = delete;
    VdirEventStore& operator=(const VdirEventStore&) = delete;

    // The user default "calendarsFolder" when it names a folder (a leading
    // "~/" is the home folder), else "Calendars" in the application's data
    // folder ($XDG_DATA_HOME/Cadensor/Calendars).
    static std::string defaultDirectory();

    const std::string& directory() const { return directory_; }
    // Folders under inotify watch now (the calendars folder, accounts and
    // calendars).
    std::size_t watchedFolderCount() const;

    // Files larger than this are not read.
    static constexpr std::size_t maximumFileSize = 8 * 1024 * 1024;

    EKAuthorizationStatus authorizationStatus(EKEntityType entityType) override;
    void requestFullAccess(EKEntityType entityType, AccessCompletion completion) override;
    std::vector<std::shared_ptr<EKSource>> sources() override;
    std::vector<std::shared_ptr<EKCalendar>> calendars(EKEntityType entityType,
                                                       const std::optional<std::string>& sourceIdentifier) override;
    std::vector<std::shared_ptr<EKEvent>> events(Date startDate, Date endDate,
                                                 const std::vector<std::shared_ptr<EKCalendar>>& calendars) override;
    std::vector<std::shared_ptr<EKReminder>> incompleteReminders(
        const std::optional<Date>& startDate, const std::optional<Date>& endDate,
        const std::vector<std::shared_ptr<EKCalendar>>& calendars) override;
    bool commit(const std::vector<EKChange>& changes, EKError* error) override;
    std::optional<std::string> saveCalendar(const EKCalendar& calendar, EKError* error) override;
    bool removeCalendar(const EKCalendar& calendar, EKError* error) override;

private:
    explicit VdirEventStore(std::string directory);

    std::shared_ptr<EKSource> makeSource(const std::string& name);
    std::shared_ptr<EKCalendar> makeCalendar(const std::shared_ptr<EKSource>& source, const std::string& name);
    // The folder of a calendar identifier, when it names one.
    std::optional<std::string> calendarFolder(const std::string& calendarIdentifier) const;
    // The item files of a calendar, with their paths inside the calendars folder.
    std::vector<std::pair<std::string, std::string>> itemFiles(const std::string& calendarIdentifier);
    std::optional<std::string> readItem(const std::string& path, const std::string& relative);
    std::optional<std::string> itemPath(const EKCalendarItem& item, std::string& error) const;
    bool apply(const EKChange& change, std::string& error);

    // inotify, on the main loop.
    void startWatching();
    void stopWatching();
    void watchFolder(const std::string& relative, int depth);
    void readWatchEvents();

    const std::string directory_;
    // Writes read, change and replace a file: one at a time.
    std::mutex writeMutex_;

    mutable std::mutex watchMutex_;
    RunLoop* loop_ = nullptr;
    int inotifyFd_ = -1;
    RunLoop::SourceID source_ = 0;
    // Watch descriptor to the watched folder's path inside the calendars
    // folder ("" for the folder itself) and its depth (0, 1 or 2).
    std::map<int, std::pair<std::string, int>> watches_;
};

// The vdir store on the default calendars folder, its complaints going to
// `log`.
std::shared_ptr<EKEventStoreBackend> makeSystemEventStoreBackend(EKEventStoreBackend::LogHandler log = nullptr);
