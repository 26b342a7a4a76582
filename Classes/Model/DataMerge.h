#pragma once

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

// Whether `later` keeps the edits `version` made to `base`: each trigger it
// added or changed (run times aside) as it left it, none it removed, and its
// settings. False for a version written on one without those edits.
bool keepsEditsOf(const CadensorData& later, const CadensorData& version, const CadensorData& base);
