#include "FolderObserver.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "FileManager.h"
#include "Logger.h"
#include "ThreadStart.h"

// DirectoryWatcher

DirectoryWatcher::DirectoryWatcher(URL url, FileSystemEvent eventMask)
    : url_(std::move(url)), eventMask_(eventMask) {}

DirectoryWatcher::~DirectoryWatcher() {
    stop();
    if (holdsAccess_) url_.stopAccessingSecurityScopedResource();
}

void DirectoryWatcher::start() {
    stop();
    int fd = ::open(url_.path().c_str(), O_EVTONLY | O_CLOEXEC);
    std::shared_ptr<DispatchSourceFileSystemObject> source;
    if (fd >= 0) {
        // A source only needs the descriptor to learn which folder it is;
        // the shared inotify instance holds the watch, so many folders cost
        // no descriptor each. Not made (no permission, a watch limit): as
        // good as a folder that cannot be opened.
        std::string error;
        source = DispatchSource::makeFileSystemObjectSource(fd, eventMask_, DispatchQueue::main(), &error);
        ::close(fd);
    }
    start(std::move(source));
}

void DirectoryWatcher::start(std::shared_ptr<DispatchSourceFileSystemObject> source) {
    stop();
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
    source->resume();
}

bool DirectoryWatcher::watchesLike(const DirectoryWatcher& other) const {
    return dispatchSource_ && other.dispatchSource_ && eventMask_ == other.eventMask_ &&
           dispatchSource_->reportsSameObjectAs(*other.dispatchSource_);
}

void DirectoryWatcher::takeUndeliveredEvents(const DirectoryWatcher& other) {
    if (dispatchSource_ && other.dispatchSource_) dispatchSource_->signal(other.dispatchSource_->undeliveredEvents());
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
    // The bookmark the folder was found by.
    Data bookmark;

    // Whether `data` names the folder watched: the bookmark it was found
    // by, or the one renewed at the last firing.
    bool isFoundBy(const Data& data) const {
        return data == bookmark || data == trigger.type.as<ShortcutData::Folder>()->bookmarkData;
    }
};

// What a folder trigger fires on, as it stands: which folder it is and its
// entries by name and inode (made, removed, renamed, moved in or out all
// change them; a write into an entry does not).
struct FolderObserver::Contents {
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<std::pair<std::string, ino_t>> entries;

    bool operator==(const Contents&) const = default;

    // Absent when the folder cannot be read.
    static std::optional<Contents> of(const std::string& path) {
        DIR* folder = ::opendir(path.c_str());
        if (!folder) return std::nullopt;
        Contents contents;
        struct stat info {};
        if (::fstat(::dirfd(folder), &info) == 0) {
            contents.device = info.st_dev;
            contents.inode = info.st_ino;
        }
        while (const dirent* entry = ::readdir(folder)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") contents.entries.emplace_back(name, entry->d_ino);
        }
        ::closedir(folder);
        std::sort(contents.entries.begin(), contents.entries.end());
        return contents;
    }
};

// A trigger whose watch could not start: its bookmark and its folder as it
// was then (absent when it could not be read).
struct FolderObserver::Unwatched {
    Data bookmark;
    std::optional<Contents> before;
};

// One folder trigger's folder, opened on a thread of its own.
struct FolderObserver::Opening {
    enum class Outcome { noBookmark, folderGone, noAccess, opened };

    Opening(ShortcutData trigger, std::size_t position, std::uint64_t generation,
            std::shared_ptr<const Unwatched> unwatched)
        : trigger(std::move(trigger)), position(position), generation(generation), unwatched(std::move(unwatched)) {}

    ShortcutData trigger;
    std::size_t position = 0;
    std::uint64_t generation = 0;
    // Set when the watch starts late: what the folder held when it was
    // first asked for.
    std::shared_ptr<const Unwatched> unwatched;
    // Filled on the opening thread.
    Outcome outcome = Outcome::folderGone;
    URL url;
    bool isStale = false;
    DispatchSource::FileSystemEvent eventMask = DispatchSource::FileSystemEvent::write;
    std::optional<bool> triggerOnSizeChange;
    std::shared_ptr<DispatchSourceFileSystemObject> source;
    // The folder changed while it could not be watched.
    bool changedUnwatched = false;
    // Handed over to a watcher; otherwise given back here, on whichever
    // thread lets it go last.
    bool adopted = false;

    std::mutex mutex;
    std::condition_variable opened;
    bool done = false;
    bool late = false;

    ~Opening() {
        if (adopted || outcome != Outcome::opened) return;
        source.reset();
        url.stopAccessingSecurityScopedResource();
    }

    void open(const FolderOpener& opener) {
        const auto* folder = trigger.type.as<ShortcutData::Folder>();
        try {
            url = URL::resolvingBookmarkData(folder->bookmarkData, URL::BookmarkResolutionOptions::withSecurityScope,
                                             isStale);
        } catch (const FileError& e) {
            outcome = e.code() == EINVAL ? Outcome::noBookmark : Outcome::folderGone;
            return;
        }
        if (!url.startAccessingSecurityScopedResource()) {
            outcome = Outcome::noAccess;
            return;
        }
        outcome = Outcome::opened;
        triggerOnSizeChange = folder->triggerOnSizeChange;
        if (triggerOnSizeChange == true) eventMask |= DispatchSource::FileSystemEvent::extend;
        int fd = opener ? opener(url.path()) : ::open(url.path().c_str(), O_EVTONLY | O_CLOEXEC);
        if (fd < 0) return;
        // Only names the folder to the source (see DirectoryWatcher::start).
        std::string error;
        source = DispatchSource::makeFileSystemObjectSource(fd, eventMask, DispatchQueue::main(), &error);
        ::close(fd);
        // Read once watched: what changes from here on is delivered.
        if (source && unwatched && unwatched->before) {
            const std::optional<Contents> now = Contents::of(url.path());
            changedUnwatched = now && *now != *unwatched->before;
        }
    }
};

// Where a late opening thread hands its result; cut when the observer goes,
// which is before the loop goes.
struct FolderObserver::Link {
    std::mutex mutex;
    RunLoop* loop = nullptr;
    std::weak_ptr<ObserverBase> observer;
};

FolderObserver::FolderObserver() : link_(std::make_shared<Link>()) {}

FolderObserver::~FolderObserver() {
    {
        std::lock_guard lock(link_->mutex);
        link_->loop = nullptr;
    }
    stopWatchers();
}

namespace {

void silence(DirectoryWatcher& watcher) {
    watcher.setCallback(nullptr);
    watcher.stop();
}

}  // namespace

void FolderObserver::stopWatchers() {
    for (const auto& watcher : watchers_) silence(*watcher);
    for (const auto& [position, watch] : rewatched_) silence(*watch.watcher);
    watchers_.clear();
    firings_.clear();
    rewatched_.clear();
}

void FolderObserver::updateWatchers() {
    ++generation_;
    // Every watch there is, those still waiting for their folder included.
    std::vector<Watch> running;
    for (std::size_t i = 0; i < watchers_.size(); ++i) running.push_back({watchers_[i], firings_[i]});
    for (auto& [position, watch] : rewatched_) running.push_back(std::move(watch));
    watchers_.clear();
    firings_.clear();
    rewatched_.clear();
    // A trigger that still names its folder keeps its watch running, with
    // the copy handed over now, until the folder is open again: what
    // changes there meanwhile fires it. The other watches end now.
    for (std::size_t position = 0; position < triggers().size(); ++position) {
        const ShortcutData& trigger = triggers()[position];
        const auto* folder = trigger.type.as<ShortcutData::Folder>();
        if (!folder) continue;
        auto found = std::find_if(running.begin(), running.end(), [&](const Watch& watch) {
            return watch.watcher && watch.firing->trigger.id == trigger.id &&
                   watch.firing->isFoundBy(folder->bookmarkData);
        });
        if (found == running.end()) continue;
        found->firing->trigger = trigger;
        rewatched_[position] = std::exchange(*found, Watch{});
    }
    for (const Watch& watch : running) {
        if (watch.watcher) silence(*watch.watcher);
    }
    // A trigger still unwatched keeps what its folder held when its watch
    // was first asked for, unless it now names another folder.
    std::map<std::string, std::shared_ptr<const Unwatched>> unwatched;
    for (const ShortcutData& trigger : triggers()) {
        const auto* folder = trigger.type.as<ShortcutData::Folder>();
        auto found = folder ? unwatched_.find(trigger.id) : unwatched_.end();
        if (found != unwatched_.end() && found->second->bookmark == folder->bookmarkData) unwatched.insert(*found);
    }
    unwatched_ = std::move(unwatched);
    {
        std::lock_guard lock(link_->mutex);
        link_->loop = &RunLoop::main();
        link_->observer = weak_from_this();
    }
    for (std::size_t position = 0; position < triggers().size(); ++position) {
        if (triggers()[position].type.as<ShortcutData::Folder>()) open(triggers()[position], position);
    }
}

void FolderObserver::open(const ShortcutData& trigger, std::size_t position) {
    const auto found = unwatched_.find(trigger.id);
    auto opening = std::make_shared<Opening>(trigger, position, generation_,
                                             found != unwatched_.end() ? found->second : nullptr);
    // At the process limit: opened once a thread can be had, unless the
    // list is rebuilt before. What the folder holds now is read here, on the
    // loop, as there is no thread for it, and before the refusal is told: a
    // file that comes after the watch was asked for, however soon, fires
    // once the watch starts.
    auto noteContents = [&] {
        // A watch that runs on misses nothing.
        if (opening->unwatched || rewatched_.count(position)) return;
        const Data& bookmark = trigger.type.as<ShortcutData::Folder>()->bookmarkData;
        std::optional<Contents> before;
        try {
            bool isStale = false;
            before = Contents::of(
                URL::resolvingBookmarkData(bookmark, URL::BookmarkResolutionOptions::withSecurityScope, isStale).path());
        } catch (const FileError&) {
            // Gone or no bookmark: nothing to compare with.
        }
        unwatched_[trigger.id] = std::make_shared<const Unwatched>(Unwatched{bookmark, std::move(before)});
    };
    const bool started = startDetachedThread(
        "watching the folders of folder triggers",
        [opening, opener = folderOpener_, link = link_] {
            opening->open(opener);
            {
                std::lock_guard lock(opening->mutex);
                opening->done = true;
                opening->opened.notify_all();
                if (!opening->late) return;
            }
            std::lock_guard lock(link->mutex);
            if (!link->loop) return;
            link->loop->post([opening, weak = link->observer] {
                if (auto self = weak.lock()) static_cast<FolderObserver&>(*self).adopt(*opening);
            });
        },
        noteContents);
    if (!started) {
        std::weak_ptr<FolderObserver> weak = weakSelf<FolderObserver>();
        RunLoop::main().postAfter(startRetryInterval, [weak, trigger, position, generation = generation_] {
            auto self = weak.lock();
            if (self && self->generation_ == generation) self->open(trigger, position);
        });
        return;
    }
    std::unique_lock lock(opening->mutex);
    if (!opening->opened.wait_for(lock, std::chrono::duration<double>(openingWait), [&] { return opening->done; })) {
        // Its thread hands it over when done.
        opening->late = true;
        return;
    }
    lock.unlock();
    adopt(*opening);
}

void FolderObserver::adopt(Opening& opening) {
    // The list was rebuilt meanwhile.
    if (opening.generation != generation_) return;
    unwatched_.erase(opening.trigger.id);
    // The watch that ran on while the folder was opened: it ends once the
    // new one runs, unless it stays.
    Watch running;
    if (auto found = rewatched_.find(opening.position); found != rewatched_.end()) {
        running = std::move(found->second);
        rewatched_.erase(found);
    }
    struct EndRunning {
        Watch& running;
        ~EndRunning() {
            if (running.watcher) silence(*running.watcher);
        }
    } endRunning{running};
    if (opening.outcome == Opening::Outcome::noBookmark) {
        // Data that is no bookmark at all (one made on another system) will
        // never work and says so; a folder that is gone stays silent until
        // it is back.
        Logger::log("can't read bookmark of folder trigger: " + opening.trigger.name, __FILE__, "updateWatchers()",
                    __LINE__, true);
        return;
    }
    if (opening.outcome != Opening::Outcome::opened) return;

    auto watcher = std::make_shared<DirectoryWatcher>(opening.url, opening.eventMask);
    watcher->holdSecurityScopedAccess();
    opening.adopted = true;
    watcher->start(std::move(opening.source));

    const Data& bookmark = opening.trigger.type.as<ShortcutData::Folder>()->bookmarkData;
    if (running.watcher && running.watcher->watchesLike(*watcher)) {
        // The same folder under the same watch: the running one stays, with
        // what the trigger says now and what its folder was found by; what
        // it has yet to deliver is not lost. The new one goes.
        Firing& firing = *running.firing;
        firing.trigger = opening.trigger;
        firing.isStale = opening.isStale;
        firing.url = opening.url;
        firing.triggerOnSizeChange = opening.triggerOnSizeChange;
        firing.bookmark = bookmark;
        watchers_.push_back(std::exchange(running.watcher, nullptr));
        firings_.push_back(std::move(running.firing));
        if (opening.changedUnwatched) folderChanged(*firings_.back());
        return;
    }

    // It replaces the running one, which ends with this call.
    if (running.watcher) watcher->takeUndeliveredEvents(*running.watcher);
    std::weak_ptr<FolderObserver> weak = weakSelf<FolderObserver>();
    auto firing = std::make_shared<Firing>(
        Firing{opening.trigger, opening.isStale, opening.url, opening.triggerOnSizeChange, bookmark});
    watcher->setCallback([weak, firing](DirectoryWatcher&) {
        if (auto self = weak.lock()) self->folderChanged(*firing);
    });
    // Kept also when start() failed: it never fires, and the next rebuild
    // tries again.
    watchers_.push_back(std::move(watcher));
    firings_.push_back(firing);
    if (opening.changedUnwatched) folderChanged(*firing);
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
