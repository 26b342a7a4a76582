#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "URL.h"

// The record of the versions of the data file this program wrote
// (".data.cadn.written" beside it): the size and SHA-256 digest of each,
// newest first. It tells the agent's own large files from files others made,
// which are read only up to the read bound, and its own versions left by a
// save cut short from versions it must keep. Written atomically before the
// version it lists is put in place, so after a crash it names every version
// the data file may hold. Any thread; the callers keep it on one.
struct OwnVersion {
    std::uint64_t size = 0;
    // Lowercase hex SHA-256 of the contents; an older record's line holds a
    // hash of the agent's earlier kind instead ("#<decimal>").
    std::string digest;
    // Written after a race lost to another program: this version does not
    // hold the changes of the one listed before it, which were kept beside.
    bool apart = false;
    bool operator==(const OwnVersion&) const = default;
};

class OwnVersions {
public:
    // Large versions stay listed this many at the most, small ones (which
    // only serve to recognise leftovers) this many.
    static constexpr std::size_t largeKept = 4096;
    static constexpr std::size_t smallKept = 16;

    // The record in `dataDirectory`; an unreadable or missing one lists
    // nothing, and lines that cannot be read are skipped.
    static OwnVersions read(const URL& dataDirectory);

    const std::vector<OwnVersion>& entries() const { return entries_; }
    bool hasSize(std::uint64_t size) const;
    // The place of the version with these bytes in the list (0: the
    // newest), or absent when this program did not write it.
    std::optional<std::size_t> find(const std::vector<std::uint8_t>& bytes) const;

    // Lists `bytes` as the newest version and writes the record atomically
    // in `dataDirectory`. Throws FileError when it cannot be written.
    void add(const std::vector<std::uint8_t>& bytes, bool apart, std::uint64_t largeAbove, const URL& dataDirectory);

private:
    std::vector<OwnVersion> entries_;
};

// Lowercase hex SHA-256 of `bytes`.
std::string sha256Digest(const std::vector<std::uint8_t>& bytes);
