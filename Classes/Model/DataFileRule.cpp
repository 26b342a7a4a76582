#include "DataFileRule.h"

#include <algorithm>

#include "RunLoop.h"

bool mayRemove(const Sighting& found, bool held, const std::vector<AgentsVersion>& agents) {
    if (held) return false;
    switch (found.state) {
        case Sighting::State::bytes: {
            if (found.bytes->empty()) return true;
            const std::string digest = digestOf(*found.bytes);
            return std::any_of(agents.begin(), agents.end(),
                               [&](const AgentsVersion& a) { return a.digest == digest; });
        }
        case Sighting::State::large:
            // Not read on the loop: the very file, or its examination.
            return std::any_of(agents.begin(), agents.end(), [&](const AgentsVersion& a) {
                return (a.file && a.file->sameButForRenames(found.identity)) ||
                       (found.verdict && found.verdict->digest == a.digest);
            });
        case Sighting::State::absent:
        case Sighting::State::notRead:
        case Sighting::State::unreadable:
            return false;
    }
    return false;
}

double versionWrittenAt(const VersionFound& found) {
    if (found.foundAt) return *found.foundAt;
    const double now = RunLoop::main().uptimeNow();
    // Judged by when it was written, however late it is looked at.
    if (found.file) return now - FileManager::secondsSinceChange(*found.file);
    return now;
}

void Placements::note(const std::optional<CadensorData>& replaced, const CadensorData& placed, bool raced,
                      const std::optional<CadensorData>& started, bool removedBeforeStart,
                      const std::vector<CadensorData>& takenMeanwhile, std::optional<double> waitingSince) {
    // A file removed, emptied or set aside for a moment keeps its base: a
    // program may have read that before and write on it. With none known,
    // only a file removed before the start may have been read; the first
    // file there is was written knowingly.
    if (!replaced && !removedBeforeStart) return;
    const CadensorData none;
    const CadensorData& before = replaced ? *replaced : none;
    Placement placement = placementOf(before, placed, raced, started ? &*started : nullptr);
    if (placement.empty()) return;
    // A value a version written meanwhile held, taken in and written now,
    // is that program's change, not the agent's.
    for (const auto& taken : takenMeanwhile) noteTakenValues(placement, before, taken);
    const double now = RunLoop::main().uptimeNow();
    placed_.push_back({.at = now, .placement = std::move(placement)});
    prune(now, waitingSince);
}

void Placements::prune(double now, std::optional<double> waitingSince) {
    // A version written within a window may be looked at later (a busy
    // loop, a writer that closes it later): kept that much longer, and as
    // long as a version written meanwhile waits for its writer.
    double horizon = now - lateLookAllowance_;
    if (waitingSince) horizon = std::min(horizon, *waitingSince);
    std::erase_if(placed_, [&](const Placed& p) { return horizon - p.at >= window(p.placement); });
    // Saves come about once a second; a burst of them keeps the latest.
    if (placed_.size() > maximumPlacements) {
        placed_.erase(placed_.begin(), placed_.end() - maximumPlacements);
    }
}

std::vector<Placement> Placements::recent(double writtenAt, std::optional<double> waitingSince) {
    prune(RunLoop::main().uptimeNow(), waitingSince);
    std::vector<Placement> recent;
    for (const auto& placed : placed_) {
        if (writtenAt - placed.at < window(placed.placement)) recent.push_back(placed.placement);
    }
    return recent;
}

bool holdsAgentsData(const CadensorData& base, const CadensorData& ours, const CadensorData& theirs,
                     const std::vector<Placement>& recent) {
    const MergedVersions merge = mergeVersions(base, ours, theirs, recent);
    return !merge.keepsOurs() && onlyRunsChanged(merge.merged, theirs);
}
