#include "DataMerge.h"

#include <algorithm>
#include <functional>
#include <tuple>
#include <variant>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <unordered_map>
#include <unordered_set>

#include "CanonicalText.h"
#include "TriggerFields.h"
#include "Logger.h"
#include "OwnVersions.h"
#include "URL.h"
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

// A trigger without what the agent derives itself while it runs: the run
// time, what an observer learnt while firing (the location, the calendar
// event), and the bookmark of a folder renewed for that same folder.
ShortcutData chosenByUser(ShortcutData s) {
    s.lastRun.reset();
    if (auto* sun = s.type.as<ShortcutData::SunState>()) {
        sun->latitude.reset();
        sun->longitude.reset();
    } else if (auto* calendar = s.type.as<ShortcutData::Calendar>()) {
        calendar->currentEvent.reset();
        calendar->currentTitle.reset();
    } else if (auto* folder = s.type.as<ShortcutData::Folder>()) {
        if (auto path = URL::bookmarkedPath(folder->bookmarkData)) folder->bookmarkData = Data(path->begin(), path->end());
    }
    return s;
}

TriggersByID byID(const CadensorData& data) {
    TriggersByID out;
    for (const auto& shortcut : data.shortcuts) out.emplace(shortcut.id, &shortcut);
    return out;
}

// An id made from what stays the same at every read of one file: the
// trigger's own id, its contents without the run time, and how many alike
// came before it. A name-based UUID, so it reads as any other id.
std::string stableFreshID(const ShortcutData& shortcut, std::size_t alikeBefore, std::size_t attempt) {
    ShortcutData withoutRun = shortcut;
    withoutRun.lastRun.reset();
    std::string contents;
    try {
        JSONValue json;
        to_json(json, withoutRun);
        contents = json.dump();
    } catch (const std::exception&) {
        contents = shortcut.name;
    }
    const std::string key = canonicalForm(shortcut.id) + '\0' + contents + '\0' + std::to_string(alikeBefore) +
                            '\0' + std::to_string(attempt);
    const std::string digest = sha256Digest(std::vector<std::uint8_t>(key.begin(), key.end()));
    UUID::Bytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = std::uint8_t(std::stoi(digest.substr(2 * i, 2), nullptr, 16));
    }
    bytes[6] = std::uint8_t((bytes[6] & 0x0f) | 0x50);  // version 5: from a name
    bytes[8] = std::uint8_t((bytes[8] & 0x3f) | 0x80);
    return UUID(bytes).uuidString();
}

}  // namespace

bool sameButDerived(const ShortcutData& a, const ShortcutData& b) {
    if (sameButRunTime(a, b)) return true;
    const auto kind = a.type.kind();
    if (kind != b.type.kind()) return false;
    using Kind = decltype(kind);
    if (kind != Kind::sun && kind != Kind::calendar && kind != Kind::folder) return false;
    return chosenByUser(a) == chosenByUser(b);
}


void giveLaterDuplicatesFreshIDs(CadensorData& data) {
    std::unordered_set<std::string, CanonicalTextHash, CanonicalTextEqual> all;
    for (const auto& shortcut : data.shortcuts) all.insert(shortcut.id);
    if (all.size() == data.shortcuts.size()) return;
    std::unordered_set<std::string, CanonicalTextHash, CanonicalTextEqual> seen;
    std::vector<const ShortcutData*> earlier;  // the later duplicates so far, as read
    std::vector<ShortcutData> originals;
    originals.reserve(data.shortcuts.size());
    for (auto& shortcut : data.shortcuts) {
        originals.push_back(shortcut);
        if (seen.insert(shortcut.id).second) continue;
        const ShortcutData& read = originals.back();
        std::size_t alike = 0;
        for (const ShortcutData* other : earlier) {
            if (canonicallyEqual(other->id, read.id) && sameButRunTime(*other, read)) ++alike;
        }
        earlier.push_back(&read);
        std::string fresh;
        for (std::size_t attempt = 0; fresh.empty() || !all.insert(fresh).second; ++attempt) {
            fresh = stableFreshID(read, alike, attempt);
        }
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
        if (it == before.end() || !sameButDerived(shortcut, *it->second)) return false;
    }
    return true;
}

namespace {

// Gives the triggers of `into` the run times `ours` has added to `base`,
// where they are later than its own. Whether anything changed.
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

}  // namespace

bool holdsNothingMore(const CadensorData& version, const CadensorData& current) {
    if (version == current) return true;
    if (!onlyRunsChanged(version, current)) return false;
    CadensorData later = current;
    return !carryOverRunTimes(later, version, current);
}

namespace {

// Whether a trigger is as it was, what the agent derives aside; absent
// equals absent.
bool unchanged(const ShortcutData* now, const ShortcutData* was) {
    if (!now || !was) return now == was;
    return sameButDerived(*now, *was);
}

// The values of a trigger the agent derives itself, run time aside.
struct Derived {
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<ShortcutData::Calendar::Event> currentEvent;
    std::optional<std::string> currentTitle;
    Data bookmarkData;
    bool operator==(const Derived&) const = default;
};

Derived derivedOf(const ShortcutData& s) {
    Derived out;
    if (const auto* sun = s.type.as<ShortcutData::SunState>()) {
        out.latitude = sun->latitude;
        out.longitude = sun->longitude;
    } else if (const auto* calendar = s.type.as<ShortcutData::Calendar>()) {
        out.currentEvent = calendar->currentEvent;
        out.currentTitle = calendar->currentTitle;
    } else if (const auto* folder = s.type.as<ShortcutData::Folder>()) {
        out.bookmarkData = folder->bookmarkData;
    }
    return out;
}

void setDerived(ShortcutData& s, const Derived& derived) {
    if (auto* sun = s.type.as<ShortcutData::SunState>()) {
        sun->latitude = derived.latitude;
        sun->longitude = derived.longitude;
    } else if (auto* calendar = s.type.as<ShortcutData::Calendar>()) {
        calendar->currentEvent = derived.currentEvent;
        calendar->currentTitle = derived.currentTitle;
    } else if (auto* folder = s.type.as<ShortcutData::Folder>()) {
        folder->bookmarkData = derived.bookmarkData;
    }
}

// `chosen`, the user's values of one side, with the derived ones: the later
// run time of the two; the others theirs where theirs changed them against
// the base (the agent derives them again), else ours; only from a side
// whose user's values they belong to (a bookmark of the chosen folder).
ShortcutData withDerived(ShortcutData chosen, const ShortcutData* b, const ShortcutData* o, const ShortcutData* t) {
    for (const ShortcutData* side : {o, t}) {
        if (side && side->lastRun && (!chosen.lastRun || *chosen.lastRun < *side->lastRun)) {
            chosen.lastRun = side->lastRun;
        }
    }
    // A bookmark names the folder the user chose: only one of that folder
    // fits. The other derived values go with any trigger of their kind.
    const auto kind = chosen.type.kind();
    const auto* folder = chosen.type.as<ShortcutData::Folder>();
    const auto path = folder ? URL::bookmarkedPath(folder->bookmarkData) : std::nullopt;
    auto fits = [&](const ShortcutData* side) {
        if (!side || side->type.kind() != kind) return false;
        if (!folder) return true;
        const Data& theirs = side->type.as<ShortcutData::Folder>()->bookmarkData;
        return theirs == folder->bookmarkData || (path && URL::bookmarkedPath(theirs) == path);
    };
    const bool theirsChanged = t && (!b || !(derivedOf(*t) == derivedOf(*b)));
    if (theirsChanged && fits(t)) {
        setDerived(chosen, derivedOf(*t));
    } else if (fits(o)) {
        setDerived(chosen, derivedOf(*o));
    } else if (fits(t)) {
        setDerived(chosen, derivedOf(*t));
    }
    return chosen;
}

const ShortcutData* lookUp(const TriggersByID& triggers, const std::string& id) {
    auto it = triggers.find(id);
    return it == triggers.end() ? nullptr : it->second;
}

// Which side a part of the data comes from.
// theirsOverlapping: over a value of the agent's own; theirsOverOthers: over
// one a lost race's displaced version changed, which the agent's version hid
// for a moment.
enum class Take { ours, theirs, theirsOverlapping, theirsOverOthers, theirsConflict };

// One placement's change of a part: before, placed, and what is known of
// it; pointers into the placement.
template <typename T>
struct Seen {
    const T* before;
    const T* placed;
    bool raced;
    bool theirs;  // raced: the displaced version's own change of it
    bool taken;   // not raced: placed as a version written meanwhile held it
    bool madeOn;  // not raced: the other version was written on the placed one
};

// The rule for one part (a field, a trigger one side lacks, a setting): `b`
// the base's, `o` ours, `t` theirs, `seen` what recent placements did to it;
// equal as `same` says, and `present` tells a trigger from its absence.
template <typename T, typename Same, typename Present>
Take decide(const T& b, const T& o, const T& t, const std::vector<Seen<T>>& seen, Same same, Present present) {
    if (same(t, o)) return Take::ours;
    // Theirs as it was before a save of the agent's that placed the base's
    // value: written on what the file held before that save, it did not
    // change this part; whatever ours did stands.
    for (const auto& s : seen) {
        if (!s.raced && !s.taken && !s.madeOn && same(*s.placed, b) && same(t, *s.before)) return Take::ours;
    }
    if (!same(t, b) && !same(o, b)) {
        // Ours only passed on another program's value: a later version of
        // theirs replaces it.
        for (const auto& s : seen) {
            if (!s.raced && s.taken && same(*s.placed, o)) return Take::theirs;
        }
        return Take::theirsConflict;
    }
    if (same(t, b)) {
        // Ours only passed on a version written meanwhile that no file
        // holds yet: the file's version, later, replaces it; but for a
        // trigger that version added, which the file's never had.
        for (const auto& s : seen) {
            if (!s.raced && s.taken && same(*s.placed, o) && (present(t) || !present(o))) return Take::theirs;
        }
        // Theirs as the file held it: unless it may have been written on
        // the agent's version of a lost race, which held ours, and set back
        // (a trigger that version lacked cannot have been set back from it).
        for (const auto& s : seen) {
            if (s.raced && same(*s.placed, o) && same(t, *s.before) && (present(*s.placed) || !present(t))) {
                return Take::theirsOverlapping;
            }
        }
        return Take::ours;
    }
    // Only theirs changed it against the base.
    bool overlapping = false;
    bool overOthers = false;
    for (const auto& s : seen) {
        if (!s.raced) {
            // What the agent placed and still holds, its own change (a
            // version written on the placed one changed it knowingly).
            if (!same(*s.placed, o) || s.madeOn) continue;
            if (s.taken) {
                // A value it only passed on: a later version of theirs
                // replaced it. But a whole trigger it passed on, which
                // theirs lacks, may never have been seen by its writer.
                if (present(*s.placed) && !present(t)) overOthers = true;
                continue;
            }
            // As the version before the placement held it: written on that,
            // theirs did not change it.
            if (same(t, *s.before)) return Take::ours;
            // Another value: written on the version before, or on the
            // placed one, cannot be told.
            if (present(*s.before)) overlapping = true;
            continue;
        }
        // The displaced version of a lost race, which is back, changed it,
        // and the agent's version, in place for a moment, hid that: theirs
        // may have been written on either, a change on purpose or one that
        // never saw the other's. Not where it holds a trigger the agent's
        // lacked: then it was written on the displaced one.
        if (s.theirs && !same(t, *s.before) && (present(*s.placed) || !present(t))) overOthers = true;
    }
    if (overlapping) return Take::theirsOverlapping;
    if (overOthers) return Take::theirsOverOthers;
    return Take::theirs;
}

bool sameTrigger(const ShortcutData* a, const ShortcutData* b) { return unchanged(a, b); }

const ShortcutData* pointer(const std::optional<ShortcutData>& value) { return value ? &*value : nullptr; }

// One field of a trigger, as the merges take it.
struct TriggerField {
    std::string name;
    std::function<bool(const ShortcutData&, const ShortcutData&)> same;
    std::function<void(ShortcutData& into, const ShortcutData& from)> copy;
};

template <class Value>
TriggerField recordField(const char* name, Value ShortcutData::*member) {
    return {name,
            [member](const ShortcutData& a, const ShortcutData& b) {
                return triggerfields::same(a.*member, b.*member);
            },
            [member](ShortcutData& into, const ShortcutData& from) { into.*member = from.*member; }};
}

TriggerField wholeKind() {
    return {"type", [](const ShortcutData& a, const ShortcutData& b) { return a.type == b.type; },
            [](ShortcutData& into, const ShortcutData& from) { into.type = from.type; }};
}

// The fields of the settings of `sample`'s kind; a trigger of another kind
// differs in each, but from one of a third kind with the same settings.
std::vector<TriggerField> payloadFields(const ShortcutType& sample) {
    return std::visit(
        [&](const auto& payload) {
            using Payload = std::decay_t<decltype(payload)>;
            std::vector<TriggerField> out;
            const std::string kind = std::string(caseName(sample.kind())) + ".";
            std::apply(
                [&](auto... field) {
                    (out.push_back(TriggerField{
                         kind + field.name,
                         [member = field.member](const ShortcutData& a, const ShortcutData& b) {
                             const Payload* x = a.type.as<Payload>();
                             const Payload* y = b.type.as<Payload>();
                             if (x && y) return triggerfields::same(x->*member, y->*member);
                             return !x && !y && a.type == b.type;
                         },
                         [member = field.member](ShortcutData& into, const ShortcutData& from) {
                             Payload* x = into.type.as<Payload>();
                             const Payload* y = from.type.as<Payload>();
                             if (x && y) x->*member = y->*member;
                         }}),
                     ...);
                },
                triggerfields::fieldsOf(&payload));
            return out;
        },
        sample.payload());
}

// Whether the listed fields of the kind tell the two apart exactly.
bool listedWhole(const ShortcutType& a, const ShortcutType& b) {
    if (a.kind() != b.kind()) return false;
    return std::visit(
        [&](const auto& x) {
            using Payload = std::decay_t<decltype(x)>;
            return triggerfields::tellApart(x, *b.as<Payload>());
        },
        a.payload());
}

// The fields of a trigger the user sets, for the sides present: the kind's
// settings one by one where all are of one kind (and the listed fields tell
// them apart), else the kind with its settings as one.
std::vector<TriggerField> fieldsOf(const std::vector<const ShortcutData*>& sides) {
    std::vector<TriggerField> out = {recordField("name", &ShortcutData::name),
                                     recordField("shortcutID", &ShortcutData::shortcutID),
                                     recordField("enabled", &ShortcutData::enabled),
                                     recordField("runWhenLocked", &ShortcutData::runWhenLocked)};
    const ShortcutData* first = nullptr;
    bool oneKind = true;
    for (const ShortcutData* side : sides) {
        if (!side) continue;
        if (!first) first = side;
        oneKind = oneKind && listedWhole(first->type, side->type);
    }
    if (first && oneKind) {
        for (auto& field : payloadFields(first->type)) out.push_back(std::move(field));
    } else {
        out.push_back(wholeKind());
    }
    return out;
}

}  // namespace

FieldsMerged mergeTriggerFields(const ShortcutData* base, const ShortcutData& ours, const ShortcutData& theirs,
                                const FieldRule& rule) {
    // Compared without what the agent derives itself, where the caller sets
    // that; taken whole from the side chosen.
    auto view = [&](const ShortcutData* s) -> std::optional<ShortcutData> {
        if (!s) return std::nullopt;
        return rule.derivedApart ? chosenByUser(*s) : *s;
    };
    const std::optional<ShortcutData> b = view(base);
    const std::optional<ShortcutData> o = view(&ours);
    const std::optional<ShortcutData> t = view(&theirs);
    struct Viewed {
        std::optional<ShortcutData> before;
        std::optional<ShortcutData> placed;
        std::vector<std::optional<ShortcutData>> takenFrom;
    };
    std::vector<Viewed> placed;
    placed.reserve(rule.placed.size());
    for (const auto& p : rule.placed) {
        Viewed v{view(pointer(p.change->before)), view(pointer(p.change->placed)), {}};
        for (const auto& taken : p.change->takenFrom) v.takenFrom.push_back(view(pointer(taken)));
        placed.push_back(std::move(v));
    }
    FieldsMerged out{.merged = theirs, .conflicts = {}, .overlapping = {}};
    for (const auto& field : fieldsOf({pointer(b), &*o, &*t})) {
        auto same = [&](const ShortcutData* x, const ShortcutData* y) {
            if (!x || !y) return x == y;
            return field.same(*x, *y);
        };
        std::vector<const ShortcutData*> values;  // kept for the pointers to them
        values.reserve(2 * placed.size());
        std::vector<Seen<const ShortcutData*>> seen;
        for (std::size_t i = 0; i < placed.size(); ++i) {
            const Viewed& v = placed[i];
            const ShortcutData* before = pointer(v.before);
            const ShortcutData* now = pointer(v.placed);
            if (same(before, now)) continue;  // not changed by this placement
            const bool raced = rule.placed[i].raced;
            bool taken = false;
            for (const auto& from : v.takenFrom) {
                taken = taken || (same(pointer(from), now) && !same(pointer(from), before));
            }
            values.push_back(before);
            values.push_back(now);
            // (A field a lost race's displaced version changed and a later
            // version of theirs holds otherwise is theirs to replace: never
            // set aside as overOthers, unlike a whole trigger.)
            seen.push_back({&values[values.size() - 2], &values.back(), raced, false, taken, rule.placed[i].madeOn});
        }
        const ShortcutData* bv = pointer(b);
        const ShortcutData* ov = &*o;
        const ShortcutData* tv = &*t;
        const Take take = decide(bv, ov, tv, seen, same, [](const ShortcutData* s) { return s != nullptr; });
        switch (take) {
            case Take::ours: field.copy(out.merged, ours); break;
            case Take::theirs: break;
            case Take::theirsOverlapping: out.overlapping.push_back(field.name); break;
            case Take::theirsOverOthers: break;
            case Take::theirsConflict:
                if (rule.onConflict == FieldRule::OnConflict::ours) field.copy(out.merged, ours);
                out.conflicts.push_back(field.name);
                break;
        }
    }
    return out;
}

Placement placementOf(const CadensorData& replaced, const CadensorData& placed, bool raced,
                      const CadensorData* started) {
    Placement out;
    out.raced = raced;
    const TriggersByID was = byID(replaced);
    const TriggersByID now = byID(placed);
    const TriggersByID from = started ? byID(*started) : TriggersByID{};
    auto note = [&](const std::string& id, const ShortcutData* before, const ShortcutData* after) {
        if (unchanged(after, before)) return;
        auto value = [](const ShortcutData* s) { return s ? std::optional<ShortcutData>(*s) : std::nullopt; };
        Placement::TriggerChange change;
        change.before = value(before);
        change.placed = value(after);
        if (raced && started) change.theirs = !unchanged(before, lookUp(from, id));
        out.triggers.emplace(canonicalForm(id), std::move(change));
    };
    for (const auto& shortcut : placed.shortcuts) note(shortcut.id, lookUp(was, shortcut.id), &shortcut);
    for (const auto& shortcut : replaced.shortcuts) {
        if (!now.count(shortcut.id)) note(shortcut.id, &shortcut, nullptr);
    }
    if (raced) {
        for (const auto& shortcut : placed.shortcuts) {
            const ShortcutData* before = lookUp(was, shortcut.id);
            if (before && before->lastRun != shortcut.lastRun) {
                out.runTimes.emplace(canonicalForm(shortcut.id), std::make_pair(before->lastRun, shortcut.lastRun));
            }
        }
    }
    auto setting = [&](auto member, auto& into) {
        if (replaced.*member == placed.*member) return;
        into = {replaced.*member, placed.*member};
    };
    setting(&CadensorData::autoStart, out.autoStart);
    setting(&CadensorData::showMenuBar, out.showMenuBar);
    setting(&CadensorData::preventSleep, out.preventSleep);
    return out;
}

Placement passedOn(const CadensorData& base, const CadensorData& taken) {
    Placement out = placementOf(base, taken, false);
    noteTakenValues(out, base, taken);
    return out;
}

void noteTakenValues(Placement& placement, const CadensorData& before, const CadensorData& taken) {
    if (placement.raced) return;
    const TriggersByID was = byID(before);
    const TriggersByID theirs = byID(taken);
    for (auto& [id, change] : placement.triggers) {
        const ShortcutData* them = lookUp(theirs, id);
        if (unchanged(them, lookUp(was, id))) continue;  // not that version's change
        change.takenFrom.push_back(them ? std::optional<ShortcutData>(*them) : std::nullopt);
        if (unchanged(them, pointer(change.placed))) change.taken = true;
    }
    auto mark = [](auto& change, const auto& was, const auto& theirs) {
        if (change && theirs != was && theirs == change->placed) change->taken = true;
    };
    mark(placement.autoStart, before.autoStart, taken.autoStart);
    mark(placement.showMenuBar, before.showMenuBar, taken.showMenuBar);
    mark(placement.preventSleep, before.preventSleep, taken.preventSleep);
}

CadensorData takenIn(const CadensorData& base, const CadensorData& ours, const CadensorData& theirs) {
    CadensorData out = theirs;
    const TriggersByID before = byID(base);
    const TriggersByID mine = byID(ours);
    const TriggersByID other = byID(theirs);
    // A trigger both added alike, or a field of one both changed alike.
    std::erase_if(out.shortcuts, [&](const ShortcutData& t) {
        const ShortcutData* o = lookUp(mine, t.id);
        return !lookUp(before, t.id) && o && unchanged(o, &t);
    });
    for (auto& t : out.shortcuts) {
        const ShortcutData* b = lookUp(before, t.id);
        const ShortcutData* o = lookUp(mine, t.id);
        if (!b || !o) continue;
        const ShortcutData theirsWas = t;
        for (const auto& field : fieldsOf({b, o, &theirsWas})) {
            if (field.same(*o, theirsWas) && !field.same(*b, theirsWas)) field.copy(t, *b);
        }
    }
    // A trigger both removed.
    for (const auto& b : base.shortcuts) {
        if (!lookUp(mine, b.id) && !lookUp(other, b.id)) out.shortcuts.push_back(b);
    }
    auto setting = [](auto member, const CadensorData& b, const CadensorData& o, CadensorData& into) {
        if (o.*member == into.*member && b.*member != into.*member) into.*member = b.*member;
    };
    setting(&CadensorData::autoStart, base, ours, out);
    setting(&CadensorData::showMenuBar, base, ours, out);
    setting(&CadensorData::preventSleep, base, ours, out);
    return out;
}

bool mayBeWrittenOn(const Placement& raced, const CadensorData& theirs) {
    bool told = false;  // a run time theirs holds tells
    for (const auto& shortcut : theirs.shortcuts) {
        auto it = raced.runTimes.find(canonicalForm(shortcut.id));
        if (it == raced.runTimes.end()) continue;
        if (shortcut.lastRun == it->second.second) return true;  // the agent's
        if (shortcut.lastRun != it->second.first) return true;   // neither's: no telling
        told = true;
    }
    return !told;
}

namespace {

// Whether `theirs` holds what a placement placed of each part it changed
// (a trigger, a field of one, a setting), and none of them as it was
// before: then it was written on the placed version.
bool writtenOn(const Placement& placement, const CadensorData& theirs) {
    const TriggersByID other = byID(theirs);
    int heldPlaced = 0;
    int heldBefore = 0;
    for (const auto& [id, change] : placement.triggers) {
        const ShortcutData* t = lookUp(other, id);
        const ShortcutData* before = pointer(change.before);
        const ShortcutData* placed = pointer(change.placed);
        if (!before || !placed) {
            ++(!t == !placed ? heldPlaced : heldBefore);
            continue;
        }
        if (!t) continue;  // its own removal
        const ShortcutData b = chosenByUser(*before), p = chosenByUser(*placed), theirsNow = chosenByUser(*t);
        for (const auto& field : fieldsOf({&b, &p})) {
            if (field.same(b, p)) continue;
            if (field.same(theirsNow, p)) ++heldPlaced;
            else if (field.same(theirsNow, b)) ++heldBefore;
        }
    }
    auto setting = [&](const auto& change, const auto& now) {
        if (!change) return;
        if (now == change->placed) ++heldPlaced;
        else if (now == change->before) ++heldBefore;
    };
    setting(placement.autoStart, theirs.autoStart);
    setting(placement.showMenuBar, theirs.showMenuBar);
    setting(placement.preventSleep, theirs.preventSleep);
    return heldPlaced > 0 && heldBefore == 0;
}

}  // namespace

MergedVersions mergeVersions(const CadensorData& base, const CadensorData& ours, const CadensorData& theirs,
                             const std::vector<Placement>& placements) {
    // A lost race's version that theirs shows it was not written on hid
    // nothing from it.
    std::vector<Placement> recent;
    for (const auto& placement : placements) {
        if (!placement.raced || mayBeWrittenOn(placement, theirs)) recent.push_back(placement);
    }
    MergedVersions out;
    const TriggersByID before = byID(base);
    const TriggersByID mine = byID(ours);
    const TriggersByID other = byID(theirs);
    std::vector<bool> madeOn;
    for (const auto& placement : recent) madeOn.push_back(!placement.raced && writtenOn(placement, theirs));
    auto trigger = [&](const std::string& id) -> std::optional<ShortcutData> {
        const ShortcutData* b = lookUp(before, id);
        const ShortcutData* o = lookUp(mine, id);
        const ShortcutData* t = lookUp(other, id);
        FieldRule rule{.onConflict = FieldRule::OnConflict::theirs, .derivedApart = true, .placed = {}};
        if (!recent.empty()) {
            const std::string key = canonicalForm(id);
            for (std::size_t i = 0; i < recent.size(); ++i) {
                auto it = recent[i].triggers.find(key);
                if (it != recent[i].triggers.end()) rule.placed.push_back({&it->second, recent[i].raced, madeOn[i]});
            }
        }
        // Both hold it: field by field.
        if (o && t) {
            FieldsMerged fields = mergeTriggerFields(b, *o, *t, rule);
            if (!fields.conflicts.empty()) out.conflicts.push_back(o->name);
            if (!fields.overlapping.empty()) out.overlapping.push_back(o->name);
            return withDerived(std::move(fields.merged), b, o, t);
        }
        // One lacks it: the trigger whole.
        std::vector<Seen<const ShortcutData*>> seen;
        std::vector<std::pair<const ShortcutData*, const ShortcutData*>> values;  // kept for the pointers to them
        values.reserve(rule.placed.size());
        for (const auto& placed : rule.placed) {
            values.emplace_back(pointer(placed.change->before), pointer(placed.change->placed));
            seen.push_back({&values.back().first, &values.back().second, placed.raced, placed.change->theirs,
                            placed.change->taken, placed.madeOn});
        }
        const Take take = decide(b, o, t, seen, sameTrigger, [](const ShortcutData* s) { return s != nullptr; });
        if (take == Take::ours) {
            if (!o) return std::nullopt;
            return withDerived(*o, b, o, t);
        }
        if (take == Take::theirsConflict) out.conflicts.push_back(o ? o->name : t->name);
        if (take == Take::theirsOverlapping) out.overlapping.push_back(o ? o->name : t->name);
        if (take == Take::theirsOverOthers) out.overOthers.push_back(o ? o->name : t->name);
        if (!t) return std::nullopt;
        return withDerived(*t, b, o, t);
    };
    for (const auto& shortcut : theirs.shortcuts) {
        if (auto kept = trigger(shortcut.id)) out.merged.shortcuts.push_back(std::move(*kept));
    }
    for (const auto& shortcut : ours.shortcuts) {
        if (other.count(shortcut.id)) continue;
        if (auto kept = trigger(shortcut.id)) out.merged.shortcuts.push_back(std::move(*kept));
    }
    auto setting = [&](const char* name, const auto& b, const auto& o, const auto& t, auto member, auto& into) {
        using T = std::decay_t<decltype(b)>;
        std::vector<Seen<T>> seen;
        for (std::size_t i = 0; i < recent.size(); ++i) {
            const auto& change = recent[i].*member;
            if (change) {
                seen.push_back({&change->before, &change->placed, recent[i].raced, change->theirs, change->taken,
                                madeOn[i]});
            }
        }
        const Take take = decide(
            b, o, t, seen, [](const T& x, const T& y) { return x == y; }, [](const T&) { return true; });
        into = take == Take::ours ? o : t;
        if (take == Take::theirsConflict) out.conflicts.push_back(std::string("the setting ") + name);
        if (take == Take::theirsOverlapping) out.overlapping.push_back(std::string("the setting ") + name);
        if (take == Take::theirsOverOthers) out.overOthers.push_back(std::string("the setting ") + name);
    };
    setting("autoStart", base.autoStart, ours.autoStart, theirs.autoStart, &Placement::autoStart,
            out.merged.autoStart);
    setting("showMenuBar", base.showMenuBar, ours.showMenuBar, theirs.showMenuBar, &Placement::showMenuBar,
            out.merged.showMenuBar);
    setting("preventSleep", base.preventSleep, ours.preventSleep, theirs.preventSleep, &Placement::preventSleep,
            out.merged.preventSleep);
    return out;
}
