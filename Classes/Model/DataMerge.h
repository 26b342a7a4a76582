#pragma once

#include <optional>
#include <string>
#include <unordered_map>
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
// The merge judges a trigger's changes field by field (mergeTriggerFields).
struct Placement {
    template <typename T>
    struct Change {
        T before;
        T placed;
        // Raced, of a trigger: the displaced version's own change of it
        // (added, removed, changed), against the version the agent's data
        // started from, which the agent's version hid.
        bool theirs = false;
        // Not raced: a value another program's version written meanwhile
        // held, which the agent took in and wrote, not its own change.
        bool taken = false;
    };
    struct TriggerChange : Change<std::optional<ShortcutData>> {
        // Not raced: the trigger in versions written meanwhile that the
        // agent took in before this save (absent: removed there), to tell
        // which fields it only passed on.
        std::vector<std::optional<ShortcutData>> takenFrom;
    };
    bool raced = false;  // displaced again by another program's version
    // Raced: the run times the agent's version held where the displaced
    // version held others (by id in canonical form). A version that holds
    // the displaced one's times for all of them, and none of the agent's,
    // was not written on the agent's version.
    std::unordered_map<std::string, std::pair<std::optional<Date>, std::optional<Date>>> runTimes;
    std::unordered_map<std::string, TriggerChange> triggers;
    std::optional<Change<bool>> autoStart;
    std::optional<Change<std::optional<bool>>> showMenuBar;
    std::optional<Change<std::optional<bool>>> preventSleep;

    bool empty() const { return triggers.empty() && !autoStart && !showMenuBar && !preventSleep; }
};
// `started`, for a raced placement: the version the agent's data started
// from, to tell the displaced version's changes from the agent's.
Placement placementOf(const CadensorData& replaced, const CadensorData& placed, bool raced,
                      const CadensorData* started = nullptr);

// Marks what a save placed that `taken`, a version written meanwhile that
// the agent took in, already held against `before` (the version the save
// replaced): that program's change, which the agent only passed on.
void noteTakenValues(Placement& placement, const CadensorData& before, const CadensorData& taken);

// What a version written meanwhile, taken in but in no file yet, changed
// against `base`: values the agent holds only because that program's
// version held them, as if placed and marked so by noteTakenValues.
Placement passedOn(const CadensorData& base, const CadensorData& taken);

// What the agent took in from `theirs`, a version written meanwhile, into
// `ours` against `base`: theirs, but with the base's value of each setting,
// trigger and field of one that the agent had already changed alike. Its
// own change stays its own, though that version held it too (one written
// on the agent's version in place for a moment during a race holds them
// all); only the rest is passed on.
CadensorData takenIn(const CadensorData& base, const CadensorData& ours, const CadensorData& theirs);

// --- The one field rule.
//
// A trigger is merged field by field, for the open form and the store
// alike: its name, shortcut, enabled, run while locked and each field of
// its kind's settings; where the kinds differ, the kind with its settings
// is one field ("type"). Against the base, what only one side changed is
// taken from that side; what both changed alike, once; where both changed
// it differently, it is a conflict.
//
// The store also knows its recent placements. Of a field a placement
// changed and the agent still holds as placed, the other program's value:
//  - that of the version before the placement: it was written on that
//    version and did not change the field; the agent's value stands;
//  - one only another program's version held, which the agent took in and
//    passed on: a later version of theirs replaced it; theirs stands;
//  - any other, where the version holds none of the values the placement
//    changed as placed (it may have been written before it): overlapping;
//  - a version that holds what the placement placed for each field it
//    changed, but where it changed it again, was written on the agent's
//    version: theirs stands, no copy.
// Of a lost race, the rule of mergeVersions below for the agent's version
// in place for a moment holds per field. A field its displaced version
// changed, which the other program's version holds otherwise, is theirs:
// only a whole trigger that version added, removed or changed is set
// aside then (overOthers).

// What one recent placement did to the trigger being merged.
struct PlacedTrigger {
    const Placement::TriggerChange* change;
    bool raced = false;
    // The other program's version holds what this placement placed of each
    // part it changed (none as it was before), so it was written on it.
    bool madeOn = false;
};

struct FieldRule {
    // Where both changed a field differently: the open form shows the
    // user's value; the store takes the other program's and keeps the
    // agent's data in a copy.
    enum class OnConflict { ours, theirs };
    OnConflict onConflict = OnConflict::theirs;
    // The store: the values the agent derives itself (run times, a
    // renewed bookmark, what an observer learnt) are no field; the caller
    // sets them.
    bool derivedApart = false;
    std::vector<PlacedTrigger> placed;
};

struct FieldsMerged {
    // The other program's record with the fields taken from the agent's.
    ShortcutData merged;
    // The fields both changed differently ("name", "wifi.ssid", "type").
    std::vector<std::string> conflicts;
    // The fields the other program changed where its version may have
    // been written before a placement that changed them.
    std::vector<std::string> overlapping;
};

// `base`: absent when neither had it (both added it).
FieldsMerged mergeTriggerFields(const ShortcutData* base, const ShortcutData& ours, const ShortcutData& theirs,
                                const FieldRule& rule = {});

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
    // As overlapping, where what was set aside was not the agent's own
    // change but a trigger a lost race's displaced version added, removed
    // or changed, which the agent's version hid for a moment. (A value of
    // a field or a setting that only other programs' versions wrote is set
    // aside by nothing: a later version of theirs replaced it.)
    std::vector<std::string> overOthers;
    // Whether the agent's version must be kept beside the file: it holds a
    // value of the agent's that the merge does not.
    bool keepsOurs() const { return !conflicts.empty() || !overlapping.empty() || !overOthers.empty(); }
};

// Whether `theirs` can have been written on the raced placement's version:
// it holds one of its run times that the displaced version lacked, or no
// run time tells.
bool mayBeWrittenOn(const Placement& raced, const CadensorData& theirs);

// A three-way merge, per trigger (by id), per field of a trigger both hold
// (mergeTriggerFields) and per setting, against `base`,
// the version both sides are known to have started from (the file as the
// agent last read or wrote it). What only one side changed is taken from
// that side, a revert and a removal included; what both changed alike is
// taken once; where both changed it differently the other program's wins
// and it is named a conflict. Where one of the `recent` placements makes
// the other program's starting point unknown for a part (the rule of
// mergeTriggerFields for a field, the same for a trigger one side lacks
// and for a setting), the other program's value is taken and the part is
// named overlapping; where its version may have been written on the
// agent's version in place only during a race, which hid the displaced
// version's change of a part, it is named overOthers. What the agent
// derives itself is no change: the later of the two run times is kept; the
// other derived values are theirs where theirs changed them against the
// base, else ours.
// The order is the other program's, with the triggers only the agent holds
// at the end.
MergedVersions mergeVersions(const CadensorData& base, const CadensorData& ours, const CadensorData& theirs,
                             const std::vector<Placement>& recent);
