/*
 * Keeps, newest first, the size, digest and apart flag of each version the program wrote, one per
 * line in a file in the data directory. read parses that file and skips lines it cannot read. find
 * matches bytes against the list by size first, and hashes only when a size matches. add puts a
 * new version at the front, trims the list, writes the whole file, and only then replaces the list
 * in memory.
 */
#include "OwnVersions.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string_view>

#include "DataFileStore.h"
#include "FileManager.h"

std::string sha256Digest(const std::vector<std::uint8_t>& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed digest yields an empty string. Each byte becomes two characters, high nibble first:
    // 0x3c gives "3c", so 32 digest bytes give 64 characters.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out += kDigits[digest[i] >> 4];
        out += kDigits[digest[i] & 15];
    }
    return out;
}

namespace {

// The hash the agent's record held before it named versions by SHA-256.
std::string earlierHash(const std::vector<std::uint8_t>& bytes) {
    return "#" + std::to_string(
                     std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

// Reads "size digest [flag]", where the flag is optional and only "apart" sets it. A 64-character
// lowercase hex digest is kept as is, and an all-digit one gets "#" prepended: "120 4821 apart"
// gives size 120, digest "#4821" and apart true. Uppercase hex is rejected.
std::optional<OwnVersion> parseLine(const std::string& line) {
    std::istringstream in(line);
    unsigned long long size = 0;
    std::string digest;
    std::string flag;
    if (!(in >> size >> digest)) return std::nullopt;
    in >> flag;
    const bool hex = digest.size() == 64 && digest.find_first_not_of("0123456789abcdef") == std::string::npos;
    const bool decimal = !hex && digest.find_first_not_of("0123456789") == std::string::npos;
    if (!hex && !decimal) return std::nullopt;
    return OwnVersion{.size = size, .digest = hex ? digest : "#" + digest, .apart = flag == "apart"};
}

std::string lineOf(const OwnVersion& version) {
    // The "#" is stripped so that parseLine reads the line back as the same entry: {120, "#4821",
    // true} writes "120 4821 apart".
    std::string digest = version.digest.rfind('#', 0) == 0 ? version.digest.substr(1) : version.digest;
    return std::to_string(version.size) + " " + digest + (version.apart ? " apart" : "") + "\n";
}

}  // namespace

OwnVersions OwnVersions::read(const URL& dataDirectory) {
    OwnVersions record;
    auto text = FileManager::defaultManager().contents(
        dataDirectory.appendingPathComponent(DataFileStore::ownWritesFileName).path());
    if (!text) return record;
    std::istringstream lines(std::string(text->begin(), text->end()));
    for (std::string line; std::getline(lines, line);) {
        if (auto entry = parseLine(line)) record.entries_.push_back(std::move(*entry));
    }
    return record;
}

bool OwnVersions::hasSize(std::uint64_t size) const {
    for (const auto& entry : entries_) {
        if (entry.size == size) return true;
    }
    return false;
}

std::optional<std::size_t> OwnVersions::find(const std::vector<std::uint8_t>& bytes) const {
    // Each digest is made only when a listed size asks for it.
    std::optional<std::string> digest;
    std::optional<std::string> earlier;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const auto& entry = entries_[i];
        if (entry.size != bytes.size()) continue;
        const bool isEarlier = entry.digest.rfind('#', 0) == 0;
        // Each kind of hash is computed at most once and reused for every later entry of the same
        // size.
        auto& mine = isEarlier ? earlier : digest;
        if (!mine) mine = isEarlier ? earlierHash(bytes) : sha256Digest(bytes);
        if (*mine == entry.digest) return i;
    }
    return std::nullopt;
}

void OwnVersions::add(const std::vector<std::uint8_t>& bytes, bool apart, std::uint64_t largeAbove,
                      const URL& dataDirectory) {
    OwnVersion version{.size = bytes.size(), .digest = sha256Digest(bytes), .apart = apart};
    std::vector<OwnVersion> next{version};
    // The new version counts against its own cap. With largeAbove 1000, a 5000-byte version starts
    // large at 1 and small at 0.
    std::size_t large = version.size > largeAbove ? 1 : 0;
    std::size_t small = 1 - large;
    for (const auto& entry : entries_) {
        // An older entry with the same size and digest is dropped, so the version appears once, at
        // the front, with the new apart flag.
        if (entry.size == version.size && entry.digest == version.digest) continue;
        const bool isLarge = entry.size > largeAbove;
        // The scan goes from newest to oldest, so once a class reaches its cap, the oldest entries
        // of that class fall off.
        if (isLarge ? large >= largeKept : small >= smallKept) continue;
        ++(isLarge ? large : small);
        next.push_back(entry);
    }
    std::string text;
    for (const auto& entry : next) text += lineOf(entry);
    // A link in its place is replaced, never written through: the file it
    // leads to is not the agent's.
    FileManager::defaultManager().writeAtomically(
        Data(text.begin(), text.end()), dataDirectory.appendingPathComponent(DataFileStore::ownWritesFileName),
        FileManager::Protection::ownerOnly, FileManager::Links::replace);
    // Reached only when the write returns, so a write that throws leaves the listed entries
    // unchanged.
    entries_ = std::move(next);
}
