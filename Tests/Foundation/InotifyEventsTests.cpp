#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "InotifyEvents.h"
#include "TempDir.h"

namespace {

// A non-blocking inotify descriptor watching a fresh folder for new files.
struct WatchedFolder {
    WatchedFolder() : fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd >= 0) ::inotify_add_watch(fd, dir.path().c_str(), IN_CREATE);
    }
    ~WatchedFolder() {
        if (fd >= 0) ::close(fd);
    }
    void create(int count, std::size_t nameLength) {
        for (int i = 0; i < count; ++i) {
            std::string name = std::to_string(i);
            name.resize(nameLength, 'n');
            ::close(::open(dir.file(name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        }
    }
    TempDir dir;
    int fd;
};

// Every event comes, in order, and the caller hears whether the queue was
// left empty (all seen) or the bound of reads stopped it (more to come).
TEST(InotifyEventsTest, EventsComeInOrderAndTheCallerHearsWhetherTheQueueWasDrained) {
    WatchedFolder folder;
    ASSERT_GE(folder.fd, 0);
    // Long names: far more than one read's worth.
    constexpr int kFiles = 200;
    folder.create(kFiles, 200);
    std::vector<std::string> seen;
    const auto collect = [&](const inotify_event& event) { seen.emplace_back(event.name); };

    EXPECT_FALSE(readInotifyEvents(folder.fd, 1, collect)) << "one read cannot take them all";
    const std::size_t first = seen.size();
    EXPECT_GT(first, 0u);
    EXPECT_LT(first, std::size_t(kFiles));
    EXPECT_TRUE(readInotifyEvents(folder.fd, 1000, collect));
    ASSERT_EQ(seen.size(), std::size_t(kFiles));
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(seen[std::size_t(i)].substr(0, std::to_string(i).size()), std::to_string(i));
    EXPECT_TRUE(readInotifyEvents(folder.fd, 1, collect)) << "nothing waits";
    EXPECT_EQ(seen.size(), std::size_t(kFiles));
}

}  // namespace
