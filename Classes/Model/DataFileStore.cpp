#include "DataFileStore.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "DataFileWriting.h"
#include "Logger.h"
#include "UnreadableFile.h"

namespace {

// Why a save waits for a writer, as the user is told.
constexpr const char* beingWritten = "is being written by another program";

}  // namespace

DataFileStore::DataFileStore(std::function<URL()> dataDirectory, CadensorData& data, Calls calls)
    : dataDirectory_(std::move(dataDirectory)),
      data_(data),
      calls_(std::move(calls)),
      self_(std::make_shared<DataFileStore*>(this)),
      teller_(dataDirectory_, dataFileName),
      disk_({.examined = [this] { fileMayHaveChanged(); }, .examineLater = [this] { lookAgainLater(settleTime); }}) {}

DataFileStore::~DataFileStore() {
    *self_ = nullptr;
    disk_.stopWatching();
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

DataFileStore::FileVersion DataFileStore::versionOnDisk() {
    const std::string path = dataFileURL().path();
    if (FileManager::defaultManager().isAbsent(path)) return {};
    const Sighting at = disk_.sight(path);
    switch (at.state) {
        case Sighting::State::absent:
        case Sighting::State::unreadable:
            return versionOf(std::nullopt);
        case Sighting::State::notRead:
            // Grown past the bound since: looked at again as a large file.
            return {.state = FileVersion::State::notRead};
        case Sighting::State::bytes:
            return versionOf(at.bytes);
        case Sighting::State::large:
            break;
    }
    // A large file is read again only when it changed, and then off the
    // loop.
    if (known_.onDisk && known_.identity == at.identity) return *known_.onDisk;
    if (at.beyondWriteBound) return versionOf(std::nullopt);
    if (at.verdict) {
        if (!at.verdict->own) return versionOf(std::nullopt);
        return {.state = FileVersion::State::contents, .size = at.identity.size, .digest = at.verdict->digest};
    }
    examine(at.identity);
    return {.state = FileVersion::State::examining};
}

void DataFileStore::examine(const FileIdentity& identity, std::optional<std::string> path) {
    disk_.examine(identity, path.value_or(dataFileURL().path()), ownVersions());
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
        // Moved away or removed for a moment (a backup put back by `rm; cp`,
        // `mv` then a redirection, `install`): the base stays, so the
        // version written next is another version against it, like any
        // rename.
        noteFound(FileVersion{}, std::nullopt);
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
    const bool held = disk_.heldOpen(path);
    if (held && !holdsNothingOfItsOwn()) {
        lookAgainLater(settleTime);
        return notReadYet();
    }
    // Read while its writer holds it: what is not whole yet waits for it.
    auto waitForHolder = [&] {
        lookAgainLater(settleTime);
        teller_.tellStartWait([&] { return DataFileDisk::holderOf(path); });
        return notReadYet();
    };

    // One beyond the read bound is read off the loop.
    std::optional<Data> contents;
    std::optional<CadensorData> decoded;
    FileVersion version;
    std::string reason;
    const Sighting at = disk_.sight(path);
    const FileIdentity identity = at.identity;
    const bool large = at.state == Sighting::State::large;
    switch (at.state) {
        case Sighting::State::large:
            if (at.beyondWriteBound) {
                reason = at.reason;
            } else if (at.verdict) {
                if (at.verdict->own && at.verdict->decoded) {
                    decoded = *at.verdict->decoded;
                    version = {.state = FileVersion::State::contents, .size = identity.size, .digest = at.verdict->digest};
                } else {
                    reason = at.verdict->reason;
                }
            } else {
                examine(identity);
                return notReadYet();
            }
            break;
        case Sighting::State::bytes:
            contents = at.bytes;
            version = versionOf(contents);
            break;
        case Sighting::State::notRead:
            if (at.error == EFBIG) {
                lookAgainLater(0);  // grown past the bound meanwhile
                return notReadYet();
            }
            // Says nothing of the file: it stays, and is read before any
            // save may replace it.
            if (atLoad) {
                tellUser("Cannot read the data file now (" + at.reason +
                             "); it is left as it is and read again before saving",
                         __FILE__, __func__);
            }
            return notReadYet();
        case Sighting::State::absent:
        case Sighting::State::unreadable:
            reason = at.reason;
            break;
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
        if (disk_.heldOpen(path)) {
            lookAgainLater(settleTime);
            return notReadYet();
        }
        noteFound(version, identity);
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
        if (contents && (disk_.heldOpen(path) ||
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
        if (disk_.examined()) disk_.examined()->decoded.reset();
        return LoadResult::unreadable;
    }
    noteFound(version, identity);
    teller_.tellStartWaitEnded(decoded->shortcuts.size());
    if (atLoad) {
        data_ = *decoded;
        noteHeld();
        known_.base = std::move(*decoded);
        known_.baseInFile = true;
        loadDeferred_ = false;
    } else {
        takeVersion(std::move(*decoded), what, moment, InFile::yes, versionWrittenAt({.file = identity}));
    }
    // Read while its writer holds it: its next version is taken once it
    // closes the file (the watch sees that, or the next look).
    if (held) lookAgainLater(settleTime);
    if (large) {
        disk_.examined()->decoded.reset();
        giveBackMemory();
    }
    return LoadResult::loaded;
}

void DataFileStore::noteFound(const FileVersion& version, const std::optional<FileIdentity>& identity) {
    settling_.reset();
    known_.onDisk = version;
    known_.identity = identity;
    // Repaired or gone meanwhile: nothing unreadable is there to set aside.
    unreadableFileInPlace_ = false;
}

bool DataFileStore::setUnreadableFileAside(const std::optional<Data>& contents, const std::string& reason) {
    const std::string what = "The data file " + dataFileURL().path() + " cannot be used (" + reason + ")";
    SetAsideResult aside = ::setUnreadableFileAside(dataFileURL(), contents);
    switch (aside.outcome) {
        case SetAsideResult::Outcome::alreadyKept:
            tellUser(what + "; a copy is kept as " + aside.location.path(), __FILE__, __func__);
            return true;
        case SetAsideResult::Outcome::copied:
            tellUser(what + "; kept it as " + aside.location.path(), __FILE__, __func__);
            return true;
        case SetAsideResult::Outcome::moved:
            if (!aside.linkTarget.empty()) {
                tellUser(what + "; " + linkMovedAside(aside.linkTarget, aside.location), __FILE__, __func__);
            } else {
                tellUser(what + "; moved it to " + aside.location.path(), __FILE__, __func__);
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

void DataFileStore::setVersionAside(const std::string& path, const std::string& kind, const std::string& what) {
    setAsideBeside(URL::fileURLWithPath(path), dataFileURL(), kind, what);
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
        if (tellFirst) tellUser(told, __FILE__, __func__);
        fm.writeAtomically(encoded, copy, FileManager::Protection::ownerOnly);
        if (!tellFirst) tellUser(told, __FILE__, __func__);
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
            tellUser(message, __FILE__, __func__);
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
                 __FILE__, __func__);
        return copy;
    } catch (const FileError& e) {
        failure += std::string("; ") + e.what();
    }
    tellUser(why + "; " + what + " are lost: " + failure, __FILE__, __func__);
    return std::nullopt;
}

void DataFileStore::tellLastCopy(LoadResult loaded) {
    const std::string path = dataFileURL().path();
    teller_.tellLastCopy(
        data_,
        [&] {
            return loaded == LoadResult::unreadable                  ? "could not be used"
                   : FileManager::defaultManager().isAbsent(path) ? "is missing"
                   : loaded == LoadResult::missing                  ? "is empty"
                                                                    : "holds no triggers";
        },
        [&](const std::string& copy) -> std::optional<CadensorData> {
            try {
                std::string reason;
                return decodedVersion(readVersion(copy, ownVersions()), reason);
            } catch (const FileError&) {
                return std::nullopt;
            }
        });
}

void DataFileStore::keepChangesNotYetKept(Moment moment) {
    std::vector<Data> waiting;
    waiting.swap(changesNotYetKept_);
    for (auto& encoded : waiting) keepChanges(std::move(encoded), "Kept after an earlier failure", moment, true);
}

std::optional<double> DataFileStore::waitingSince() const {
    std::optional<double> earliest;
    for (const auto& pending : pendings_) earliest = std::min(earliest.value_or(pending.at), pending.at);
    return earliest;
}

void DataFileStore::notePlacement(const std::optional<CadensorData>& replaced, const CadensorData& placed, bool raced,
                                  const std::optional<CadensorData>& started) {
    placements_.note(replaced, placed, raced, started, removedBeforeStart_, takenMeanwhile_, waitingSince());
}

std::vector<Placement> DataFileStore::recentPlacements(double writtenAt) {
    std::vector<Placement> recent;
    // What the agent took in and has not written yet is theirs too.
    const CadensorData none;
    for (const auto& taken : takenMeanwhile_) recent.push_back(passedOn(known_.base ? *known_.base : none, taken));
    for (auto& placed : placements_.recent(writtenAt, waitingSince())) recent.push_back(std::move(placed));
    return recent;
}

void DataFileStore::takeVersion(CadensorData theirs, const std::string& what, Moment moment, InFile inFile,
                                double writtenAt) {
    const CadensorData ours = data_;
    // Nothing read or written yet (a file first read once its writer was
    // done): nothing of the agent's to keep, nothing to tell.
    const bool firstRead = std::exchange(loadDeferred_, false) && !known_.base && ours == CadensorData{};
    const CadensorData none;
    const CadensorData& base = known_.base ? *known_.base : none;
    MergedVersions merge = mergeVersions(base, ours, theirs, recentPlacements(writtenAt));
    data_ = std::move(merge.merged);
    noteHeld();
    if (inFile == InFile::yes) {
        known_.base = std::move(theirs);
        known_.baseInFile = true;
    } else {
        takenMeanwhile_.push_back(takenIn(base, ours, theirs));
    }
    const std::string loaded = what + "; loaded it (" + triggerCount(data_.shortcuts.size()) + ")";
    if (firstRead) {
        CADENSOR_LOG("Read the data file (" + triggerCount(data_.shortcuts.size()) + ")", true);
    } else if (!merge.keepsOurs()) {
        // Run times alone are not worth a word.
        const bool edits = known_.base && hasUnsavedChanges() && !onlyRunsChanged(data_, *known_.base);
        tellUser(loaded + (edits ? ", with the changes not yet saved here" : ""), __FILE__, __func__);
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
            tellUser(std::string("This program's version cannot be kept: ") + e.what(), __FILE__, __func__);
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
    if (disk_.heldOpen(dataFileURL().path()) && !holdsNothingOfItsOwn()) {
        lookAgainLater(settleTime);
        return;
    }
    if (takePendings(Moment::any)) calls_.saveLater();
    FileVersion onDisk = versionOnDisk();
    // Taken once the examination has told whose it is.
    if (onDisk.state == FileVersion::State::examining) return;
    if (changedOnDisk(onDisk) || settling_) lookAtFile(Moment::any, "The data file changed on disk", false);
}

bool DataFileStore::takePendings(Moment moment) {
    auto& fm = FileManager::defaultManager();
    bool any = false;
    for (auto it = pendings_.begin(); it != pendings_.end();) {
        Pending& pending = *it;
        if (pending.taken || disk_.heldOpen(pending.path)) {
            ++it;
            continue;
        }
        if (fm.isAbsent(pending.path)) {
            it = pendings_.erase(it);
            continue;
        }
        const Sighting at = disk_.sight(pending.path);
        // Read, hashed and decoded off the loop; taken once that is done.
        if (at.state == Sighting::State::large && !at.beyondWriteBound && !at.verdict) {
            examine(at.identity, pending.path);
            ++it;
            continue;
        }
        if (at.state == Sighting::State::notRead) {
            ++it;
            continue;
        }
        std::string reason = at.reason;
        std::optional<CadensorData> decoded;
        if (at.verdict && at.verdict->decoded) {
            decoded = *at.verdict->decoded;
            disk_.examined()->decoded.reset();
        } else if (at.verdict) {
            reason = at.verdict->reason;
        }
        if (mayRemove(at, false, {{.digest = pending.oursDigest, .file = std::nullopt}})) {
            ::unlink(pending.path.c_str());
            it = pendings_.erase(it);
            continue;
        }
        if (at.bytes) decoded = decodedVersion(*at.bytes, reason);
        if (!decoded) {
            setVersionAside(pending.path, "unreadable",
                            "Another version of the data file written meanwhile cannot be used (" + reason + ")");
            it = pendings_.erase(it);
            continue;
        }
        takeVersion(std::move(*decoded),
                    "Another program wrote the data file again while this program's version was in place for a "
                    "moment",
                    moment, InFile::no, versionWrittenAt({.file = std::nullopt, .foundAt = pending.at}));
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
    teller_.refuse(kind, moment == Moment::last, message, __FILE__, function, after);
}

void DataFileStore::noteWait(const std::string& why) {
    refuse(
        "wait", Moment::any,
        [&](double waited) {
            const std::string path = dataFileURL().path();
            const std::string holder = why == beingWritten ? DataFileDisk::holderOf(path) : std::string();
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
    const CadensorData none;
    return holdsAgentsData(known_.base ? *known_.base : none, data_, *theirs,
                           recentPlacements(versionWrittenAt({.file = identity})));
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
            if (copy) teller_.noteLastCopy(*copy);
        } catch (const std::exception& e) {
            tellUser(std::string("Cannot save the data file, the changes are lost: ") + e.what(), __FILE__, __func__);
        }
    }
    // A version loaded from disk is what the file holds, unless changes of
    // this program's are yet to be written into it.
    const bool holds = outcome == Outcome::written || (outcome == Outcome::loadedOther && !hasUnsavedChanges());
    if (holds) {
        teller_.endRefusals();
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
        if (disk_.heldOpen(path)) {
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
    FileManager::Replacement replacement;
    try {
        createDataDirectory();
        // Before the file: a reader, also after a crash, must know it for
        // the agent's own.
        recordOwnVersion(bytes, nextVersionApart_);
        replacement = FileManager::defaultManager().replaceAtomically(bytes, dataFileURL(),
                                                                      FileManager::Protection::ownerOnly);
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
    // The version the data started from may go, as the agent's own bytes.
    std::vector<AgentsVersion> startedFrom;
    if (before.onDisk && before.onDisk->state == FileVersion::State::contents) {
        startedFrom.push_back({.digest = before.onDisk->digest, .file = before.identity});
    }
    const Displacement displaced =
        settleDisplaced(*replacement.displaced, bytes, replacement.written, startedFrom, dataFileURL(), disk_);
    if (displaced.fate != Displacement::Fate::putBack) {
        notePlacement(before.base, data_, false);
        return Outcome::written;
    }
    if (displaced.pending) {
        pendings_.push_back(
            {.path = *displaced.pending, .oursDigest = digestOf(bytes), .at = RunLoop::main().uptimeNow()});
    }
    // The agent's version was in place for a moment: a program may have
    // read it then and write its next version on that.
    std::optional<CadensorData> decoded;
    std::string undecodable;
    if (displaced.theirs) decoded = decodedVersion(*displaced.theirs, undecodable);
    const CadensorData placed = data_;
    // Only versions written after it may have been written on it.
    auto noteRaced = [&] {
        notePlacement(decoded ? decoded : before.base, placed, true, before.base);
    };
    known_ = before;
    lostRace = true;
    if (displaced.held) {
        noteRaced();
        lookAgainLater(settleTime);
        return Outcome::notWritten;
    }
    // Taken at once, as read here: the file may be replaced again any
    // moment by a program that read the agent's version, and this one's
    // edits would be in no file the store reads again. One that does not
    // decode is read again from the file, given time for its writer.
    if (decoded) {
        known_.onDisk = versionOf(displaced.theirs);
        known_.identity = displaced.theirFile;
        const std::string what = "Another program replaced the data file while it was saved";
        takeVersion(CadensorData(*decoded), what, moment, InFile::yes, versionWrittenAt({.file = displaced.theirFile}));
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

bool DataFileStore::watch() {
    return disk_.watch(
        dataDirectory().path(),
        [this](const char* name) {
            if (std::strcmp(name, dataFileName) == 0) return true;
            // A version written meanwhile under a temporary name, closed.
            return std::any_of(pendings_.begin(), pendings_.end(), [&](const Pending& pending) {
                return std::filesystem::path(pending.path).filename() == name;
            });
        },
        [this] { fileMayHaveChanged(); });
}

std::size_t DataFileStore::removeAbandonedTemporaryFiles(const URL& dataDirectory) {
    return ::removeAbandonedTemporaryFiles(dataDirectory, dataFileName, {ownWritesFileName, lastCopyNoteName});
}
