#include "DataFileWriting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "DataFileTelling.h"
#include "DataMerge.h"
#include "Logger.h"
#include "OwnVersions.h"
#include "OwnWrites.h"
#include "UnreadableFile.h"

namespace {

namespace fs = std::filesystem;

// The copy may be another program's file: it holds the user's data all the
// same, for the user alone. Only a regular file, never through a link.
void makeOwnerOnly(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) ::fchmod(fd, 0600);
    ::close(fd);
}

}  // namespace

void setAsideBeside(const URL& entry, const URL& dataFile, const std::string& kind, const std::string& what,
                    const char* keptIn) {
    URL copy = freeCopyName(dataFile, kind, Date::now());
    const auto link = linkTarget(entry.path());
    tellUser(link ? what + "; " + linkMovedAside(*link, copy) : what + keptIn + copy.path(), __FILE__, __func__);
    try {
        OwnWrite from(entry.path());
        OwnWrite to(copy.path());
        FileManager::defaultManager().moveItem(entry, copy);
        makeOwnerOnly(copy.path());
    } catch (const FileError& e) {
        tellUser("It cannot be moved there (" + std::string(e.what()) + "); it stays in " + entry.path(), __FILE__,
                 __func__);
    }
}

Displacement settleDisplaced(const std::string& displaced, const Data& bytes, const FileIdentity& written,
                             const std::vector<AgentsVersion>& startedFrom, const URL& dataFile, DataFileDisk& disk) {
    auto& fm = FileManager::defaultManager();
    Displacement result;
    // A writer that opened the file before the exchange writes into what
    // it displaced, however empty or old that looks now: it goes back.
    result.held = disk.heldOpen(displaced);
    if (!result.held) {
        // Only the very version the data started from, the agent's own, or
        // nothing at all may go; a large one is not read on the loop.
        const Sighting found = disk.sight(displaced);
        std::vector<AgentsVersion> agents = startedFrom;
        agents.push_back({.digest = digestOf(bytes), .file = std::nullopt});
        if (mayRemove(found, result.held, agents)) {
            ::unlink(displaced.c_str());
            return result;
        }
        if (found.state == Sighting::State::bytes) {
            result.theirs = found.bytes;
            result.theirFile = found.identity;
        }
    }
    // Another program's version, or one it is writing: back in place before
    // anything else, so that its writer goes on writing the data file and a
    // kill from then on finds the user's edit in it.
    const std::string what = result.held ? "Another program was writing the data file while it was saved"
                                         : "Another program replaced the data file while it was saved";
    const std::string target =
        (fs::path(displaced).parent_path() / FileManager::atomicWriteTarget(fs::path(displaced).filename()).value())
            .string();
    {
        // The store's own changes: folder sources leave them out.
        OwnWrite own(target);
        try {
            fm.exchangeItems(displaced, target);
        } catch (const FileError& e) {
            setAsideBeside(URL::fileURLWithPath(displaced), dataFile, "conflict",
                           what + "; it cannot be put back (" + e.what() + ")", " and is kept in ");
            result.fate = Displacement::Fate::keptAside;
            return result;
        }
    }
    result.fate = Displacement::Fate::putBack;
    // What putting it back displaced: the agent's bytes, or nothing, go (a
    // large one told by its identity, `written`, never read here).
    const bool heldNow = disk.heldOpen(displaced);
    if (mayRemove(disk.sight(displaced), heldNow, {{.digest = digestOf(bytes), .file = written}})) {
        ::unlink(displaced.c_str());
        return result;
    }
    // Another program opened or replaced the file while the agent's
    // version was in place: what it wrote is taken once it is done.
    CADENSOR_LOG(
        "Another program wrote the data file while this program's version was in place for a moment; "
        "taken from " +
            displaced + " once it is done",
        true);
    result.pending = displaced;
    return result;
}

std::size_t removeAbandonedTemporaryFiles(const URL& dataDirectory, const std::string& dataFileName,
                                          const std::vector<std::string>& notes) {
    auto& fm = FileManager::defaultManager();
    std::vector<URL> entries;
    try {
        entries = fm.contentsOfDirectory(dataDirectory, false);
    } catch (const FileError&) {
        return 0;  // no folder yet: nothing was left
    }
    // What the data file holds, as the agent reads it: a leftover holding
    // no more than that is no loss.
    const URL dataFile = dataDirectory.appendingPathComponent(dataFileName);
    const OwnVersions own = OwnVersions::read(dataDirectory);
    // Read only when a leftover is to be compared with it: most starts have
    // none, and a large file is not for the main thread to read.
    std::optional<std::optional<CadensorData>> currentRead;
    auto current = [&]() -> const std::optional<CadensorData>& {
        if (!currentRead) {
            currentRead.emplace();
            try {
                *currentRead = CadensorData::decoder().decode<CadensorData>(readVersion(dataFile.path(), own));
            } catch (const std::exception&) {
            }
        }
        return *currentRead;
    };
    std::vector<CadensorData> kept;
    std::size_t removed = 0;
    for (const URL& entry : entries) {
        auto target = FileManager::atomicWriteTarget(entry.lastPathComponent());
        const bool note = target && std::find(notes.begin(), notes.end(), *target) != notes.end();
        if (!target || (*target != dataFileName && !note && !isCopyName(*target))) continue;
        // Only files this program made: never a folder or a link of the user's.
        struct stat info {};
        std::string path = entry.path();
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        // A writer still at it (it opened the data file while a save had it
        // under this name): what it writes is looked at at a later start.
        if (fm.isOpenForWriting(path)) continue;
        // A save cut short after its exchange leaves the version it
        // displaced here, perhaps another program's; one cut short before
        // it, the agent's own changes. The record, the note of the last
        // save's copy and empty files hold nothing of the user's.
        bool drop = note || info.st_size == 0;
        if (!drop) {
            std::optional<Data> bytes;
            std::optional<CadensorData> version;
            std::string why;
            try {
                bytes = readVersion(path, own);
                version = CadensorData::decoder().decode<CadensorData>(*bytes);
            } catch (const std::exception& e) {
                why = e.what();
            }
            if (!version) {
                setAsideBeside(entry, dataFile, "unreadable",
                               "A save cut short left a version that cannot be used (" + why + ")");
                continue;
            }
            // The agent's own earlier version, displaced by a later save of
            // its own that holds it (not one written after a lost race).
            if (*target == dataFileName) {
                auto at = own.find(*bytes);
                if (at && *at > 0 && !own.entries()[*at - 1].apart) drop = true;
            }
            // Run times alone are not worth a copy.
            if (!drop && current() && onlyRunsChanged(*version, *current())) drop = true;
            if (!drop && std::find(kept.begin(), kept.end(), *version) != kept.end()) drop = true;
            if (!drop) {
                setAsideBeside(entry, dataFile, "conflict", "A save cut short left a version the data file lacks");
                kept.push_back(std::move(*version));
                continue;
            }
        }
        if (::unlink(path.c_str()) == 0) {
            ++removed;
        } else {
            CADENSOR_LOG("Cannot remove the abandoned temporary file " + path + ": " + std::strerror(errno), true);
        }
    }
    if (removed > 0) {
        CADENSOR_LOG("Removed " + std::to_string(removed) + " temporary files left by interrupted saves", true);
    }
    return removed;
}
