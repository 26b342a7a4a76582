#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CadensorData.h"
#include "DataFileStore.h"
#include "DelayedAction.h"
#include "RunLoop.h"
#include "ShortcutData.h"
#include "URL.h"

// The in-memory store: the one live CadensorData, the data folder, the update
// operation and the listeners told about changes after a quiet time.
//
// Main thread only. Listener calls and the pending notification never reach a
// destroyed model or a destroyed listener owner. The data file itself is its
// store's (DataFileStore), which the model owns and which goes with it.
class ShortcutModel {
public:
    static constexpr double notificationDelay = 0.5;
    // A change reaches the data file at most this long after it was made,
    // and the file is written at most once in this time.
    static constexpr double saveDelay = 1.0;
    // A data file that does not decode is given this long for a program
    // writing it to finish before it is set aside.
    static constexpr double settleTime = DataFileStore::settleTime;
    static constexpr const char* dataFileName = DataFileStore::dataFileName;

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

    // Schedules one call of every listener and a save (scheduleSave). The
    // requests of a burst are gathered into one delivery, notificationDelay
    // seconds after the first of them: none waits longer than that, however
    // many follow. Listeners run in the order they were added; one added
    // during a delivery is first called at the next one, and all see `data`
    // as it is at the delivery.
    void notifyDataUpdated();

    // Saves saveDelay seconds from now unless a save is already due then:
    // a storm of changes writes the file about once a second, and a kill
    // right after a change loses at most that second.
    void scheduleSave();
    bool isSaveScheduled() const { return saveAction_.isPending(); }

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

    // --- The data file "data.cadn" in the data folder, kept by the store.

    using LoadResult = DataFileStore::LoadResult;
    // Replaces `data` with the file's contents. A file that cannot be read or
    // decoded (also: bytes after the document, a key named twice, a date no
    // calendar can place) is copied aside
    // ("data.cadn.unreadable-<yyyyMMdd-HHmmss>"), logged and told on
    // standard error, and `data` is left as it was. A trigger whose id an
    // earlier one has (canonically equal) gets a fresh id, logged. Only a
    // regular file (or a link to one) of at most readBound() is read, or a
    // larger one up to writeBound() that this program wrote (its SHA-256
    // digest is listed in ownWritesFileName) or would write (its bytes are
    // what this program encodes for the data); anything else (a FIFO, a
    // device, a link loop, a larger file) is never read and is moved aside
    // whole. When the last save before the program last ended kept the
    // data only in a copy (see save()) and the file now holds nothing
    // (missing, empty, not decoding, the empty set), that copy is named on
    // standard error with how to bring it back; nothing is restored. Does
    // not notify the listeners.
    LoadResult load();

    // Files larger than this are read only when this program wrote them:
    // FileManager::maximumReadSize unless set (tests make it small; absent
    // sets it back). Main thread.
    static std::uint64_t readBound() { return DataFileStore::readBound(); }
    static void setReadBound(std::optional<std::uint64_t> bytes) { DataFileStore::setReadBound(bytes); }
    // Data larger than this is never written nor read, whoever wrote it.
    static std::uint64_t writeBound() { return DataFileStore::writeBound(); }

    // The one routine that writes the data file: encodes `data` and replaces
    // the file atomically (temporary file, flush, exchange), so a crash never
    // leaves a partial file; the file and its folder are the owner's only.
    // Nothing is written when nothing changed. A data file that is a
    // symbolic link is written through: its target is replaced and the link
    // stays. A data file the user made read-only is not written; that is
    // told once, however many saves follow, and the data stays in memory.
    // A failure is told once too and leaves the old file; one in reading
    // or in descriptors is tried again later.
    //
    // No version another program wrote is written over or removed (the rule
    // is the table in DataFileStore.h): a file changed on disk since the
    // last load or save is first taken as dataFileMayHaveChanged() takes it,
    // and one that another program put in place while this one wrote goes
    // back in place at once and is merged the same way; the save then tries
    // again, a few times at most, and leaves what still loses for the next
    // save. Data larger than writeBound() is not written. A
    // conflict copy that cannot be written (a full disk) stays in memory and
    // is tried again with the next save. A file another program has open for
    // writing is left alone until it is closed. When the `last` save before
    // the program ends cannot write the file (being written, read-only, a
    // link into a folder that went away, a read-only folder, a full disk)
    // and the file does not hold the data (no version at all, even where
    // only run times changed; or one that lacks changes of the agent's own,
    // as DataFileStore.h says), the data is kept as a conflict copy beside
    // it, or when that fails in the application's state folder, and where
    // is told on standard error. The model's own save `afterChange` writes
    // nothing when the file already holds `data`. Returns whether the file
    // now holds `data`.
    using Moment = DataFileStore::Moment;
    bool save(Moment moment = Moment::any);
    const DataFileStore& dataFileStore() const { return store_; }

    // The copy the last save before the program last ended kept the data
    // in, as load() named it because data.cadn held nothing: for the empty
    // list to say where the data is, the one place a start at login shows.
    // Absent once the note that names it or the copy itself is gone.
    using NamedCopy = DataFileStore::NamedCopy;
    std::optional<NamedCopy> namedLastCopy() const;

    // --- The data file changed by other programs while the agent runs (an
    // editor, a sync tool, the user putting a repaired copy back).

    // Watches the data folder with inotify on the main loop and calls
    // dataFileMayHaveChanged() when the data file is written, replaced or
    // removed. A changed file beyond the read bound whose size the record
    // lists is read and hashed on a thread of the store's own; it is taken
    // once the verdict is back on the loop, and saves wait for it. False, and logged, when the folder cannot be watched; saves
    // check the file all the same.
    bool watchDataFile();

    // Takes the data file as it is on disk when its contents differ from
    // what was last loaded or saved (the model's own saves are no change)
    // and no program is still writing it. One that decodes is merged with
    // `data`, trigger by trigger, against the version each side started
    // from, and the listeners are notified; only where both changed one
    // trigger differently does the agent's version go beside it
    // ("data.cadn.conflict-<yyyyMMdd-HHmmss>"), told on standard error. One
    // that does not decode is given settleTime for its writer to finish (or
    // until it is closed), then set aside as at load and `data` stays; a
    // removed or emptied file the next save writes again.
    void dataFileMayHaveChanged();

    // Clears up after saves cut short (the process killed between writing
    // and renaming, or right after the exchange): regular files in the data
    // folder named as FileManager::writeAtomically names them for the data
    // file, its set-aside and conflict copies and its record of own writes,
    // nothing else. One that does not decode is set aside as an unusable
    // data file is ("data.cadn.unreadable-…") and told on standard error.
    // One that decodes and holds more than data.cadn (the agent's unsaved
    // changes, or the version an exchange displaced) is kept as a conflict
    // copy and told; the agent's own earlier versions that a later save of
    // its own holds, empty files and the rest are removed silently. Only
    // while no other agent can be saving, so with the instance lock held.
    // Returns how many were removed.
    static std::size_t removeAbandonedTemporaryFiles(const URL& dataDirectory);

    // Beside the data file: the size and SHA-256 digest of the versions this
    // program wrote (OwnVersions).
    static constexpr const char* ownWritesFileName = DataFileStore::ownWritesFileName;

private:
    struct Listener {
        std::weak_ptr<void> guard;
        std::function<void()> call;
    };

    void deliver();

    std::optional<URL> dataDirectory_;
    // Both gather: a request made while the delivery or the save runs asks
    // for the next one.
    DelayedAction delayedAction_{notificationDelay, DelayedAction::Mode::gather};
    DelayedAction saveAction_{saveDelay, DelayedAction::Mode::gather};
    std::vector<Listener> listeners_;
    // Pending deliveries hold this weakly; it is emptied when the model goes.
    std::shared_ptr<ShortcutModel*> self_;
    // Declared after `data`, which it reads and replaces.
    DataFileStore store_;
};
