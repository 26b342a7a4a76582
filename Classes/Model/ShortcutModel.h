#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CadensorData.h"
#include "DelayedAction.h"
#include "RunLoop.h"
#include "ShortcutData.h"
#include "URL.h"

// The in-memory store: the one live CadensorData, the data folder, the update
// operation and the listeners told about changes after a quiet time.
//
// Main thread only. Listener calls and the pending notification never reach a
// destroyed model or a destroyed listener owner. While it watches the data
// folder it holds an inotify descriptor and its main-loop source, both given
// back when it goes.
class ShortcutModel {
public:
    static constexpr double notificationDelay = 0.5;
    static constexpr const char* dataFileName = "data.cadn";

    // The data folder is the user's application data folder
    // ($XDG_DATA_HOME/Cadensor) unless one is given.
    explicit ShortcutModel(std::optional<URL> dataDirectory = std::nullopt);
    ~ShortcutModel();
    ShortcutModel(const ShortcutModel&) = delete;
    ShortcutModel& operator=(const ShortcutModel&) = delete;

    // All triggers and settings. Changes here are told to nobody until
    // notifyDataUpdated().
    CadensorData data;

    URL dataDirectory() const;
    URL dataFileURL() const;
    DelayedAction& delayedAction() { return delayedAction_; }

    // Removes every trigger with the argument's id, appends the argument at
    // the end and schedules a notification. `data` holds the change at once.
    void update(ShortcutData shortcut);

    // Schedules one call of every listener, notificationDelay seconds after
    // the last request. Listeners run in the order they were added; one
    // added during a delivery is first called at the next one.
    void notifyDataUpdated();

    // A listener that lives as long as its owner: once the owner is gone it
    // is never called again and is dropped.
    template <typename Owner>
    void addListener(const std::shared_ptr<Owner>& owner, std::function<void(Owner&)> listener) {
        std::weak_ptr<Owner> weak = owner;
        listeners_.push_back({weak, [weak, listener = std::move(listener)] {
                                  if (auto strong = weak.lock()) listener(*strong);
                              }});
    }
    // A listener that lives as long as the returned token.
    using ListenerToken = std::shared_ptr<void>;
    [[nodiscard]] ListenerToken addListener(std::function<void()> listener);
    std::size_t listenerCount() const;

    // --- The data file "data.cadn" in the data folder.

    enum class LoadResult {
        loaded,      // `data` now holds the file's contents
        missing,     // no file, or an empty one: a first start
        unreadable,  // the file could not be read or decoded; it was set aside
    };
    // Replaces `data` with the file's contents. A file that cannot be read or
    // decoded (also: bytes after the document, a key named twice, a date no
    // calendar can place) is copied aside
    // ("data.cadn.unreadable-<yyyyMMdd-HHmmss>"), logged and told on
    // standard error, and `data` is left as it was. A trigger whose id an
    // earlier one has (canonically equal) gets a fresh id, logged. Only a regular file (or a link to
    // one) of at most 256 MB is read; anything else (a FIFO, a device) is
    // never opened for reading and is moved aside whole. Does not notify the
    // listeners.
    LoadResult load();

    // The one routine that writes the data file: encodes `data` and replaces
    // the file atomically (temporary file, flush, rename), so a crash never
    // leaves a partial file. A data file that is a symbolic link is written
    // through: its target is replaced and the link stays. A data file the
    // user made read-only is not written; that is logged and the data stays
    // in memory. A failure is logged and leaves the old file. A file changed
    // on disk since the last load or save is first taken as
    // dataFileMayHaveChanged() takes it, so one that decodes is loaded and
    // never written over. Returns whether the file now holds `data`.
    bool save();

    // --- The data file changed by other programs while the agent runs (an
    // editor, a sync tool, the user putting a repaired copy back).

    // Watches the data folder with inotify on the main loop and calls
    // dataFileMayHaveChanged() when the data file is written, replaced or
    // removed. False, and logged, when the folder cannot be watched; saves
    // check the file all the same.
    bool watchDataFile();

    // Takes the data file as it is on disk when its contents differ from
    // what was last loaded or saved (the model's own saves are no change).
    // One that decodes is the newer truth: `data` takes it and the
    // listeners are notified. One that does not is set aside as at load and
    // `data` stays; so it does for a removed or emptied file, which the next
    // save writes again.
    void dataFileMayHaveChanged();

    // Removes the temporary files that saves cut short (the process killed
    // between writing and renaming) left in the data folder: regular files
    // named as FileManager::writeAtomically names them for the data file
    // and its set-aside copies, nothing else. Only while no other agent can
    // be saving, so with the instance lock held. Returns how many went.
    static std::size_t removeAbandonedTemporaryFiles(const URL& dataDirectory);

private:
    struct Listener {
        std::weak_ptr<void> guard;
        std::function<void()> call;
    };

    // What the data file held when it was last read or written.
    struct FileVersion {
        enum class State { missing, unreadable, contents };
        State state = State::missing;
        std::size_t hash = 0;  // of the contents
        bool operator==(const FileVersion&) const = default;
    };
    static FileVersion versionOf(const std::optional<Data>& contents);
    FileVersion versionOnDisk() const;
    bool changedOnDisk() const;

    void deliver();
    LoadResult readDataFile();
    LoadResult takeChangedFile();
    bool setUnreadableFileAside(const std::optional<Data>& contents, const std::string& reason);
    void createDataDirectory() const;
    void readWatchEvents();
    void stopWatching();

    std::optional<URL> dataDirectory_;
    DelayedAction delayedAction_{notificationDelay};
    std::vector<Listener> listeners_;
    // Pending deliveries hold this weakly; it is emptied when the model goes.
    std::shared_ptr<ShortcutModel*> self_;
    // Set when an unreadable file could not be set aside: until it is, the
    // file must not be overwritten.
    bool unreadableFileInPlace_ = false;
    // Absent until the first load or save: nothing to compare with then.
    std::optional<FileVersion> lastVersion_;
    int watchDescriptor_ = -1;
    RunLoop* watchLoop_ = nullptr;
    RunLoop::SourceID watchSource_ = 0;
};
