/*
 * Holds the process-wide backend that makes file-system dispatch sources, plus the delivery logic
 * those sources share. The backend sits in a static slot guarded by a mutex; it starts as the
 * simulation and can be swapped. makeSystemFileSystemSourceBackend prefers inotify and falls back
 * to the simulation. A source gathers signalled events, masked by its interest set, into pending_.
 * Once resumed it posts one delivery per batch to the main run loop, which hands the events to the
 * handler through data_. The simulated backend lets code post events by path to each live source
 * whose descriptor names the same device and inode.
 */
#include "FileSystemSource.h"

#include <sys/stat.h>

#include <utility>

namespace {

std::mutex gBackendMutex;

std::shared_ptr<FileSystemSourceBackend>& backendSlot() {
    // The function-local static is built on first use; gBackendMutex guards both reads and swaps
    // of it.
    static std::shared_ptr<FileSystemSourceBackend> backend = std::make_shared<SimulatedFileSystemSources>();
    return backend;
}

}  // namespace

std::shared_ptr<FileSystemSourceBackend> currentFileSystemSourceBackend() {
    std::lock_guard lock(gBackendMutex);
    return backendSlot();
}

std::shared_ptr<FileSystemSourceBackend> installFileSystemSourceBackend(std::shared_ptr<FileSystemSourceBackend> backend) {
    // A null argument installs a fresh simulation, so the slot never holds null. The previous
    // backend is returned so the caller can put it back.
    if (!backend) backend = std::make_shared<SimulatedFileSystemSources>();
    std::lock_guard lock(gBackendMutex);
    return std::exchange(backendSlot(), std::move(backend));
}

std::shared_ptr<FileSystemSourceBackend> makeSystemFileSystemSourceBackend(std::string* label) {
    std::string error;
    if (auto inotify = InotifyFileSystemSources::make(&error)) {
        if (label) *label = "folders: inotify";
        return inotify;
    }
    if (label) *label = "folders: none (" + error + ")";
    return std::make_shared<SimulatedFileSystemSources>();
}

std::shared_ptr<DispatchSourceFileSystemObject> DispatchSource::makeFileSystemObjectSource(int fileDescriptor,
                                                                                           FileSystemEvent eventMask,
                                                                                           DispatchQueue& queue,
                                                                                           std::string* error) {
    // Deliveries are posted to RunLoop::main(), so only the main queue is accepted.
    if (&queue != &DispatchQueue::main()) {
        if (error) *error = "file-system sources deliver on the main queue only";
        return nullptr;
    }
    if (fileDescriptor < 0) {
        if (error) *error = "no descriptor";
        return nullptr;
    }
    return currentFileSystemSourceBackend()->makeFileSystemObjectSource(fileDescriptor, eventMask, error);
}

// DispatchSourceFileSystemObject

DispatchSourceFileSystemObject::DispatchSourceFileSystemObject(int fileDescriptor, FileSystemEvent mask)
    : fileDescriptor_(fileDescriptor), mask_(mask) {}

DispatchSourceFileSystemObject::~DispatchSourceFileSystemObject() = default;

void DispatchSourceFileSystemObject::setEventHandler(Handler handler) {
    // After cancel, new handlers are ignored, so a cancelled source takes on no new closure.
    if (cancelled_) return;
    eventHandler_ = std::move(handler);
}

void DispatchSourceFileSystemObject::setCancelHandler(Handler handler) {
    if (cancelled_) return;
    cancelHandler_ = std::move(handler);
}

void DispatchSourceFileSystemObject::resume() {
    if (resumed_ || cancelled_) return;
    resumed_ = true;
    // Signalling no new events still schedules delivery of the events gathered before resume,
    // which signal() held back.
    signal(FileSystemEvent::none);
}

void DispatchSourceFileSystemObject::cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    // Dropping the pending events leaves nothing to deliver, and a delivery already queued sees
    // cancelled_ and returns.
    pending_ = FileSystemEvent::none;
    // Released at once: the handler may hold the source's owner.
    Handler released = std::move(eventHandler_);
    eventHandler_ = nullptr;
    if (!detached_) {
        detached_ = true;
        detach();
    }
    Handler handler = std::move(cancelHandler_);
    cancelHandler_ = nullptr;
    // The cancel handler runs on a later turn of the main loop, not inside cancel().
    if (handler) RunLoop::main().post(std::move(handler));
}

void DispatchSourceFileSystemObject::signal(FileSystemEvent events) {
    if (cancelled_) return;
    // Events outside mask_ are dropped. Signals before a delivery are merged by OR, so two signals
    // with different bits give one delivery carrying both.
    pending_ |= events & mask_;
    // deliveryScheduled_ allows only one posted delivery at a time; nothing is posted before
    // resume or when no masked event is pending.
    if (!resumed_ || deliveryScheduled_ || pending_ == FileSystemEvent::none) return;
    deliveryScheduled_ = true;
    std::weak_ptr<DispatchSourceFileSystemObject> weak = weak_from_this();
    // Captured weakly: a source destroyed before its turn simply misses the delivery.
    RunLoop::main().post([weak] {
        if (auto self = weak.lock()) self->deliver();
    });
}

// By default no two sources count as the same object; the simulated backend overrides this.
bool DispatchSourceFileSystemObject::reportsSameObjectAs(const DispatchSourceFileSystemObject&) const { return false; }

void DispatchSourceFileSystemObject::deliver() {
    // Cleared first, so a signal raised inside the handler schedules the next batch.
    deliveryScheduled_ = false;
    if (cancelled_) return;
    // data_ keeps this batch for the handler to read, and pending_ starts empty for the next one.
    data_ = std::exchange(pending_, FileSystemEvent::none);
    if (data_ == FileSystemEvent::none) return;
    // A copy: the handler may replace or remove itself.
    Handler handler = eventHandler_;
    if (handler) handler();
}

// SimulatedFileSystemSources

class SimulatedFileSystemSources::Source : public DispatchSourceFileSystemObject {
public:
    Source(int fd, DispatchSource::FileSystemEvent mask, dev_t device, ino_t inode)
        : DispatchSourceFileSystemObject(fd, mask), device(device), inode(inode) {}
    void detach() override {}
    // Two live sources match when their device and inode are equal, which stat reports for the
    // file whatever descriptor numbers were used.
    bool reportsSameObjectAs(const DispatchSourceFileSystemObject& other) const override {
        const auto* source = dynamic_cast<const Source*>(&other);
        return source && !isCancelled() && !source->isCancelled() && source->device == device &&
               source->inode == inode;
    }
    const dev_t device;
    const ino_t inode;
};

std::shared_ptr<DispatchSourceFileSystemObject> SimulatedFileSystemSources::makeFileSystemObjectSource(
    int fileDescriptor, DispatchSource::FileSystemEvent eventMask, std::string* error) {
    struct stat info {};
    // fstat checks that the descriptor is open; refuses_ lets a test make every creation fail.
    if (refuses_ || ::fstat(fileDescriptor, &info) != 0) {
        if (error) *error = refuses_ ? "refused by the simulation" : "not an open descriptor";
        return nullptr;
    }
    auto source = std::make_shared<Source>(fileDescriptor, eventMask, info.st_dev, info.st_ino);
    std::lock_guard lock(mutex_);
    sources_.push_back(source);
    return source;
}

std::size_t SimulatedFileSystemSources::post(const std::string& path, DispatchSource::FileSystemEvent events) {
    struct stat info {};
    // A path that does not exist reaches no source, and 0 is returned.
    if (::stat(path.c_str(), &info) != 0) return 0;
    std::vector<std::weak_ptr<Source>> sources;
    {
        std::lock_guard lock(mutex_);
        // The list is copied under the lock and signalled outside it, so creating a source never
        // waits on the signals.
        sources = sources_;
    }
    std::size_t count = 0;
    for (const auto& weak : sources) {
        auto source = weak.lock();
        if (!source || source->isCancelled() || source->device != info.st_dev || source->inode != info.st_ino) continue;
        source->signal(events);
        ++count;
    }
    // Counts the sources signalled, including those whose mask filtered out every event.
    return count;
}

std::size_t SimulatedFileSystemSources::liveSourceCount() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& weak : sources_) {
        auto source = weak.lock();
        // Expired and cancelled entries stay in the list but are not counted.
        if (source && !source->isCancelled()) ++count;
    }
    return count;
}
