#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CadensorData.h"
#include "RunLoop.h"
#include "URL.h"

// The data file "data.cadn" on disk: reading it, writing it atomically, the
// versions it held (to tell the agent's own saves from another program's),
// the conflict copies that keep what one version lacks, the temporary files
// left by saves cut short, and the watch on its folder.
//
// Owned by the trigger model, which hands it its live data and two calls:
// `dataReplaced` when another program's version was taken into that data,
// `saveLater` when a save must be tried again. Main thread only. While it
// watches the folder it holds an inotify descriptor and its main-loop
// source, both given back when it goes; the watch never calls a destroyed
// store.
class DataFileStore {
public:
    static constexpr const char* dataFileName = "data.cadn";

    enum class LoadResult {
        loaded,      // the data now holds the file's contents
        missing,     // no file, or an empty one: a first start
        unreadable,  // the file cannot be decoded (or is no file); set aside
        notRead,     // reading failed (descriptors used up, an I/O error):
                     // the file stays as it is and is never written over
                     // before it has been read
    };
    // `last`: the save before the program ends; `afterChange`: the model's
    // own save, which writes nothing when the file already holds the data.
    enum class Moment { any, last, afterChange };

    struct Calls {
        std::function<void()> dataReplaced;
        std::function<void()> saveLater;
    };
    DataFileStore(std::function<URL()> dataDirectory, CadensorData& data, Calls calls);
    ~DataFileStore();
    DataFileStore(const DataFileStore&) = delete;
    DataFileStore& operator=(const DataFileStore&) = delete;

    URL dataDirectory() const { return dataDirectory_(); }
    URL dataFileURL() const { return dataDirectory().appendingPathComponent(dataFileName); }

    LoadResult load();
    bool save(Moment moment);
    bool watch();
    void fileMayHaveChanged();
    static std::size_t removeAbandonedTemporaryFiles(const URL& dataDirectory);

    static std::uint64_t readBound();
    static void setReadBound(std::optional<std::uint64_t> bytes);

    // Beside the data file while it is larger than the read bound: the size
    // and content hash of the last versions this program wrote.
    static constexpr const char* ownWritesFileName = ".data.cadn.written";

private:
    // What the data file held when it was last read or written.
    struct FileVersion {
        // notRead: reading failed, nothing is known of the file.
        enum class State { missing, unreadable, contents, notRead };
        State state = State::missing;
        std::size_t hash = 0;  // of the contents
        bool operator==(const FileVersion&) const = default;
    };
    static FileVersion versionOf(const std::optional<Data>& contents);
    FileVersion versionOnDisk() const;
    bool changedOnDisk(const FileVersion& onDisk) const;
    bool hasUnsavedChanges() const;
    void markSaved(const Data& encoded);
    void forgetSaved();
    // `retry`: tried before, and told then.
    bool keepChanges(Data encoded, const std::string& why, Moment moment, bool retry = false);
    void keepChangesNotYetKept(Moment moment);
    enum class Outcome { written, loadedOther, notWritten };
    Outcome writeData(Moment moment, std::string& whyNot);
    Outcome writeDataFile(const Data& bytes, Moment moment, std::string& whyNot);
    Outcome retryLater(Moment moment, const std::string& why, std::string& whyNot);
    void recordOwnWrite(const Data& bytes) const;
    void forgetOwnWrites() const;

    // The data file's bytes within the read bound, or beyond it when this
    // program wrote them. Throws FileError.
    static Data readDataFileBytes(const URL& dataDirectory);
    LoadResult readDataFile();
    LoadResult takeChangedFile(Moment moment);
    bool setUnreadableFileAside(const std::optional<Data>& contents, const std::string& reason);
    void createDataDirectory() const;
    void readWatchEvents();
    void stopWatching();

    std::function<URL()> dataDirectory_;
    CadensorData& data_;
    Calls calls_;
    // The watch holds this weakly; it is emptied when the store goes.
    std::shared_ptr<DataFileStore*> self_;
    // Set when an unreadable file could not be set aside: until it is, the
    // file must not be overwritten.
    bool unreadableFileInPlace_ = false;
    // Absent until the first load or save: nothing to compare with then.
    std::optional<FileVersion> lastVersion_;
    // Of the data encoded when it last matched the file; absent when it
    // never did (nothing loaded, or the file was set aside or removed).
    std::optional<std::size_t> savedDataHash_;
    // The data when it last matched the file, to tell run times from edits.
    std::optional<CadensorData> savedData_;
    // Versions with changes the file lacks whose conflict copy could not be
    // written yet.
    std::vector<Data> changesNotYetKept_;
    int watchDescriptor_ = -1;
    RunLoop* watchLoop_ = nullptr;
    RunLoop::SourceID watchSource_ = 0;
};
