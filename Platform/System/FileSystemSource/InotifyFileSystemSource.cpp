#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "FileSystemSource.h"
#include "InotifyEvents.h"
#include "OwnWrites.h"

namespace {

constexpr std::uint32_t kEntryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// Reads (of 4 KiB) per readable turn; a writer that never pauses must not
// keep the loop from its other work (the rest waits for the next turn).
constexpr int kMaxReadsPerTurn = 1024;

}  // namespace

class InotifyFileSystemSources::Source : public DispatchSourceFileSystemObject {
public:
    Source(int fd, DispatchSource::FileSystemEvent mask, std::weak_ptr<InotifyFileSystemSources> backend, int watch,
           std::string path, const struct stat& info)
        : DispatchSourceFileSystemObject(fd, mask),
          backend(std::move(backend)),
          watch(watch),
          path(std::move(path)),
          device(info.st_dev),
          inode(info.st_ino),
          lastSize(info.st_size) {}
    ~Source() override { detach(); }

    void detach() override {
        if (auto owner = backend.lock()) owner->release(*this);
        watch = -1;
    }

    // One kernel watch serves every source on an object while it stands;
    // the kernel hands out a new one for an object made again.
    bool reportsSameObjectAs(const DispatchSourceFileSystemObject& other) const override {
        const auto* source = dynamic_cast<const Source*>(&other);
        if (!source || isCancelled() || source->isCancelled()) return false;
        auto owner = backend.lock();
        if (!owner || owner != source->backend.lock()) return false;
        std::lock_guard lock(owner->mutex_);
        return watch >= 0 && watch == source->watch;
    }

    // The size of the object at `path` when it is still there; the
    // descriptor the source was made for may be closed.
    std::optional<off_t> currentSize() const {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || info.st_dev != device || info.st_ino != inode) return std::nullopt;
        return info.st_size;
    }

    std::weak_ptr<InotifyFileSystemSources> backend;
    int watch;
    const std::string path;
    const dev_t device;
    const ino_t inode;
    off_t lastSize;
};

std::shared_ptr<InotifyFileSystemSources> InotifyFileSystemSources::make(std::string* error) {
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        if (error) *error = std::string("no inotify: ") + std::strerror(errno);
        return nullptr;
    }
    RunLoop& loop = RunLoop::main();
    std::shared_ptr<InotifyFileSystemSources> backend(new InotifyFileSystemSources(fd, loop));
    std::weak_ptr<InotifyFileSystemSources> weak = backend;
    backend->loopSource_ = loop.addReadable(fd, [weak] {
        if (auto self = weak.lock()) self->readEvents();
    });
    return backend;
}

InotifyFileSystemSources::InotifyFileSystemSources(int inotifyFd, RunLoop& loop) : inotifyFd_(inotifyFd), loop_(&loop) {}

InotifyFileSystemSources::~InotifyFileSystemSources() {
    std::lock_guard lock(mutex_);
    for (auto& [watch, sources] : watches_) {
        for (Source* source : sources) source->watch = -1;
    }
    if (loopSource_) loop_->removeReadable(loopSource_);
    ::close(inotifyFd_);
}

std::shared_ptr<DispatchSourceFileSystemObject> InotifyFileSystemSources::makeFileSystemObjectSource(
    int fileDescriptor, DispatchSource::FileSystemEvent eventMask, std::string* error) {
    struct stat info {};
    if (::fstat(fileDescriptor, &info) != 0) {
        if (error) *error = std::string("cannot examine the descriptor: ") + std::strerror(errno);
        return nullptr;
    }
    // The watch goes on the object the descriptor names, wherever it has
    // been moved since it was opened. A folder's own modifications are its
    // entries; a file's are writes (for a folder, IN_MODIFY would report
    // writes to the files inside it, which are no change of the folder).
    std::uint32_t events = S_ISDIR(info.st_mode) ? kEntryEvents : IN_MODIFY;
    std::string path = "/proc/self/fd/" + std::to_string(fileDescriptor);
    std::error_code ec;
    std::string name = std::filesystem::read_symlink(path, ec).string();
    {
        std::lock_guard lock(mutex_);
        ++adding_;
    }
    int watch = ::inotify_add_watch(inotifyFd_, path.c_str(), events);
    int code = errno;
    std::lock_guard lock(mutex_);
    --adding_;
    std::shared_ptr<Source> source;
    if (watch >= 0) {
        source = std::make_shared<Source>(fileDescriptor, eventMask, weak_from_this(), watch, std::move(name), info);
        watches_[watch].push_back(source.get());
    } else if (error) {
        *error = std::string("cannot watch: ") + std::strerror(code);
    }
    removeUnusedWatches();
    return source;
}

void InotifyFileSystemSources::removeUnusedWatches() {
    if (adding_ > 0) return;
    for (int watch : unusedWatches_) {
        if (!watches_.count(watch)) ::inotify_rm_watch(inotifyFd_, watch);
    }
    unusedWatches_.clear();
}

void InotifyFileSystemSources::release(Source& source) {
    std::lock_guard lock(mutex_);
    if (source.watch < 0) return;
    auto it = watches_.find(source.watch);
    source.watch = -1;
    if (it == watches_.end()) return;
    auto& sources = it->second;
    sources.erase(std::remove(sources.begin(), sources.end(), &source), sources.end());
    if (!sources.empty()) return;
    unusedWatches_.push_back(it->first);
    watches_.erase(it);
    removeUnusedWatches();
}

void InotifyFileSystemSources::readEvents() {
    using FileSystemEvent = DispatchSource::FileSystemEvent;
    // Gathered over the whole read, then signalled once per source: one
    // delivery for everything that arrived together.
    // Held strongly: a source let go of on another thread waits in
    // release() for the lock, and one already going is skipped.
    std::vector<std::pair<std::shared_ptr<DispatchSourceFileSystemObject>, FileSystemEvent>> touched;
    auto add = [&touched](Source* source, FileSystemEvent event) {
        for (auto& [known, events] : touched) {
            if (known.get() == source) {
                events |= event;
                return;
            }
        }
        auto held = source->weak_from_this().lock();
        if (held) touched.emplace_back(std::move(held), event);
    };

    // Writes of this process that ended before this mark have all their
    // changes in the queue now; once it is drained they are seen.
    const std::uint64_t mark = OwnWrites::mark();
    std::unique_lock lock(mutex_);
    const bool drained = readInotifyEvents(inotifyFd_, kMaxReadsPerTurn, [&](const inotify_event& event) {
        if (event.mask & IN_Q_OVERFLOW) {
            // Events were lost; tell everyone something changed.
            for (auto& [watch, sources] : watches_) {
                for (Source* source : sources) add(source, FileSystemEvent::write);
            }
            return;
        }
        auto it = watches_.find(event.wd);
        if (it == watches_.end()) return;
        if (event.mask & IN_IGNORED) {
            // The kernel dropped the watch (object deleted, unmounted).
            for (Source* source : it->second) source->watch = -1;
            watches_.erase(it);
            return;
        }
        bool changed = (event.mask & kEntryEvents) || ((event.mask & IN_MODIFY) && event.len == 0);
        if (!changed) return;
        // The program's own saves and log lines feed no folder trigger.
        const Source& any = *it->second.front();
        if (event.len > 0 && OwnWrites::isOwn(any.device, any.inode, event.name, ownWritesSeen_)) return;
        for (Source* source : it->second) add(source, FileSystemEvent::write);
    });

    if (drained) ownWritesSeen_ = mark;
    lock.unlock();
    for (auto& [held, events] : touched) {
        auto* source = static_cast<Source*>(held.get());
        if (auto size = source->currentSize()) {
            if (*size > source->lastSize) events |= FileSystemEvent::extend;
            source->lastSize = *size;
        }
        source->signal(events);
    }
}
