#include "DataMerge.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <unordered_map>
#include <unordered_set>

#include "CanonicalText.h"
#include "Logger.h"
#include "UUID.h"

namespace {

struct CanonicalTextHash {
    std::size_t operator()(const std::string& text) const { return canonicalHash(text); }
};
struct CanonicalTextEqual {
    bool operator()(const std::string& a, const std::string& b) const { return canonicallyEqual(a, b); }
};

using TriggersByID = std::unordered_map<std::string, const ShortcutData*, CanonicalTextHash, CanonicalTextEqual>;

// Equal but for the time of the last run.
bool sameButRunTime(ShortcutData a, const ShortcutData& b) {
    a.lastRun = b.lastRun;
    return a == b;
}

TriggersByID byID(const CadensorData& data) {
    TriggersByID out;
    for (const auto& shortcut : data.shortcuts) out.emplace(shortcut.id, &shortcut);
    return out;
}

}  // namespace

void giveLaterDuplicatesFreshIDs(CadensorData& data) {
    std::unordered_set<std::string, CanonicalTextHash, CanonicalTextEqual> all;
    for (const auto& shortcut : data.shortcuts) all.insert(shortcut.id);
    if (all.size() == data.shortcuts.size()) return;
    std::unordered_set<std::string, CanonicalTextHash, CanonicalTextEqual> seen;
    for (auto& shortcut : data.shortcuts) {
        if (seen.insert(shortcut.id).second) continue;
        std::string fresh;
        do {
            fresh = UUID().uuidString();
        } while (!all.insert(fresh).second);
        CADENSOR_LOG("Two triggers have the same id \"" + shortcut.id + "\"; the later one, \"" + shortcut.name +
                         "\", now has the id " + fresh,
                     true);
        shortcut.id = fresh;
        seen.insert(fresh);
    }
}

bool onlyRunsChanged(const CadensorData& changed, const CadensorData& base) {
    if (changed.autoStart != base.autoStart || changed.showMenuBar != base.showMenuBar ||
        changed.preventSleep != base.preventSleep || changed.shortcuts.size() != base.shortcuts.size()) {
        return false;
    }
    TriggersByID before = byID(base);
    if (before.size() != base.shortcuts.size()) return false;
    for (const auto& shortcut : changed.shortcuts) {
        auto it = before.find(shortcut.id);
        if (it == before.end() || !sameButRunTime(shortcut, *it->second)) return false;
    }
    return true;
}

bool carryOverRunTimes(CadensorData& into, const CadensorData& ours, const CadensorData& base) {
    TriggersByID before = byID(base);
    std::unordered_map<std::string, ShortcutData*, CanonicalTextHash, CanonicalTextEqual> target;
    for (auto& shortcut : into.shortcuts) target.emplace(shortcut.id, &shortcut);
    bool changed = false;
    for (const auto& shortcut : ours.shortcuts) {
        auto was = before.find(shortcut.id);
        if (!shortcut.lastRun || (was != before.end() && was->second->lastRun == shortcut.lastRun)) continue;
        auto it = target.find(shortcut.id);
        if (it == target.end()) continue;  // removed by the other program
        if (it->second->lastRun && *it->second->lastRun >= *shortcut.lastRun) continue;
        it->second->lastRun = shortcut.lastRun;
        changed = true;
    }
    return changed;
}

bool holdsNothingMore(const CadensorData& version, const CadensorData& current) {
    if (version == current) return true;
    if (!onlyRunsChanged(version, current)) return false;
    CadensorData later = current;
    return !carryOverRunTimes(later, version, current);
}

namespace {

// Whether a trigger is as it was, run time aside; absent equals absent.
bool unchanged(const ShortcutData* now, const ShortcutData* was) {
    if (!now || !was) return now == was;
    return sameButRunTime(*now, *was);
}

// `chosen` with the later of its run time and `other`'s.
ShortcutData withLaterRun(ShortcutData chosen, const ShortcutData* other) {
    if (other && other->lastRun && (!chosen.lastRun || *chosen.lastRun < *other->lastRun)) chosen.lastRun = other->lastRun;
    return chosen;
}

template <typename T>
bool mergeSetting(const T& ourBase, const T& ours, const T& theirBase, const T& theirs, T& into) {
    if (ours == theirs || (ours == ourBase && theirs != theirBase)) {
        into = theirs;
        return true;
    }
    if (theirs == theirBase) {
        into = ours;
        return true;
    }
    into = theirs;
    return false;  // both changed it, differently
}

const ShortcutData* lookUp(const TriggersByID& triggers, const std::string& id) {
    auto it = triggers.find(id);
    return it == triggers.end() ? nullptr : it->second;
}

}  // namespace

MergedVersions mergeVersions(const CadensorData& ourBase, const CadensorData& ours, const CadensorData& theirBase,
                             const CadensorData& theirs) {
    MergedVersions out;
    const TriggersByID ourBefore = byID(ourBase);
    const TriggersByID theirBefore = byID(theirBase);
    const TriggersByID mine = byID(ours);
    const TriggersByID other = byID(theirs);
    auto decide = [&](const std::string& id) -> std::optional<ShortcutData> {
        const ShortcutData* o = lookUp(mine, id);
        const ShortcutData* t = lookUp(other, id);
        // Theirs first: a trigger they never saw is no removal of theirs.
        if (unchanged(o, t) || (unchanged(o, lookUp(ourBefore, id)) && !unchanged(t, lookUp(theirBefore, id)))) {
            if (!t) return std::nullopt;
            return withLaterRun(*t, o);
        }
        if (unchanged(t, lookUp(theirBefore, id))) {
            if (!o) return std::nullopt;
            return withLaterRun(*o, t);
        }
        out.conflicts.push_back(o ? o->name : t->name);
        if (!t) return std::nullopt;
        return withLaterRun(*t, o);
    };
    for (const auto& shortcut : theirs.shortcuts) {
        if (auto kept = decide(shortcut.id)) out.merged.shortcuts.push_back(std::move(*kept));
    }
    for (const auto& shortcut : ours.shortcuts) {
        if (other.count(shortcut.id)) continue;
        if (auto kept = decide(shortcut.id)) out.merged.shortcuts.push_back(std::move(*kept));
    }
    if (!mergeSetting(ourBase.autoStart, ours.autoStart, theirBase.autoStart, theirs.autoStart,
                      out.merged.autoStart)) {
        out.conflicts.push_back("the setting autoStart");
    }
    if (!mergeSetting(ourBase.showMenuBar, ours.showMenuBar, theirBase.showMenuBar, theirs.showMenuBar,
                      out.merged.showMenuBar)) {
        out.conflicts.push_back("the setting showMenuBar");
    }
    if (!mergeSetting(ourBase.preventSleep, ours.preventSleep, theirBase.preventSleep, theirs.preventSleep,
                      out.merged.preventSleep)) {
        out.conflicts.push_back("the setting preventSleep");
    }
    return out;
}

namespace {

// How far `theirs` is from `base`: triggers edited, added or removed, then
// run times that differ.
std::pair<std::size_t, std::size_t> distance(const CadensorData& base, const CadensorData& theirs) {
    std::pair<std::size_t, std::size_t> d{0, 0};
    const TriggersByID before = byID(base);
    const TriggersByID now = byID(theirs);
    for (const auto& shortcut : theirs.shortcuts) {
        const ShortcutData* was = lookUp(before, shortcut.id);
        if (!unchanged(&shortcut, was)) {
            ++d.first;
        } else if (was->lastRun != shortcut.lastRun) {
            ++d.second;
        }
    }
    for (const auto& shortcut : base.shortcuts) {
        if (!now.count(shortcut.id)) ++d.first;
    }
    d.first += (base.autoStart != theirs.autoStart) + (base.showMenuBar != theirs.showMenuBar) +
               (base.preventSleep != theirs.preventSleep);
    return d;
}

}  // namespace

std::size_t likeliestBase(const std::vector<CadensorData>& candidates, const CadensorData& ours,
                          const CadensorData& theirs) {
    const TriggersByID mine = byID(ours);
    // Ids are made fresh for each new trigger: one both hold came from a
    // version they shared, so a version without it was not theirs.
    auto plausible = [&](const CadensorData& candidate) {
        const TriggersByID before = byID(candidate);
        for (const auto& shortcut : theirs.shortcuts) {
            if (!before.count(shortcut.id) && mine.count(shortcut.id)) return false;
        }
        return true;
    };
    std::size_t best = 0;
    auto bestDistance = distance(candidates.front(), theirs);
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        if (!plausible(candidates[i])) continue;
        auto d = distance(candidates[i], theirs);
        if (d <= bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

CadensorData withTheirValuesOf(CadensorData ancestor, const CadensorData& ours,
                               const std::vector<const CadensorData*>& taken) {
    std::vector<const ShortcutData*> adopted;
    std::vector<TriggersByID> takenByID;
    for (const CadensorData* version : taken) takenByID.push_back(byID(*version));
    auto takenFromThem = [&](const ShortcutData* value, const std::string& id) {
        for (const auto& version : takenByID) {
            if (unchanged(value, lookUp(version, id))) return true;
        }
        return false;
    };
    for (const auto& shortcut : ours.shortcuts) {
        if (takenFromThem(&shortcut, shortcut.id)) adopted.push_back(&shortcut);
    }
    const TriggersByID mine = byID(ours);
    std::vector<std::string> dropped;  // removed in a version taken, and by ours
    for (const auto& shortcut : ancestor.shortcuts) {
        if (!mine.count(shortcut.id) && takenFromThem(nullptr, shortcut.id)) dropped.push_back(shortcut.id);
    }
    for (const std::string& id : dropped) {
        std::erase_if(ancestor.shortcuts, [&](const ShortcutData& s) { return canonicallyEqual(s.id, id); });
    }
    for (const ShortcutData* value : adopted) {
        bool replaced = false;
        for (auto& shortcut : ancestor.shortcuts) {
            if (canonicallyEqual(shortcut.id, value->id)) {
                shortcut = *value;
                replaced = true;
            }
        }
        if (!replaced) ancestor.shortcuts.push_back(*value);
    }
    return ancestor;
}
