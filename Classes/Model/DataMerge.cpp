#include "DataMerge.h"

#include <string>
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
