#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "CadensorData.h"
#include "URL.h"

// Every line the user reads about the data file: each kind of refusal or
// wait of the saves, timed from its own start and told once while it
// lasts, their end, and the note of the copy the last save kept the data
// in, named at the next start. Owned by DataFileStore; main thread.

// What the user must hear of even without debug logging goes to standard
// error as well, as one line; logged as from `file` and `function`.
void tellUser(const std::string& message, const char* file, const char* function);
// "1 trigger", "3 triggers", as the user is told.
std::string triggerCount(std::size_t count);
// How a link set aside is told: the file at its end is named and left alone.
std::string linkMovedAside(const std::string& linkTarget, const URL& location);

class DataFileTeller {
public:
    // Beside the copy the last save kept the data in, where data.cadn did
    // not hold it (the data folder or the state folder): that copy's name.
    static constexpr const char* lastCopyNoteName = ".data.cadn.last-copy";

    DataFileTeller(std::function<URL()> dataDirectory, const char* dataFileName)
        : dataDirectory_(std::move(dataDirectory)), dataFileName_(dataFileName) {}

    URL dataDirectory() const { return dataDirectory_(); }
    URL dataFileURL() const { return dataDirectory().appendingPathComponent(dataFileName_); }

    // A save that cannot be done as things are (a writer holds the file,
    // it is read-only, the data is too large, ...), as saves come again and
    // again: each `kind` is told once while saves keep failing, once it has
    // failed `after` seconds since its own start (`message` is given how
    // long), and their end once, when saving goes on. `last`: the save
    // before the program ends only logs it; its caller tells what became
    // of the data.
    void refuse(const std::string& kind, bool last, const std::function<std::string(double failedFor)>& message,
                const char* file, const char* function, double after = 0);
    void endRefusals();

    // The start waits for a writer to finish the file: told once, naming
    // the writer, and so is its end with what was loaded.
    void tellStartWait(const std::function<std::string()>& holder);
    void tellStartWaitEnded(std::size_t triggers);

    // Notes beside `copy` that the last save kept the data only there; the
    // note of an earlier one goes.
    void noteLastCopy(const URL& copy);
    // At the start, once the file is read (a load that waited for a writer
    // or an examination too): names the noted copy while data.cadn holds
    // nothing (`data` is empty; `found` says what the file is: "is
    // missing", ...), and drops the note once it holds data again or the
    // copy is gone. `kept` reads a copy's data.
    void tellLastCopy(const CadensorData& data, const std::function<const char*()>& found,
                      const std::function<std::optional<CadensorData>(const std::string& copy)>& kept);
    // The copy the start named while data.cadn held nothing: as the user
    // was told, with the note that names it.
    struct NamedCopy {
        std::string copy;
        std::string dataFile;
        std::string note;
    };
    const std::optional<NamedCopy>& namedCopy() const { return namedCopy_; }

private:
    std::optional<NamedCopy> namedCopy_;
    std::function<URL()> dataDirectory_;
    const char* dataFileName_;
    // When each kind of refusal began (uptime): one kind's long spell is no
    // other's.
    std::map<std::string, double> refusedSince_;
    std::set<std::string> refusalsTold_;
    bool startWaitTold_ = false;
};

// "data.cadn.unreadable-yyyyMMdd-HHmmss" or "data.cadn.conflict-…", perhaps
// with "-<n>" after it.
bool isCopyName(std::string_view name);
