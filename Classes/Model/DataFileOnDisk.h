#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "CadensorData.h"
#include "FileManager.h"
#include "OwnVersions.h"
#include "RunLoop.h"

// What is on disk at the data file and beside it: what is at a path (its
// identity, its bytes, or for a file beyond the read bound, which is never
// read on the loop, the examination of it), whether a writer holds it and
// who, and the watch on the folder. The read bound and the bytes of a
// version are decided here alone.
//
// DataFileDisk is owned by DataFileStore and lives on the main thread, but
// for one thread of its own that reads, hashes and decodes a large file
// (joined when it goes); its verdict is handed back to the main loop. While
// it watches the folder it holds an inotify descriptor and its main-loop
// source, given back when it goes. The examiner and the watch hold it
// weakly: neither calls it, nor its owner's calls, once it is gone.

// What the data file held when it was last read or written.
struct DataFileVersion {
    // notRead: reading failed, nothing is known of the file.
    // examining: a large file is being read on another thread to tell
    // whether this program wrote it or would; nothing is known yet.
    enum class State { missing, unreadable, contents, notRead, examining };
    State state = State::missing;
    std::uint64_t size = 0;
    std::string digest = {};  // SHA-256 of the contents
    // Whoever wrote them, the same bytes are the same version.
    bool operator==(const DataFileVersion& other) const = default;
};

// Files larger than this are read only when this program wrote them:
// FileManager::maximumReadSize unless set. Main thread.
std::uint64_t dataFileReadBound();
void setDataFileReadBound(std::optional<std::uint64_t> bytes);
// Nothing larger is written or read, whoever wrote it.
inline std::uint64_t dataFileWriteBound() {
    return dataFileReadBound() * 4;
}

// Versions are told apart by this, never by size or time: an edit of
// equal length keeps the size, and times may be set or coarse.
std::string digestOf(const Data& bytes);
DataFileVersion versionOf(const std::optional<Data>& contents);
// The path the link `path` holds; absent when it is no link.
std::optional<std::string> linkTarget(const std::string& path);
// A version's triggers as the store takes them in (two triggers with one id
// told apart); absent, with why in `reason`, when it does not decode.
// `wouldWrite`, when asked: whether its bytes are what this program writes
// for what they decode to (then it would have written them itself, whoever
// did).
std::optional<CadensorData> decodedVersion(const Data& bytes, std::string& reason, bool* wouldWrite = nullptr);
// The bytes of a version of the data file: within the read bound, or
// beyond it when this program wrote them (the record has its size and
// digest) or would write them. Throws FileError.
Data readVersion(const std::string& path, const OwnVersions& own, FileIdentity* identity = nullptr);
// Decoding a large file leaves the allocator holding hundreds of megabytes
// it no longer uses; they go back to the system.
void giveBackMemory();

// A large file read off the loop: whether this program wrote it or would.
struct Examination {
    FileIdentity identity;
    bool own = false;  // this program wrote it or would write it
    std::string digest;
    std::shared_ptr<const CadensorData> decoded;  // when own
    std::string reason;                           // when not
};

// What is at a path, looked at once. A file beyond the read bound is not
// read here: `large`, with its identity and, once it has been examined off
// the loop, the verdict on that very file.
struct Sighting {
    enum class State {
        absent,      // nothing there (as the read found it)
        bytes,       // `bytes` and `identity`
        large,       // `identity`; `verdict` once examined
        notRead,     // reading failed now (`error`: EFBIG when it grew past
                     // the read bound meanwhile); says nothing of the file
        unreadable,  // no regular file, or reading it fails for good
    };
    State state = State::absent;
    FileIdentity identity;
    std::optional<Data> bytes;
    // unreadable, absent and notRead: why; large beyond the write bound too.
    std::string reason;
    int error = 0;
    bool beyondWriteBound = false;
    const Examination* verdict = nullptr;
};

class DataFileDisk {
public:
    struct Calls {
        // An examination is done (the verdict is in examined()): the file
        // may be looked at again.
        std::function<void()> examined;
        // No verdict (no thread to spare, or the file could not be read):
        // look again later.
        std::function<void()> examineLater;
    };
    explicit DataFileDisk(Calls calls);
    ~DataFileDisk();
    DataFileDisk(const DataFileDisk&) = delete;
    DataFileDisk& operator=(const DataFileDisk&) = delete;

    // What is at `path`: the one place where a file is told large or
    // small. Only a regular file is read, never blocking and never without
    // end: a FIFO, a link loop or a link to a device is unreadable.
    Sighting sight(const std::string& path) const;

    // Whether a writer holds `path` open; where that cannot be told, the
    // user is told once.
    bool heldOpen(const std::string& path);
    // Who holds `path` open for writing, as the user is told; empty when
    // that cannot be told.
    static std::string holderOf(const std::string& path);

    // Reads, hashes and decodes the large file `path` of `identity` on a
    // thread of its own, one at a time; `own` tells its versions.
    void examine(const FileIdentity& identity, const std::string& path, const OwnVersions& own);
    std::optional<Examination>& examined() { return examined_; }

    // Watches `folder`: `changed` once a turn when an entry `matters`
    // (by name) was written, renamed or removed, or events were lost.
    bool watch(const std::string& folder, std::function<bool(const char* name)> matters, std::function<void()> changed);
    void stopWatching();

private:
    void verdictIn(std::optional<Examination> verdict);
    void readWatchEvents();

    Calls calls_;
    std::shared_ptr<DataFileDisk*> self_;
    bool leaseRefusalTold_ = false;
    std::optional<Examination> examined_;
    std::optional<FileIdentity> examining_;
    std::thread examiner_;
    std::function<bool(const char*)> watchMatters_;
    std::function<void()> watchChanged_;
    int watchDescriptor_ = -1;
    RunLoop* watchLoop_ = nullptr;
    RunLoop::SourceID watchSource_ = 0;
};
