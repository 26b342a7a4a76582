#include "DataFileStore.h"

#include <malloc.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>

#include "DataMerge.h"
#include "FileManager.h"
#include "InotifyEvents.h"
#include "LogText.h"
#include "Logger.h"
#include "OwnWrites.h"
#include "ThreadStart.h"
#include "URLExtensions.h"
#include "UnreadableFile.h"

namespace {

namespace fs = std::filesystem;

// Why a save waits for a writer, as the user is told.
constexpr const char* beingWritten = "is being written by another program";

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

// "1 trigger", "3 triggers", as the user is told.
std::string triggerCount(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " trigger" : " triggers");
}

// The path the link `path` holds; absent when it is no link.
std::optional<std::string> linkTarget(const std::string& path) {
    std::error_code error;
    fs::path target = fs::read_symlink(path, error);
    if (error) return std::nullopt;
    return target.string();
}

// Versions are told apart by this, never by size or time: an edit of
// equal length keeps the size, and times may be set or coarse.
std::string digestOf(const Data& bytes) { return sha256Digest(bytes); }

// Moves the version at `entry` to a free copy name of `kind` beside the data
// file `dataFile` (beside the link, when it is one). Told first: a copy made
// just before a kill is told of all the same.
void setAsideBeside(const URL& entry, const URL& dataFile, const std::string& kind, const std::string& message) {
    URL copy = freeCopyName(dataFile, kind, Date::now());
    tellUser(message + " " + copy.path(), "setAsideBeside");
    try {
        OwnWrite from(entry.path());
        OwnWrite to(copy.path());
        FileManager::defaultManager().moveItem(entry, copy);
        // It may be another program's file: the copy holds the user's data
        // all the same.
        ::chmod(copy.path().c_str(), 0600);
    } catch (const FileError& e) {
        tellUser("It cannot be moved there (" + std::string(e.what()) + "); it stays in " + entry.path(),
                 "setAsideBeside");
    }
}

std::uint64_t& readBoundValue() {
    static std::uint64_t bound = FileManager::maximumReadSize;
    return bound;
}

// A version's triggers as the store takes them in (two triggers with one id
// told apart); absent, with why in `reason`, when it does not decode.
// `wouldWrite`, when asked: whether its bytes are what this program writes
// for what they decode to (then it would have written them itself, whoever
// did).
std::optional<CadensorData> decodedVersion(const Data& bytes, std::string& reason, bool* wouldWrite = nullptr) {
    try {
        CadensorData decoded = CadensorData::decoder().decode<CadensorData>(bytes);
        if (wouldWrite) *wouldWrite = JSONEncoder().encode(decoded) == bytes;
        giveLaterDuplicatesFreshIDs(decoded);
        return decoded;
    } catch (const std::exception& e) {
        reason = e.what();
        if (wouldWrite) *wouldWrite = false;
        return std::nullopt;
    }
}

FileError notOurs(const std::string& path, std::uint64_t bound) {
    return FileError("read \"" + path + "\": larger than " + std::to_string(bound) +
                         " bytes and not a version this program wrote",
                     EFBIG);
}

// Decoding a large file leaves the allocator holding hundreds of megabytes
// it no longer uses; they go back to the system.
void giveBackMemory() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

}  // namespace

std::uint64_t DataFileStore::readBound() { return readBoundValue(); }

void DataFileStore::setReadBound(std::optional<std::uint64_t> bytes) {
    readBoundValue() = bytes.value_or(FileManager::maximumReadSize);
}

DataFileStore::DataFileStore(std::function<URL()> dataDirectory, CadensorData& data, Calls calls)
    : dataDirectory_(std::move(dataDirectory)),
      data_(data),
      calls_(std::move(calls)),
      self_(std::make_shared<DataFileStore*>(this)) {}

DataFileStore::~DataFileStore() {
    *self_ = nullptr;
    stopWatching();
    if (examiner_.joinable()) examiner_.join();
}

void DataFileStore::createDataDirectory() const { FileManager::defaultManager().createPrivateDirectory(dataDirectory()); }

DataFileStore::LoadResult DataFileStore::load() {
    try {
        createDataDirectory();
    } catch (const FileError& e) {
        CADENSOR_LOG(std::string("Cannot create the data folder: ") + e.what(), true);
    }
    return lookAtFile(Moment::any, "The data file changed on disk", true);
}

DataFileStore::FileVersion DataFileStore::versionOf(const std::optional<Data>& contents) {
    if (!contents) return {.state = FileVersion::State::unreadable};
    return {.state = FileVersion::State::contents, .size = contents->size(), .digest = digestOf(*contents)};
}

DataFileStore::FileVersion DataFileStore::versionOnDisk() {
    auto& fm = FileManager::defaultManager();
    std::string path = dataFileURL().path();
    if (fm.isAbsent(path)) return {};
    // A large file is read again only when it changed, and then off the
    // loop.
    auto identity = fm.identityOfItem(path);
    if (identity && identity->size > readBound()) {
        if (known_.onDisk && known_.identity == identity) return *known_.onDisk;
        if (identity->size > writeBound()) return versionOf(std::nullopt);
        if (examined_ && examined_->identity == *identity) {
            if (!examined_->own) return versionOf(std::nullopt);
            return {.state = FileVersion::State::contents, .size = identity->size, .digest = examined_->digest};
        }
        examine(*identity);
        return {.state = FileVersion::State::examining};
    }
    try {
        return versionOf(fm.readRegularFile(path, readBound()));
    } catch (const FileError& e) {
        // Grown past the bound since: looked at again as a large file.
        if (e.isFailureToRead() || e.code() == EFBIG) return {.state = FileVersion::State::notRead};
        return versionOf(std::nullopt);
    }
}

bool DataFileStore::heldOpen(const std::string& path) {
    int cannotTell = 0;
    const bool held = FileManager::defaultManager().isOpenForWriting(path, &cannotTell);
    if (cannotTell != 0 && !std::exchange(leaseRefusalTold_, true)) {
        tellUser("Cannot tell here whether another program is writing the data file " + path + " (" +
                     std::strerror(cannotTell) +
                     "); a save may then replace a version another program is still writing",
                 __func__);
    }
    return held;
}

std::string DataFileStore::holderOf(const std::string& path) {
    std::string named;
    for (const auto& writer : FileManager::defaultManager().writersOf(path)) {
        named += (named.empty() ? "" : ", ") + writer;
    }
    return named;
}

void DataFileStore::noteHeld() {
    if (!(data_ == CadensorData{})) heldData_ = true;
}

bool DataFileStore::holdsNothingOfItsOwn() const { return !known_.base && data_ == CadensorData{}; }

bool DataFileStore::hasNothingToKeep() const {
    return holdsNothingOfItsOwn() || (!heldData_ && data_ == CadensorData{});
}

bool DataFileStore::changedOnDisk(const FileVersion& onDisk) const { return known_.onDisk && onDisk != *known_.onDisk; }

bool DataFileStore::hasUnsavedChanges() const { return !known_.baseInFile || !known_.base || data_ != *known_.base; }

Data DataFileStore::readVersion(const std::string& path, const OwnVersions& own, FileIdentity* identity) {
    auto& fm = FileManager::defaultManager();
    try {
        return fm.readRegularFile(path, readBound(), identity);
    } catch (const FileError& e) {
        if (e.code() != EFBIG) throw;
        // Larger than files others write: read only when this program wrote
        // it (its record tells) or would write it, never beyond what it
        // writes, whatever a record claims.
        auto size = fm.identityOfItem(path);
        if (!size || size->size > writeBound()) {
            throw FileError("read \"" + path + "\": larger than " + std::to_string(writeBound()) +
                                " bytes, more than this program writes",
                            EFBIG);
        }
        Data bytes = fm.readRegularFile(path, size->size, identity);
        if (own.find(bytes)) return bytes;
        bool would = false;
        std::string reason;
        decodedVersion(bytes, reason, &would);
        if (!would) throw notOurs(path, readBound());
        return bytes;
    }
}

OwnVersions& DataFileStore::ownVersions() {
    if (!ownVersions_) ownVersions_ = OwnVersions::read(dataDirectory());
    return *ownVersions_;
}

void DataFileStore::recordOwnVersion(const Data& bytes, bool apart) {
    try {
        ownVersions().add(bytes, apart, readBound(), dataDirectory());
    } catch (const FileError& e) {
        // Unlisted, a version is still read back: it is what this program
        // writes.
        CADENSOR_LOG(std::string("Cannot record the version of the data file: ") + e.what(), true);
    }
}

void DataFileStore::setCurrent(const Data& bytes, const FileIdentity& identity) {
    known_ = Known{.onDisk = versionOf(bytes), .identity = identity, .base = data_, .baseInFile = true};
}

DataFileStore::LoadResult DataFileStore::lookAtFile(Moment moment, const std::string& what, bool atLoad) {
    // The start's read, also one deferred until a writer was done or a
    // large file examined: only then is it known what the file holds.
    const bool startsRead = atLoad || loadDeferred_;
    const LoadResult result = lookAtFileNow(moment, what, atLoad);
    if (startsRead && result != LoadResult::notRead && !std::exchange(lastCopyJudged_, true)) tellLastCopy(result);
    return result;
}

DataFileStore::LoadResult DataFileStore::lookAtFileNow(Moment moment, const std::string& what, bool atLoad) {
    auto& fm = FileManager::defaultManager();
    const std::string path = dataFileURL().path();
    if (atLoad) unreadableFileInPlace_ = false;
    // Not read yet: whatever the file holds, it is looked at again before
    // any save may replace it.
    auto notReadYet = [&] {
        if (!known_.onDisk || atLoad) known_.onDisk = FileVersion{.state = FileVersion::State::notRead};
        if (atLoad) loadDeferred_ = true;
        return LoadResult::notRead;
    };
    if (fm.isAbsent(path)) {
        settling_.reset();
        // Moved away or removed for a moment (a backup put back by `rm; cp`,
        // `mv` then a redirection, `install`): the base stays, so the
        // version written next is another version against it, like any
        // rename.
        known_.onDisk = FileVersion{};
        known_.identity.reset();
        known_.baseInFile = false;
        // Missing at the start where this program wrote it before: removed,
        // perhaps by a program about to write anew what it read of it.
        if (atLoad && !known_.base) removedBeforeStart_ = !ownVersions().entries().empty();
        if (!atLoad) {
            CADENSOR_LOG("The data file was removed on disk; the next save writes the triggers in memory", true);
            calls_.saveLater();
        }
        return LoadResult::missing;
    }
    // A writer at work (a shell's redirection empties the file first and
    // writes a moment later): read once it is done. With nothing of the
    // agent's own yet (the start), a whole version it holds is read all the
    // same: the triggers run, and its next version is taken once it closes.
    const bool held = heldOpen(path);
    if (held && !holdsNothingOfItsOwn()) {
        lookAgainLater(settleTime);
        return notReadYet();
    }
    // Read while its writer holds it: what is not whole yet waits for it.
    auto waitForHolder = [&] {
        lookAgainLater(settleTime);
        if (!std::exchange(startWaitTold_, true)) {
            const std::string holder = holderOf(path);
            tellUser("The data file " + path + " is being written by " +
                         (holder.empty() ? std::string("another program") : holder) +
                         "; its triggers are loaded once it is done",
                     "lookAtFile");
        }
        return notReadYet();
    };

    // Only a regular file is read, never blocking and never without end: a
    // FIFO, a link loop or a link to a device is as unreadable as a damaged
    // file. One beyond the read bound is read off the loop.
    std::optional<Data> contents;
    std::optional<CadensorData> decoded;
    FileVersion version;
    std::string reason;
    FileIdentity identity;
    auto large = fm.identityOfItem(path);
    if (large && large->size > readBound()) {
        identity = *large;
        if (large->size > writeBound()) {
            reason = "larger than " + std::to_string(writeBound()) + " bytes, more than this program writes";
        } else if (examined_ && examined_->identity == *large) {
            if (examined_->own && examined_->decoded) {
                decoded = *examined_->decoded;
                version = {.state = FileVersion::State::contents, .size = large->size, .digest = examined_->digest};
            } else {
                reason = examined_->reason;
            }
        } else {
            examine(*large);
            return notReadYet();
        }
    } else {
        try {
            contents = fm.readRegularFile(path, readBound(), &identity);
            version = versionOf(contents);
        } catch (const FileError& e) {
            if (e.isFailureToRead()) {
                // Says nothing of the file: it stays, and is read before
                // any save may replace it.
                if (atLoad) {
                    tellUser("Cannot read the data file now (" + std::string(e.what()) +
                                 "); it is left as it is and read again before saving",
                             __func__);
                }
                return notReadYet();
            }
            if (e.code() == EFBIG) {
                lookAgainLater(0);  // grown past the bound meanwhile
                return notReadYet();
            }
            reason = e.what();
        }
    }
    if (held && (!decoded || (contents && contents->empty()))) {
        if (contents && !contents->empty() && !decoded) decoded = decodedVersion(*contents, reason);
        if (!decoded) return waitForHolder();
    }
    // At the end of a link, an empty file is the data file emptied only
    // where it is the file last read or written since the start; any other
    // is not known to hold data, and is not written: as one that does not
    // decode.
    const bool emptyElsewhere = contents && contents->empty() && linkTarget(path) &&
                                !(known_.identity && known_.identity->sameFile(identity));
    if (emptyElsewhere) reason = "an empty file at the end of a link, not known to be a data file";
    if (contents && contents->empty() && !emptyElsewhere) {
        // Emptied by a writer about to write, or for good.
        if (heldOpen(path)) {
            lookAgainLater(settleTime);
            return notReadYet();
        }
        settling_.reset();
        known_.onDisk = version;
        known_.identity = identity;
        known_.baseInFile = false;
        if (!atLoad) {
            CADENSOR_LOG("The data file was emptied on disk; the next save writes the triggers in memory", true);
            calls_.saveLater();
        }
        return LoadResult::missing;
    }
    if (contents && !decoded && !emptyElsewhere) decoded = decodedVersion(*contents, reason);
    if (!decoded) {
        // Perhaps half of what a program is writing in place: read again
        // once it is done, before anything is set aside.
        if (contents && (heldOpen(path) ||
                         waitForWriter(digestOf(*contents), atLoad ? Later::look : Later::lookAndSave))) {
            return notReadYet();
        }
        settling_.reset();
        loadDeferred_ = false;
        CADENSOR_LOG("decodeError: " + reason, true);
        known_.baseInFile = false;
        known_.identity.reset();
        // Known by its bytes: once kept aside, the next save replaces it.
        known_.onDisk = versionOf(contents);
        // What could not be read at all is moved away whole.
        unreadableFileInPlace_ = !setUnreadableFileAside(contents, reason);
        if (fm.isAbsent(path)) {
            // Moved away whole (a link, what is no regular file): the
            // data goes into a file of its own.
            known_.onDisk = FileVersion{};
            if (!atLoad) calls_.saveLater();
        }
        if (examined_) examined_->decoded.reset();
        return LoadResult::unreadable;
    }
    settling_.reset();
    known_.onDisk = version;
    known_.identity = identity;
    if (std::exchange(startWaitTold_, false)) {
        tellUser("The data file " + path + " is written; loaded it (" + triggerCount(decoded->shortcuts.size()) + ")",
                 "lookAtFile");
    }
    if (atLoad) {
        data_ = *decoded;
        noteHeld();
        known_.base = std::move(*decoded);
        known_.baseInFile = true;
        loadDeferred_ = false;
    } else {
        // Judged by when it was written, however late it is looked at.
        const double seenAt = RunLoop::main().uptimeNow() - FileManager::secondsSinceChange(identity);
        takeVersion(std::move(*decoded), what, moment, InFile::yes, seenAt);
    }
    // Read while its writer holds it: its next version is taken once it
    // closes the file (the watch sees that, or the next look).
    if (held) lookAgainLater(settleTime);
    if (large && large->size > readBound()) {
        examined_->decoded.reset();
        giveBackMemory();
    }
    return LoadResult::loaded;
}

bool DataFileStore::setUnreadableFileAside(const std::optional<Data>& contents, const std::string& reason) {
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
            if (!aside.linkTarget.empty()) {
                tellUser(what + "; it is a link to " + aside.linkTarget +
                             ", which is left as it is: the link is moved to " + aside.location.path(),
                         __func__);
            } else {
                tellUser(what + "; moved it to " + aside.location.path(), __func__);
            }
            return true;
        case SetAsideResult::Outcome::failed:
            break;
    }
    refuse(
        "unreadable", Moment::any,
        [&](double) { return what + " and cannot be set aside, so it will not be overwritten: " + aside.failure; },
        __func__);
    return false;
}

std::optional<URL> DataFileStore::keepChanges(Data encoded, const std::string& why, Moment moment, bool retry,
                                              const std::string& what) {
    auto& fm = FileManager::defaultManager();
    std::string failure;
    try {
        URL copy = freeCopyName(dataFileURL(), "conflict", Date::now());
        // Told before it is made: a copy made by a save cut short right
        // after is told of all the same. A retry, told before, says so once
        // it worked; so does the last save, which has a place to fall back
        // on and must not name a copy it then never makes.
        const std::string told = why + "; " + what + " are kept in " + copy.path();
        const bool tellFirst = !retry && moment != Moment::last;
        if (tellFirst) tellUser(told, __func__);
        fm.writeAtomically(encoded, copy, FileManager::Protection::ownerOnly);
        if (!tellFirst) tellUser(told, __func__);
        return copy;
    } catch (const FileError& e) {
        failure = e.what();
    }
    if (moment != Moment::last) {
        // As a failed save: in memory, and tried again; the user hears of
        // it once.
        const std::string message = why + "; keeping the changes not yet saved failed (" + failure +
                                    "); they stay in memory and are tried again";
        if (retry) {
            CADENSOR_LOG(message, true);
        } else {
            tellUser(message, __func__);
        }
        changesNotYetKept_.push_back(std::move(encoded));
        calls_.saveLater();
        return std::nullopt;
    }
    // No later: the data folder cannot take them, the state folder may.
    try {
        URL folder = fm.applicationStateDirectory();
        fm.createPrivateDirectory(folder);
        URL copy = freeCopyName(folder.appendingPathComponent(dataFileName), "conflict", Date::now());
        fm.writeAtomically(encoded, copy, FileManager::Protection::ownerOnly);
        tellUser(why + "; the data folder cannot take a copy (" + failure + "), so " + what + " are kept in " +
                     copy.path(),
                 __func__);
        return copy;
    } catch (const FileError& e) {
        failure += std::string("; ") + e.what();
    }
    tellUser(why + "; " + what + " are lost: " + failure, __func__);
    return std::nullopt;
}

void DataFileStore::noteLastCopy(const URL& copy) {
    auto& fm = FileManager::defaultManager();
    // Beside the copy: where the copy could be written, so can its name.
    const URL note = copy.deletingLastPathComponent().appendingPathComponent(lastCopyNoteName);
    try {
        const std::string name = copy.lastPathComponent();
        fm.writeAtomically(Data(name.begin(), name.end()), note, FileManager::Protection::ownerOnly);
    } catch (const FileError& e) {
        CADENSOR_LOG(std::string("Cannot note the copy for the next start: ") + e.what(), true);
        return;
    }
    for (const URL& folder : {dataDirectory(), fm.applicationStateDirectory()}) {
        const std::string other = folder.appendingPathComponent(lastCopyNoteName).path();
        if (other != note.path()) ::unlink(other.c_str());
    }
}

void DataFileStore::tellLastCopy(LoadResult loaded) {
    auto& fm = FileManager::defaultManager();
    for (const URL& folder : {dataDirectory(), fm.applicationStateDirectory()}) {
        const std::string note = folder.appendingPathComponent(lastCopyNoteName).path();
        std::string name;
        try {
            const Data named = fm.readRegularFile(note, 256);
            name.assign(named.begin(), named.end());
        } catch (const FileError&) {
            continue;
        }
        // Only a copy this program names so, beside the note.
        const std::string copy = folder.appendingPathComponent(name).path();
        std::optional<CadensorData> kept;
        if (isCopyName(name)) {
            try {
                std::string reason;
                kept = decodedVersion(readVersion(copy, ownVersions()), reason);
            } catch (const FileError&) {
            }
        }
        // The file holds data again (the copy's, put back, or the user's
        // own since), or the copy is gone: nothing to name any more.
        if (!kept || !(data_ == CadensorData{}) || holdsNothingMore(*kept, data_)) {
            ::unlink(note.c_str());
            continue;
        }
        const std::string path = dataFileURL().path();
        const char* found = loaded == LoadResult::unreadable ? "could not be used"
                            : fm.isAbsent(path)              ? "is missing"
                            : loaded == LoadResult::missing  ? "is empty"
                                                             : "holds no triggers";
        tellUser("The data file " + path + " " + found + ", but when Cadensor last ended it kept its data (" +
                     triggerCount(kept->shortcuts.size()) + ") in " + copy +
                     "; to bring it back, quit Cadensor, then copy it over " + path,
                 __func__);
    }
}

void DataFileStore::keepChangesNotYetKept(Moment moment) {
    std::vector<Data> waiting;
    waiting.swap(changesNotYetKept_);
    for (auto& encoded : waiting) keepChanges(std::move(encoded), "Kept after an earlier failure", moment, true);
}

void DataFileStore::notePlacement(const std::optional<CadensorData>& replaced, const CadensorData& placed, bool raced,
                                  const std::optional<CadensorData>& started) {
    // A file removed, emptied or set aside for a moment keeps its base: a
    // program may have read that before and write on it. With none known,
    // only a file removed before the start may have been read; the first
    // file there is was written knowingly.
    if (!replaced && !removedBeforeStart_) return;
    const CadensorData none;
    const CadensorData& before = replaced ? *replaced : none;
    Placement placement = placementOf(before, placed, raced, started ? &*started : nullptr);
    if (placement.empty()) return;
    // A value a version written meanwhile held, taken in and written now,
    // is that program's change, not the agent's.
    for (const auto& taken : takenMeanwhile_) noteTakenValues(placement, before, taken);
    const double now = RunLoop::main().uptimeNow();
    placements_.push_back({.at = now, .placement = std::move(placement)});
    prunePlacements(now);
}

void DataFileStore::prunePlacements(double now) {
    // A version written within a window may be looked at later (a busy
    // loop, a writer that closes it later): kept that much longer, and as
    // long as a version written meanwhile waits for its writer.
    double horizon = now - lateLookAllowance;
    for (const auto& pending : pendings_) horizon = std::min(horizon, pending.at);
    std::erase_if(placements_, [&](const Placed& p) {
        return horizon - p.at >= (p.placement.raced ? racedReadWindow : staleReadWindow);
    });
    // Saves come about once a second; a burst of them keeps the latest.
    if (placements_.size() > maximumPlacements) {
        placements_.erase(placements_.begin(), placements_.end() - maximumPlacements);
    }
}

std::vector<Placement> DataFileStore::recentPlacements(double seenAt) {
    prunePlacements(RunLoop::main().uptimeNow());
    std::vector<Placement> recent;
    // What the agent took in and has not written yet is theirs too.
    const CadensorData none;
    for (const auto& taken : takenMeanwhile_) recent.push_back(passedOn(known_.base ? *known_.base : none, taken));
    for (const auto& placed : placements_) {
        if (seenAt - placed.at < (placed.placement.raced ? racedReadWindow : staleReadWindow)) {
            recent.push_back(placed.placement);
        }
    }
    return recent;
}

void DataFileStore::takeVersion(CadensorData theirs, const std::string& what, Moment moment, InFile inFile,
                                double seenAt) {
    const CadensorData ours = data_;
    // Nothing read or written yet (a file first read once its writer was
    // done): nothing of the agent's to keep, nothing to tell.
    const bool firstRead = std::exchange(loadDeferred_, false) && !known_.base && ours == CadensorData{};
    const CadensorData none;
    const CadensorData& base = known_.base ? *known_.base : none;
    MergedVersions merge = mergeVersions(base, ours, theirs, recentPlacements(seenAt));
    data_ = std::move(merge.merged);
    noteHeld();
    if (inFile == InFile::yes) {
        known_.base = std::move(theirs);
        known_.baseInFile = true;
    } else {
        takenMeanwhile_.push_back(std::move(theirs));
    }
    const std::string loaded = what + "; loaded it (" + triggerCount(data_.shortcuts.size()) + ")";
    if (firstRead) {
        CADENSOR_LOG("Read the data file (" + triggerCount(data_.shortcuts.size()) + ")", true);
    } else if (!merge.keepsOurs()) {
        // Run times alone are not worth a word.
        const bool edits = known_.base && hasUnsavedChanges() && !onlyRunsChanged(data_, *known_.base);
        tellUser(loaded + (edits ? ", with the changes not yet saved here" : ""), "takeVersion");
    } else {
        auto named = [](const std::vector<std::string>& names) {
            std::string out;
            for (const auto& name : names) out += (out.empty() ? "\"" : ", \"") + name + "\"";
            return out;
        };
        std::string why;
        if (!merge.conflicts.empty()) why = "it and this program both changed " + named(merge.conflicts) + " differently";
        if (!merge.overlapping.empty()) {
            why += std::string(why.empty() ? "" : ", and ") + "it changed " + named(merge.overlapping) +
                   ", which this program wrote a change of moments before (it may have been written on what the "
                   "file held before that)";
        }
        if (!merge.overOthers.empty()) {
            why += std::string(why.empty() ? "" : ", and ") + "it changed " + named(merge.overOthers) +
                   ", which another program's version had changed moments before (it may have been written "
                   "without seeing that version)";
        }
        try {
            keepChanges(JSONEncoder().encode(ours), loaded + "; " + why + ", and it holds its own", moment, false,
                        "this program's version of them and the rest of its data");
        } catch (const std::exception& e) {
            tellUser(std::string("This program's version cannot be kept: ") + e.what(), "takeVersion");
        }
        // The version written next leaves out what the copy keeps.
        nextVersionApart_ = true;
    }
    calls_.dataReplaced();
}

bool DataFileStore::waitForWriter(const std::string& digest, Later later) {
    const double now = RunLoop::main().uptimeNow();
    // Each version that does not decode gets the time: one that changed
    // since has a writer still at it.
    if (!settling_ || settling_->digest != digest) settling_ = Settling{.since = now, .digest = digest};
    const double waited = now - settling_->since;
    if (waited >= settleTime) return false;
    lookAgainLater(settleTime - waited);
    if (later == Later::lookAndSave) calls_.saveLater();
    return true;
}

void DataFileStore::lookAgainLater(double after) {
    RunLoop& loop = RunLoop::main();
    const double due = loop.uptimeNow() + after;
    if (lookDue_ && *lookDue_ <= due) return;  // an earlier look is armed
    lookDue_ = due;
    std::weak_ptr<DataFileStore*> weak = self_;
    loop.postAfter(after, [weak, due] {
        auto self = weak.lock();
        if (!self || !*self) return;
        DataFileStore& store = **self;
        if (store.lookDue_ != due) return;  // replaced by an earlier one, which looked
        store.lookDue_.reset();
        store.fileMayHaveChanged();
    });
}

void DataFileStore::fileMayHaveChanged() {
    // A program writing the file in place is not done: read it once it
    // closes the file (the watch sees that, or the next look).
    if (heldOpen(dataFileURL().path()) && !holdsNothingOfItsOwn()) {
        lookAgainLater(settleTime);
        return;
    }
    if (takePendings(Moment::any)) calls_.saveLater();
    FileVersion onDisk = versionOnDisk();
    // Taken once the examination has told whose it is.
    if (onDisk.state == FileVersion::State::examining) return;
    if (changedOnDisk(onDisk) || settling_) lookAtFile(Moment::any, "The data file changed on disk", false);
}

void DataFileStore::keepReturned(const std::string& path, const Data& ours, const FileIdentity& written) {
    auto& fm = FileManager::defaultManager();
    if (!heldOpen(path)) {
        // A large one is not read on the loop: the agent's own file as it
        // wrote it, or another version examined off the loop.
        auto identity = fm.identityOfItem(path);
        if (identity && identity->size > readBound()) {
            // Renamed twice since it was written: the change time moved.
            if (identity->sameButForRenames(written)) {
                ::unlink(path.c_str());
                return;
            }
        } else {
            std::optional<Data> now;
            try {
                now = fm.readRegularFile(path, readBound());
            } catch (const FileError&) {
            }
            if (now && (now->empty() || *now == ours)) {
                ::unlink(path.c_str());
                return;
            }
        }
    }
    // Another program opened or replaced the file while the agent's
    // version was in place: what it wrote is taken once it is done.
    CADENSOR_LOG("Another program wrote the data file while this program's version was in place for a moment; "
                 "taken from " + path + " once it is done",
                 true);
    pendings_.push_back({.path = path, .oursDigest = digestOf(ours), .at = RunLoop::main().uptimeNow()});
}

bool DataFileStore::takePendings(Moment moment) {
    auto& fm = FileManager::defaultManager();
    bool any = false;
    for (auto it = pendings_.begin(); it != pendings_.end();) {
        Pending& pending = *it;
        if (pending.taken || heldOpen(pending.path)) {
            ++it;
            continue;
        }
        if (fm.isAbsent(pending.path)) {
            it = pendings_.erase(it);
            continue;
        }
        std::optional<Data> bytes;
        std::optional<std::string> digest;
        std::optional<CadensorData> decoded;
        std::string reason;
        auto identity = fm.identityOfItem(pending.path);
        if (identity && identity->size > readBound()) {
            // Read, hashed and decoded off the loop; taken once that is done.
            if (!examined_ || examined_->identity != *identity) {
                examine(*identity, pending.path);
                ++it;
                continue;
            }
            digest = examined_->digest;
            if (examined_->decoded) {
                decoded = *examined_->decoded;
                examined_->decoded.reset();
            } else {
                reason = examined_->reason;
            }
        } else {
            try {
                bytes = readVersion(pending.path, ownVersions());
                digest = digestOf(*bytes);
            } catch (const FileError& e) {
                if (e.isFailureToRead()) {
                    ++it;
                    continue;
                }
                reason = e.what();
            }
        }
        if ((bytes && bytes->empty()) || (digest && *digest == pending.oursDigest)) {
            ::unlink(pending.path.c_str());
            it = pendings_.erase(it);
            continue;
        }
        if (bytes) decoded = decodedVersion(*bytes, reason);
        if (!decoded) {
            setVersionAside(pending.path, "unreadable",
                            "Another version of the data file written meanwhile cannot be used (" + reason +
                                "); it is kept in");
            it = pendings_.erase(it);
            continue;
        }
        takeVersion(std::move(*decoded),
                    "Another program wrote the data file again while this program's version was in place for a "
                    "moment",
                    moment, InFile::no, pending.at);
        pending.taken = true;
        any = true;
        ++it;
    }
    return any;
}

void DataFileStore::removeTakenPendings() {
    for (const auto& pending : pendings_) {
        if (pending.taken) ::unlink(pending.path.c_str());
    }
    std::erase_if(pendings_, [](const Pending& p) { return p.taken; });
}

DataFileStore::Outcome DataFileStore::retryLater(Moment moment, const std::string& why, std::string& whyNot) {
    whyNot = "it " + why;
    if (moment != Moment::last) {
        CADENSOR_LOG("Saving later: the data file " + why, true);
        noteWait(why);
        calls_.saveLater();
    }
    return Outcome::notWritten;
}

void DataFileStore::refuse(const std::string& kind, Moment moment,
                           const std::function<std::string(double failedFor)>& message, const char* function,
                           double after) {
    const double now = RunLoop::main().uptimeNow();
    if (moment == Moment::last) {
        Logger::log(message(refusedSince_ ? now - *refusedSince_ : 0), __FILE__, function, __LINE__, true);
        return;
    }
    if (!refusedSince_) refusedSince_ = now;
    const double failedFor = now - *refusedSince_;
    // Saves come once a second while anything changes: a line each would
    // bury everything else the user is told.
    if (failedFor < after || refusalsTold_.count(kind)) return;
    refusalsTold_.insert(kind);
    tellUser(message(failedFor), function);
}

void DataFileStore::endRefusals() {
    refusedSince_.reset();
    if (refusalsTold_.empty()) return;
    refusalsTold_.clear();
    tellUser("Saving the data file " + dataFileURL().path() + " goes on", __func__);
}

void DataFileStore::noteWait(const std::string& why) {
    refuse(
        "wait", Moment::any,
        [&](double waited) {
            const std::string path = dataFileURL().path();
            const std::string holder = why == beingWritten ? holderOf(path) : std::string();
            return "Saving the data file " + path + " has waited " + std::to_string(int(waited)) + " seconds: it " +
                   why + (holder.empty() ? std::string() : " (" + holder + ")") + "; " + whatStaysInMemory();
        },
        __func__, saveWaitTellTime);
}

std::string DataFileStore::whatStaysInMemory() const {
    // At a start whose file a writer holds there is nothing yet; after a
    // run there are changes; after the file went, the data is in no file.
    if (hasNothingToKeep() || !hasUnsavedChanges()) return "nothing of this program's is unsaved";
    if (known_.base && data_ == *known_.base) return "this program's data stays in memory and is saved once it can be";
    return "the changes stay in memory and are saved once it can be";
}

bool DataFileStore::fileHoldsItsData() {
    if (hasNothingToKeep()) return true;
    auto& fm = FileManager::defaultManager();
    const std::string path = dataFileURL().path();
    // The version last read or written, unchanged since: no need to read it.
    if (known_.baseInFile && known_.base && known_.identity && fm.identityOfItem(path) == known_.identity) {
        return onlyRunsChanged(data_, *known_.base);
    }
    // Empty, missing or not decoding: the data is in no file, run times
    // and all.
    std::optional<Data> bytes;
    FileIdentity identity;
    try {
        bytes = readVersion(path, ownVersions(), &identity);
    } catch (const FileError&) {
        return false;
    }
    std::string reason;
    auto theirs = decodedVersion(*bytes, reason);
    if (!theirs) return false;
    // Another version holds the data when taking it would keep all that
    // is the agent's own: its changes since the base, what it derives
    // itself aside, and what it wrote moments before.
    const CadensorData none;
    const double seenAt = RunLoop::main().uptimeNow() - FileManager::secondsSinceChange(identity);
    const MergedVersions merge =
        mergeVersions(known_.base ? *known_.base : none, data_, *theirs, recentPlacements(seenAt));
    return !merge.keepsOurs() && onlyRunsChanged(merge.merged, *theirs);
}

bool DataFileStore::save(Moment moment) {
    noteHeld();
    keepChangesNotYetKept(moment);
    std::string whyNot;
    Outcome outcome = writeData(moment, whyNot);
    // No later: where the file does not hold the agent's data (no version
    // at all, or one that lacks the agent's own changes), that data goes
    // beside it.
    if (outcome == Outcome::notWritten && moment == Moment::last && !fileHoldsItsData()) {
        const bool changes = !known_.base || !onlyRunsChanged(data_, *known_.base);
        try {
            const auto copy =
                keepChanges(JSONEncoder().encode(data_),
                            "Cannot save the data file (" + whyNot + "), and it does not hold this program's data",
                            moment, false,
                            changes ? "this program's triggers and settings, with the changes not yet saved,"
                                    : "this program's triggers and settings");
            if (copy) noteLastCopy(*copy);
        } catch (const std::exception& e) {
            tellUser(std::string("Cannot save the data file, the changes are lost: ") + e.what(), __func__);
        }
    }
    // A version loaded from disk is what the file holds, unless changes of
    // this program's are yet to be written into it.
    const bool holds = outcome == Outcome::written || (outcome == Outcome::loadedOther && !hasUnsavedChanges());
    if (holds) {
        endRefusals();
        takenMeanwhile_.clear();
    }
    return holds;
}

DataFileStore::Outcome DataFileStore::writeData(Moment moment, std::string& whyNot) {
    auto& fm = FileManager::defaultManager();
    std::string path = dataFileURL().path();
    std::string what = "The data file changed on disk";
    // A loop, not a call into itself: each lost race takes the other
    // version in and tries once more, a few times at most.
    for (int round = 0; round < roundsPerSave; ++round) {
        // Written in place by another program right now: half a file, or
        // an empty one its writer is about to fill.
        if (heldOpen(path)) {
            lookAgainLater(settleTime);
            return retryLater(moment, beingWritten, whyNot);
        }
        takePendings(moment);
        // Another program wrote the file since it was last read or written
        // here: what it wrote is the newer truth, not ours to write over.
        FileVersion onDisk = versionOnDisk();
        if (onDisk.state == FileVersion::State::notRead) return retryLater(moment, "cannot be read now", whyNot);
        if (onDisk.state == FileVersion::State::examining) return retryLater(moment, "is being examined", whyNot);
        if (changedOnDisk(onDisk) || settling_) {
            switch (lookAtFile(moment, what, false)) {
                case LoadResult::loaded:
                    if (!hasUnsavedChanges()) {
                        removeTakenPendings();
                        return Outcome::loadedOther;
                    }
                    break;
                case LoadResult::notRead:
                    return retryLater(moment, settling_ ? "does not decode yet" : "is not read yet", whyNot);
                case LoadResult::missing:
                case LoadResult::unreadable:
                    break;
            }
        }
        if (unreadableFileInPlace_) {
            // Told once, by the attempt that failed.
            if (fm.fileExists(path) && !setUnreadableFileAside(fm.contents(path), "unreadable at the last load")) {
                whyNot = "the unreadable data file is still in place";
                return Outcome::notWritten;
            }
            unreadableFileInPlace_ = false;
        }
        if (moment == Moment::afterChange && known_.onDisk && !hasUnsavedChanges()) {
            removeTakenPendings();
            return Outcome::written;
        }
        Data bytes;
        try {
            bytes = JSONEncoder().encode(data_);
        } catch (const std::exception& e) {
            CADENSOR_LOG(std::string("encodeError: ") + e.what(), true);
            whyNot = e.what();
            refuse(
                "encode", moment,
                [&](double) { return "Saving the data file failed, " + whatStaysInMemory() + ": " + whyNot; },
                __func__);
            return Outcome::notWritten;
        }
        if (bytes.size() > writeBound()) {
            // The reader would refuse it.
            refuse(
                "too large", moment,
                [&](double) {
                    return "The data is larger than " + std::to_string(writeBound()) +
                           " bytes, more than this program reads back; not saving, " + whatStaysInMemory();
                },
                __func__);
            whyNot = "the data is too large";
            return Outcome::notWritten;
        }
        if (fm.fileExists(path) && !fm.isWritableFile(path)) {
            refuse(
                "read-only", moment,
                [&](double) {
                    return "The data file is read-only; not saving, " + whatStaysInMemory() + ": " + path;
                },
                __func__);
            whyNot = "it is read-only";
            return Outcome::notWritten;
        }
        bool lostRace = false;
        Outcome outcome = writeDataFile(bytes, moment, whyNot, lostRace);
        if (!lostRace) {
            if (outcome == Outcome::written || (outcome == Outcome::loadedOther && !hasUnsavedChanges())) {
                removeTakenPendings();
            }
            return outcome;
        }
        what = "Another program replaced the data file while it was saved";
    }
    // What keeps losing waits for the next save.
    return retryLater(moment, "was replaced by another program at each try", whyNot);
}

DataFileStore::Outcome DataFileStore::writeDataFile(const Data& bytes, Moment moment, std::string& whyNot,
                                                    bool& lostRace) {
    auto& fm = FileManager::defaultManager();
    FileManager::Replacement replacement;
    try {
        createDataDirectory();
        // Before the file: a reader, also after a crash, must know it for
        // the agent's own.
        recordOwnVersion(bytes, nextVersionApart_);
        replacement = fm.replaceAtomically(bytes, dataFileURL(), FileManager::Protection::ownerOnly);
    } catch (const FileError& e) {
        // Told again only when it fails for another reason.
        refuse(
            "write " + std::to_string(e.code()), moment,
            [&](double) { return "Saving the data file failed, " + whatStaysInMemory() + ": " + e.what(); },
            __func__);
        if (e.isFailureToRead() || e.code() == ENOSPC) retryLater(moment, "could not be written", whyNot);
        whyNot = e.what();
        return Outcome::notWritten;
    }
    // What was known before the write, should the write turn out to have
    // displaced another program's version.
    const Known before = known_;
    setCurrent(bytes, replacement.written);
    nextVersionApart_ = false;
    // Nothing displaced, or a plain rename (no exchange on this file
    // system): the check before writing is all there is.
    if (!replacement.displaced) {
        notePlacement(before.base, data_, false);
        return Outcome::written;
    }
    const std::string displaced = *replacement.displaced;
    // A writer that opened the file before the exchange writes into what
    // it displaced, however empty or old that looks now: it goes back.
    const bool held = heldOpen(displaced);
    std::optional<Data> theirs;
    FileIdentity theirFile;
    if (!held) {
        const bool knownContents = before.onDisk && before.onDisk->state == FileVersion::State::contents;
        auto identity = fm.identityOfItem(displaced);
        if (identity && identity->size > readBound()) {
            // Not read on the loop: the file the data started from, as it
            // was read or written, may go (our exchange moved its change
            // time); any other goes back and is examined off the loop.
            if (knownContents && before.identity && before.identity->sameButForRenames(*identity)) {
                ::unlink(displaced.c_str());
                notePlacement(before.base, data_, false);
                return Outcome::written;
            }
        } else {
            try {
                theirs = readVersion(displaced, ownVersions(), &theirFile);
            } catch (const FileError&) {
            }
            // Only the very bytes the data started from, or nothing at all,
            // may go.
            if (theirs && (theirs->empty() || *theirs == bytes ||
                           (knownContents && digestOf(*theirs) == before.onDisk->digest))) {
                ::unlink(displaced.c_str());
                notePlacement(before.base, data_, false);
                return Outcome::written;
            }
        }
    }
    // Another program's version, or one it is writing: back in place before
    // anything else, so that its writer goes on writing the data file and a
    // kill from then on finds the user's edit in it.
    const std::string what = held ? "Another program was writing the data file while it was saved"
                                  : "Another program replaced the data file while it was saved";
    const std::string target =
        (fs::path(displaced).parent_path() / FileManager::atomicWriteTarget(fs::path(displaced).filename()).value())
            .string();
    {
        // The store's own changes: folder sources leave them out.
        OwnWrite own(target);
        try {
            fm.exchangeItems(displaced, target);
        } catch (const FileError& e) {
            setVersionAside(displaced, "conflict", what + "; it cannot be put back (" + e.what() + ") and is kept in");
            notePlacement(before.base, data_, false);
            return Outcome::written;
        }
    }
    keepReturned(displaced, bytes, replacement.written);
    // The agent's version was in place for a moment: a program may have
    // read it then and write its next version on that.
    std::optional<CadensorData> decoded;
    std::string undecodable;
    if (theirs) decoded = decodedVersion(*theirs, undecodable);
    const CadensorData placed = data_;
    // Only versions written after it may have been written on it.
    auto noteRaced = [&] {
        notePlacement(decoded ? decoded : before.base, placed, true, before.base);
    };
    known_ = before;
    lostRace = true;
    if (held) {
        noteRaced();
        lookAgainLater(settleTime);
        return Outcome::notWritten;
    }
    // Taken at once, as read here: the file may be replaced again any
    // moment by a program that read the agent's version, and this one's
    // edits would be in no file the store reads again. One that does not
    // decode is read again from the file, given time for its writer.
    if (decoded) {
        known_.onDisk = versionOf(theirs);
        known_.identity = theirFile;
        takeVersion(CadensorData(*decoded), what, moment, InFile::yes, RunLoop::main().uptimeNow());
        noteRaced();
        if (!hasUnsavedChanges()) {
            lostRace = false;
            return Outcome::loadedOther;
        }
        return Outcome::notWritten;
    }
    noteRaced();
    return Outcome::notWritten;
}

void DataFileStore::setVersionAside(const std::string& path, const std::string& kind, const std::string& message) {
    setAsideBeside(URL::fileURLWithPath(path), dataFileURL(), kind, message);
}

void DataFileStore::examine(const FileIdentity& identity, std::optional<std::string> file) {
    if (examining_) return;  // one at a time; the verdict asks again
    if (examiner_.joinable()) examiner_.join();
    examining_ = identity;
    std::weak_ptr<DataFileStore*> weak = self_;
    RunLoop* loop = &RunLoop::main();
    auto examination = [weak, loop, identity, own = ownVersions(), path = file.value_or(dataFileURL().path()),
                        bound = readBound()] {
        // Read no further than the size it had, whatever a record claims.
        std::optional<Examination> verdict =
            Examination{.identity = identity, .own = false, .digest = {}, .decoded = {}, .reason = {}};
        try {
            Data bytes = FileManager::defaultManager().readRegularFile(path, identity.size, &verdict->identity);
            verdict->digest = digestOf(bytes);
            bool would = false;
            std::string reason;
            auto decoded = decodedVersion(bytes, reason, &would);
            verdict->own = own.find(bytes).has_value() || would;
            if (!verdict->own) {
                verdict->reason = notOurs(path, bound).what();
            } else if (decoded) {
                verdict->decoded = std::make_shared<const CadensorData>(std::move(*decoded));
            } else {
                verdict->reason = reason;
            }
        } catch (const FileError& e) {
            // Failing to read says nothing of the file: asked again later.
            if (e.isFailureToRead()) {
                verdict.reset();
            } else {
                verdict->reason = e.what();
            }
        }
        giveBackMemory();
        loop->post([weak, verdict = std::move(verdict)]() mutable {
            auto self = weak.lock();
            if (self && *self) (*self)->examined(std::move(verdict));
        });
    };
    // No thread to spare (the limit on processes): looked at again later,
    // and a save waits for the verdict meanwhile.
    if (!startThread(examiner_, "reading the data file", std::move(examination))) {
        examining_.reset();
        lookAgainLater(settleTime);
    }
}

void DataFileStore::examined(std::optional<Examination> verdict) {
    examining_.reset();
    // Could not be read now: asked again at the next look.
    if (!verdict) {
        lookAgainLater(settleTime);
        return;
    }
    examined_ = std::move(verdict);
    fileMayHaveChanged();
}

bool DataFileStore::watch() {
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
    std::weak_ptr<DataFileStore*> weak = self_;
    watchSource_ = watchLoop_->addReadable(fd, [weak] {
        auto self = weak.lock();
        if (self && *self) (*self)->readWatchEvents();
    });
    return true;
}

void DataFileStore::readWatchEvents() {
    // A save writes beside the file and renames: read all the events, then
    // look at the file once.
    bool relevant = false;
    bool folderGone = false;
    readInotifyEvents(watchDescriptor_, kReadsPerTurn, [&](const inotify_event& event) {
        if (event.mask & IN_Q_OVERFLOW) relevant = true;
        if (event.mask & IN_IGNORED) folderGone = true;
        if (event.len == 0) return;
        if (std::strcmp(event.name, dataFileName) == 0) relevant = true;
        // A version written meanwhile under a temporary name, closed.
        for (const auto& pending : pendings_) {
            if (fs::path(pending.path).filename() == event.name) relevant = true;
        }
    });
    if (folderGone) {
        CADENSOR_LOG("The data folder went away; no longer watching it", true);
        stopWatching();
    }
    if (relevant) fileMayHaveChanged();
}

void DataFileStore::stopWatching() {
    if (watchDescriptor_ < 0) return;
    watchLoop_->removeReadable(watchSource_);
    ::close(watchDescriptor_);
    watchDescriptor_ = -1;
    watchLoop_ = nullptr;
    watchSource_ = 0;
}

std::size_t DataFileStore::removeAbandonedTemporaryFiles(const URL& dataDirectory) {
    auto& fm = FileManager::defaultManager();
    std::vector<URL> entries;
    try {
        entries = fm.contentsOfDirectory(dataDirectory, false);
    } catch (const FileError&) {
        return 0;  // no folder yet: nothing was left
    }
    // What the data file holds, as the agent reads it: a leftover holding
    // no more than that is no loss.
    const URL dataFile = dataDirectory.appendingPathComponent(dataFileName);
    const OwnVersions own = OwnVersions::read(dataDirectory);
    // Read only when a leftover is to be compared with it: most starts have
    // none, and a large file is not for the main thread to read.
    std::optional<std::optional<CadensorData>> currentRead;
    auto current = [&]() -> const std::optional<CadensorData>& {
        if (!currentRead) {
            currentRead.emplace();
            try {
                *currentRead = CadensorData::decoder().decode<CadensorData>(readVersion(dataFile.path(), own));
            } catch (const std::exception&) {
            }
        }
        return *currentRead;
    };
    std::vector<CadensorData> kept;
    std::size_t removed = 0;
    auto setAside = [&](const URL& entry, const std::string& kind, const std::string& message) {
        setAsideBeside(entry, dataFile, kind, message);
    };
    for (const URL& entry : entries) {
        auto target = FileManager::atomicWriteTarget(entry.lastPathComponent());
        const bool note = target && (*target == ownWritesFileName || *target == lastCopyNoteName);
        if (!target || (*target != dataFileName && !note && !isCopyName(*target))) continue;
        // Only files this program made: never a folder or a link of the user's.
        struct stat info {};
        std::string path = entry.path();
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        // A writer still at it (it opened the data file while a save had it
        // under this name): what it writes is looked at at a later start.
        if (fm.isOpenForWriting(path)) continue;
        // A save cut short after its exchange leaves the version it
        // displaced here, perhaps another program's; one cut short before
        // it, the agent's own changes. The record, the note of the last
        // save's copy and empty files hold nothing of the user's.
        bool drop = note || info.st_size == 0;
        if (!drop) {
            std::optional<Data> bytes;
            std::optional<CadensorData> version;
            std::string why;
            try {
                bytes = readVersion(path, own);
                version = CadensorData::decoder().decode<CadensorData>(*bytes);
            } catch (const std::exception& e) {
                why = e.what();
            }
            if (!version) {
                setAside(entry, "unreadable",
                         "A save cut short left a version that cannot be used (" + why + "); it is kept in");
                continue;
            }
            // The agent's own earlier version, displaced by a later save of
            // its own that holds it (not one written after a lost race).
            if (*target == dataFileName) {
                auto at = own.find(*bytes);
                if (at && *at > 0 && !own.entries()[*at - 1].apart) drop = true;
            }
            // Run times alone are not worth a copy.
            if (!drop && current() && onlyRunsChanged(*version, *current())) drop = true;
            if (!drop && std::find(kept.begin(), kept.end(), *version) != kept.end()) drop = true;
            if (!drop) {
                setAside(entry, "conflict", "A save cut short left a version the data file lacks; it is kept in");
                kept.push_back(std::move(*version));
                continue;
            }
        }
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
