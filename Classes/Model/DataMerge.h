#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "CadensorData.h"

// How two versions of the data file are told apart and brought together
// when the agent and another program both changed it. Plain functions on
// values; any thread.

// Triggers are told apart by id alone: of two alike, a run or an edit of one
// would remove the other for good. The first keeps its id; each later one
// gets an id made from its own id, its contents (run time aside) and how
// many alike came before it, logged: every read of the same file gives the
// same ids, so two reads never disagree about which trigger is which.
void giveLaterDuplicatesFreshIDs(CadensorData& data);

// Whether two triggers differ only in what the agent derives itself while
// it runs (see onlyRunsChanged).
bool sameButDerived(const ShortcutData& a, const ShortcutData& b);

// Whether `changed` differs from `base` only as runs change it: run times
// and what else the agent derives itself while it runs (the location and
// calendar event an observer learnt, a folder's bookmark renewed for the
// same folder), and the ran trigger moved to the end of the list.
bool onlyRunsChanged(const CadensorData& changed, const CadensorData& base);

// Whether `version` holds nothing `current` lacks: the same, or older run
// times only.
bool holdsNothingMore(const CadensorData& version, const CadensorData& current);

// A version the agent put in place a moment ago, by a save or for a moment
// during a race it lost, with what it changed against the version it
// replaced, run times aside: for each such trigger (by id in canonical form)
// and setting, the value before and the value placed (absent: no trigger).
// Another program may have read it, or may have read the version before it.
struct Placement {
    template <typename T>
    struct Change {
        T before;
        T placed;
        // Raced: the displaced version's own change, against the version
        // the agent's data started from, which the agent's version hid.
        bool theirs = false;
        // Not raced: a value another program's version written meanwhile
        // held, which the agent took in and wrote, not its own change.
        bool taken = false;
    };
    bool raced = false;  // displaced again by another program's version
    // Raced: the run times the agent's version held where the displaced
    // version held others (by id in canonical form). A version that holds
    // the displaced one's times for all of them, and none of the agent's,
    // was not written on the agent's version.
    std::unordered_map<std::string, std::pair<std::optional<Date>, std::optional<Date>>> runTimes;
    std::unordered_map<std::string, Change<std::optional<ShortcutData>>> triggers;
    std::optional<Change<bool>> autoStart;
    std::optional<Change<std::optional<bool>>> showMenuBar;
    std::optional<Change<std::optional<bool>>> preventSleep;

    bool empty() const { return triggers.empty() && !autoStart && !showMenuBar && !preventSleep; }
};
// `started`, for a raced placement: the version the agent's data started
// from, to tell the displaced version's changes from the agent's.
Placement placementOf(const CadensorData& replaced, const CadensorData& placed, bool raced,
                      const CadensorData* started = nullptr);

// The result of bringing the agent's version and another program's together.
struct MergedVersions {
    CadensorData merged;
    // Triggers (by name) and settings both sides changed differently.
    std::vector<std::string> conflicts;
    // Triggers and settings where the other program's version may have been
    // written on a version before one the agent placed a moment ago, or on
    // the agent's version in place for a moment during a race: whether it
    // set them so on purpose cannot be known. Its value is taken.
    std::vector<std::string> overlapping;
    // As overlapping, where the value set aside was not the agent's own
    // change but another program's: one its version written meanwhile made
    // (taken in and written by the agent), or one a lost race's displaced
    // version made that the agent's version hid for a moment.
    std::vector<std::string> overOthers;
    // Whether the agent's version must be kept beside the file: it holds a
    // value of the agent's that the merge does not.
    bool keepsOurs() const { return !conflicts.empty() || !overlapping.empty() || !overOthers.empty(); }
};

// Whether `theirs` can have been written on the raced placement's version:
// it holds one of its run times that the displaced version lacked, or no
// run time tells.
bool mayBeWrittenOn(const Placement& raced, const CadensorData& theirs);

// A three-way merge, per trigger (by id) and per setting, against `base`,
// the version both sides are known to have started from (the file as the
// agent last read or wrote it). What only one side changed is taken from
// that side, a revert and a removal included; what both changed alike is
// taken once; where both changed it differently the other program's wins
// and it is named a conflict. Where one of the `recent` placements makes
// the other program's starting point unknown for a part (it lacks a value
// the agent placed and still holds, or may have been written on the
// agent's version in place only during a race, which hid the displaced
// version's change of it), the other program's value is taken and the part
// is named overlapping. What the agent derives itself is no change: the
// later of the two run times is kept; the other derived values are theirs
// where theirs changed them against the base, else ours.
// The order is the other program's, with the triggers only the agent holds
// at the end.
MergedVersions mergeVersions(const CadensorData& base, const CadensorData& ours, const CadensorData& theirs,
                             const std::vector<Placement>& recent);
