#include "DataFileStore.h"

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

// A save that leaves the changes in memory says so; at the last one the
// caller tells what became of them instead.
void tellNotSaved(const std::string& message, DataFileStore::Moment moment, const char* function) {
    if (moment == DataFileStore::Moment::last) {
        Logger::log(message, __FILE__, function, __LINE__, true);
    } else {
        tellUser(message, function);
    }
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
std::optional<CadensorData> decodedVersion(const Data& bytes, std::string& reason) {
    try {
        CadensorData decoded = CadensorData::decoder().decode<CadensorData>(bytes);
        giveLaterDuplicatesFreshIDs(decoded);
        return decoded;
    } catch (const std::exception& e) {
        reason = e.what();
        return std::nullopt;
    }
}

// Whether `bytes` are what this program writes for the data they decode
// to: then it would have written them itself, whoever did.
bool wouldWrite(const Data& bytes) {
    try {
        return JSONEncoder().encode(CadensorData::decoder().decode<CadensorData>(bytes)) == bytes;
    } catch (const std::exception&) {
        return false;
    }
}

FileError notOurs(const std::string& path, std::uint64_t bound) {
    return FileError("read \"" + path + "\": larger than " + std::to_string(bound) +
                         " bytes and not a version this program wrote",
                     EFBIG);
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
    return readDataFile();
}

DataFileStore::FileVersion DataFileStore::versionOf(const std::optional<Data>& contents, FileVersion::Origin origin) {
    if (!contents) return {.state = FileVersion::State::unreadable, .size = 0, .digest = {}, .origin = origin};
    return {.state = FileVersion::State::contents, .size = contents->size(), .digest = digestOf(*contents), .origin = origin};
}

DataFileStore::FileVersion DataFileStore::versionOnDisk() {
    auto& fm = FileManager::defaultManager();
    std::string path = dataFileURL().path();
    if (fm.isAbsent(path)) return {};
    // A large file is read again only when it changed, and then off the
    // loop when the record claims its size, never when it does not.
    auto identity = fm.identityOfItem(path);
    if (identity && identity->size > readBound()) {
        if (lastVersion_ && lastIdentity_ == identity) return *lastVersion_;
        if (identity->size > writeBound()) return versionOf(std::nullopt, FileVersion::Origin::another);
        if (examined_ && examined_->identity == *identity) {
            if (!examined_->own) return versionOf(std::nullopt, FileVersion::Origin::another);
            return {.state = FileVersion::State::contents,
                    .size = identity->size,
                    .digest = examined_->digest,
                    .origin = FileVersion::Origin::ours};
        }
        examine(*identity);
        return {.state = FileVersion::State::examining};
    }
    try {
        // Whose it is matters only beyond the read bound.
        return versionOf(readDataFileBytes(nullptr), FileVersion::Origin::another);
    } catch (const FileError& e) {
        if (e.isFailureToRead()) return {.state = FileVersion::State::notRead};
        return versionOf(std::nullopt, FileVersion::Origin::another);
    }
}

bool DataFileStore::changedOnDisk(const FileVersion& onDisk) const { return lastVersion_ && onDisk != *lastVersion_; }

bool DataFileStore::hasUnsavedChanges() const {
    if (!savedDigest_) return true;
    try {
        return digestOf(JSONEncoder().encode(data_)) != *savedDigest_;
    } catch (const std::exception&) {
        return true;  // not encodable: certainly not what the file holds
    }
}

void DataFileStore::markSaved(const Data& encoded, bool read) {
    savedDigest_ = digestOf(encoded);
    // The same data written again is still what was read.
    if (savedData_ && *savedData_ == data_) {
        savedRead_ = savedRead_ || read;
        return;
    }
    if (savedData_) rememberBase(std::move(*savedData_), savedRead_);
    savedData_ = data_;
    savedRead_ = read;
}

void DataFileStore::rememberBase(CadensorData version, bool read) {
    otherBases_.push_back({std::move(version), read});
    // A program slow to write back what it read may go on from a version
    // many saves ago; memory bounds how many are kept of large data.
    std::size_t triggers = 0;
    for (const auto& base : otherBases_) triggers += base.data.shortcuts.size();
    while (otherBases_.size() > maxOtherBases ||
           (otherBases_.size() > minOtherBases && triggers > maxTriggersRemembered)) {
        triggers -= otherBases_.front().data.shortcuts.size();
        otherBases_.erase(otherBases_.begin());
    }
}

void DataFileStore::forgetSaved() {
    // The versions seen stay: a file put back later may come from them.
    savedDigest_.reset();
}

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
        if (!own.find(bytes) && !wouldWrite(bytes)) throw notOurs(path, readBound());
        return bytes;
    }
}

Data DataFileStore::readDataFileBytes(FileIdentity* identity) {
    const std::string path = dataFileURL().path();
    // The verdict of an examination stands while the file is the same.
    if (examined_ && !examined_->own) {
        auto now = FileManager::defaultManager().identityOfItem(path);
        if (now && *now == examined_->identity) throw notOurs(path, readBound());
    }
    return readVersion(path, ownVersions(), identity);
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
    lastVersion_ = versionOf(bytes, FileVersion::Origin::ours);
    lastIdentity_ = identity;
    markSaved(bytes, false);
}

DataFileStore::LoadResult DataFileStore::readDataFile() {
    unreadableFileInPlace_ = false;
    auto& fm = FileManager::defaultManager();
    std::string path = dataFileURL().path();
    auto matchData = [&] {
        try {
            markSaved(JSONEncoder().encode(data_), true);
        } catch (const std::exception&) {
            forgetSaved();
        }
    };
    lastIdentity_.reset();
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
    FileIdentity identity;
    try {
        contents = readDataFileBytes(&identity);
        lastIdentity_ = identity;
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
    const bool large = contents && contents->size() > readBound();
    lastVersion_ = versionOf(contents, large ? FileVersion::Origin::ours : FileVersion::Origin::another);
    if (contents && contents->empty()) {
        matchData();
        return LoadResult::missing;
    }
    if (contents) {
        if (auto decoded = decodedVersion(*contents, reason)) {
            data_ = std::move(*decoded);
            matchData();
            return LoadResult::loaded;
        }
        CADENSOR_LOG("decodeError: " + reason, true);
    }
    forgetSaved();
    lastIdentity_.reset();
    if (!setUnreadableFileAside(contents, reason)) unreadableFileInPlace_ = true;
    // A file that could not be read was moved away whole.
    if (fm.isAbsent(path)) lastVersion_ = FileVersion{};
    return LoadResult::unreadable;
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
            tellUser(what + "; moved it to " + aside.location.path(), __func__);
            return true;
        case SetAsideResult::Outcome::failed:
            break;
    }
    tellUser(what + " and cannot be set aside, so it will not be overwritten: " + aside.failure, __func__);
    return false;
}

bool DataFileStore::keepChanges(Data encoded, const std::string& why, Moment moment, bool retry,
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
        return true;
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
        return false;
    }
    // No later: the data folder cannot take them, the state folder may.
    try {
        URL folder = fm.applicationStateDirectory();
        fm.createPrivateDirectory(folder);
        URL copy = freeCopyName(folder.appendingPathComponent(dataFileName), "conflict", Date::now());
        fm.writeAtomically(encoded, copy, FileManager::Protection::ownerOnly);
        tellUser(why + "; the data folder cannot take a copy (" + failure + "), so the changes not yet saved are kept in " +
                     copy.path(),
                 __func__);
        return true;
    } catch (const FileError& e) {
        failure += std::string("; ") + e.what();
    }
    tellUser(why + "; the changes not yet saved are lost: " + failure, __func__);
    return false;
}

void DataFileStore::keepChangesNotYetKept(Moment moment) {
    std::vector<Data> waiting;
    waiting.swap(changesNotYetKept_);
    for (auto& encoded : waiting) keepChanges(std::move(encoded), "Kept after an earlier failure", moment, true);
}

DataFileStore::LoadResult DataFileStore::takeChangedFile(Moment moment, const std::string& what) {
    auto& fm = FileManager::defaultManager();
    const std::string path = dataFileURL().path();
    if (fm.isAbsent(path)) {
        settling_.reset();
        lastVersion_ = FileVersion{};
        lastIdentity_.reset();
        CADENSOR_LOG("The data file was removed on disk; the next save writes the triggers in memory", true);
        forgetSaved();
        calls_.saveLater();
        return LoadResult::missing;
    }
    std::optional<Data> contents;
    std::string reason;
    FileIdentity identity;
    try {
        contents = readDataFileBytes(&identity);
    } catch (const FileError& e) {
        if (e.isFailureToRead()) return LoadResult::notRead;  // says nothing of the file: it stays
        reason = e.what();
    }
    if (contents && contents->empty()) {
        settling_.reset();
        lastVersion_ = versionOf(contents, FileVersion::Origin::another);
        lastIdentity_ = identity;
        CADENSOR_LOG("The data file was emptied on disk; the next save writes the triggers in memory", true);
        forgetSaved();
        calls_.saveLater();
        return LoadResult::missing;
    }
    std::optional<CadensorData> theirs;
    if (contents) theirs = decodedVersion(*contents, reason);
    if (!theirs) {
        // Perhaps half of what a program is writing in place: read again once
        // it is done, before anything is set aside.
        if (contents && waitForWriter()) return LoadResult::notRead;
        settling_.reset();
        CADENSOR_LOG("decodeError: " + reason, true);
        forgetSaved();
        lastIdentity_.reset();
        // Known by its bytes: once kept aside, the next save replaces it.
        lastVersion_ = versionOf(contents, FileVersion::Origin::another);
        if (contents) {
            unreadableFileInPlace_ = !setUnreadableFileAside(contents, reason);
        } else {
            // Not read at all (too large, no regular file): moved whole.
            setVersionAside(path, "unreadable", "The data file " + path + " cannot be used (" + reason + "); it is kept in");
            unreadableFileInPlace_ = !fm.isAbsent(path);
        }
        if (fm.isAbsent(path)) lastVersion_ = FileVersion{};
        return LoadResult::unreadable;
    }
    settling_.reset();
    const bool large = contents->size() > readBound();
    lastVersion_ = versionOf(contents, large ? FileVersion::Origin::ours : FileVersion::Origin::another);
    lastIdentity_ = identity;
    takeVersion(std::move(*theirs), *contents, what, moment);
    return LoadResult::loaded;
}

void DataFileStore::takeVersion(CadensorData theirs, const Data& bytes, const std::string& what, Moment moment) {
    const CadensorData ours = data_;
    std::vector<std::string> conflicts;
    // The agent's data holds changes the file lacks, or the file may have
    // been written on a version seen during a race: merged.
    if (hasUnsavedChanges() || !otherBases_.empty()) {
        // Without a version the data started from, every trigger both hold
        // differently is a conflict.
        const CadensorData none;
        const CadensorData& ourBase = savedData_ ? *savedData_ : none;
        // The newest first.
        std::vector<CadensorData> candidates{ourBase};
        std::vector<bool> read{savedRead_};
        for (auto it = otherBases_.rbegin(); it != otherBases_.rend(); ++it) {
            candidates.push_back(it->data);
            read.push_back(it->read);
        }
        // The agent's data comes from each of these versions: the one theirs
        // came from is the common ancestor of both. What the agent took from
        // versions read since is no change of its own.
        const std::size_t at = likeliestBase(candidates, ours, theirs);
        std::vector<const CadensorData*> taken;
        for (std::size_t i = 0; i < at; ++i) {
            if (read[i]) taken.push_back(&candidates[i]);
        }
        const CadensorData ourAncestor =
            taken.empty() ? candidates[at] : withTheirValuesOf(candidates[at], ours, taken);
        MergedVersions merge = mergeVersions(ourAncestor, ours, candidates[at], theirs);
        data_ = std::move(merge.merged);
        conflicts = std::move(merge.conflicts);
    } else {
        data_ = theirs;
    }
    // The file holds theirs: that is what the data starts from now.
    if (savedData_) rememberBase(std::move(*savedData_), savedRead_);
    savedData_ = std::move(theirs);
    savedRead_ = true;
    try {
        savedDigest_ = digestOf(JSONEncoder().encode(*savedData_));
    } catch (const std::exception&) {
        savedDigest_ = digestOf(bytes);
    }
    // The agent's version was in place after theirs: a program may go on
    // from it from now on.
    if (racedVersion_) {
        rememberBase(std::move(*racedVersion_), false);
        racedVersion_.reset();
    }
    const std::string loaded = what + "; loaded it (" + std::to_string(data_.shortcuts.size()) + " triggers)";
    if (conflicts.empty()) {
        tellUser(loaded + (hasUnsavedChanges() ? ", with the changes not yet saved here" : ""), "takeVersion");
    } else {
        std::string named;
        for (const auto& name : conflicts) named += (named.empty() ? "\"" : ", \"") + name + "\"";
        try {
            keepChanges(JSONEncoder().encode(ours),
                        loaded + "; it and this program both changed " + named + " differently, and it holds its own",
                        moment, false, "this program's version of them and the rest of its data");
        } catch (const std::exception& e) {
            tellUser(std::string("This program's version cannot be kept: ") + e.what(), "takeVersion");
        }
        // The version written next leaves out what the copy keeps.
        nextVersionApart_ = true;
    }
    calls_.dataReplaced();
}

bool DataFileStore::waitForWriter() {
    RunLoop& loop = RunLoop::main();
    const double now = loop.uptimeNow();
    if (!settling_) settling_ = Settling{.since = now};
    const double waited = now - settling_->since;
    if (waited >= settleTime) return false;
    if (!settling_->timerArmed) {
        settling_->timerArmed = true;
        std::weak_ptr<DataFileStore*> weak = self_;
        loop.postAfter(settleTime - waited, [weak] {
            auto self = weak.lock();
            if (!self || !*self) return;
            if ((*self)->settling_) (*self)->settling_->timerArmed = false;
            (*self)->fileMayHaveChanged();
        });
    }
    calls_.saveLater();
    return true;
}

void DataFileStore::fileMayHaveChanged() {
    // A program writing the file in place is not done: read it once it
    // closes the file (the watch sees that).
    if (FileManager::defaultManager().isOpenForWriting(dataFileURL().path())) return;
    FileVersion onDisk = versionOnDisk();
    // Taken once the examination has told whose it is.
    if (onDisk.state == FileVersion::State::examining) return;
    if (changedOnDisk(onDisk) || settling_) takeChangedFile(Moment::any, "The data file changed on disk");
}

DataFileStore::Outcome DataFileStore::retryLater(Moment moment, const std::string& why, std::string& whyNot) {
    whyNot = "it " + why;
    if (moment != Moment::last) {
        CADENSOR_LOG("Saving later: the data file " + why, true);
        calls_.saveLater();
    }
    return Outcome::notWritten;
}

bool DataFileStore::save(Moment moment) {
    keepChangesNotYetKept(moment);
    std::string whyNot;
    Outcome outcome = writeData(moment, whyNot);
    // No later: what the file cannot take goes beside it; run times alone
    // are not worth a copy.
    if (outcome == Outcome::notWritten && moment == Moment::last && hasUnsavedChanges() &&
        !(savedData_ && onlyRunsChanged(data_, *savedData_))) {
        try {
            keepChanges(JSONEncoder().encode(data_), "Cannot save the data file (" + whyNot + ")", moment);
        } catch (const std::exception& e) {
            tellUser(std::string("Cannot save the data file, the changes are lost: ") + e.what(), __func__);
        }
    }
    // A version loaded from disk is what the file holds, unless changes of
    // this program's are yet to be written into it.
    return outcome == Outcome::written || (outcome == Outcome::loadedOther && !hasUnsavedChanges());
}

DataFileStore::Outcome DataFileStore::writeData(Moment moment, std::string& whyNot) {
    auto& fm = FileManager::defaultManager();
    std::string path = dataFileURL().path();
    std::string what = "The data file changed on disk";
    // A loop, not a call into itself: each lost race takes the other
    // version in and tries once more, a few times at most.
    for (int round = 0; round < roundsPerSave; ++round) {
        // Written in place by another program right now: half a file.
        if (fm.isOpenForWriting(path)) return retryLater(moment, "is being written by another program", whyNot);
        // Another program wrote the file since it was last read or written
        // here: what it wrote is the newer truth, not ours to write over.
        FileVersion onDisk = versionOnDisk();
        if (onDisk.state == FileVersion::State::notRead) return retryLater(moment, "cannot be read now", whyNot);
        if (onDisk.state == FileVersion::State::examining) return retryLater(moment, "is being examined", whyNot);
        if (changedOnDisk(onDisk) || settling_) {
            switch (takeChangedFile(moment, what)) {
                case LoadResult::loaded:
                    if (!hasUnsavedChanges()) return Outcome::loadedOther;
                    break;
                case LoadResult::notRead:
                    return retryLater(moment, settling_ ? "does not decode yet" : "cannot be read now", whyNot);
                case LoadResult::missing:
                case LoadResult::unreadable:
                    break;
            }
        }
        if (unreadableFileInPlace_) {
            if (fm.fileExists(path) && !setUnreadableFileAside(fm.contents(path), "unreadable at the last load")) {
                tellUser("Not saving: the unreadable data file is still in place", __func__);
                whyNot = "the unreadable data file is still in place";
                return Outcome::notWritten;
            }
            unreadableFileInPlace_ = false;
        }
        if (moment == Moment::afterChange && lastVersion_ && !hasUnsavedChanges()) return Outcome::written;
        Data bytes;
        try {
            bytes = JSONEncoder().encode(data_);
        } catch (const std::exception& e) {
            CADENSOR_LOG(std::string("encodeError: ") + e.what(), true);
            tellNotSaved(std::string("Saving the data file failed, the changes stay in memory: ") + e.what(), moment,
                         __func__);
            whyNot = e.what();
            return Outcome::notWritten;
        }
        if (bytes.size() > writeBound()) {
            // The reader would refuse it.
            tellNotSaved("The data is larger than " + std::to_string(writeBound()) +
                             " bytes, more than this program reads back; not saving, the changes stay in memory",
                         moment, __func__);
            whyNot = "the data is too large";
            return Outcome::notWritten;
        }
        if (fm.fileExists(path) && !fm.isWritableFile(path)) {
            tellNotSaved("The data file is read-only; not saving, the changes stay in memory: " + path, moment,
                         __func__);
            whyNot = "it is read-only";
            return Outcome::notWritten;
        }
        bool lostRace = false;
        Outcome outcome = writeDataFile(bytes, moment, whyNot, lostRace);
        if (!lostRace) return outcome;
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
        tellNotSaved(std::string("Saving the data file failed, the changes stay in memory: ") + e.what(), moment,
                     __func__);
        if (e.isFailureToRead() || e.code() == ENOSPC) retryLater(moment, "could not be written", whyNot);
        whyNot = e.what();
        return Outcome::notWritten;
    }
    // What the data started from, should the write turn out to have
    // displaced another program's version.
    const std::optional<FileVersion> expected = lastVersion_;
    const std::optional<FileIdentity> expectedFile = lastIdentity_;
    const std::optional<CadensorData> base = savedData_;
    const std::optional<std::string> baseDigest = savedDigest_;
    const bool baseRead = savedRead_;
    std::vector<Base> otherBases = otherBases_;
    setCurrent(bytes, replacement.written);
    nextVersionApart_ = false;
    // Nothing displaced, or a plain rename (no exchange on this file
    // system): the check before writing is all there is.
    if (!replacement.displaced) return Outcome::written;
    const std::string displaced = *replacement.displaced;
    // Only the very bytes the data started from, or nothing at all, may go.
    std::optional<Data> theirs;
    FileIdentity theirFile;
    try {
        theirs = readVersion(displaced, ownVersions(), &theirFile);
    } catch (const FileError&) {
    }
    if (theirs && (theirs->empty() || *theirs == bytes ||
                   (expected && expected->state == FileVersion::State::contents &&
                    digestOf(*theirs) == expected->digest))) {
        ::unlink(displaced.c_str());
        return Outcome::written;
    }
    // Another program put its version in place while this one wrote. It
    // goes back in place before anything else, so that a kill from then on
    // finds the user's edit in the file; then it is taken as any changed
    // file is, against what the data started from.
    const std::string what = "Another program replaced the data file while it was saved";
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
            return Outcome::written;
        }
    }
    // What putting it back displaced is ours, unless yet another version
    // was put in place meanwhile: only its bytes tell.
    bool oursCameBack = false;
    try {
        oursCameBack = readVersion(displaced, ownVersions()) == bytes;
    } catch (const FileError&) {
    }
    if (oursCameBack) {
        ::unlink(displaced.c_str());
    } else {
        setVersionAside(displaced, "conflict", what + "; another version written meanwhile is kept in");
    }
    // As before the write, but a program may have read the agent's version
    // while it was in place and go on from that.
    lastVersion_ = expected;
    lastIdentity_ = expectedFile;
    savedData_ = base;
    savedDigest_ = baseDigest;
    savedRead_ = baseRead;
    otherBases_ = std::move(otherBases);
    racedVersion_ = data_;
    lostRace = true;
    // Taken at once, as read here: the file may be replaced again any
    // moment by a program that read the agent's version, and this one's
    // edits would be in no file the store reads again. One that does not
    // decode is read again from the file, given time for its writer.
    std::optional<CadensorData> decoded;
    std::string undecodable;
    if (theirs) decoded = decodedVersion(*theirs, undecodable);
    if (decoded) {
        const bool large = theirs->size() > readBound();
        lastVersion_ = versionOf(theirs, large ? FileVersion::Origin::ours : FileVersion::Origin::another);
        lastIdentity_ = theirFile;
        takeVersion(std::move(*decoded), *theirs, what, moment);
        if (!hasUnsavedChanges()) {
            lostRace = false;
            return Outcome::loadedOther;
        }
    }
    return Outcome::notWritten;
}

void DataFileStore::setVersionAside(const std::string& path, const std::string& kind, const std::string& message) {
    setAsideBeside(URL::fileURLWithPath(path), dataFileURL(), kind, message);
}

void DataFileStore::examine(const FileIdentity& identity) {
    if (examining_) return;  // one at a time; the verdict asks again
    if (examiner_.joinable()) examiner_.join();
    examining_ = identity;
    std::weak_ptr<DataFileStore*> weak = self_;
    RunLoop* loop = &RunLoop::main();
    auto examination = [weak, loop, identity, own = ownVersions(), path = dataFileURL().path()] {
        // Read no further than the size the record claims, whatever it is.
        FileIdentity read = identity;
        std::optional<bool> isOwn;  // absent: reading failed, not the file
        std::string digest;
        try {
            Data bytes = FileManager::defaultManager().readRegularFile(path, identity.size, &read);
            isOwn = own.find(bytes).has_value() || wouldWrite(bytes);
            digest = digestOf(bytes);
        } catch (const FileError& e) {
            if (!e.isFailureToRead()) isOwn = false;
        }
        loop->post([weak, read, isOwn, digest] {
            auto self = weak.lock();
            if (self && *self) (*self)->examined(read, isOwn, digest);
        });
    };
    // No thread to spare (the limit on processes): the save that waits for
    // the verdict is tried again later and asks again.
    if (!startThread(examiner_, "reading the data file", std::move(examination))) examining_.reset();
}

void DataFileStore::examined(const FileIdentity& identity, std::optional<bool> own, std::string digest) {
    examining_.reset();
    // Could not be read now: the next save or change asks again.
    if (!own) return;
    examined_ = Examination{.identity = identity, .own = *own, .digest = std::move(digest)};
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
        if (event.len > 0 && std::strcmp(event.name, dataFileName) == 0) relevant = true;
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
    std::optional<CadensorData> current;
    try {
        current = CadensorData::decoder().decode<CadensorData>(readVersion(dataFile.path(), own));
    } catch (const std::exception&) {
    }
    std::vector<CadensorData> kept;
    std::size_t removed = 0;
    auto setAside = [&](const URL& entry, const std::string& kind, const std::string& message) {
        setAsideBeside(entry, dataFile, kind, message);
    };
    for (const URL& entry : entries) {
        auto target = FileManager::atomicWriteTarget(entry.lastPathComponent());
        if (!target || (*target != dataFileName && *target != ownWritesFileName && !isCopyName(*target))) continue;
        // Only files this program made: never a folder or a link of the user's.
        struct stat info {};
        std::string path = entry.path();
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        // A save cut short after its exchange leaves the version it
        // displaced here, perhaps another program's; one cut short before
        // it, the agent's own changes. The record and empty files hold
        // nothing of the user's.
        bool drop = *target == ownWritesFileName || info.st_size == 0;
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
            if (!drop && current && holdsNothingMore(*version, *current)) drop = true;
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
