#pragma once

#include <fcntl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DispatchQueue.h"
#include "RunLoop.h"

// File-system object sources in the shape of the dispatch sources the
// system code calls: a source on a descriptor reports, on the main queue,
// which of the asked-for events happened to the object since the last
// delivery. Events that arrive while a delivery is pending merge into it.

// A descriptor that serves only to name a file or folder for event
// notification: it reads nothing. (On Linux any open descriptor keeps its
// file system busy, an O_PATH one too.)
#ifndef O_EVTONLY
#define O_EVTONLY O_PATH
#endif

namespace DispatchSource {

// The events of a file-system object, as bits.
enum class FileSystemEvent : std::uint32_t {
    none = 0,
    // The object's contents changed: for a folder, an entry was created,
    // deleted or renamed, or moved in or out; for a file, it was written.
    write = 0x2,
    // The object grew. A folder grows when an entry is added that its
    // listing has no room for; which additions those are is the file
    // system's business (on tmpfs every one).
    extend = 0x4,
};

constexpr FileSystemEvent operator|(FileSystemEvent a, FileSystemEvent b) {
    return FileSystemEvent(std::uint32_t(a) | std::uint32_t(b));
}
constexpr FileSystemEvent operator&(FileSystemEvent a, FileSystemEvent b) {
    return FileSystemEvent(std::uint32_t(a) & std::uint32_t(b));
}
constexpr FileSystemEvent& operator|=(FileSystemEvent& a, FileSystemEvent b) { return a = a | b; }
constexpr bool contains(FileSystemEvent set, FileSystemEvent event) { return (set & event) == event; }

}  // namespace DispatchSource

// One source. Created suspended; resume() starts the deliveries. cancel()
// ends them: no event handler runs afterwards, and the cancel handler runs
// once, on a later turn of the main loop. The descriptor stays the
// caller's and only names the object: a source holds no descriptor of its
// own and never reads through it, so the caller may close it as soon as the
// source is made.
//
// Owned by std::shared_ptr; deliveries hold it weakly, the cancellation
// strongly until its handler ran. Main thread.
class DispatchSourceFileSystemObject : public std::enable_shared_from_this<DispatchSourceFileSystemObject> {
public:
    using Handler = std::function<void()>;
    using FileSystemEvent = DispatchSource::FileSystemEvent;

    virtual ~DispatchSourceFileSystemObject();
    DispatchSourceFileSystemObject(const DispatchSourceFileSystemObject&) = delete;
    DispatchSourceFileSystemObject& operator=(const DispatchSourceFileSystemObject&) = delete;

    // An empty handler removes the one set.
    void setEventHandler(Handler handler);
    void setCancelHandler(Handler handler);
    void resume();
    void cancel();
    bool isCancelled() const { return cancelled_; }

    // The descriptor the source was made for (possibly closed since).
    int handle() const { return fileDescriptor_; }
    FileSystemEvent mask() const { return mask_; }
    // Inside the event handler: the events of this delivery.
    FileSystemEvent data() const { return data_; }
    // The events that happened and are not yet delivered.
    FileSystemEvent undeliveredEvents() const { return pending_; }

    // For backends: `events` happened to the object (main thread). Only the
    // asked-for ones count.
    void signal(FileSystemEvent events);

    // Whether this source and `other`, neither cancelled, report the same
    // object through one watch that still stands: a folder removed and made
    // again at its place is another object, whatever its inode number.
    // Main thread.
    virtual bool reportsSameObjectAs(const DispatchSourceFileSystemObject& other) const;

protected:
    DispatchSourceFileSystemObject(int fileDescriptor, FileSystemEvent mask);
    // The backend stops watching the object; called once, at cancel() or,
    // for a source never cancelled, on destruction.
    virtual void detach() = 0;

private:
    void deliver();

    int fileDescriptor_;
    FileSystemEvent mask_;
    FileSystemEvent pending_ = FileSystemEvent::none;
    FileSystemEvent data_ = FileSystemEvent::none;
    Handler eventHandler_;
    Handler cancelHandler_;
    bool resumed_ = false;
    bool cancelled_ = false;
    bool detached_ = false;
    bool deliveryScheduled_ = false;

};

// Where file-system sources come from.
class FileSystemSourceBackend {
public:
    virtual ~FileSystemSourceBackend() = default;
    // Absent, with the reason in `error`, when the object cannot be watched.
    // Any thread: a watch on a hung mount may block, so callers make
    // sources off the loop and hand them to the main thread.
    virtual std::shared_ptr<DispatchSourceFileSystemObject> makeFileSystemObjectSource(
        int fileDescriptor, DispatchSource::FileSystemEvent eventMask, std::string* error) = 0;
};

namespace DispatchSource {
// A source for the object open on `fileDescriptor` from the installed
// backend, delivering on `queue`, which must be the main queue. Absent, with
// the reason in `error`, when the object cannot be watched (a limit of the
// system, no permission). Any thread; the source is the main thread's once
// handed to it.
std::shared_ptr<DispatchSourceFileSystemObject> makeFileSystemObjectSource(int fileDescriptor,
                                                                           FileSystemEvent eventMask,
                                                                           DispatchQueue& queue,
                                                                           std::string* error = nullptr);
}  // namespace DispatchSource

// Sources that report what the test says happened: post() signals every
// live source open on the object at a path. Main thread.
class SimulatedFileSystemSources : public FileSystemSourceBackend,
                                   public std::enable_shared_from_this<SimulatedFileSystemSources> {
public:
    std::shared_ptr<DispatchSourceFileSystemObject> makeFileSystemObjectSource(
        int fileDescriptor, DispatchSource::FileSystemEvent eventMask, std::string* error) override;

    // Signals `events` to the sources watching the object at `path`;
    // returns how many there are.
    std::size_t post(const std::string& path, DispatchSource::FileSystemEvent events);
    // Sources made and not yet cancelled or gone.
    std::size_t liveSourceCount() const;
    // While set, making a source fails.
    void setRefusesSources(bool refuses) { refuses_ = refuses; }

private:
    class Source;
    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<Source>> sources_;
    std::atomic<bool> refuses_{false};
};

// Sources on inotify: one inotify instance for the process, read on the
// main loop, holds every watch (sources on one object share one), so
// sources cost no descriptor each. A folder reports write for entries
// created, deleted, renamed and moved in or out, and extend when it grew; a
// file reports write when written and extend when it grew (told by the size
// at the path it had when the source was made: once moved elsewhere, it
// reports write alone). A watch the kernel drops (the object deleted, its
// file system unmounted) reports nothing more. When the kernel's event
// queue overflows, every source reports write, so no change goes unseen.
// Entries this process itself writes (announced with OwnWrite) report
// nothing: the program's own saves do not feed its folder triggers.
//
// Owned by std::shared_ptr (make()); its sources hold it weakly. Main
// thread; gives back the inotify descriptor and its loop source when it goes.
class InotifyFileSystemSources : public FileSystemSourceBackend,
                                 public std::enable_shared_from_this<InotifyFileSystemSources> {
public:
    // Absent, with the reason in `error`, when inotify is not available.
    static std::shared_ptr<InotifyFileSystemSources> make(std::string* error = nullptr);
    ~InotifyFileSystemSources() override;

    std::shared_ptr<DispatchSourceFileSystemObject> makeFileSystemObjectSource(
        int fileDescriptor, DispatchSource::FileSystemEvent eventMask, std::string* error) override;

    // Kernel watches held now (sources on one object share one).
    std::size_t watchCount() const {
        std::lock_guard lock(mutex_);
        return watches_.size();
    }

    // Reads and hands out every event queued now. The loop calls it when
    // the inotify descriptor is readable.
    void readEvents();

private:
    class Source;
    InotifyFileSystemSources(int inotifyFd, RunLoop& loop);
    void release(Source& source);

    void removeUnusedWatches();

    int inotifyFd_;
    RunLoop* loop_;
    RunLoop::SourceID loopSource_ = 0;
    // Guards what follows: sources are made on other threads.
    mutable std::mutex mutex_;
    // Watch descriptor -> the sources on that object.
    std::map<int, std::vector<Source*>> watches_;
    // Watches being added now; while any is, a watch left without sources
    // is removed only afterwards, since the kernel may just have handed it
    // out again for the same object.
    int adding_ = 0;
    std::vector<int> unusedWatches_;
    // The mark of this process's own writes whose changes have all been
    // read (see OwnWrites).
    std::uint64_t ownWritesSeen_ = 0;
};

// The process's backend; a SimulatedFileSystemSources until one is installed.
std::shared_ptr<FileSystemSourceBackend> currentFileSystemSourceBackend();
// Returns the backend it replaces.
std::shared_ptr<FileSystemSourceBackend> installFileSystemSourceBackend(std::shared_ptr<FileSystemSourceBackend> backend);
// inotify, or (without it) a simulation that nothing posts to. `label` gets
// a short text for the start-up line.
std::shared_ptr<FileSystemSourceBackend> makeSystemFileSystemSourceBackend(std::string* label = nullptr);

// Installs a backend for its lifetime.
class ScopedFileSystemSourceBackend {
public:
    explicit ScopedFileSystemSourceBackend(std::shared_ptr<FileSystemSourceBackend> backend)
        : previous_(installFileSystemSourceBackend(std::move(backend))) {}
    ~ScopedFileSystemSourceBackend() { installFileSystemSourceBackend(std::move(previous_)); }
    ScopedFileSystemSourceBackend(const ScopedFileSystemSourceBackend&) = delete;
    ScopedFileSystemSourceBackend& operator=(const ScopedFileSystemSourceBackend&) = delete;

private:
    std::shared_ptr<FileSystemSourceBackend> previous_;
};
