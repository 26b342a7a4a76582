#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FileSystemSource.h"
#include "ObserverBase.h"
#include "URL.h"

// Watches one folder: a file-system source on it, delivering on the main
// queue, calls `callback` at every delivery. The folder's event-only
// descriptor only names it to the source and is closed at once: the
// process's one inotify instance holds every watch, so a watcher costs no
// descriptor of its own.
//
// Owned by std::shared_ptr (the source's handler holds it weakly). Main
// thread. When it goes it stops its source and gives back the access to
// the folder it was handed.
class DirectoryWatcher : public std::enable_shared_from_this<DirectoryWatcher> {
public:
    using Callback = std::function<void(DirectoryWatcher& watcher)>;
    using FileSystemEvent = DispatchSource::FileSystemEvent;

    // Watches nothing until start().
    DirectoryWatcher(URL url, FileSystemEvent eventMask);
    virtual ~DirectoryWatcher();
    DirectoryWatcher(const DirectoryWatcher&) = delete;
    DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

    // Opens the folder and starts the source; a failure is logged and
    // leaves the watcher without source.
    virtual void start();
    // Starts with a source made elsewhere (off the loop); without one,
    // logs the failure.
    void start(std::shared_ptr<DispatchSourceFileSystemObject> source);
    // Ends the source.
    virtual void stop();

    const URL& url() const { return url_; }
    FileSystemEvent eventMask() const { return eventMask_; }
    bool hasDispatchSource() const { return dispatchSource_ != nullptr; }

    void setCallback(Callback callback) { callback_ = std::move(callback); }

    // Whether `other` watches for the same events through the same watch
    // of the same folder as this one, a watch that still stands.
    bool watchesLike(const DirectoryWatcher& other) const;
    // Delivers too what `other`, which this one replaces, has yet to deliver.
    void takeUndeliveredEvents(const DirectoryWatcher& other);

    // The security-scoped access to `url` started for this watcher, given
    // back when the watcher goes.
    void holdSecurityScopedAccess() { holdsAccess_ = true; }

private:
    URL url_;
    FileSystemEvent eventMask_;
    std::shared_ptr<DispatchSourceFileSystemObject> dispatchSource_;
    Callback callback_;
    bool holdsAccess_ = false;
};

// Folder triggers: an entry of a watched folder is created, deleted,
// renamed or moved in or out (and, with triggerOnSizeChange, the folder
// grew). One watcher per trigger whose bookmark resolves; every delivery
// fires the trigger once. A bookmark that resolves to a replaced folder is
// renewed at each firing and the copy fired carries it, so the engine
// stores it. A bookmark that is no bookmark record gives no watcher and
// one log line per rebuild.
// Keeps the base list setter; the engine restarts it when its list changed.
//
// A folder on a hung mount must not hang the loop: resolving the bookmark,
// opening the folder and making its source happen on a thread of their own
// per folder. The loop waits for it a moment (a healthy folder is ready at
// once); a folder that takes longer gets its watcher when its thread is
// done, unless the list was rebuilt since. At the process limit, where no
// thread can be had, the folder is opened startRetryInterval later, again
// unless the list was rebuilt since. Such a late watch compares the folder's
// entries with what they were when its watch was first asked for (read then
// on the loop, as no thread could be had) and fires the trigger once when
// they changed in between, as a watch would have.
//
// A rebuild (every run changes the trigger's lastRun) loses no change of a
// folder: the watch of a trigger that still names the same folder runs on,
// firing the copy handed over now, until the folder has been opened anew;
// when that finds the same folder under the same watch, for the same
// events, the running watch stays, else the new one replaces it. A trigger
// that names another folder, or none, stops firing for the old one at once.
//
// Owned by std::shared_ptr; its watchers' callbacks, the opening threads
// and the retries' timers hold it weakly. Main thread; its watchers go with it.
class FolderObserver : public ObserverBase {
public:
    // How long the loop waits for a folder before going on without it.
    static constexpr double openingWait = 0.25;
    // Opens a folder for event notification; returns the descriptor or -1.
    using FolderOpener = std::function<int(const std::string& path)>;

    FolderObserver();
    ~FolderObserver() override;

    // Watches the folders of the current list: stops the watchers of the
    // folders no trigger names any more and opens each trigger's folder anew.
    virtual void updateWatchers();

    const std::vector<std::shared_ptr<DirectoryWatcher>>& watchers() const { return watchers_; }

    // Replaces the opening of folders (tests make one hang). Called on the
    // opening threads.
    void setFolderOpener(FolderOpener opener) { folderOpener_ = std::move(opener); }

private:
    struct Firing;
    struct Opening;
    struct Link;
    struct Contents;
    struct Unwatched;
    // A watcher and what it fires.
    struct Watch {
        std::shared_ptr<DirectoryWatcher> watcher;
        std::shared_ptr<Firing> firing;
    };
    void folderChanged(Firing& firing);
    void stopWatchers();
    // Opens the trigger at `position` of the list on a thread of its own;
    // without a thread (the process limit) it tries again a little later.
    void open(const ShortcutData& trigger, std::size_t position);
    void adopt(Opening& opening);

    std::vector<std::shared_ptr<DirectoryWatcher>> watchers_;
    // What each of watchers_ fires, in step with it.
    std::vector<std::shared_ptr<Firing>> firings_;
    // The watches that run on while their trigger's folder is opened anew,
    // by the trigger's position in the list.
    std::map<std::size_t, Watch> rewatched_;
    FolderOpener folderOpener_;
    std::shared_ptr<Link> link_;
    std::uint64_t generation_ = 0;
    // The triggers whose watch has not started since a thread for it was
    // refused, by id, with their folders as they were then.
    std::map<std::string, std::shared_ptr<const Unwatched>> unwatched_;
};
