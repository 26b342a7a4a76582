#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

// What this process itself is writing, so that its folder sources can leave
// its own changes out: a folder trigger on the program's data folder must
// not be fed by the program's own saves and log lines.
//
// A writer announces the file it is about to create, replace, move or
// remove with an OwnWrite for the length of the write. The announcement
// covers the entry of that name in its folder and the temporary files of
// an atomic write of it (".<name>.XXXXXX"). Changes reach a file-system
// event queue before the call that made them returns, so a reader that
// drains its queue once after a write has ended has seen all of them.
//
// Process-wide; any thread.
class OwnWrite {
public:
    explicit OwnWrite(const std::string& path);
    ~OwnWrite();
    OwnWrite(const OwnWrite&) = delete;
    OwnWrite& operator=(const OwnWrite&) = delete;

private:
    std::uint64_t id_ = 0;
};

namespace OwnWrites {

// A mark in the order of writes: every write that ended before it has all
// its changes in every event queue.
std::uint64_t mark();

// Whether a change of the entry `name` of the folder (`device`, `inode`)
// comes from a write of this process that is going on or ended after
// `since` (a mark taken before the reader last drained its queue).
bool isOwn(dev_t device, ino_t inode, std::string_view name, std::uint64_t since);

}  // namespace OwnWrites
