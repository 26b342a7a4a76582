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

bool keepsEditsOf(const CadensorData& later, const CadensorData& version, const CadensorData& base) {
    if ((version.autoStart != base.autoStart && later.autoStart != version.autoStart) ||
        (version.showMenuBar != base.showMenuBar && later.showMenuBar != version.showMenuBar) ||
        (version.preventSleep != base.preventSleep && later.preventSleep != version.preventSleep)) {
        return false;
    }
    const TriggersByID before = byID(base);
    const TriggersByID now = byID(later);
    const TriggersByID edited = byID(version);
    for (const auto& shortcut : version.shortcuts) {
        auto was = before.find(shortcut.id);
        if (was != before.end() && sameButRunTime(shortcut, *was->second)) continue;
        auto it = now.find(shortcut.id);
        if (it == now.end() || !sameButRunTime(shortcut, *it->second)) return false;
    }
    for (const auto& shortcut : base.shortcuts) {
        if (!edited.count(shortcut.id) && now.count(shortcut.id)) return false;
    }
    return true;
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

const CadensorData& likeliestBase(const std::vector<CadensorData>& candidates, const CadensorData& theirs) {
    const CadensorData* best = &candidates.front();
    auto bestDistance = distance(*best, theirs);
    for (const auto& candidate : candidates) {
        auto d = distance(candidate, theirs);
        if (d <= bestDistance) {
            best = &candidate;
            bestDistance = d;
        }
    }
    return *best;
}
