/*
 * Checks the bookmark records that URL writes and reads back: a record made for a folder holds its
 * resolved real path after a fixed header, and resolving it yields that folder again. The tests
 * cover a folder replaced at the same path (stale), a folder that is gone, malformed records and
 * the counted security-scoped access on a URL. The `withPath` helper rebuilds a record from the
 * header of a good one, which shows the layout the tests rely on: a 22-byte header, a 4-byte
 * little-endian path length, then the path bytes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "FileManager.h"
#include "TempDir.h"
#include "URL.h"

namespace {

namespace fs = std::filesystem;

constexpr auto kResolveOptions = URL::BookmarkResolutionOptions::withSecurityScope;

URL resolve(const Data& data, bool& stale) { return URL::resolvingBookmarkData(data, kResolveOptions, stale); }

// Turns a resolve into a plain code: the code of a thrown FileError, or 0 when resolving succeeds;
// any other exception still propagates.
int resolveError(const Data& data) {
    bool stale = false;
    try {
        resolve(data, stale);
    } catch (const FileError& e) {
        return e.code();
    }
    return 0;
}

}  // namespace

TEST(BookmarkTest, AFolderIsFoundAgainThroughItsBookmark) {
    TempDir dir;
    fs::create_directories(dir.file("Inbox"));
    // Made through a symbolic link and a detour: the record holds the real path.
    fs::create_directory_symlink(dir.file("Inbox"), dir.file("link"));
    Data data = URL::fileURLWithPath(dir.file("link/../Inbox/"), true).bookmarkData();

    // The record ends with the canonical path, so `link/../Inbox/` must be stored as the real
    // `Inbox` path with no symlink or `..` left in it.
    std::string real = fs::canonical(dir.file("Inbox")).string();
    ASSERT_GE(data.size(), 26u);
    EXPECT_EQ(std::string(data.begin(), data.begin() + 4), "CDBK");
    EXPECT_EQ(data[4], 1);
    EXPECT_EQ(std::string(data.end() - real.size(), data.end()), real);

    // Starts as true so the check below shows that resolving clears the flag rather than leaving
    // it untouched.
    bool stale = true;
    URL url = resolve(data, stale);
    EXPECT_EQ(url.path(), real);
    EXPECT_TRUE(url.hasDirectoryPath());
    EXPECT_FALSE(stale);
}

TEST(BookmarkTest, AFolderReplacedAtItsPathResolvesAsStaleAndARenewedBookmarkIsFresh) {
    TempDir dir;
    fs::create_directories(dir.file("Inbox"));
    Data data = URL::fileURLWithPath(dir.file("Inbox")).bookmarkData();
    // The old folder is kept, so the new one cannot get its inode.
    fs::rename(dir.file("Inbox"), dir.file("Old"));
    fs::create_directories(dir.file("Inbox"));

    bool stale = false;
    URL url = resolve(data, stale);
    // Resolution still finds a folder at the recorded path, but flags it stale because it is not
    // the folder the record was made for.
    EXPECT_TRUE(stale);
    Data renewed = url.bookmarkData(URL::BookmarkCreationOptions::withSecurityScope);
    // A renewed record must differ from the stale one, and resolving it must no longer report
    // stale.
    EXPECT_NE(renewed, data);
    resolve(renewed, stale);
    EXPECT_FALSE(stale);
}

TEST(BookmarkTest, AFolderThatIsGoneDoesNotResolve) {
    TempDir dir;
    fs::create_directories(dir.file("Inbox"));
    Data data = URL::fileURLWithPath(dir.file("Inbox")).bookmarkData();
    fs::remove(dir.file("Inbox"));
    EXPECT_EQ(resolveError(data), ENOENT);
    // A bookmark cannot be made for a path that does not exist either.
    EXPECT_THROW(URL::fileURLWithPath(dir.file("Inbox")).bookmarkData(), FileError);
}

TEST(BookmarkTest, DataThatIsNoBookmarkRecordIsRefusedNeverTrusted) {
    TempDir dir;
    fs::create_directories(dir.file("Inbox"));
    const Data good = URL::fileURLWithPath(dir.file("Inbox")).bookmarkData();
    auto with = [&](auto change) {
        Data copy = good;
        change(copy);
        return copy;
    };
    // Keeps the first 22 header bytes of the good record, then writes the path length low byte
    // first and the path, so "Inbox" becomes 5,0,0,0 followed by its five bytes.
    auto withPath = [&](const std::string& path) {
        Data copy(good.begin(), good.begin() + 22);
        for (int i = 0; i < 4; ++i) copy.push_back(std::uint8_t(path.size() >> (8 * i)));
        copy.insert(copy.end(), path.begin(), path.end());
        return copy;
    };
    struct Case {
        const char* name;
        Data data;
    };
    const std::vector<Case> cases{
        {"empty", {}},
        {"another system's bookmark", dataFromString(std::string("book\0\0\0\0mark\0\0\0\0", 16) + dir.path())},
        {"cut short", Data(good.begin(), good.end() - 1)},
        {"header only", Data(good.begin(), good.begin() + 26)},
        {"trailing bytes", with([](Data& d) { d.push_back('x'); })},
        {"unknown version", with([](Data& d) { d[4] = 2; })},
        {"unknown options", with([](Data& d) { d[5] = 0x80; })},
        {"length beyond the data", with([](Data& d) { d[22] = 0xff; })},
        {"relative path", withPath("Inbox")},
        {"NUL inside the path", withPath(std::string("/tmp\0/x", 7))},
    };
    // Every malformed record must fail with EINVAL rather than resolve to some path, while the
    // unmodified record still resolves.
    for (const auto& c : cases) EXPECT_EQ(resolveError(c.data), EINVAL) << c.name;
    EXPECT_EQ(resolveError(good), 0);
}

TEST(BookmarkTest, AccessIsStartedOnlyForWhatMayBeReadAndCountedUntilStopped) {
    TempDir dir;
    fs::create_directories(dir.file("Inbox"));
    URL url = URL::fileURLWithPath(dir.file("Inbox"));
    EXPECT_TRUE(url.startAccessingSecurityScopedResource());
    EXPECT_TRUE(url.startAccessingSecurityScopedResource());
    // Each successful start is counted, so two starts leave a count of 2.
    EXPECT_EQ(url.securityScopedAccessCount(), 2);
    url.stopAccessingSecurityScopedResource();
    // A third stop finds the count already at zero and leaves it there.
    url.stopAccessingSecurityScopedResource();
    url.stopAccessingSecurityScopedResource();
    EXPECT_EQ(url.securityScopedAccessCount(), 0);

    // A path that does not exist cannot be accessed.
    EXPECT_FALSE(URL::fileURLWithPath(dir.file("Missing")).startAccessingSecurityScopedResource());
    // Root is not held back by permission bits, so the unreadable-folder check only runs for other
    // users; the mode is restored to 0700 afterwards.
    if (::geteuid() != 0) {
        ::chmod(dir.file("Inbox").c_str(), 0);
        EXPECT_FALSE(url.startAccessingSecurityScopedResource());
        ::chmod(dir.file("Inbox").c_str(), 0700);
    }
}
