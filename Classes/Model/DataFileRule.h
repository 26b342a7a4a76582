#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "CadensorData.h"
#include "DataFileOnDisk.h"
#include "DataMerge.h"
#include "FileManager.h"

// The rule's decisions on the data file's versions, beside DataMerge,
// which brings two versions together: which file the agent may remove,
// the moment by which a version is judged, the agent's recent placements,
// and whether a version holds the agent's data. Plain functions and a
// value the store owns; main thread.

// A version the agent knows: its bytes' digest and, for one beyond the
// read bound (never read on the loop), the file that held it.
struct AgentsVersion {
    std::string digest;
    std::optional<FileIdentity> file;
};

// Whether a file the agent did not just write (displaced by a save, or by
// putting another program's version back) may be unlinked: no writer
// holds it (`held`), and it holds nothing, or one of `agents` versions: by
// its bytes, or beyond the read bound by the file itself (renamed since;
// the rename moved its change time) or by the examination of it. Anything
// else is someone's version.
bool mayRemove(const Sighting& found, bool held, const std::vector<AgentsVersion>& agents);

// How a version of another program's came to be looked at.
struct VersionFound {
    // In place as data.cadn (read now), or displaced by the agent's save a
    // moment ago: the file that holds it.
    std::optional<FileIdentity> file = std::nullopt;
    // Written meanwhile under a temporary name: when it was found, as its
    // writer opened the agent's version in place then, however long it
    // wrote.
    std::optional<double> foundAt = std::nullopt;  // uptime
};
// The moment (uptime, on the loop's clock) by which a version's window is
// judged against the agent's placements: when it was written, its change
// time however late the agent looks at it, or when it was found.
double versionWrittenAt(const VersionFound& found);

// The agent's own versions, put in place by a save or for a moment during
// a lost race, with what each changed against the version it replaced;
// kept within their window (staleReadWindow, racedReadWindow for one in
// place only during a lost race) and lateLookAllowance beyond it, and
// while a version written meanwhile waits for its writer, those within
// their window of when it was found; never more than a bound.
class Placements {
public:
    Placements(double staleReadWindow, double racedReadWindow, double lateLookAllowance)
        : staleReadWindow_(staleReadWindow), racedReadWindow_(racedReadWindow), lateLookAllowance_(lateLookAllowance) {}

    std::size_t size() const { return placed_.size(); }
    // The agent placed `placed` over `replaced` (absent: over nothing known;
    // `removedBeforeStart`: a file removed before the start, which may have
    // been read). `takenMeanwhile`: versions written meanwhile taken into
    // the data, whose values placed now are theirs. `started`, raced: the
    // version the agent's data started from. `waitingSince`: the earliest
    // version written meanwhile that waits for its writer.
    void note(const std::optional<CadensorData>& replaced, const CadensorData& placed, bool raced,
              const std::optional<CadensorData>& started, bool removedBeforeStart,
              const std::vector<CadensorData>& takenMeanwhile, std::optional<double> waitingSince);
    // Those within their window of `writtenAt`.
    std::vector<Placement> recent(double writtenAt, std::optional<double> waitingSince);

private:
    struct Placed {
        double at = 0;  // uptime
        Placement placement;
    };
    static constexpr std::size_t maximumPlacements = 128;
    void prune(double now, std::optional<double> waitingSince);
    double window(const Placement& placement) const { return placement.raced ? racedReadWindow_ : staleReadWindow_; }

    double staleReadWindow_;
    double racedReadWindow_;
    double lateLookAllowance_;
    std::vector<Placed> placed_;
};

// Whether another program's version `theirs` holds the agent's data: taking
// it in would keep all that is the agent's own, its changes since `base`
// (what it derives itself aside) and what it wrote moments before.
bool holdsAgentsData(const CadensorData& base, const CadensorData& ours, const CadensorData& theirs,
                     const std::vector<Placement>& recent);
