#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CadensorData.h"
#include "DataFileOnDisk.h"
#include "DataFileRule.h"
#include "DataFileTelling.h"
#include "DataMerge.h"
#include "FileManager.h"
#include "OwnVersions.h"
#include "RunLoop.h"
#include "URL.h"

// The data file "data.cadn" on disk: reading it, writing it atomically, the
// versions it held (to tell the agent's own saves from another program's),
// the conflict copies that keep what one version lacks, the temporary files
// left by saves cut short, and the watch on its folder.
//
// Every decision follows this one rule. The base is what is known: the
// version of the file the agent last read or wrote, told by the SHA-256
// digest of its bytes, never guessed by likeness. A version is the agent's
// own only when its bytes are the bytes the agent wrote; nothing else is
// unlinked or written over, and nothing a writer still holds open for
// writing is unlinked, written over or exchanged away.
//
//   On disk                   Agent holds        Goes where
//   ------------------------- ------------------ ------------------------------------------
//   the base                  the base           nothing happens
//                                                [fileMayHaveChanged: changedOnDisk]
//   the base                  changes            a save: data.cadn := the agent's data
//                                                [writeData, writeDataFile]
//   another version           the base, run      data := theirs as written (run times: the
//                             times aside        later of each), loaded; no copy
//                                                [lookAtFileNow, takeVersion: mergeVersions]
//   another version           changes            per field of a trigger (name, shortcut,
//                                                enabled, run while locked, each field of
//                                                its kind's settings; the kind with its
//                                                settings where the kinds differ), per
//                                                trigger one side lacks and per setting,
//                                                three-way against the base
//                                                (mergeTriggerFields, the open form's rule
//                                                too): what one side changed is taken from
//                                                it (a revert and a removal too); both
//                                                alike: that; both differently: theirs, and
//                                                the agent's data goes to a told conflict
//                                                copy. Written when it differs from theirs
//                                                [takeVersion: mergeVersions, keepChanges]
//   another version, of a     anything           of each field the agent wrote a change of
//     field the agent wrote                      less than staleReadWindow before and still
//     a change of less than                      holds, theirs may have been written on the
//     staleReadWindow before                     file before that save (a read-modify-write
//                                                overlapping it): holding what the field
//                                                was before, it did not change it, and the
//                                                agent's value stands, no copy; holding
//                                                another value, where it holds none of the
//                                                save's values as placed, it is taken and
//                                                the agent's data goes to a told conflict
//                                                copy. A version that holds what the save
//                                                placed of each field it changed was
//                                                written on it: its changes are taken as
//                                                any, without a copy; so are they later
//                                                than the window. A value the agent only
//                                                passed on from another program's version
//                                                is that program's: a later version of
//                                                theirs replaces it, without a copy. A
//                                                version's time is its change time, on
//                                                the loop's clock, however late the agent
//                                                looks at it
//                                                [Placements::recent, judged at versionWrittenAt]
//   another version that may  anything           as above: theirs is in data.cadn, the
//     have been written on                       agent's data in a told copy. The agent's
//     the agent's version in                     version, in place for an instant during
//     place for an instant                       an exchange it lost, may have been read:
//     during an exchange it                      it hid the displaced version's changes
//     lost (less than                            and showed the agent's unsaved ones. Not
//     racedReadWindow before),                   when its run times show it was written
//     where that differs from                    on the displaced version
//     the version put back
//                                                [Placements::note (raced), mayBeWrittenOn]
//   held open for writing     nothing of its own left alone, nothing written; read once its
//     (whatever it holds,     and the base, or  writer closes it (IN_CLOSE_WRITE, or the
//     empty included)         changes           next look). A save that waits longer than
//                                                saveWaitTellTime is told once, naming the
//                                                file and its writer, and so is the save
//                                                that then goes on
//                                                [writeData: DataFileDisk::heldOpen; noteWait]
//   held open for writing,    nothing yet (the  loaded, and its triggers run: the agent
//     decodes whole           start, nothing    holds nothing of its own to lose. Taken
//                             loaded)           again as another version once its writer
//                                                closes it
//                                                [lookAtFileNow]
//   held open for writing,    nothing yet       waited for, and the wait is told once; read
//     empty or not decoding                      once its writer closes it
//                                                [lookAtFileNow, DataFileTeller::tellStartWait]
//   does not decode           anything           left in place, nothing written; read again
//                                                when its writer closes it, at the latest
//                                                settleTime after that version (its bytes)
//                                                was first seen; still
//                                                not decoding then: set aside "unreadable".
//                                                The same at load as on the watch
//                                                [waitForWriter, setUnreadableFileAside]
//   missing, or empty         anything           the base stays: the version that appears
//     and not held open                          next is another version against it, like
//                                                any rename (nothing unsaved: taken as
//                                                written; a trigger it lacks stays removed).
//                                                The next save writes the data into the gap,
//                                                and what it writes is the base as well
//                                                [lookAtFileNow, notePlacement]
//   beyond the read bound     anything           read, hashed and decoded on a thread of
//     (within the write                          its own, at load as on the watch; taken
//     bound)                                     when this program wrote it or would write
//                                                it, else set aside whole. Never read
//                                                beyond the write bound. A large file
//                                                unchanged since it was read or written
//                                                here (its identity, the change time
//                                                included, which no program sets back) is
//                                                not read again
//                                                [DataFileDisk::sight, DataFileDisk::examine, versionOnDisk]
//   a symbolic link, at start anything           by the file at its end, as above; but
//     or put in place                            what is set aside is the link itself,
//                                                beside it: the file at its end is the
//                                                user's and keeps its bytes and its mode,
//                                                and the agent's data goes into a regular
//                                                data.cadn (the next save). Never a file
//                                                written over that is not known to be a
//                                                data file:
//     to a file that decodes                     (a dotfiles data file, one this program
//                                                wrote) read, and written through the link
//     to a file that does not                    given settleTime, then the link is set
//     decode                                     aside (notes, a damaged data file alike:
//                                                its bytes are not known to be data)
//     to an empty file, the                      an emptied data file, as above: the link
//     file last read or                          stays, the next save writes through it
//     written since the start                    (a writer's brief emptying loses no link)
//     to another empty file                      nothing says it is a data file (at start
//                                                none is known): given settleTime (a
//                                                writer filling it), then the link is set
//                                                aside
//     to nothing                                 as missing: the next save makes the file
//                                                at its end (over no one's bytes) and the
//                                                link stays; where its folder is missing,
//                                                saves fail and say so
//                                                [lookAtFileNow, ::setUnreadableFileAside, setAsideBeside]
//
//   Values the agent derives itself (run times; a folder trigger's bookmark
//   renewed for the same folder; the location and calendar event an observer
//   learnt while firing) are no change of the user's: never a conflict,
//   never an overlap, never a copy. Run times: the later of each; the others:
//   theirs where theirs changed them against the base, and the agent derives
//   them again.
//
//   What a save's exchange displaced  Goes where
//   --------------------------------- ------------------------------------------------------
//   held open for writing             put back in place at once (its writer goes on writing
//                                     data.cadn); read once its writer closes it
//                                     [settleDisplaced]
//   empty, the base's bytes or the    unlinked: the save is done
//     agent's, not held open
//                                     [mayRemove in settleDisplaced]
//   beyond the read bound, not held   never read on the loop: the base's file as it was
//     open                            read or written (its identity) is unlinked; any
//                                     other is put back and examined off the loop
//                                     [mayRemove (by the file's identity)]
//   any other                         put back in place at once, then taken as "another
//                                     version" above
//                                     [settleDisplaced, writeDataFile: takeVersion]
//
//   What putting it back displaced    Goes where
//   --------------------------------- ------------------------------------------------------
//   the agent's bytes, or empty, not  unlinked (beyond the read bound: the agent's file
//     held open                         as written, told by its identity)
//                                     [mayRemove in settleDisplaced]
//   held open for writing             stays under its temporary name until its writer
//                                     closes it, then as below
//                                     [takePendings]
//   any other                         another program's version written meanwhile: taken
//                                     (beyond the read bound: examined off the loop first)
//                                     as "another version" into the data, and unlinked
//                                     once data.cadn holds what the rule keeps of it (a
//                                     kill before that: the next start keeps it as a copy
//                                     when it holds more than data.cadn)
//                                     [takePendings, removeTakenPendings; at a start removeAbandonedTemporaryFiles]
//
// A save that cannot be done as things are (the file read-only, the data
// beyond the write bound, an unreadable file that cannot be set aside, a
// write that fails) is told once however often the saves that follow fail,
// and so is the save that then goes on; a wait for a writer is told once
// it has lasted saveWaitTellTime. Each kind is timed from its own start.
// What waits in memory meanwhile is told as it is: the changes, the data in
// no file, or nothing of the agent's. [DataFileTeller::refuse, whatStaysInMemory]
//
// A save writes at most roundsPerSave times: each lost race takes the other
// version in and tries again; what still loses waits for the next save, and
// run times never make a copy. A copy is told on standard error before it is
// made, so a kill at any step leaves no copy untold; the last save before the
// program ends, which falls back on another folder, tells it once it is made.
// A copy names whose change it keeps: the agent's own, or another program's
// version the agent took in and wrote.
//
// The last save before the program ends, when it cannot write the file,
// asks whether data.cadn holds the agent's data. With no version in it
// (emptied by a writer that never finished, missing after a failed write,
// not decoding) it does not, even where only run times changed since the
// base. A version holds it when taking that version in would keep all that
// is the agent's own, as in the table: its changes since the base (what it
// derives itself aside) and what it wrote moments before; so the base, or
// another program's change of it, holds the data of an agent that changed
// nothing since or only ran triggers. Where it does not, that data goes to
// a told conflict copy, in the state folder when the data folder cannot
// take it. Where nothing was ever loaded and nothing added, there is
// nothing to keep. [fileHoldsItsData: holdsAgentsData]
// A note beside that copy (lastCopyNoteName) names it; a start that then
// finds data.cadn holding nothing (missing, empty, not decoding, the empty
// set) names it too, and how to bring it back, and restores nothing. The
// note goes once a start finds data.cadn holding data again or the copy
// gone, and when a later last save makes another.
// [DataFileTeller::noteLastCopy, DataFileTeller::tellLastCopy]
//
// Where the file system cannot tell a file held open for writing (it
// refuses leases), that is told once: the protection above is off there.
//
// The store is a composition of rooms with one job each: DataFileDisk
// (DataFileOnDisk.h) says what is at a path and watches the folder; the
// rule's decisions (DataFileRule.h, beside DataMerge.h) say which file may
// be removed, by which moment a version is judged, what the agent placed
// and whether a version holds its data; DataFileWriting.h writes, puts
// back and sets aside; DataFileTeller (DataFileTelling.h) tells the user.
// The store itself holds what is known of the file and walks the rule
// above, each row naming in brackets the function that carries it out.
//
// Owned by the trigger model, which hands it its live data and two calls:
// `dataReplaced` when another program's version was taken into that data,
// `saveLater` when a save must be tried again. Main thread only, except one
// thread of its own that reads, hashes and decodes a changed file beyond the
// read bound (within the write bound), so the loop never does; its verdict
// is handed back to the main loop. While it watches the folder it holds an
// inotify descriptor and its main-loop source; both, and that thread
// (joined), are given back when it goes, and neither calls a destroyed
// store.
class DataFileStore {
public:
    static constexpr const char* dataFileName = "data.cadn";

    enum class LoadResult {
        loaded,      // the data now holds the file's contents
        missing,     // no file, or an empty one no writer holds: a first
                     // start, or one removed or emptied since this program
                     // wrote it; the next save writes the data
        unreadable,  // the file cannot be decoded (or is no file); set aside
        notRead,     // not read yet: reading failed (descriptors used up, an
                     // I/O error), a writer holds it open (at start: empty
                     // or not decoding) or it does not decode while its
                     // writer may be at it, or it is being
                     // read off the loop; the file stays as it is, is never
                     // written over before it has been read, and is taken
                     // as a changed file once it can be
    };
    // `last`: the save before the program ends; `afterChange`: the model's
    // own save, which writes nothing when the file already holds the data.
    enum class Moment { any, last, afterChange };

    struct Calls {
        std::function<void()> dataReplaced;
        std::function<void()> saveLater;
    };
    DataFileStore(std::function<URL()> dataDirectory, CadensorData& data, Calls calls);
    ~DataFileStore();
    DataFileStore(const DataFileStore&) = delete;
    DataFileStore& operator=(const DataFileStore&) = delete;

    URL dataDirectory() const { return dataDirectory_(); }
    // How many of its recent placements the store keeps in mind: those
    // within their window (staleReadWindow, racedReadWindow for one in
    // place only during a lost race) and lateLookAllowance beyond it, and
    // while a version written meanwhile waits for its writer, those within
    // their window of when it was found; never more than a bound.
    std::size_t placementsKept() const { return placements_.size(); }
    URL dataFileURL() const { return dataDirectory().appendingPathComponent(dataFileName); }

    // The operations behind ShortcutModel's load(), save(),
    // watchDataFile(), dataFileMayHaveChanged() and
    // removeAbandonedTemporaryFiles(), which say what they do.
    LoadResult load();
    bool save(Moment moment);
    bool watch();
    void fileMayHaveChanged();
    static std::size_t removeAbandonedTemporaryFiles(const URL& dataDirectory);

    // The copy the start named while data.cadn held nothing (see
    // lastCopyNoteName): as the user was told, with the note that names it.
    using NamedCopy = DataFileTeller::NamedCopy;
    const std::optional<NamedCopy>& namedCopy() const { return teller_.namedCopy(); }

    // Files larger than this are read only when this program wrote them:
    // FileManager::maximumReadSize unless set (tests make it small; absent
    // sets it back). Main thread.
    static std::uint64_t readBound() { return dataFileReadBound(); }
    static void setReadBound(std::optional<std::uint64_t> bytes) { setDataFileReadBound(bytes); }
    // Data larger than this is not written, and a file larger than this is
    // not read, whoever wrote it or whatever a record claims; within it, a
    // file larger than the read bound is read when this program wrote it or
    // would write it (its bytes are what encoding what they decode to gives).
    static std::uint64_t writeBound() { return dataFileWriteBound(); }

    // Beside the data file: the sizes and digests of the versions this
    // program wrote (OwnVersions).
    static constexpr const char* ownWritesFileName = ".data.cadn.written";
    // Beside the copy the last save kept the data in, where data.cadn did
    // not hold it (the data folder or the state folder): that copy's name.
    static constexpr const char* lastCopyNoteName = DataFileTeller::lastCopyNoteName;

    // The rule's bounds: writes in one save; the time a version that does
    // not decode is given for its writer to finish; how long after the
    // agent wrote a change another program's version that changes it again
    // may have been made on what the file held before (uptime seconds).
    static constexpr int roundsPerSave = 4;
    static constexpr double settleTime = 2.0;
    static constexpr double staleReadWindow = 60.0;
    // How long after a lost race a version may have been written on the
    // agent's version that was in place for an instant: whoever read it
    // then wrote at once (a script), not minutes later.
    static constexpr double racedReadWindow = settleTime;
    // How long saves wait for a writer before the user is told.
    static constexpr double saveWaitTellTime = 5.0;

private:
    using FileVersion = DataFileVersion;

    // What is known of the file: one value, put back whole when a save
    // turns out to have raced another program.
    struct Known {
        // Absent until the first load or save: nothing to compare with then.
        std::optional<FileVersion> onDisk;
        // The file that held onDisk: while a large file keeps it, it is not
        // read again.
        std::optional<FileIdentity> identity;
        // The data as the file held it when last read or written. It stays
        // when the file is removed, emptied or set aside (baseInFile says
        // so): the version that appears next is another version against
        // it, like any rename.
        std::optional<CadensorData> base;
        // Whether the file holds it now: not emptied or set aside since.
        bool baseInFile = false;
    };
    Known known_;

    // Nothing read, written or added yet: a whole version is taken even
    // from a writer that still holds it.
    bool holdsNothingOfItsOwn() const;
    // Nothing read, written or added yet, or the data held no trigger or
    // setting since the start: nothing worth a copy, nothing unsaved.
    bool hasNothingToKeep() const;
    // Notes in `heldData_` that the data holds something.
    void noteHeld();
    // The file this program wrote was missing at the start: its first save
    // is a placement over nothing, as a removed file's version may follow.
    bool removedBeforeStart_ = false;
    // The data held a trigger or a setting since the start: only then is
    // it worth a copy at the last save.
    bool heldData_ = false;
    FileVersion versionOnDisk();
    bool changedOnDisk(const FileVersion& onDisk) const;
    bool hasUnsavedChanges() const;
    void setCurrent(const Data& bytes, const FileIdentity& identity);
    // Tells the user first, so that a copy made is always told of, even by
    // a save cut short. `retry`: tried before, and told then. Where the
    // copy was made, if it was.
    std::optional<URL> keepChanges(Data encoded, const std::string& why, Moment moment, bool retry = false,
                                   const std::string& what = "the changes not yet saved");
    void keepChangesNotYetKept(Moment moment);
    enum class Outcome { written, loadedOther, notWritten };
    Outcome writeData(Moment moment, std::string& whyNot);
    // `lostRace`: another program's version was in place and is back
    // there; the data is as before the write, to be merged and written again.
    Outcome writeDataFile(const Data& bytes, Moment moment, std::string& whyNot, bool& lostRace);
    Outcome retryLater(Moment moment, const std::string& why, std::string& whyNot);
    // A refusal of a save, told by the teller as from here.
    void refuse(const std::string& kind, Moment moment, const std::function<std::string(double failedFor)>& message,
                const char* function, double after = 0);
    // Saves that wait (for a writer, to try again) are told once they have
    // waited saveWaitTellTime.
    void noteWait(const std::string& why);
    // What waits in memory while saves fail, as the user is told.
    std::string whatStaysInMemory() const;
    // Whether data.cadn holds the agent's data as the last save asks it
    // (or there is nothing of its own to hold).
    bool fileHoldsItsData();
    // Lists `bytes` in the record of own versions.
    void recordOwnVersion(const Data& bytes, bool apart);
    OwnVersions& ownVersions();

    // The one way the file is looked at, at load as on the watch and before
    // a save: missing, held open, empty, undecodable, beyond the read bound
    // or another version, as the rule says. `what` begins what the user is
    // told; `atLoad`: nothing is in memory yet to merge or to save.
    LoadResult lookAtFile(Moment moment, const std::string& what, bool atLoad);
    LoadResult lookAtFileNow(Moment moment, const std::string& what, bool atLoad);
    // What a look found is in place, and no unreadable file (a version, an
    // empty file, nothing): known as the file, given no more time, and
    // nothing waits to be set aside.
    void noteFound(const FileVersion& version, const std::optional<FileIdentity>& identity);
    // The start's read is done and the copy of the last save judged: once.
    bool lastCopyJudged_ = false;
    // At the start, once the file is read: the copy the last save kept the
    // data in, named while data.cadn holds nothing.
    void tellLastCopy(LoadResult loaded);
    // Another program's version that decodes, merged with the data. With
    // `inFile`, the file holds it and it becomes the base; without, it is a
    // version written meanwhile that the next save writes into the file.
    enum class InFile { yes, no };
    // `writtenAt`: when the version was written (versionWrittenAt), by
    // which the agent's recent placements are judged.
    void takeVersion(CadensorData theirs, const std::string& what, Moment moment, InFile inFile, double writtenAt);
    // Whether a version that does not decode is still given time: its
    // writer may be at it. Arms the look at the end of that time, and the
    // save that waits for it when there is one (not at load).
    enum class Later { look, lookAndSave };
    bool waitForWriter(const std::string& digest, Later later);
    // Looks at the file again `after` seconds from now, unless a look is
    // due sooner (a writer that holds it open is also seen closing it by
    // the watch).
    void lookAgainLater(double after);
    bool setUnreadableFileAside(const std::optional<Data>& contents, const std::string& reason);
    void setVersionAside(const std::string& path, const std::string& kind, const std::string& what);
    void createDataDirectory() const;
    // Reads the large file `path` (the data file unless given) off the loop.
    void examine(const FileIdentity& identity, std::optional<std::string> path = std::nullopt);

    // How much later than its window a version may be looked at and still
    // be judged by when it was written.
    static constexpr double lateLookAllowance = 30.0;
    Placements placements_{staleReadWindow, racedReadWindow, lateLookAllowance};
    void notePlacement(const std::optional<CadensorData>& replaced, const CadensorData& placed, bool raced,
                       const std::optional<CadensorData>& started = std::nullopt);
    std::vector<Placement> recentPlacements(double writtenAt);
    // Versions written meanwhile that were taken into the data but are in
    // no file yet, less what the agent had changed alike (takenIn): what
    // the next save places of them is theirs.
    std::vector<CadensorData> takenMeanwhile_;

    // Versions under a temporary name beside the file that another program
    // wrote while the agent's was in place for a moment: taken once no one
    // holds them open, removed once data.cadn holds what the rule keeps of
    // them.
    struct Pending {
        std::string path;
        std::string oursDigest;  // the agent's version put back from there
        bool taken = false;
        // When it was found: its writer opened the agent's version in place
        // for a moment then, however long it writes.
        double at = 0;  // uptime
    };
    std::vector<Pending> pendings_;
    // The earliest found of them: placements are kept for it.
    std::optional<double> waitingSince() const;
    // Takes the pending versions no one writes any more; whether any was.
    bool takePendings(Moment moment);
    void removeTakenPendings();

    std::function<URL()> dataDirectory_;
    CadensorData& data_;
    Calls calls_;
    // Looks armed for later hold this weakly; it is emptied when the store
    // goes.
    std::shared_ptr<DataFileStore*> self_;
    // Set when an unreadable file could not be set aside: until it is, the
    // file must not be overwritten.
    bool unreadableFileInPlace_ = false;
    // Versions with changes the file lacks whose conflict copy could not be
    // written yet.
    std::vector<Data> changesNotYetKept_;
    // Read on first use.
    std::optional<OwnVersions> ownVersions_;
    // The next version written does not hold the one before it.
    bool nextVersionApart_ = false;
    // A version that does not decode, given time for its writer to finish.
    struct Settling {
        double since = 0;  // uptime
        std::string digest;  // of the version given the time
    };
    std::optional<Settling> settling_;
    std::optional<double> lookDue_;  // uptime
    // The load at start is waiting for the file (a writer at it, or read
    // off the loop): taking it then is the start's read, not a change.
    bool loadDeferred_ = false;
    DataFileTeller teller_;
    // Last, so that it goes first: its examiner and its watch call this
    // store.
    DataFileDisk disk_;
};
