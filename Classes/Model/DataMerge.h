#pragma once

#include <string>
#include <vector>

#include "CadensorData.h"

// How two versions of the data file are told apart and brought together
// when the agent and another program both changed it. Plain functions on
// values; any thread.

// Triggers are told apart by id alone: of two alike, a run or an edit of one
// would remove the other for good. The first keeps its id; the later ones get
// fresh ones, logged.
void giveLaterDuplicatesFreshIDs(CadensorData& data);

// Whether `changed` differs from `base` only as runs change it: run times,
// and the ran trigger moved to the end of the list.
bool onlyRunsChanged(const CadensorData& changed, const CadensorData& base);

// Gives the triggers of `into` the run times `ours` has added to `base`,
// where they are later than its own. Whether anything changed.
bool carryOverRunTimes(CadensorData& into, const CadensorData& ours, const CadensorData& base);

// Whether `version` holds nothing `current` lacks: the same, or older run
// times only.
bool holdsNothingMore(const CadensorData& version, const CadensorData& current);


// The result of bringing the agent's version and another program's together.
struct MergedVersions {
    CadensorData merged;
    // The triggers (by name) and settings both sides changed differently,
    // run times aside: the merge holds the other program's, the agent's go
    // to a copy beside the file. Empty: nothing to copy.
    std::vector<std::string> conflicts;
};

// A three-way merge, per trigger (by id) and per setting, as version control
// merges lines: what only one side changed since `base` is taken from that
// side, what both changed alike is taken once, and where both changed it
// differently the other program's wins and the trigger is named a conflict.
// Run times are no change: the later of the two is kept. The order is the
// other program's, with the triggers only the agent added at the end.
// `ourBase` is the version the agent's data started from, `theirBase` the
// one the other program's did (most often the same).
MergedVersions mergeVersions(const CadensorData& ourBase, const CadensorData& ours, const CadensorData& theirBase,
                             const CadensorData& theirs);

// Among the versions another program may have started from (the first is
// the one the agent's data started from, the rest older), the place of the
// one that explains `theirs` with the fewest changes (edits first, then run
// times); of equals, the oldest, against which more counts as changed on
// both sides and so is kept. A version lacking a trigger both `ours` and
// `theirs` hold is passed over: they did not make the same id apart. Not
// empty.
std::size_t likeliestBase(const std::vector<CadensorData>& candidates, const CadensorData& ours,
                          const CadensorData& theirs);

// The version the agent's data started from, seen from `ancestor`: each
// trigger of `ours` as one of the versions `taken` from the other program
// has it (or lacks it) counts as no change of the agent's, since the other
// program made it. Triggers only; settings are as in `ancestor`.
CadensorData withTheirValuesOf(CadensorData ancestor, const CadensorData& ours,
                               const std::vector<const CadensorData*>& taken);
