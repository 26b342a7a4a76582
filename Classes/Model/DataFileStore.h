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
// Owned by the trigger model, which hands it its live data and two calls:
// `dataReplaced` when another program's version was taken into that data,
// `saveLater` when a save must be tried again. Main thread only, except one
// thread of its own that reads a large file the record may claim, so the
// loop never reads and hashes such a file; its verdict is handed back to the
// main loop. While it watches the folder it holds an inotify descriptor and
// its main-loop source; both, and that thread (joined), are given back when
// it goes, and neither calls a destroyed store.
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

    // Beside the data file: the sizes and digests of the versions this
    // program wrote (OwnVersions).
    static constexpr const char* ownWritesFileName = ".data.cadn.written";

private:
    // What the data file held when it was last read or written.
    struct FileVersion {
        // notRead: reading failed, nothing is known of the file.
        // examining: a large file is being read on another thread to tell
        // whether this program wrote it; nothing is known yet.
        enum class State { missing, unreadable, contents, notRead, examining };
        enum class Origin { ours, another };
        State state = State::missing;
        std::uint64_t size = 0;
        std::size_t hash = 0;  // of the contents
        Origin origin = Origin::another;
        // Whoever wrote them, the same bytes are the same version.
        bool operator==(const FileVersion& other) const {
            return state == other.state && size == other.size && hash == other.hash;
        }
    };
    static FileVersion versionOf(const std::optional<Data>& contents, FileVersion::Origin origin);
    FileVersion versionOnDisk();
    bool changedOnDisk(const FileVersion& onDisk) const;
    bool hasUnsavedChanges() const;
    void markSaved(const Data& encoded);
    void forgetSaved();
    // Tells the user first, so that a copy made is always told of, even by
    // a save cut short. `retry`: tried before, and told then.
    bool keepChanges(Data encoded, const std::string& why, Moment moment, bool retry = false,
                     const std::string& what = "the changes not yet saved");
    void keepChangesNotYetKept(Moment moment);
    enum class Outcome { written, loadedOther, notWritten };
    Outcome writeData(Moment moment, std::string& whyNot);
    Outcome writeDataFile(const Data& bytes, Moment moment, std::string& whyNot);
    Outcome retryLater(Moment moment, const std::string& why, std::string& whyNot);
    // Lists `bytes` in the record of own versions. Throws FileError when a
    // large version cannot be listed (it could not be read back).
    void recordOwnVersion(const Data& bytes, bool apart);
    OwnVersions& ownVersions();
    // Whether the file at `path` holds `expected`, read within its size.
    static bool holds(const std::string& path, const FileVersion& expected);
    // After the exchange that put `ours` in place handed back another
    // program's version at `displaced`.
    Outcome takeVersionDisplacedByRace(const std::string& displaced, const Data& ours, const FileIdentity& oursWritten,
                                       const std::optional<CadensorData>& base, Moment moment);
    void setVersionAside(const std::string& path, const std::string& kind, const std::string& message);
    void setCurrent(const Data& bytes, const FileIdentity& identity);

    // The bytes of a version of the data file: within the read bound, or
    // beyond it when this program wrote them (the record has its size and
    // digest). Throws FileError.
    static Data readVersion(const std::string& path, const OwnVersions& own, FileIdentity* identity = nullptr);
    Data readDataFileBytes(FileIdentity* identity);
    LoadResult readDataFile();
    LoadResult takeChangedFile(Moment moment);
    bool setUnreadableFileAside(const std::optional<Data>& contents, const std::string& reason);
    void createDataDirectory() const;
    void readWatchEvents();
    void stopWatching();
    // A large changed file that the record may claim: read and hashed on a
    // thread of its own, the verdict handed back to the main loop.
    void examine(const FileIdentity& identity);
    void examined(const FileIdentity& identity, std::optional<bool> own, std::size_t hash);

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
    // Of the data encoded when it last matched the file; absent when it
    // never did (nothing loaded, or the file was set aside or removed).
    std::optional<std::size_t> savedDataHash_;
    // The data when it last matched the file, to tell run times from edits.
    std::optional<CadensorData> savedData_;
    // Versions with changes the file lacks whose conflict copy could not be
    // written yet.
    std::vector<Data> changesNotYetKept_;
    // Read on first use.
    std::optional<OwnVersions> ownVersions_;
    // The next version written does not hold the one before it.
    bool nextVersionApart_ = false;
    // After a lost race: the other program's version put back, and the
    // version it was written on. While the agent's own version was in place
    // for a moment, a program could read it and write its next edit on it;
    // the next version taken from the disk must keep these edits, or the
    // version it replaces is kept beside.
    struct RacedEdits {
        CadensorData version;
        CadensorData base;
    };
    std::optional<RacedEdits> racedEdits_;
    struct Examination {
        FileIdentity identity;
        bool own = false;
        std::size_t hash = 0;
    };
    std::optional<Examination> examined_;
    std::optional<FileIdentity> examining_;
    std::thread examiner_;
    int watchDescriptor_ = -1;
    RunLoop* watchLoop_ = nullptr;
    RunLoop::SourceID watchSource_ = 0;
};
