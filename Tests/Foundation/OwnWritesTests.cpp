#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "OwnWrites.h"
#include "TempDir.h"

namespace {

struct Folder {
    dev_t device = 0;
    ino_t inode = 0;
};

Folder folderOf(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {st.st_dev, st.st_ino};
}

}  // namespace

// Among a storm of the program's own writes (log lines), the one still going
// on and the ones that ended after a reader's mark stay its own; those that
// ended before the mark, and names never written, do not.
TEST(OwnWritesTest, AWriteAmongThousandsIsKnownUntilAReaderHasSeenItsEnd) {
    TempDir dir;
    const Folder folder = folderOf(dir.path());
    auto going = std::make_unique<OwnWrite>(dir.file("data.cadn"));
    const std::uint64_t beforeStorm = OwnWrites::mark();
    for (int i = 0; i < 5000; ++i) OwnWrite line(dir.file("2026-01-05.log"));
    EXPECT_TRUE(OwnWrites::isOwn(folder.device, folder.inode, "data.cadn", OwnWrites::mark()));
    EXPECT_TRUE(OwnWrites::isOwn(folder.device, folder.inode, ".data.cadn.Ab12Cd", OwnWrites::mark()));
    EXPECT_TRUE(OwnWrites::isOwn(folder.device, folder.inode, "2026-01-05.log", beforeStorm));
    EXPECT_FALSE(OwnWrites::isOwn(folder.device, folder.inode, "2026-01-05.log", OwnWrites::mark()));
    EXPECT_FALSE(OwnWrites::isOwn(folder.device, folder.inode, "notes.txt", beforeStorm));

    const std::uint64_t beforeEnd = OwnWrites::mark();
    going.reset();
    EXPECT_TRUE(OwnWrites::isOwn(folder.device, folder.inode, "data.cadn", beforeEnd));
    EXPECT_FALSE(OwnWrites::isOwn(folder.device, folder.inode, "data.cadn", OwnWrites::mark()));
}
