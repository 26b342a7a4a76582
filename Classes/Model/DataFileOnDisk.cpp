/*
 * Reads the data file and the files beside it under a size bound, and decides which larger files
 * may be read at all: only those whose bytes this program recorded or would encode itself, and
 * never past four times the bound. sight classifies a path without reading a large file. examine
 * reads such a file on a thread of its own, and verdictIn hands the result back on the main loop
 * into examined_, which sight attaches to a later sighting of that same identity. The watch turns
 * inotify events into at most one changed call per turn. self_ is cleared in the destructor, so
 * callbacks already posted that hold it weakly then do nothing.
 */
#include "DataFileOnDisk.h"

#include <malloc.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "DataFileTelling.h"
#include "DataMerge.h"
#include "InotifyEvents.h"
#include "Logger.h"
#include "ThreadStart.h"

namespace {

// Reads of the inotify descriptor in one turn of the loop at most.
constexpr int kReadsPerTurn = 64;

// A function-local static, so the bound starts at FileManager::maximumReadSize on first use; it is
// shared by every caller without locking, so examine copies it before its thread starts.
std::uint64_t& readBoundValue() {
    static std::uint64_t bound = FileManager::maximumReadSize;
    return bound;
}

// Carries EFBIG, the same code as the bounded read's refusal.
FileError notOurs(const std::string& path, std::uint64_t bound) {
    return FileError(
        "read \"" + path + "\": larger than " + std::to_string(bound) + " bytes and not a version this program wrote",
        EFBIG);
}

}  // namespace

std::uint64_t dataFileReadBound() {
    return readBoundValue();
}

void setDataFileReadBound(std::optional<std::uint64_t> bytes) {
    // An empty optional restores the default; the write bound follows, since it is computed from
    // this value each time.
    readBoundValue() = bytes.value_or(FileManager::maximumReadSize);
}

std::string digestOf(const Data& bytes) {
    return sha256Digest(bytes);
}

std::optional<std::string> linkTarget(const std::string& path) {
    std::error_code error;
    std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (error) return std::nullopt;
    return target.string();
}

// Two equal byte strings give equal versions, whoever wrote them; no contents gives an unreadable
// version with zero size and an empty digest.
DataFileVersion versionOf(const std::optional<Data>& contents) {
    if (!contents) return {.state = DataFileVersion::State::unreadable};
    return {.state = DataFileVersion::State::contents, .size = contents->size(), .digest = digestOf(*contents)};
}

std::optional<CadensorData> decodedVersion(const Data& bytes, std::string& reason, bool* wouldWrite) {
    try {
        CadensorData decoded = CadensorData::decoder().decode<CadensorData>(bytes);
        // Compared before giveLaterDuplicatesFreshIDs changes any id, so the check is on exactly
        // what was read.
        if (wouldWrite) *wouldWrite = JSONEncoder().encode(decoded) == bytes;
        giveLaterDuplicatesFreshIDs(decoded);
        return decoded;
    } catch (const std::exception& e) {
        // Any exception, from decoding or from re-encoding, ends up here: no data, the message in
        // reason, and wouldWrite false.
        reason = e.what();
        if (wouldWrite) *wouldWrite = false;
        return std::nullopt;
    }
}

Data readVersion(const std::string& path, const OwnVersions& own, FileIdentity* identity) {
    auto& fm = FileManager::defaultManager();
    try {
        return fm.readRegularFile(path, dataFileReadBound(), identity);
    } catch (const FileError& e) {
        // Only the size refusal is handled below; every other failure reaches the caller.
        if (e.code() != EFBIG) throw;
        // Larger than files others write: read only when this program wrote
        // it (its record tells) or would write it, never beyond what it
        // writes, whatever a record claims.
        auto size = fm.identityOfItem(path);
        // For example, with a 1 MB read bound the write bound is 4 MB: a 3 MB file goes on, a 5 MB
        // one is refused, and so is one whose identity cannot be had.
        if (!size || size->size > dataFileWriteBound()) {
            throw FileError("read \"" + path + "\": larger than " + std::to_string(dataFileWriteBound()) +
                                " bytes, more than this program writes",
                            EFBIG);
        }
        // Bounded by the size just found, not by the read bound.
        Data bytes = fm.readRegularFile(path, size->size, identity);
        // A recorded version is accepted without decoding it.
        if (own.find(bytes)) return bytes;
        bool would = false;
        std::string reason;
        // Decoded only for the wouldWrite answer; the decoded data is dropped, and the caller
        // decodes again.
        decodedVersion(bytes, reason, &would);
        if (!would) throw notOurs(path, dataFileReadBound());
        return bytes;
    }
}

void giveBackMemory() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

DataFileDisk::DataFileDisk(Calls calls) : calls_(std::move(calls)), self_(std::make_shared<DataFileDisk*>(this)) {}

// Cleared first, so a verdict already queued on the loop finds a null pointer and is dropped.
DataFileDisk::~DataFileDisk() {
    *self_ = nullptr;
    stopWatching();
    // The thread never touches this object, so joining it here waits only for the read to end.
    if (examiner_.joinable()) examiner_.join();
}

Sighting DataFileDisk::sight(const std::string& path) const {
    auto& fm = FileManager::defaultManager();
    Sighting at;
    auto large = fm.identityOfItem(path);
    // The size is checked before any read, so a file above the read bound is never read on the
    // loop; if no identity is found, the read below classifies the path.
    if (large && large->size > dataFileReadBound()) {
        at.state = Sighting::State::large;
        at.identity = *large;
        if (large->size > dataFileWriteBound()) {
            at.beyondWriteBound = true;
            at.reason = "larger than " + std::to_string(dataFileWriteBound()) + " bytes, more than this program writes";
        } else if (examined_ && examined_->identity == *large) {
            at.verdict = &*examined_;
        }
        return at;
    }
    try {
        at.bytes = fm.readRegularFile(path, dataFileReadBound(), &at.identity);
        at.state = Sighting::State::bytes;
    } catch (const FileError& e) {
        at.reason = e.what();
        at.error = e.code();
        // EFBIG here means the file grew past the bound between the size check and the read.
        at.state = e.isFailureToRead() || e.code() == EFBIG ? Sighting::State::notRead
                   : e.code() == ENOENT                     ? Sighting::State::absent
                                                            : Sighting::State::unreadable;
    }
    return at;
}

bool DataFileDisk::heldOpen(const std::string& path) {
    int cannotTell = 0;
    const bool held = FileManager::defaultManager().isOpenForWriting(path, &cannotTell);
    // std::exchange makes the user hear this once for the life of this object.
    if (cannotTell != 0 && !std::exchange(leaseRefusalTold_, true)) {
        tellUser("Cannot tell here whether another program is writing the data file " + path + " (" +
                     std::strerror(cannotTell) +
                     "); a save may then replace a version another program is still writing",
                 __FILE__, __func__);
    }
    return held;
}

std::string DataFileDisk::holderOf(const std::string& path) {
    std::string named;
    for (const auto& writer : FileManager::defaultManager().writersOf(path)) {
        named += (named.empty() ? "" : ", ") + writer;
    }
    return named;
}

void DataFileDisk::examine(const FileIdentity& identity, const std::string& path, const OwnVersions& own) {
    // Any second request, even for another identity, is dropped; the examined call makes the
    // caller ask again.
    if (examining_) return;  // one at a time; the verdict asks again
    // The previous thread has finished, but it must be joined before the std::thread is assigned
    // again, because assigning to a joinable thread calls std::terminate.
    if (examiner_.joinable()) examiner_.join();
    examining_ = identity;
    std::weak_ptr<DataFileDisk*> weak = self_;
    RunLoop* loop = &RunLoop::main();
    // Everything the thread uses is captured by copy, including the bound at this moment.
    auto examination = [weak, loop, identity, own, path, bound = dataFileReadBound()] {
        // Read no further than the size it had, whatever a record claims.
        std::optional<Examination> verdict =
            Examination{.identity = identity, .own = false, .digest = {}, .decoded = {}, .reason = {}};
        try {
            Data bytes = FileManager::defaultManager().readRegularFile(path, identity.size, &verdict->identity);
            verdict->digest = digestOf(bytes);
            bool would = false;
            std::string reason;
            auto decoded = decodedVersion(bytes, reason, &would);
            // For example, a recorded version that does not decode is own with a reason and no
            // data, and a file neither recorded nor re-encodable gets the notOurs reason.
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
                // No verdict at all, so verdictIn asks for a later look instead of storing one.
                verdict.reset();
            } else {
                verdict->reason = e.what();
            }
        }
        giveBackMemory();
        loop->post([weak, verdict = std::move(verdict)]() mutable {
            auto self = weak.lock();
            // Runs on the main loop; it does nothing once the object is gone or its destructor has
            // begun.
            if (self && *self) (*self)->verdictIn(std::move(verdict));
        });
    };
    // No thread to spare (the limit on processes): looked at again later,
    // and a save waits for the verdict meanwhile.
    if (!startThread(examiner_, "reading the data file", std::move(examination))) {
        // Cleared so that the next call can try to start a thread again.
        examining_.reset();
        calls_.examineLater();
    }
}

void DataFileDisk::verdictIn(std::optional<Examination> verdict) {
    examining_.reset();
    // Could not be read now: asked again at the next look.
    if (!verdict) {
        calls_.examineLater();
        return;
    }
    examined_ = std::move(verdict);
    calls_.examined();
}

bool DataFileDisk::watch(const std::string& folder, std::function<bool(const char* name)> matters,
                         std::function<void()> changed) {
    // A second call keeps the first folder and callbacks.
    if (watchDescriptor_ >= 0) return true;
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Written in place (closed after writing), renamed over, moved or
    // removed; not created, as a new file is read once it is written.
    constexpr std::uint32_t kEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR;
    // IN_ONLYDIR makes adding the watch fail when the folder is not a directory.
    if (fd < 0 || ::inotify_add_watch(fd, folder.c_str(), kEvents) < 0) {
        CADENSOR_LOG("Cannot watch the data folder " + folder + " for changes: " + std::strerror(errno), true);
        if (fd >= 0) ::close(fd);
        return false;
    }
    watchMatters_ = std::move(matters);
    watchChanged_ = std::move(changed);
    watchDescriptor_ = fd;
    watchLoop_ = &RunLoop::main();
    std::weak_ptr<DataFileDisk*> weak = self_;
    watchSource_ = watchLoop_->addReadable(fd, [weak] {
        auto self = weak.lock();
        if (self && *self) (*self)->readWatchEvents();
    });
    return true;
}

void DataFileDisk::readWatchEvents() {
    // A save writes beside the file and renames: read all the events, then
    // look at the file once.
    bool relevant = false;
    bool folderGone = false;
    readInotifyEvents(watchDescriptor_, kReadsPerTurn, [&](const inotify_event& event) {
        // Events were lost, so a change to the file cannot be ruled out.
        if (event.mask & IN_Q_OVERFLOW) relevant = true;
        // The kernel dropped the watch, as when the folder is deleted.
        if (event.mask & IN_IGNORED) folderGone = true;
        // Events about the folder itself carry no name.
        if (event.len == 0) return;
        if (watchMatters_(event.name)) relevant = true;
    });
    // The watch stops first, yet changed is still called, so a removal that came with the folder's
    // end is reported.
    if (folderGone) {
        CADENSOR_LOG("The data folder went away; no longer watching it", true);
        stopWatching();
    }
    if (relevant) watchChanged_();
}

void DataFileDisk::stopWatching() {
    // Safe to call repeatedly: both the destructor and readWatchEvents may reach here.
    if (watchDescriptor_ < 0) return;
    watchLoop_->removeReadable(watchSource_);
    ::close(watchDescriptor_);
    watchDescriptor_ = -1;
    watchLoop_ = nullptr;
    watchSource_ = 0;
}
