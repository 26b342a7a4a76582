#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "FileManager.h"
#include "URL.h"

namespace {

constexpr char kMark[4] = {'C', 'D', 'B', 'K'};
constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kSecurityScope = 1;
constexpr std::uint8_t kReadOnly = 2;
constexpr std::size_t kHeaderSize = 4 + 1 + 1 + 8 + 8 + 4;
constexpr std::size_t kMaxPath = 4096;

void putInteger(Data& data, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) data.push_back(std::uint8_t(value >> (8 * i)));
}

std::uint64_t getInteger(const Data& data, std::size_t offset, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= std::uint64_t(data[offset + i]) << (8 * i);
    return value;
}

[[noreturn]] void fail(const std::string& what, const std::string& path, int code) {
    throw FileError(what + " " + path + ": " + std::strerror(code), code);
}

struct Record {
    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

std::optional<Record> decode(const Data& data) {
    if (data.size() < kHeaderSize || std::memcmp(data.data(), kMark, 4) != 0 || data[4] != kVersion) return std::nullopt;
    if ((data[5] & ~(kSecurityScope | kReadOnly)) != 0) return std::nullopt;
    Record record;
    record.device = getInteger(data, 6, 8);
    record.inode = getInteger(data, 14, 8);
    std::uint64_t length = getInteger(data, 22, 4);
    if (length == 0 || length > kMaxPath || data.size() != kHeaderSize + length) return std::nullopt;
    record.path.assign(data.begin() + kHeaderSize, data.end());
    if (record.path[0] != '/' || record.path.find('\0') != std::string::npos) return std::nullopt;
    return record;
}

std::mutex gAccessMutex;
std::map<std::string, int>& accessCounts() {
    static std::map<std::string, int> counts;
    return counts;
}

}  // namespace

Data URL::bookmarkData(BookmarkCreationOptions options) const {
    char resolved[PATH_MAX];
    if (!::realpath(path_.c_str(), resolved)) fail("cannot make a bookmark of", path_, errno);
    struct stat info {};
    if (::stat(resolved, &info) != 0) fail("cannot make a bookmark of", path_, errno);
    std::string path = resolved;
    if (path.size() > kMaxPath) fail("cannot make a bookmark of", path_, ENAMETOOLONG);

    auto bits = unsigned(options);
    std::uint8_t flags = 0;
    if (bits & unsigned(BookmarkCreationOptions::withSecurityScope)) flags |= kSecurityScope;
    if (bits & unsigned(BookmarkCreationOptions::securityScopeAllowOnlyReadAccess)) flags |= kReadOnly;

    Data data(kMark, kMark + 4);
    data.push_back(kVersion);
    data.push_back(flags);
    putInteger(data, std::uint64_t(info.st_dev), 8);
    putInteger(data, std::uint64_t(info.st_ino), 8);
    putInteger(data, path.size(), 4);
    data.insert(data.end(), path.begin(), path.end());
    return data;
}

URL URL::resolvingBookmarkData(const Data& data, BookmarkResolutionOptions, bool& bookmarkDataIsStale) {
    std::optional<Record> record = decode(data);
    if (!record) throw FileError("not a bookmark of this system", EINVAL);
    struct stat info {};
    if (::stat(record->path.c_str(), &info) != 0) fail("cannot resolve the bookmark of", record->path, errno);
    bookmarkDataIsStale = std::uint64_t(info.st_dev) != record->device || std::uint64_t(info.st_ino) != record->inode;
    return fileURLWithPath(record->path, S_ISDIR(info.st_mode));
}

std::optional<std::string> URL::bookmarkedPath(const Data& data) {
    std::optional<Record> record = decode(data);
    if (!record) return std::nullopt;
    return record->path;
}

bool URL::startAccessingSecurityScopedResource() const {
    struct stat info {};
    if (::stat(path_.c_str(), &info) != 0) return false;
    int mode = S_ISDIR(info.st_mode) ? (R_OK | X_OK) : R_OK;
    if (::access(path_.c_str(), mode) != 0) return false;
    std::lock_guard lock(gAccessMutex);
    ++accessCounts()[path_];
    return true;
}

void URL::stopAccessingSecurityScopedResource() const {
    std::lock_guard lock(gAccessMutex);
    auto it = accessCounts().find(path_);
    if (it == accessCounts().end()) return;
    if (--it->second <= 0) accessCounts().erase(it);
}

int URL::securityScopedAccessCount() const {
    std::lock_guard lock(gAccessMutex);
    auto it = accessCounts().find(path_);
    return it == accessCounts().end() ? 0 : it->second;
}
