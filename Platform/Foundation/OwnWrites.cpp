#include "OwnWrites.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "FileManager.h"

namespace {

using OwnWritesClock = std::chrono::steady_clock;

struct Announcement {
    std::uint64_t id;
    dev_t device;
    ino_t inode;
    std::string name;
    // The mark at which the write ended; absent while it goes on.
    std::optional<std::uint64_t> endMark;
    OwnWritesClock::time_point ended;
};

// Ended writes stay this long at the most: a reader turns far sooner.
constexpr auto kOwnWriteKeptAfterEnd = std::chrono::seconds(30);

std::mutex gOwnWritesMutex;
// In the order of their ids: each is added with the next one.
std::vector<Announcement> gOwnWrites;
std::uint64_t gNextOwnWrite = 1;
std::uint64_t gOwnWritesMark = 0;
// The list's length after the last sweep for writes kept long enough.
std::size_t gLengthAfterSweep = 0;

std::string folderOfPath(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

OwnWrite::OwnWrite(const std::string& path) {
    struct stat folder {};
    if (::stat(folderOfPath(path).c_str(), &folder) != 0) return;  // nothing there to watch
    std::string name = path.substr(path.find_last_of('/') + 1);
    std::lock_guard lock(gOwnWritesMutex);
    id_ = gNextOwnWrite++;
    gOwnWrites.push_back(Announcement{id_, folder.st_dev, folder.st_ino, std::move(name), std::nullopt, {}});
}

OwnWrite::~OwnWrite() {
    if (id_ == 0) return;
    auto now = OwnWritesClock::now();
    std::lock_guard lock(gOwnWritesMutex);
    std::uint64_t mark = ++gOwnWritesMark;
    auto own = std::lower_bound(gOwnWrites.begin(), gOwnWrites.end(), id_,
                                [](const Announcement& a, std::uint64_t id) { return a.id < id; });
    if (own != gOwnWrites.end() && own->id == id_) {
        own->endMark = mark;
        own->ended = now;
    }
    // A sweep reads the whole list: only once it has doubled since the last,
    // so that a storm of writes (log lines) costs each write the same.
    if (gOwnWrites.size() < std::max<std::size_t>(64, 2 * gLengthAfterSweep)) return;
    std::erase_if(gOwnWrites,
                  [now](const Announcement& a) { return a.endMark && now - a.ended > kOwnWriteKeptAfterEnd; });
    gLengthAfterSweep = gOwnWrites.size();
}

std::uint64_t OwnWrites::mark() {
    std::lock_guard lock(gOwnWritesMutex);
    return gOwnWritesMark;
}

bool OwnWrites::isOwn(dev_t device, ino_t inode, std::string_view name, std::uint64_t since) {
    std::lock_guard lock(gOwnWritesMutex);
    if (gOwnWrites.empty()) return false;
    std::optional<std::string> target;
    for (const auto& a : gOwnWrites) {
        if (a.device != device || a.inode != inode) continue;
        if (a.endMark && *a.endMark <= since) continue;
        if (name == a.name) return true;
        if (!target) target = FileManager::atomicWriteTarget(std::string(name)).value_or("");
        if (*target == a.name) return true;
    }
    return false;
}
