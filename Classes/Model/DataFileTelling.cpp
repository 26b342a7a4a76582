/*
 * Tells the user about the data file, writing each message to the log and as one line on standard
 * error. DataFileTeller times each kind of failing save from its first refusal and tells each kind
 * once, until endRefusals clears them and says saving goes on. A flag pairs the wait at the start
 * with its end, so the end is told only if the wait was. noteLastCopy writes a note naming the
 * copy that holds the data; at the next start tellLastCopy reads that note from either folder and
 * either names the copy or deletes the note.
 */
#include "DataFileTelling.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "DataMerge.h"
#include "FileManager.h"
#include "LogText.h"
#include "Logger.h"
#include "RunLoop.h"

void tellUser(const std::string& message, const char* file, const char* function) {
    Logger::log(message, file, function, __LINE__, true);
    // Escaped as the log escapes it: the reason may quote the file's bytes.
    std::string line = oneLogLine(message);
    // Only an ASCII capital is lowered, so "The data file …" reads "the data file …" after the
    // "cadensor: " prefix.
    if (!line.empty() && line[0] >= 'A' && line[0] <= 'Z') line[0] = char(line[0] - 'A' + 'a');
    std::fprintf(stderr, "cadensor: %s\n", line.c_str());
}

std::string triggerCount(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " trigger" : " triggers");
}

std::string linkMovedAside(const std::string& linkTarget, const URL& location) {
    return "it is a link to " + linkTarget + ", which is left as it is: the link is moved to " + location.path();
}

bool isCopyName(std::string_view name) {
    std::string_view rest;
    for (std::string_view prefix : {"data.cadn.unreadable-", "data.cadn.conflict-"}) {
        // The two prefixes cannot both match; `rest` stays empty when neither does or nothing
        // follows the prefix.
        if (name.rfind(prefix, 0) == 0) rest = name.substr(prefix.size());
    }
    if (rest.empty()) return false;
    auto digits = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // The stamp is exactly 15 characters: 8 digits, '-', 6 digits.
    if (rest.size() < 15 || !digits(rest.substr(0, 8)) || rest[8] != '-' || !digits(rest.substr(9, 6))) return false;
    rest.remove_prefix(15);
    // A bare trailing "-" fails, because `digits` rejects empty text.
    return rest.empty() || (rest[0] == '-' && digits(rest.substr(1)));
}

void DataFileTeller::refuse(const std::string& kind, bool last,
                            const std::function<std::string(double failedFor)>& message, const char* file,
                            const char* function, double after) {
    const double now = RunLoop::main().uptimeNow();
    if (last) {
        const auto since = refusedSince_.find(kind);
        // A kind that never began is reported as failing for 0 seconds; the final save records no
        // start and tells nothing on standard error.
        Logger::log(message(since != refusedSince_.end() ? now - since->second : 0), file, function, __LINE__, true);
        return;
    }
    // Each kind from its own start: a wait for a writer is not as long as
    // a read-only spell before it.
    const double failedFor = now - refusedSince_.try_emplace(kind, now).first->second;
    // Saves come once a second while anything changes: a line each would
    // bury everything else the user is told.
    if (failedFor < after || refusalsTold_.count(kind)) return;
    refusalsTold_.insert(kind);
    tellUser(message(failedFor), file, function);
}

void DataFileTeller::endRefusals() {
    // Start times go even when nothing was told, so the next failing spell is timed afresh.
    refusedSince_.clear();
    if (refusalsTold_.empty()) return;
    refusalsTold_.clear();
    tellUser("Saving the data file " + dataFileURL().path() + " goes on", __FILE__, __func__);
}

void DataFileTeller::tellStartWait(const std::function<std::string()>& writer) {
    // std::exchange returns the old flag, so a second call returns before asking `writer`.
    if (std::exchange(startWaitTold_, true)) return;
    const std::string holder = writer();
    tellUser("The data file " + dataFileURL().path() + " is being written by " +
                 (holder.empty() ? std::string("another program") : holder) +
                 "; its triggers are loaded once it is done",
             __FILE__, __func__);
}

void DataFileTeller::tellStartWaitEnded(std::size_t triggers) {
    // Resets the flag and tells the end only if the wait was told.
    if (!std::exchange(startWaitTold_, false)) return;
    tellUser("The data file " + dataFileURL().path() + " is written; loaded it (" + triggerCount(triggers) + ")",
             __FILE__, __func__);
}

void DataFileTeller::noteLastCopy(const URL& copy) {
    auto& fm = FileManager::defaultManager();
    // Beside the copy: where the copy could be written, so can its name.
    const URL note = copy.deletingLastPathComponent().appendingPathComponent(lastCopyNoteName);
    try {
        const std::string name = copy.lastPathComponent();
        fm.writeAtomically(Data(name.begin(), name.end()), note, FileManager::Protection::ownerOnly,
                           FileManager::Links::replace);
    } catch (const FileError& e) {
        CADENSOR_LOG(std::string("Cannot note the copy for the next start: ") + e.what(), true);
        // On failure the earlier note in the other folder stays.
        return;
    }
    for (const URL& folder : {dataDirectory(), fm.applicationStateDirectory()}) {
        const std::string other = folder.appendingPathComponent(lastCopyNoteName).path();
        // The note just written is spared; a failed unlink, such as for a note that does not
        // exist, is ignored.
        if (other != note.path()) ::unlink(other.c_str());
    }
}

void DataFileTeller::tellLastCopy(const CadensorData& data, const std::function<const char*()>& found,
                                  const std::function<std::optional<CadensorData>(const std::string& copy)>& kept) {
    auto& fm = FileManager::defaultManager();
    for (const URL& folder : {dataDirectory(), fm.applicationStateDirectory()}) {
        const std::string note = folder.appendingPathComponent(lastCopyNoteName).path();
        std::string name;
        try {
            // A note that is missing or fails to read within the 256 bound is passed over.
            const Data named = fm.readRegularFile(note, 256);
            name.assign(named.begin(), named.end());
        } catch (const FileError&) {
            continue;
        }
        // Only a copy this program names so, beside the note.
        const std::string copy = folder.appendingPathComponent(name).path();
        std::optional<CadensorData> held;
        // A name this program would not give leaves `held` empty, so the note is deleted below.
        if (isCopyName(name)) held = kept(copy);
        // The file holds data again (the copy's, put back, or the user's
        // own since), or the copy is gone: nothing to name any more.
        if (!held || !(data == CadensorData{}) || holdsNothingMore(*held, data)) {
            ::unlink(note.c_str());
            continue;
        }
        const std::string path = dataFileURL().path();
        // When both folders name a copy, the later folder's copy is kept here, though each is
        // told.
        namedCopy_ = NamedCopy{.copy = copy, .dataFile = path, .note = note};
        tellUser("The data file " + path + " " + found() + ", but when Cadensor last ended it kept its data (" +
                     triggerCount(held->shortcuts.size()) + ") in " + copy +
                     "; to bring it back, quit Cadensor, then copy it over " + path,
                 __FILE__, __func__);
    }
}
