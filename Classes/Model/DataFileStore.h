#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CadensorData.h"
#include "FileManager.h"
#include "OwnVersions.h"
#include "RunLoop.h"
#include "URL.h"

// The data file "data.cadn" on disk: reading it, writing it atomically, the
// versions it held (to tell the agent's own saves from another program's),
// the conflict copies that keep what one version lacks, the temporary files
// left by saves cut short, and the watch on its folder.
//
// Every decision follows this one rule. "Base" is the version the agent's
// data started from: the file as the store last read or wrote it, told by
// the SHA-256 digest of its bytes. The other program started from the base,
// or from an earlier version the file held (it may write back what it read
// a while ago, or what it read while the agent's version was in place for a
// moment during a race): of these, the one that explains its version with
// the fewest changes, the older of equals. Against that common ancestor
// each trigger is merged; what the agent took from the other program since
// is no change of the agent's. A version is the agent's own only when its
// bytes are the bytes the agent wrote; nothing else is unlinked or written
// over.
//
//   On disk                  Agent holds  Told by           Goes where
//   ------------------------ ------------ ----------------- -------------------------------------
//   the base                 the base     watch, save       nothing happens
//   the base                 changes      save              data.cadn := the agent's data
//   another version          the base     watch, save       data := theirs, loaded
//   another version          changes      watch, save       data := per-trigger three-way merge
//                                                           of base, ours and theirs, written
//                                                           when it differs from theirs; a
//                                                           trigger (or setting) both sides
//                                                           changed differently, run times
//                                                           aside, takes theirs and the agent's
//                                                           version goes to a conflict copy
//                                                           that names it. No other copy.
//   does not decode          anything     watch, save       left in place, nothing written; read
//                                                           again when its writer closes it
//                                                           (IN_CLOSE_WRITE), at the latest
//                                                           settleTime after it was first seen
//                                                           (while it is open for writing, once
//                                                           closed); still not decoding then:
//                                                           set aside "unreadable"
//   missing or empty         anything     watch, save       the next save writes the data
//   beyond the read bound,   anything     watch, save       set aside whole; never read beyond
//     neither written nor                                   the write bound, which the writer
//     writable by the agent                                 keeps too
//   the exchange of a save   -            the exchange      bytes equal to the base's: unlinked;
//     displaced a version                                   any other: put back in place at
//                                                           once, then taken as "another
//                                                           version" above; what the putting
//                                                           back displaced is unlinked only
//                                                           when its bytes are the agent's
//                                                           write, else kept as a conflict copy
//                                                           ("another version written meanwhile")
//
// A save writes at most roundsPerSave times: each lost race takes the other
// version in and tries again; what still loses waits for the next save, and
// run times never make a copy. A copy is told on standard error before it is
// made, so a kill at any step leaves no copy untold; the last save before the
// program ends, which falls back on another folder, tells it once it is made.
//
// Owned by the trigger model, which hands it its live data and two calls:
// `dataReplaced` when another program's version was taken into that data,
// `saveLater` when a save must be tried again. Main thread only, except one
// thread of its own that reads a changed file beyond the read bound (within
// the write bound), so the loop never reads, hashes and decodes such a file;
// its verdict is handed back to the main loop. While it watches the folder
// it holds an inotify descriptor and its main-loop source; both, and that
// thread (joined), are given back when it goes, and neither calls a
// destroyed store.
class DataFileStore {
public:
    static constexpr const char* dataFileName = "data.cadn";

    enum class LoadResult {
        loaded,      // the data now holds the file's contents
        missing,     // no file, or an empty one: a first start
        unreadable,  // the file cannot be decoded (or is no file); set aside
        notRead,     // reading failed (descriptors used up, an I/O error):
                     // the file stays as it is and is never written over
                     // before it has been read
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
    URL dataFileURL() const { return dataDirectory().appendingPathComponent(dataFileName); }

    // The operations behind ShortcutModel's load(), save(),
    // watchDataFile(), dataFileMayHaveChanged() and
    // removeAbandonedTemporaryFiles(), which say what they do.
    LoadResult load();
    bool save(Moment moment);
    bool watch();
    void fileMayHaveChanged();
    static std::size_t removeAbandonedTemporaryFiles(const URL& dataDirectory);

    // Files larger than this are read only when this program wrote them:
    // FileManager::maximumReadSize unless set (tests make it small; absent
    // sets it back). Main thread.
    static std::uint64_t readBound();
    static void setReadBound(std::optional<std::uint64_t> bytes);
    // Data larger than this is not written, and a file larger than this is
    // not read, whoever wrote it or whatever a record claims; within it, a
    // file larger than the read bound is read when this program wrote it or
    // would write it (its bytes are what encoding what they decode to gives).
    static std::uint64_t writeBound() { return readBound() * 4; }

    // Beside the data file: the sizes and digests of the versions this
    // program wrote (OwnVersions).
    static constexpr const char* ownWritesFileName = ".data.cadn.written";

    // The rule's bounds: writes in one save; the time a version that does
    // not decode is given for its writer to finish.
    static constexpr int roundsPerSave = 4;
    static constexpr double settleTime = 2.0;

private:
    // What the data file held when it was last read or written.
    struct FileVersion {
        // notRead: reading failed, nothing is known of the file.
        // examining: a large file is being read on another thread to tell
        // whether this program wrote it or would; nothing is known yet.
        enum class State { missing, unreadable, contents, notRead, examining };
        enum class Origin { ours, another };
        State state = State::missing;
        std::uint64_t size = 0;
        std::string digest = {};  // SHA-256 of the contents
        Origin origin = Origin::another;
        // Whoever wrote them, the same bytes are the same version.
        bool operator==(const FileVersion& other) const {
            return state == other.state && size == other.size && digest == other.digest;
        }
    };
    static FileVersion versionOf(const std::optional<Data>& contents, FileVersion::Origin origin);
    FileVersion versionOnDisk();
    bool changedOnDisk(const FileVersion& onDisk) const;
    bool hasUnsavedChanges() const;
    // `read`: the data was read from the file, not written by this program.
    void markSaved(const Data& encoded, bool read);
    void forgetSaved();
    // Tells the user first, so that a copy made is always told of, even by
    // a save cut short. `retry`: tried before, and told then.
    bool keepChanges(Data encoded, const std::string& why, Moment moment, bool retry = false,
                     const std::string& what = "the changes not yet saved");
    void keepChangesNotYetKept(Moment moment);
    enum class Outcome { written, loadedOther, notWritten };
    Outcome writeData(Moment moment, std::string& whyNot);
    // `lostRace`: another program's version was in place and is back
    // there; the data is as before the write, to be merged and written again.
    Outcome writeDataFile(const Data& bytes, Moment moment, std::string& whyNot, bool& lostRace);
    Outcome retryLater(Moment moment, const std::string& why, std::string& whyNot);
    // Lists `bytes` in the record of own versions. Throws FileError when a
    // large version cannot be listed (it could not be read back).
    void recordOwnVersion(const Data& bytes, bool apart);
    OwnVersions& ownVersions();
    void setVersionAside(const std::string& path, const std::string& kind, const std::string& message);
    void setCurrent(const Data& bytes, const FileIdentity& identity);

    // The bytes of a version of the data file: within the read bound, or
    // beyond it when this program wrote them (the record has its size and
    // digest). Throws FileError.
    static Data readVersion(const std::string& path, const OwnVersions& own, FileIdentity* identity = nullptr);
    Data readDataFileBytes(FileIdentity* identity);
    LoadResult readDataFile();
    // Takes the file on disk, which differs from what the data started
    // from, as the rule says; `what` begins what the user is told.
    LoadResult takeChangedFile(Moment moment, const std::string& what);
    // Another program's version that decodes, `bytes` in the file: merged
    // with the data.
    void takeVersion(CadensorData theirs, const Data& bytes, const std::string& what, Moment moment);
    // Whether a version that does not decode is still given time: its
    // writer may be at it. Arms the look at the end of that time.
    bool waitForWriter();
    bool setUnreadableFileAside(const std::optional<Data>& contents, const std::string& reason);
    void createDataDirectory() const;
    void readWatchEvents();
    void stopWatching();
    // A large changed file that the record may claim: read and hashed on a
    // thread of its own, the verdict handed back to the main loop.
    void examine(const FileIdentity& identity);
    void examined(const FileIdentity& identity, std::optional<bool> own, std::string digest);

    std::function<URL()> dataDirectory_;
    CadensorData& data_;
    Calls calls_;
    // The watch and the examiner hold this weakly; it is emptied when the
    // store goes.
    std::shared_ptr<DataFileStore*> self_;
    // Set when an unreadable file could not be set aside: until it is, the
    // file must not be overwritten.
    bool unreadableFileInPlace_ = false;
    // Absent until the first load or save: nothing to compare with then.
    std::optional<FileVersion> lastVersion_;
    // The file that held lastVersion_: while a large file keeps it, it is
    // not read again.
    std::optional<FileIdentity> lastIdentity_;
    // SHA-256 of the data encoded when it last matched the file; absent
    // when it never did (nothing loaded, or the file was set aside or
    // removed).
    std::optional<std::string> savedDigest_;
    // The data when it last matched the file, to tell run times from edits.
    std::optional<CadensorData> savedData_;
    // Versions with changes the file lacks whose conflict copy could not be
    // written yet.
    std::vector<Data> changesNotYetKept_;
    // Read on first use.
    std::optional<OwnVersions> ownVersions_;
    // The next version written does not hold the one before it.
    bool nextVersionApart_ = false;
    // Versions besides savedData_ another program may have started from,
    // the oldest first: those the file held before it (a program may write
    // what it read a while ago), and the agent's, in place for a moment
    // during a lost race. Emptied when nothing is known of the file.
    struct Base {
        CadensorData data;
        bool read = false;  // read from the file, not written here
    };
    std::vector<Base> otherBases_;
    static constexpr std::size_t maxOtherBases = 16;
    static constexpr std::size_t minOtherBases = 4;
    static constexpr std::size_t maxTriggersRemembered = 20000;
    void rememberBase(CadensorData version, bool read);
    // Whether savedData_ was read from the file rather than written here.
    bool savedRead_ = false;
    // The agent's version put in place by a lost race, joining otherBases_
    // once the version it displaced is taken.
    std::optional<CadensorData> racedVersion_;
    // A version that did not decode, given time for its writer to finish.
    struct Settling {
        double since = 0;  // uptime
        bool timerArmed = false;
    };
    std::optional<Settling> settling_;
    struct Examination {
        FileIdentity identity;
        bool own = false;
        std::string digest;
    };
    std::optional<Examination> examined_;
    std::optional<FileIdentity> examining_;
    std::thread examiner_;
    int watchDescriptor_ = -1;
    RunLoop* watchLoop_ = nullptr;
    RunLoop::SourceID watchSource_ = 0;
};
