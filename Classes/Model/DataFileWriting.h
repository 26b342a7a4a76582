#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "CadensorData.h"
#include "DataFileOnDisk.h"
#include "DataFileRule.h"
#include "FileManager.h"
#include "URL.h"

// Writing the data file and setting versions aside: what a save's atomic
// exchange displaced (removed when the rule allows it, else put back in
// place), the one way a file is set aside beside the data file, and the
// leftovers of saves cut short. Plain functions; main thread.

// Moves the entry at `entry` to a free copy name of `kind` beside the data
// file `dataFile` (beside the link, when it is one), and tells `what`,
// then `keptIn` and where it went. A link is moved itself, never followed
// nor changed through: the file at its end is left as it is, and the user
// is told where it led. Told first: a copy made just before a kill is
// told of all the same.
void setAsideBeside(const URL& entry, const URL& dataFile, const std::string& kind, const std::string& what,
                    const char* keptIn = "; it is kept in ");

// What became of the version a save's exchange displaced.
struct Displacement {
    enum class Fate {
        removed,    // the agent's own or nothing: unlinked
        keptAside,  // could not be put back: set aside as a conflict copy
        putBack,    // another program's version, back in place
    };
    Fate fate = Fate::removed;
    bool held = false;           // putBack: a writer holds it open
    std::optional<Data> theirs;  // putBack: its bytes, read before it went back
    FileIdentity theirFile;      // with them
    // putBack: what putting it back displaced in its turn, another
    // program's version written meanwhile, under the temporary name.
    std::optional<std::string> pending;
};

// Deals with `displaced`, the version the atomic write of `bytes` (as the
// file `written`) exchanged away from `dataFile`: removed where mayRemove
// allows (`startedFrom`: the version the data started from), else put
// back at once, before anything else, so that its writer goes on writing
// the data file and a kill from then on finds the user's edit in it.
Displacement settleDisplaced(const std::string& displaced, const Data& bytes, const FileIdentity& written,
                             const std::vector<AgentsVersion>& startedFrom, const URL& dataFile, DataFileDisk& disk);

// Removes what saves cut short left beside the data file in
// `dataDirectory` (`dataFileName`, with `notes` beside it that hold nothing
// of the user's): the agent's own versions and empty files go; another
// version the data file lacks, or one that does not decode, is set aside.
std::size_t removeAbandonedTemporaryFiles(const URL& dataDirectory, const std::string& dataFileName,
                                          const std::vector<std::string>& notes);
