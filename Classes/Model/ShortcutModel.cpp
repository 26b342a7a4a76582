#include "ShortcutModel.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <unordered_set>

#include "CanonicalText.h"
#include "FileManager.h"
#include "LogText.h"
#include "Logger.h"
#include "URLExtensions.h"
#include "UUID.h"
#include "UnreadableFile.h"

namespace {

// Reads of the inotify descriptor in one turn of the loop at most.
constexpr int kReadsPerTurn = 64;

// "data.cadn.unreadable-yyyyMMdd-HHmmss" or "data.cadn.conflict-…", perhaps
// with "-<n>" after it.
bool isCopyName(std::string_view name) {
    std::string_view rest;
    for (std::string_view prefix : {"data.cadn.unreadable-", "data.cadn.conflict-"}) {
        if (name.rfind(prefix, 0) == 0) rest = name.substr(prefix.size());
    }
    if (rest.empty()) return false;
    auto digits = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (rest.size() < 15 || !digits(rest.substr(0, 8)) || rest[8] != '-' || !digits(rest.substr(9, 6))) return false;
    rest.remove_prefix(15);
    return rest.empty() || (rest[0] == '-' && digits(rest.substr(1)));
}

// What the user must hear of even without debug logging goes to standard
// error as well, as one line.
void tellUser(const std::string& message, const char* function) {
    Logger::log(message, __FILE__, function, __LINE__, true);
    // Escaped as the log escapes it: the reason may quote the file's bytes.
    std::string line = oneLogLine(message);
    if (!line.empty() && line[0] >= 'A' && line[0] <= 'Z') line[0] = char(line[0] - 'A' + 'a');
    std::fprintf(stderr, "cadensor: %s\n", line.c_str());
}

std::size_t contentHash(const Data& bytes) {
    return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

struct CanonicalTextHash {
    std::size_t operator()(const std::string& text) const { return canonicalHash(text); }
};
struct CanonicalTextEqual {
    bool operator()(const std::string& a, const std::string& b) const { return canonicallyEqual(a, b); }
};

// Triggers are told apart by id alone: of two alike, a run or an edit of
// one would remove the other for good. The first keeps its id.
void giveLaterDuplicatesFreshIDs(CadensorData& data) {
    std::unordered_set<std::string, CanonicalTextHash, CanonicalTextEqual> all;
    for (const auto& shortcut : data.shortcuts) all.insert(shortcut.id);
    if (all.size() == data.shortcuts.size()) return;
    std::unordered_set<std::string, CanonicalTextHash, CanonicalTextEqual> seen;
    for (auto& shortcut : data.shortcuts) {
        if (seen.insert(shortcut.id).second) continue;
        std::string fresh;
        do {
            fresh = UUID().uuidString();
        } while (!all.insert(fresh).second);
        CADENSOR_LOG("Two triggers have the same id \"" + shortcut.id + "\"; the later one, \"" + shortcut.name +
                         "\", now has the id " + fresh,
                     true);
        shortcut.id = fresh;
        seen.insert(fresh);
    }
}

}  // namespace

ShortcutModel::ShortcutModel(std::optional<URL> dataDirectory)
    : dataDirectory_(std::move(dataDirectory)), self_(std::make_shared<ShortcutModel*>(this)) {}

ShortcutModel::~ShortcutModel() {
    *self_ = nullptr;
    delayedAction_.cancel();
    saveAction_.cancel();
    stopWatching();
}

URL ShortcutModel::dataDirectory() const {
    if (dataDirectory_) return *dataDirectory_;
    return FileManager::defaultManager().applicationSupportDirectory();
}

URL ShortcutModel::dataFileURL() const { return dataDirectory().appendingPathComponent(dataFileName); }

void ShortcutModel::update(ShortcutData shortcut) {
    std::erase_if(data.shortcuts,
                  [&](const ShortcutData& existing) { return canonicallyEqual(existing.id, shortcut.id); });
    data.shortcuts.push_back(std::move(shortcut));
    notifyDataUpdated();
}

void ShortcutModel::notifyDataUpdated() {
    std::weak_ptr<ShortcutModel*> weak = self_;
    delayedAction_.perform([weak] {
        auto self = weak.lock();
        if (self && *self) (*self)->deliver();
    });
    scheduleSave();
}

void ShortcutModel::scheduleSave() {
    // Not pushed back by later changes: under a storm of runs the file is
    // still written once a second.
    if (saveAction_.isPending()) return;
    std::weak_ptr<ShortcutModel*> weak = self_;
    saveAction_.perform([weak] {
        auto self = weak.lock();
        if (self && *self) (*self)->save(Moment::afterChange);
    });
}

ShortcutModel::ListenerToken ShortcutModel::addListener(std::function<void()> listener) {
    auto token = std::make_shared<char>(0);
    listeners_.push_back({token, std::move(listener)});
    return token;
}

std::size_t ShortcutModel::listenerCount() const {
    return std::size_t(std::count_if(listeners_.begin(), listeners_.end(),
                                     [](const Listener& l) { return !l.guard.expired(); }));
}

void ShortcutModel::deliver() {
    std::erase_if(listeners_, [](const Listener& l) { return l.guard.expired(); });
    // The list as it stands now: listeners added meanwhile wait for the next
    // delivery, and a listener may destroy the model.
    auto snapshot = listeners_;
    auto self = self_;
    for (const auto& listener : snapshot) {
        if (!*self) return;
        if (auto guard = listener.guard.lock()) listener.call();
    }
}

void ShortcutModel::createDataDirectory() const { FileManager::defaultManager().createPrivateDirectory(dataDirectory()); }

ShortcutModel::LoadResult ShortcutModel::load() {
    try {
        createDataDirectory();
    } catch (const FileError& e) {
        CADENSOR_LOG(std::string("Cannot create the data folder: ") + e.what(), true);
    }
    return readDataFile();
}

ShortcutModel::FileVersion ShortcutModel::versionOf(const std::optional<Data>& contents) {
    if (!contents) return {.state = FileVersion::State::unreadable};
    return {.state = FileVersion::State::contents, .hash = contentHash(*contents)};
}

ShortcutModel::FileVersion ShortcutModel::versionOnDisk() const {
    auto& fm = FileManager::defaultManager();
    std::string path = dataFileURL().path();
    if (fm.isAbsent(path)) return {};
    try {
        return versionOf(fm.readRegularFile(path));
    } catch (const FileError& e) {
        if (e.isFailureToRead()) return {.state = FileVersion::State::notRead};
        return versionOf(std::nullopt);
    }
}

bool ShortcutModel::changedOnDisk(const FileVersion& onDisk) const { return lastVersion_ && onDisk != *lastVersion_; }

bool ShortcutModel::hasUnsavedChanges() const {
    if (!savedDataHash_) return true;
    try {
        return contentHash(JSONEncoder().encode(data)) != *savedDataHash_;
    } catch (const std::exception&) {
        return true;  // not encodable: certainly not what the file holds
    }
}

void ShortcutModel::markSaved(const Data& encoded) { savedDataHash_ = contentHash(encoded); }

ShortcutModel::LoadResult ShortcutModel::readDataFile() {
    unreadableFileInPlace_ = false;
    auto& fm = FileManager::defaultManager();
    std::string path = dataFileURL().path();
    auto matchData = [&] {
        try {
            markSaved(JSONEncoder().encode(data));
        } catch (const std::exception&) {
            savedDataHash_.reset();
        }
    };
    if (fm.isAbsent(path)) {
        lastVersion_ = FileVersion{};
        matchData();
        return LoadResult::missing;
    }

    // Only a regular file is read, never blocking and never without end: a
    // FIFO, a link loop or a link to a device is as unreadable as a damaged
    // file.
    std::optional<Data> contents;
    std::string reason;
    try {
        contents = fm.readRegularFile(path);
    } catch (const FileError& e) {
        reason = e.what();
        if (e.isFailureToRead()) {
            // Says nothing of the file: it stays, and is read before any
            // save may replace it.
            lastVersion_ = FileVersion{.state = FileVersion::State::notRead};
            matchData();
            tellUser("Cannot read the data file now (" + reason + "); it is left as it is and read again before saving",
                     __func__);
            return LoadResult::notRead;
        }
        CADENSOR_LOG("Cannot read the data file: " + reason, true);
    }
    lastVersion_ = versionOf(contents);
    if (contents && contents->empty()) {
        matchData();
        return LoadResult::missing;
    }
    if (contents) {
        try {
            CadensorData decoded = CadensorData::decoder().decode<CadensorData>(*contents);
            giveLaterDuplicatesFreshIDs(decoded);
            data = std::move(decoded);
            matchData();
            return LoadResult::loaded;
        } catch (const std::exception& e) {
            reason = e.what();
            CADENSOR_LOG("decodeError: " + reason, true);
        }
    }
    savedDataHash_.reset();
    if (!setUnreadableFileAside(contents, reason)) unreadableFileInPlace_ = true;
    // A file that could not be read was moved away whole.
    if (fm.isAbsent(path)) lastVersion_ = FileVersion{};
    return LoadResult::unreadable;
}

bool ShortcutModel::setUnreadableFileAside(const std::optional<Data>& contents, const std::string& reason) {
    const std::string what = "The data file " + dataFileURL().path() + " cannot be used (" + reason + ")";
    SetAsideResult aside = ::setUnreadableFileAside(dataFileURL(), contents);
    switch (aside.outcome) {
        case SetAsideResult::Outcome::alreadyKept:
            tellUser(what + "; a copy is kept as " + aside.location.path(), __func__);
            return true;
        case SetAsideResult::Outcome::copied:
            tellUser(what + "; kept it as " + aside.location.path(), __func__);
            return true;
        case SetAsideResult::Outcome::moved:
            tellUser(what + "; moved it to " + aside.location.path(), __func__);
            return true;
        case SetAsideResult::Outcome::failed:
            break;
    }
    tellUser(what + " and cannot be set aside, so it will not be overwritten: " + aside.failure, __func__);
    return false;
}

bool ShortcutModel::keepAsConflict(const Data& encoded, const std::string& why) {
    auto& fm = FileManager::defaultManager();
    URL copy = freeCopyName(dataFileURL(), "conflict", Date::now());
    try {
        fm.writeAtomically(encoded, copy, FileManager::Protection::ownerOnly);
    } catch (const FileError& e) {
        tellUser(why + "; keeping the changes not yet saved failed: " + e.what(), __func__);
        return false;
    }
    tellUser(why + "; the changes not yet saved are kept in " + copy.path(), __func__);
    return true;
}

ShortcutModel::LoadResult ShortcutModel::takeChangedFile() {
    // What is in memory and not yet written must survive the load.
    std::optional<Data> unsaved;
    if (hasUnsavedChanges()) {
        try {
            unsaved = JSONEncoder().encode(data);
        } catch (const std::exception&) {
        }
    }
    LoadResult result = readDataFile();
    switch (result) {
        case LoadResult::loaded:
            tellUser(
                "The data file changed on disk; loaded it (" + std::to_string(data.shortcuts.size()) + " triggers)",
                __func__);
            if (unsaved) keepAsConflict(*unsaved, "Another program changed the data file");
            notifyDataUpdated();
            break;
        case LoadResult::missing:
            CADENSOR_LOG("The data file was removed or emptied on disk; the next save writes the triggers in memory",
                         true);
            savedDataHash_.reset();
            scheduleSave();
            break;
        case LoadResult::unreadable:
        case LoadResult::notRead:
            break;  // told where it was set aside, or that it was not read
    }
    return result;
}

void ShortcutModel::dataFileMayHaveChanged() {
    // A program writing the file in place is not done: read it once it
    // closes the file (the watch sees that).
    if (FileManager::defaultManager().isOpenForWriting(dataFileURL().path())) return;
    if (changedOnDisk(versionOnDisk())) takeChangedFile();
}

bool ShortcutModel::retryLater(Moment moment, const std::string& why) {
    if (moment != Moment::last) {
        CADENSOR_LOG("Saving later: the data file " + why, true);
        scheduleSave();
        return false;
    }
    // No later: the changes go beside the file.
    try {
        keepAsConflict(JSONEncoder().encode(data), "Cannot save the data file (it " + why + ")");
    } catch (const std::exception& e) {
        tellUser(std::string("Cannot save the data file, the changes are lost: ") + e.what(), __func__);
    }
    return false;
}

bool ShortcutModel::save(Moment moment) {
    saveAction_.cancel();
    auto& fm = FileManager::defaultManager();
    std::string path = dataFileURL().path();
    // Written in place by another program right now: half a file.
    if (fm.isOpenForWriting(path)) return retryLater(moment, "is being written by another program");
    // Another program wrote the file since it was last read or written
    // here: what it wrote is the newer truth, not ours to write over.
    FileVersion onDisk = versionOnDisk();
    if (onDisk.state == FileVersion::State::notRead) return retryLater(moment, "cannot be read now");
    if (changedOnDisk(onDisk)) {
        switch (takeChangedFile()) {
            case LoadResult::loaded:
                return true;
            case LoadResult::notRead:
                return retryLater(moment, "cannot be read now");
            case LoadResult::missing:
            case LoadResult::unreadable:
                break;
        }
    }
    if (unreadableFileInPlace_) {
        if (fm.fileExists(path) && !setUnreadableFileAside(fm.contents(path), "unreadable at the last load")) {
            tellUser("Not saving: the unreadable data file is still in place", __func__);
            return false;
        }
        unreadableFileInPlace_ = false;
    }
    if (moment == Moment::afterChange && lastVersion_ && !hasUnsavedChanges()) return true;
    Data bytes;
    try {
        bytes = JSONEncoder().encode(data);
    } catch (const std::exception& e) {
        CADENSOR_LOG(std::string("encodeError: ") + e.what(), true);
        tellUser(std::string("Saving the data file failed, the changes stay in memory: ") + e.what(), __func__);
        return false;
    }
    if (fm.fileExists(path) && !fm.isWritableFile(path)) {
        tellUser("The data file is read-only; not saving, the changes stay in memory: " + path, __func__);
        return false;
    }
    return writeDataFile(bytes, moment);
}

bool ShortcutModel::writeDataFile(const Data& bytes, Moment moment) {
    auto& fm = FileManager::defaultManager();
    FileManager::Replacement replacement;
    try {
        createDataDirectory();
        replacement = fm.replaceAtomically(bytes, dataFileURL(), FileManager::Protection::ownerOnly);
    } catch (const FileError& e) {
        tellUser(std::string("Saving the data file failed, the changes stay in memory: ") + e.what(), __func__);
        if (e.isFailureToRead()) retryLater(moment, "could not be written");
        return false;
    }
    const std::optional<FileVersion> expected = lastVersion_;
    lastVersion_ = versionOf(bytes);
    markSaved(bytes);
    // Nothing displaced, or a plain rename (no exchange on this file
    // system): the check before writing is all there is.
    if (!replacement.displaced) return true;
    const std::string displaced = *replacement.displaced;
    // Without a load before there is nothing to tell the file by: it is
    // replaced as it was found.
    if (!expected || versionOf(fm.contents(displaced)) == *expected) {
        ::unlink(displaced.c_str());
        return true;
    }
    // Another program put its version in place while this one wrote. Putting
    // it back would race with that program again; instead it is kept
    // beside the file as it is and loaded, so the next save writes it, and
    // ours is kept beside it too.
    const std::string what = "Another program replaced the data file while it was saved";
    URL theirs = freeCopyName(dataFileURL(), "conflict", Date::now());
    if (::rename(displaced.c_str(), theirs.path().c_str()) != 0) {
        tellUser(what + "; its version is kept in " + displaced, __func__);
        return true;
    }
    keepAsConflict(bytes, what);
    std::string reason;
    try {
        CadensorData decoded = CadensorData::decoder().decode<CadensorData>(fm.readRegularFile(theirs.path()));
        giveLaterDuplicatesFreshIDs(decoded);
        data = std::move(decoded);
    } catch (const std::exception& e) {
        tellUser(what + "; its version cannot be used (" + e.what() + ") and is kept in " + theirs.path(), __func__);
        return true;
    }
    tellUser(what + "; loaded its version (" + std::to_string(data.shortcuts.size()) + " triggers), also kept in " +
                 theirs.path(),
             __func__);
    notifyDataUpdated();
    return false;
}

bool ShortcutModel::watchDataFile() {
    if (watchDescriptor_ >= 0) return true;
    std::string folder = dataDirectory().path();
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Written in place (closed after writing), renamed over, moved or
    // removed; not created, as a new file is read once it is written.
    constexpr std::uint32_t kEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR;
    if (fd < 0 || ::inotify_add_watch(fd, folder.c_str(), kEvents) < 0) {
        CADENSOR_LOG("Cannot watch the data folder " + folder + " for changes: " + std::strerror(errno), true);
        if (fd >= 0) ::close(fd);
        return false;
    }
    watchDescriptor_ = fd;
    watchLoop_ = &RunLoop::main();
    std::weak_ptr<ShortcutModel*> weak = self_;
    watchSource_ = watchLoop_->addReadable(fd, [weak] {
        auto self = weak.lock();
        if (self && *self) (*self)->readWatchEvents();
    });
    return true;
}

void ShortcutModel::readWatchEvents() {
    // Several events usually come together (a save writes beside the file
    // and renames): read them all, then look at the file once.
    alignas(inotify_event) char buffer[4096];
    bool relevant = false;
    bool folderGone = false;
    // Bounded, so a storm in the folder cannot hold the loop; the descriptor
    // stays readable for the rest.
    for (int round = 0; round < kReadsPerTurn; ++round) {
        ssize_t n = ::read(watchDescriptor_, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_Q_OVERFLOW) relevant = true;
            if (event->mask & IN_IGNORED) folderGone = true;
            if (event->len > 0 && std::strcmp(event->name, dataFileName) == 0) relevant = true;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    if (folderGone) {
        CADENSOR_LOG("The data folder went away; no longer watching it", true);
        stopWatching();
    }
    if (relevant) dataFileMayHaveChanged();
}

void ShortcutModel::stopWatching() {
    if (watchDescriptor_ < 0) return;
    watchLoop_->removeReadable(watchSource_);
    ::close(watchDescriptor_);
    watchDescriptor_ = -1;
    watchLoop_ = nullptr;
    watchSource_ = 0;
}

std::size_t ShortcutModel::removeAbandonedTemporaryFiles(const URL& dataDirectory) {
    auto& fm = FileManager::defaultManager();
    std::vector<URL> entries;
    try {
        entries = fm.contentsOfDirectory(dataDirectory, false);
    } catch (const FileError&) {
        return 0;  // no folder yet: nothing was left
    }
    std::size_t removed = 0;
    for (const URL& entry : entries) {
        auto target = FileManager::atomicWriteTarget(entry.lastPathComponent());
        if (!target || (*target != dataFileName && !isCopyName(*target))) continue;
        // Only files this program made: never a folder or a link of the user's.
        struct stat info {};
        std::string path = entry.path();
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (::unlink(path.c_str()) == 0) {
            ++removed;
        } else {
            CADENSOR_LOG("Cannot remove the abandoned temporary file " + path + ": " + std::strerror(errno), true);
        }
    }
    if (removed > 0) {
        CADENSOR_LOG("Removed " + std::to_string(removed) + " temporary files left by interrupted saves", true);
    }
    return removed;
}
