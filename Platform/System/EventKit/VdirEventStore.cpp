/*
 * Serves calendars from a folder tree under directory_: each visible folder at the first level is
 * an account, each folder inside an account is a calendar, and each .ics file in a calendar holds
 * items. Identifiers are paths relative to directory_, "account/calendar" for calendars and
 * "account/calendar/file.ics" for items, and every read walks the folders and parses the files
 * again through the icalendar helpers. Writes go through commit, saveCalendar and removeCalendar
 * under writeMutex_, and each change becomes one file write or removal. An inotify descriptor read
 * on the main loop watches the root, account and calendar folders and posts
 * EKEventStoreChangedNotification when anything visible in them changes; the watch state is
 * guarded by watchMutex_.
 */
#include "VdirEventStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "FileManager.h"
#include "ICalendar.h"
#include "InotifyEvents.h"
#include "NotificationCenter.h"
#include "UserDefaults.h"

namespace {

// Reads of the inotify descriptor in one turn of the loop at most (of 4 KiB
// each: a MiB).
constexpr int kReadsPerTurn = 256;

constexpr const char* kCalendarsFolderKey = "calendarsFolder";
constexpr const char* kDisplayNameFile = "displayname";
constexpr const char* kColorFile = "color";
constexpr const char* kItemExtension = ".ics";

// IN_CLOSE_WRITE catches files rewritten in place and IN_MOVED_TO files renamed into a folder;
// IN_ONLYDIR makes adding a watch fail on anything that is not a folder.
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                        IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string errnoText(int error) {
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path, off_t* size = nullptr) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (size) *size = st.st_size;
    return true;
}

// Visible entries, in byte order of their names.
std::vector<std::string> visibleEntries(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return names;
    while (dirent* entry = ::readdir(dir)) {
        // Skips ".", ".." and hidden names.
        if (entry->d_name[0] == '.') continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    // Sorted so listings do not depend on the order the file system returns entries in.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> visibleFolders(const std::string& path) {
    std::vector<std::string> folders;
    for (auto& name : visibleEntries(path)) {
        if (isFolder(path + "/" + name)) folders.push_back(std::move(name));
    }
    return folders;
}

// One name inside a folder: no separator, not hidden, not "." or "..".
bool isPlainName(std::string_view name) {
    // The leading-dot test also rules out "." and "..", so a checked name can never step out of
    // its parent; 255 bytes is the usual limit for one path component.
    return !name.empty() && name.size() <= 255 && name.front() != '.' && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::vector<std::string_view> split(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // "a/b/c" gives three parts; "a/" gives "a" and an empty part, which isPlainName then rejects.
    for (std::size_t slash; (slash = path.find('/', start)) != std::string_view::npos; start = slash + 1) {
        parts.push_back(path.substr(start, slash - start));
    }
    parts.push_back(path.substr(start));
    return parts;
}

bool isCalendarIdentifier(std::string_view identifier) {
    auto parts = split(identifier);
    // "me/work" passes; "me", "me/work/x" and "../work" do not.
    return parts.size() == 2 && isPlainName(parts[0]) && isPlainName(parts[1]);
}

bool isItemIdentifier(std::string_view identifier) {
    auto parts = split(identifier);
    // The file part must be longer than ".ics" and end with it, as in "me/work/lunch.ics".
    return parts.size() == 3 && isPlainName(parts[0]) && isPlainName(parts[1]) && isPlainName(parts[2]) &&
           parts[2].size() > 4 && parts[2].substr(parts[2].size() - 4) == kItemExtension;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A file name made from a UID: only when it is plain and short, else fresh.
std::string itemFileName(const std::string& uid) {
    bool plain =
        !uid.empty() && uid.size() <= 200 && uid.front() != '.' && std::all_of(uid.begin(), uid.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                   c == '.' || c == '@';
        });
    return (plain ? uid : EKMakeUUIDString()) + kItemExtension;
}

// Regular files only: a pipe or device put in a calendar folder must never
// block or flood the reader.
std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit) {
    // O_NONBLOCK keeps the open from waiting on a FIFO with no writer; the type is then checked on
    // the open descriptor, so it is the file actually read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Set so that a caller reporting errno gives a meaningful reason.
        errno = EINVAL;
        return std::nullopt;
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, std::size_t(n));
        // Checked after each chunk, so at most one buffer beyond the limit is read before giving
        // up.
        if (text.size() > limit) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return text;
}

// The first line, trimmed.
std::string firstLine(std::string text) {
    // "  Work \r\nrest" becomes "Work"; a first line of only blanks gives an empty string.
    auto end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.resize(end);
    auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::optional<NSColor> parseColor(const std::string& text) {
    std::string value = firstLine(text);
    // Accepts only "#RRGGBB" or "#RRGGBBAA" in hex; anything else is rejected and the caller keeps
    // its default.
    if (value.size() != 7 && value.size() != 9) return std::nullopt;
    if (value[0] != '#') return std::nullopt;
    if (!std::all_of(value.begin() + 1, value.end(), [](char c) { return std::isxdigit((unsigned char)c); })) {
        return std::nullopt;
    }
    // Each pair becomes a fraction of 255: "#FF8000" gives red 1.0, green 128/255 ≈ 0.502 and blue
    // 0, with alpha 1.0 when there is no fourth pair.
    auto component = [&](std::size_t at) { return std::stoi(value.substr(at, 2), nullptr, 16) / 255.0; };
    return NSColor(component(1), component(3), component(5), value.size() == 9 ? component(7) : 1.0);
}

std::string colorText(const NSColor& color) {
    // Non-finite values become 0 and the rest are clamped to 0..1 before rounding, so 0.5 gives
    // lround(127.5) = 128, written "80". Alpha is not written.
    auto byte = [](CGFloat value) {
        if (!std::isfinite(value)) value = 0;
        return int(std::lround(std::clamp(double(value), 0.0, 1.0) * 255.0));
    };
    char text[16];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", byte(color.redComponent()), byte(color.greenComponent()),
                  byte(color.blueComponent()));
    return text;
}

// Returns false so that callers can fail in a single return statement; with a null pointer the
// message is dropped.
bool failWith(EKError* error, std::string description) {
    if (error) *error = EKError{std::move(description)};
    return false;
}

}  // namespace

std::string VdirEventStore::defaultDirectory() {
    FileManager& files = FileManager::defaultManager();
    // A chosen folder may start with "~" or "~/", which becomes the home folder; the result must
    // be absolute, or the default below is used.
    if (auto chosen = UserDefaults::standard().stringForKey(kCalendarsFolderKey); chosen && !chosen->empty()) {
        std::string path = *chosen;
        if (path == "~" || path.rfind("~/", 0) == 0) path = files.homeDirectory().path() + path.substr(1);
        // Trailing slashes are removed, but a lone "/" stays: "~/Cal//" becomes the home path plus
        // "/Cal".
        if (!path.empty() && path.front() == '/') {
            while (path.size() > 1 && path.back() == '/') path.pop_back();
            return path;
        }
    }
    // Used when nothing usable is set, for example a relative path or "~user".
    return files.applicationSupportDirectory().appendingPathComponent("Calendars", true).path();
}

std::shared_ptr<EKEventStoreBackend> makeSystemEventStoreBackend(EKEventStoreBackend::LogHandler log) {
    auto store = VdirEventStore::make(VdirEventStore::defaultDirectory());
    // The handler is installed after make returns, so whatever startWatching logs during make does
    // not reach it.
    store->setLogHandler(std::move(log));
    return store;
}

VdirEventStore::VdirEventStore(std::string directory) : directory_(std::move(directory)) {}

std::shared_ptr<VdirEventStore> VdirEventStore::make(std::string directory) {
    // Watching needs weak_from_this, which works only once a shared_ptr owns the store, so it
    // starts here and not in the constructor.
    std::shared_ptr<VdirEventStore> store(new VdirEventStore(std::move(directory)));
    store->startWatching();
    return store;
}

VdirEventStore::~VdirEventStore() {
    // The loop callback holds only a weak pointer, so it cannot reach the store once it is being
    // destroyed.
    stopWatching();
}

// MARK: access

EKAuthorizationStatus VdirEventStore::authorizationStatus(EKEntityType) {
    // Gives the same answer for every entity type. A missing folder is notDetermined, since
    // requestFullAccess can create it; any other stat failure, a non-folder, or a folder without
    // read and search permission is denied.
    struct stat st {};
    if (::stat(directory_.c_str(), &st) != 0) {
        return errno == ENOENT ? EKAuthorizationStatus::notDetermined : EKAuthorizationStatus::denied;
    }
    bool readable = S_ISDIR(st.st_mode) && ::access(directory_.c_str(), R_OK | X_OK) == 0;
    return readable ? EKAuthorizationStatus::fullAccess : EKAuthorizationStatus::denied;
}

void VdirEventStore::requestFullAccess(EKEntityType entityType, AccessCompletion completion) {
    std::optional<EKError> error;
    // Creating the folder is the whole request, with no prompt; a failure is passed on as the
    // completion's error.
    if (!isFolder(directory_)) {
        try {
            FileManager::defaultManager().createDirectory(URL::fileURLWithPath(directory_, true), true);
        } catch (const FileError& e) {
            error = EKError{e.what()};
        }
    }
    bool granted = authorizationStatus(entityType) == EKAuthorizationStatus::fullAccess;
    // make does not watch a folder that did not exist yet, so watching starts once access is
    // granted; if it is already running, the call does nothing.
    if (granted) startWatching();
    completion(granted, error);
}

// MARK: reading

std::shared_ptr<EKSource> VdirEventStore::makeSource(const std::string& name) {
    // The folder name is the identifier, and it is also the title after conversion to valid UTF-8,
    // because names are raw bytes.
    return std::make_shared<EKSource>(name, icalendar::validUTF8(name), weak_from_this());
}

std::shared_ptr<EKCalendar> VdirEventStore::makeCalendar(const std::shared_ptr<EKSource>& source,
                                                         const std::string& name) {
    std::string folder = directory_ + "/" + source->sourceIdentifier() + "/" + name;
    std::string title;
    // The title is the first line of the displayname file, read only if it is a regular file of at
    // most 4096 bytes; when that line is empty or missing, the folder name is used.
    if (auto text = readSmallFile(folder + "/" + kDisplayNameFile, 4096))
        title = icalendar::validUTF8(firstLine(*text));
    if (title.empty()) title = icalendar::validUTF8(name);
    NSColor color = NSColor::systemBlue();
    if (auto text = readSmallFile(folder + "/" + kColorFile, 4096)) {
        if (auto parsed = parseColor(*text)) color = *parsed;
    }
    // Writable means files can be created in the folder by this process.
    bool writable = ::access(folder.c_str(), W_OK | X_OK) == 0;
    return std::make_shared<EKCalendar>(source->sourceIdentifier() + "/" + name, title, color, source,
                                        EKCalendar::EntityMask{}, writable);
}

std::vector<std::shared_ptr<EKSource>> VdirEventStore::sources() {
    std::vector<std::shared_ptr<EKSource>> list;
    for (const auto& name : visibleFolders(directory_)) list.push_back(makeSource(name));
    return list;
}

// The entity type is ignored: every calendar folder is listed for events and reminders alike.
std::vector<std::shared_ptr<EKCalendar>> VdirEventStore::calendars(EKEntityType,
                                                                   const std::optional<std::string>& sourceIdentifier) {
    std::vector<std::shared_ptr<EKCalendar>> list;
    for (const auto& account : visibleFolders(directory_)) {
        // With a sourceIdentifier only that account's folder is read; an unknown one gives an
        // empty list.
        if (sourceIdentifier && account != *sourceIdentifier) continue;
        auto source = makeSource(account);
        for (const auto& name : visibleFolders(directory_ + "/" + account)) list.push_back(makeCalendar(source, name));
    }
    return list;
}

std::optional<std::string> VdirEventStore::calendarFolder(const std::string& calendarIdentifier) const {
    // The identifier's shape is checked before the path is built, so the result is always two
    // plain names below directory_.
    if (!isCalendarIdentifier(calendarIdentifier)) return std::nullopt;
    std::string folder = directory_ + "/" + calendarIdentifier;
    if (!isFolder(folder)) return std::nullopt;
    return folder;
}

std::vector<std::pair<std::string, std::string>> VdirEventStore::itemFiles(const std::string& calendarIdentifier) {
    std::vector<std::pair<std::string, std::string>> files;
    auto folder = calendarFolder(calendarIdentifier);
    if (!folder) return files;
    for (const auto& name : visibleEntries(*folder)) {
        if (!endsWith(name, kItemExtension)) continue;
        // Each pair holds the full path for reading and the identifier relative to directory_ for
        // items and log messages.
        files.emplace_back(*folder + "/" + name, calendarIdentifier + "/" + name);
    }
    return files;
}

std::optional<std::string> VdirEventStore::readItem(const std::string& path, const std::string& relative) {
    off_t size = 0;
    if (!isRegularFile(path, &size)) return std::nullopt;
    // The size from stat is checked first, so a large file is skipped without reading;
    // readSmallFile checks the limit again in case the file grows in between.
    if (std::size_t(size) > maximumFileSize) {
        log("skipped " + relative + ": larger than " + std::to_string(maximumFileSize) + " bytes");
        return std::nullopt;
    }
    auto text = readSmallFile(path, maximumFileSize);
    if (!text) {
        log("skipped " + relative + ": " + errnoText(errno));
        return std::nullopt;
    }
    return text;
}

std::vector<std::shared_ptr<EKEvent>> VdirEventStore::events(
    Date startDate, Date endDate, const std::vector<std::shared_ptr<EKCalendar>>& calendars) {
    std::vector<std::shared_ptr<EKEvent>> list;
    // An empty or inverted window returns nothing before any file is read.
    if (!(startDate < endDate)) return list;
    for (const auto& calendar : calendars) {
        if (!calendar) continue;
        for (const auto& [path, relative] : itemFiles(calendar->calendarIdentifier())) {
            auto text = readItem(path, relative);
            if (!text) continue;
            // The window goes to the parser, which gives each occurrence inside it; each one
            // becomes its own EKEvent with the file's identifier, told apart by its
            // occurrenceDate.
            icalendar::Events read = icalendar::readEvents(*text, startDate, endDate);
            // A problem is logged, but any occurrences the parser still returned are kept.
            if (read.problem) log("skipped " + relative + ": " + *read.problem);
            for (auto& occurrence : read.occurrences) {
                auto event = std::make_shared<EKEvent>(relative, occurrence.uid, occurrence.occurrenceDate,
                                                       occurrence.recurring);
                event->calendar = calendar;
                event->title = std::move(occurrence.title);
                event->startDate = occurrence.startDate;
                event->endDate = occurrence.endDate;
                event->allDay = occurrence.allDay;
                event->timeZone = occurrence.timeZone;
                event->status = occurrence.status;
                list.push_back(std::move(event));
            }
        }
    }
    // Stable, so events with the same start keep calendar order, then file-name order.
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a->startDate < b->startDate; });
    return list;
}

std::vector<std::shared_ptr<EKReminder>> VdirEventStore::incompleteReminders(
    const std::optional<Date>& startDate, const std::optional<Date>& endDate,
    const std::vector<std::shared_ptr<EKCalendar>>& calendars) {
    std::vector<std::shared_ptr<EKReminder>> list;
    for (const auto& calendar : calendars) {
        if (!calendar) continue;
        for (const auto& [path, relative] : itemFiles(calendar->calendarIdentifier())) {
            auto text = readItem(path, relative);
            if (!text) continue;
            icalendar::Todos read = icalendar::readTodos(*text);
            if (read.problem) log("skipped " + relative + ": " + *read.problem);
            for (auto& todo : read.todos) {
                if (todo.completed) continue;
                auto reminder = std::make_shared<EKReminder>(relative, todo.uid);
                reminder->calendar = calendar;
                reminder->title = std::move(todo.title);
                reminder->dueDateComponents = std::move(todo.due);
                // The bounds are inclusive; with no bounds, reminders without a due date are kept,
                // and with any bound they are dropped.
                if (startDate || endDate) {
                    auto due = reminder->dueDate();
                    if (!due || (startDate && *due < *startDate) || (endDate && *due > *endDate)) continue;
                }
                list.push_back(std::move(reminder));
            }
        }
    }
    return list;
}

// MARK: writing

std::optional<std::string> VdirEventStore::itemPath(const EKCalendarItem& item, std::string& error) const {
    // An identifier with a slash names an existing file, which must be in the item's own calendar;
    // one without a slash is a new item, filed under a name made from its external identifier.
    if (!item.calendar || !isCalendarIdentifier(item.calendar->calendarIdentifier())) {
        error = "the item's calendar is not a calendar of " + directory_;
        return std::nullopt;
    }
    const std::string& calendarIdentifier = item.calendar->calendarIdentifier();
    const std::string& identifier = item.calendarItemIdentifier();
    if (identifier.find('/') != std::string::npos) {
        if (!isItemIdentifier(identifier)) {
            error = "the item's identifier names no item file";
            return std::nullopt;
        }
        // The prefix includes the slash, so "me/work2/a.ics" does not pass for the calendar
        // "me/work".
        if (identifier.compare(0, calendarIdentifier.size() + 1, calendarIdentifier + "/") != 0) {
            error = "moving an item to another calendar is not supported";
            return std::nullopt;
        }
        return directory_ + "/" + identifier;
    }
    auto folder = calendarFolder(calendarIdentifier);
    if (!folder) {
        error = "the calendar " + calendarIdentifier + " does not exist";
        return std::nullopt;
    }
    return *folder + "/" + itemFileName(item.calendarItemExternalIdentifier());
}

bool VdirEventStore::apply(const EKChange& change, std::string& error) {
    // A change carries an event or a reminder; if both are set, the event is used.
    const EKCalendarItem* item = change.event ? static_cast<const EKCalendarItem*>(change.event.get())
                                              : static_cast<const EKCalendarItem*>(change.reminder.get());
    if (!item) {
        error = "nothing to change";
        return false;
    }
    auto path = itemPath(*item, error);
    if (!path) return false;
    std::optional<std::string> existing;
    // The current file text is handed to the icalendar writer; a file that exists but cannot be
    // read stops the change.
    if (isRegularFile(*path)) {
        existing = readSmallFile(*path, maximumFileSize);
        if (!existing) {
            error = "cannot read " + *path;
            return false;
        }
    }
    std::optional<icalendar::Written> written;
    Date now = Date::now();
    switch (change.kind) {
        case EKChange::Kind::saveEvent:
            written = icalendar::saveEvent(existing, *change.event, change.span, now, error);
            break;
        case EKChange::Kind::removeEvent:
            // Removing needs the file to exist; saving may create it.
            if (!existing) {
                error = "the event's file does not exist";
                return false;
            }
            written = icalendar::removeEvent(*existing, *change.event, change.span, error);
            break;
        case EKChange::Kind::saveReminder:
            written = icalendar::saveReminder(existing, *change.reminder, now, error);
            break;
        case EKChange::Kind::removeReminder:
            if (!existing) {
                error = "the reminder's file does not exist";
                return false;
            }
            written = icalendar::removeReminder(*existing, *change.reminder, error);
            break;
    }
    if (!written) return false;
    // A result without text removes the file instead of writing one.
    if (!written->text) {
        if (::unlink(path->c_str()) != 0) {
            error = "cannot remove " + *path + ": " + errnoText(errno);
            return false;
        }
        return true;
    }
    try {
        FileManager::defaultManager().writeAtomically(dataFromString(*written->text), URL::fileURLWithPath(*path));
    } catch (const FileError& e) {
        error = e.what();
        return false;
    }
    return true;
}

bool VdirEventStore::commit(const std::vector<EKChange>& changes, EKError* error) {
    // Changes are applied in order, and the first failure stops the rest; changes before it stay
    // on disk. No notification is posted here; while watching, the inotify watch reports the
    // written files.
    std::lock_guard lock(writeMutex_);
    for (const auto& change : changes) {
        std::string reason;
        if (!apply(change, reason)) return failWith(error, reason);
    }
    return true;
}

std::optional<std::string> VdirEventStore::saveCalendar(const EKCalendar& calendar, EKError* error) {
    std::lock_guard lock(writeMutex_);
    // The account must be an existing folder with a plain name, so the new calendar stays inside
    // directory_.
    if (!calendar.source || !isPlainName(calendar.source->sourceIdentifier()) ||
        !isFolder(directory_ + "/" + calendar.source->sourceIdentifier())) {
        failWith(error, "the calendar's account is not a folder of " + directory_);
        return std::nullopt;
    }
    // The folder gets a fresh UUID name; the title goes in displayname, not in the name.
    std::string identifier = calendar.source->sourceIdentifier() + "/" + EKMakeUUIDString();
    std::string folder = directory_ + "/" + identifier;
    if (::mkdir(folder.c_str(), 0755) != 0) {
        failWith(error, "cannot create " + folder + ": " + errnoText(errno));
        return std::nullopt;
    }
    try {
        // Cut to its first line and made valid UTF-8, the same way makeCalendar reads it back.
        std::string title = firstLine(icalendar::validUTF8(calendar.title));
        FileManager& files = FileManager::defaultManager();
        files.writeAtomically(dataFromString(title + "\n"), URL::fileURLWithPath(folder + "/" + kDisplayNameFile));
        files.writeAtomically(dataFromString(colorText(calendar.color) + "\n"),
                              URL::fileURLWithPath(folder + "/" + kColorFile));
    } catch (const FileError& e) {
        failWith(error, e.what());
        return std::nullopt;
    }
    return identifier;
}

bool VdirEventStore::removeCalendar(const EKCalendar& calendar, EKError* error) {
    std::lock_guard lock(writeMutex_);
    auto folder = calendarFolder(calendar.calendarIdentifier());
    if (!folder) return failWith(error, "the calendar " + calendar.calendarIdentifier() + " does not exist");
    try {
        FileManager::defaultManager().removeItem(URL::fileURLWithPath(*folder, true));
    } catch (const FileError& e) {
        return failWith(error, e.what());
    }
    return true;
}

// MARK: watching

std::size_t VdirEventStore::watchedFolderCount() const {
    // One entry per watched folder: the root, each account and each calendar.
    std::lock_guard lock(watchMutex_);
    return watches_.size();
}

void VdirEventStore::startWatching() {
    std::lock_guard lock(watchMutex_);
    // Does nothing if watching is already on or directory_ is missing; requestFullAccess calls it
    // again once the folder exists.
    if (inotifyFd_ >= 0 || !isFolder(directory_)) return;
    inotifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd_ < 0) {
        log("cannot watch " + directory_ + ": " + errnoText(errno));
        return;
    }
    loop_ = &RunLoop::main();
    std::weak_ptr<VdirEventStore> weak = weak_from_this();
    // The callback holds a weak pointer, so the loop does not keep the store alive.
    source_ = loop_->addReadable(inotifyFd_, [weak] {
        if (auto store = weak.lock()) store->readWatchEvents();
    });
    // Depth 0 is directory_, 1 an account and 2 a calendar; files in calendars are reported by the
    // calendar's own watch, so nothing deeper is watched.
    watchFolder("", 0);
}

void VdirEventStore::stopWatching() {
    std::lock_guard lock(watchMutex_);
    if (inotifyFd_ < 0) return;
    // The watches go away when the inotify descriptor is closed below, so the map is only cleared.
    loop_->removeReadable(source_);
    ::close(inotifyFd_);
    inotifyFd_ = -1;
    source_ = 0;
    loop_ = nullptr;
    watches_.clear();
}

// Called with watchMutex_ held. Watches the folder and, above the calendar
// level, the folders inside it.
void VdirEventStore::watchFolder(const std::string& relative, int depth) {
    std::string path = relative.empty() ? directory_ : directory_ + "/" + relative;
    int wd = ::inotify_add_watch(inotifyFd_, path.c_str(), kFolderEvents);
    if (wd < 0) {
        log("cannot watch " + path + ": " + errnoText(errno));
        return;
    }
    // Keyed by watch descriptor, so each event can be traced back to its folder and depth.
    watches_[wd] = {relative, depth};
    // Calendar folders are the deepest level watched.
    if (depth >= 2) return;
    for (const auto& name : visibleFolders(path))
        watchFolder(relative.empty() ? name : relative + "/" + name, depth + 1);
}

void VdirEventStore::readWatchEvents() {
    bool changed = false;
    bool lostRoot = false;
    {
        std::lock_guard lock(watchMutex_);
        if (inotifyFd_ < 0) return;
        // Bounded, so a storm in the calendars cannot hold the loop; the
        // descriptor stays readable for the rest.
        readInotifyEvents(inotifyFd_, kReadsPerTurn, [&](const inotify_event& event) {
            // Folders made while events were being dropped may have no watch, so all watches are
            // rebuilt from a new scan and a change is reported whatever happened.
            if (event.mask & IN_Q_OVERFLOW) {
                // Changes were lost: watch everything anew.
                changed = true;
                for (const auto& [wd, folder] : watches_) ::inotify_rm_watch(inotifyFd_, wd);
                watches_.clear();
                if (isFolder(directory_)) watchFolder("", 0);
                return;
            }
            auto watched = watches_.find(event.wd);
            // Events for a descriptor no longer in the map, such as those queued before a rebuild,
            // are ignored.
            if (watched == watches_.end()) return;
            auto [relative, depth] = watched->second;
            // The kernel removed the watch; losing the root's watch ends watching.
            if (event.mask & IN_IGNORED) {
                watches_.erase(watched);
                if (depth == 0) lostRoot = true;
                changed = true;
                return;
            }
            // Losing the root this way means directory_ no longer names the watched folder.
            if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                if (depth == 0) lostRoot = true;
                changed = true;
                return;
            }
            std::string name = event.len ? std::string(event.name) : std::string();
            // Temporary files of atomic writes are hidden; their rename is what counts.
            if (name.empty() || name.front() == '.') return;
            // A folder created or moved in above calendar level is watched at once, so items in a
            // new calendar are seen; a folder inside a calendar is not watched.
            if ((event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO)) && depth < 2) {
                watchFolder(relative.empty() ? name : relative + "/" + name, depth + 1);
            }
            changed = true;
        });
    }
    // stopWatching takes watchMutex_, so it runs only after the lock above is released; a later
    // requestFullAccess can start watching again.
    if (lostRoot) stopWatching();
    // Posted once per turn however many events arrived, and outside the lock, so observers can
    // call back into the store.
    if (changed) NotificationCenter::defaultCenter().post(EKEventStoreChangedNotification);
}
