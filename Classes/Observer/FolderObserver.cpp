#include "FolderObserver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "FileManager.h"
#include "Logger.h"

namespace {

// Closes a descriptor exactly once: when the cancel handler holding it runs,
// or when that handler is dropped without running (the loop ended first).
class DescriptorCloser {
public:
    explicit DescriptorCloser(int fd) : fd_(fd) {}
    ~DescriptorCloser() { close(); }
    DescriptorCloser(const DescriptorCloser&) = delete;
    DescriptorCloser& operator=(const DescriptorCloser&) = delete;
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

}  // namespace

// DirectoryWatcher

DirectoryWatcher::DirectoryWatcher(URL url, FileSystemEvent eventMask)
    : url_(std::move(url)), eventMask_(eventMask) {}

DirectoryWatcher::~DirectoryWatcher() {
    stop();
    if (holdsAccess_) url_.stopAccessingSecurityScopedResource();
}

void DirectoryWatcher::start() {
    stop();
    // A descriptor held before belongs to the source stop() cancelled; its
    // cancel handler closes it.
    int fd = ::open(url_.path().c_str(), O_EVTONLY | O_CLOEXEC);
    directoryDescriptor_ = fd;
    std::string error;
    std::shared_ptr<DispatchSourceFileSystemObject> source;
    if (fd >= 0) {
        source = DispatchSource::makeFileSystemObjectSource(fd, eventMask_, DispatchQueue::main(), &error);
        if (!source) {
            // The system would not watch it (no permission, a watch limit):
            // as good as a folder that cannot be opened.
            ::close(fd);
            directoryDescriptor_ = -1;
        }
    }
    if (!source) {
        Logger::log("can't create watcher for folder: " + url_.path(), __FILE__, "start()", __LINE__, true);
        return;
    }
    Logger::log("created watcher for folder: " + url_.path(), __FILE__, "start()", __LINE__, false);
    dispatchSource_ = source;

    std::weak_ptr<DirectoryWatcher> weak = weak_from_this();
    source->setEventHandler([weak] {
        auto self = weak.lock();
        if (!self || !self->callback_) return;
        // A copy: the callback may replace itself or stop the watcher.
        Callback callback = self->callback_;
        callback(*self);
    });
    auto closer = std::make_shared<DescriptorCloser>(fd);
    source->setCancelHandler([weak, fd, closer] {
        closer->close();
        auto self = weak.lock();
        if (self && self->directoryDescriptor_ == fd) self->directoryDescriptor_ = -1;
    });
    source->resume();
}

void DirectoryWatcher::stop() {
    if (!dispatchSource_) return;
    dispatchSource_->setEventHandler(nullptr);
    dispatchSource_->cancel();
    dispatchSource_.reset();
}

// FolderObserver

struct FolderObserver::Firing {
    ShortcutData trigger;
    bool isStale;
    URL url;
    std::optional<bool> triggerOnSizeChange;
};

FolderObserver::~FolderObserver() { stopWatchers(); }

void FolderObserver::stopWatchers() {
    for (const auto& watcher : watchers_) {
        watcher->setCallback(nullptr);
        watcher->stop();
    }
    watchers_.clear();
}

void FolderObserver::updateWatchers() {
    stopWatchers();
    std::weak_ptr<FolderObserver> weak = weakSelf<FolderObserver>();
    for (const ShortcutData& trigger : triggers()) {
        const auto* folder = trigger.type.as<ShortcutData::Folder>();
        if (!folder) continue;

        bool isStale = false;
        URL url;
        try {
            url = URL::resolvingBookmarkData(folder->bookmarkData, URL::BookmarkResolutionOptions::withSecurityScope,
                                             isStale);
        } catch (const FileError& e) {
            // A folder that is gone stays silent until it is back; data that
            // is no bookmark at all (one made on another system) will never
            // work and says so.
            if (e.code() == EINVAL) {
                Logger::log("can't read bookmark of folder trigger: " + trigger.name, __FILE__, "updateWatchers()",
                            __LINE__, true);
            }
            continue;
        }
        if (!url.startAccessingSecurityScopedResource()) continue;

        auto eventMask = DispatchSource::FileSystemEvent::write;
        if (folder->triggerOnSizeChange == true) eventMask |= DispatchSource::FileSystemEvent::extend;
        auto watcher = std::make_shared<DirectoryWatcher>(url, eventMask);
        watcher->holdSecurityScopedAccess();
        watcher->start();

        auto firing = std::make_shared<Firing>(Firing{trigger, isStale, url, folder->triggerOnSizeChange});
        watcher->setCallback([weak, firing](DirectoryWatcher&) {
            if (auto self = weak.lock()) self->folderChanged(*firing);
        });
        // Kept also when start() failed: it never fires, and the next
        // rebuild tries again.
        watchers_.push_back(std::move(watcher));
    }
}

void FolderObserver::folderChanged(Firing& firing) {
    if (firing.isStale) {
        try {
            Data renewed = firing.url.bookmarkData(URL::BookmarkCreationOptions(
                unsigned(URL::BookmarkCreationOptions::withSecurityScope) |
                unsigned(URL::BookmarkCreationOptions::securityScopeAllowOnlyReadAccess)));
            const ShortcutData& held = firing.trigger;
            firing.trigger = ShortcutData{
                .id = held.id,
                .name = held.name,
                .shortcutID = held.shortcutID,
                .lastRun = std::nullopt,
                .enabled = held.enabled,
                .type = ShortcutData::Folder{.bookmarkData = std::move(renewed),
                                             .triggerOnSizeChange = firing.triggerOnSizeChange},
                .runWhenLocked = held.runWhenLocked};
        } catch (const FileError&) {
            // Fires with the bookmark it had.
        }
    }
    fire(firing.trigger);
}
