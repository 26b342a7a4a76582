#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "BoundedCall.h"
#include "DescriptorLimit.h"
#include "FileManager.h"
#include "NSLog.h"
#include "TempDir.h"
#include "URL.h"
#include "UserDefaults.h"

namespace fs = std::filesystem;

namespace {

mode_t modeOf(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

// The reason readRegularFile gives, or "" when it reads.
std::string readFailure(const std::string& path, std::uint64_t maximumSize = FileManager::maximumReadSize) {
    try {
        FileManager::defaultManager().readRegularFile(path, maximumSize);
    } catch (const FileError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(FileManager, ReadsOnlyRegularFilesAndNeverBlocks) {
    TempDir dir;
    auto& fm = FileManager::defaultManager();
    std::string regular = dir.write("regular", "12345");
    fs::create_symlink("regular", dir.file("link to regular"));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    fs::create_symlink(dir.file("fifo"), dir.file("link to fifo"));
    fs::create_symlink("/dev/zero", dir.file("link to zero"));
    fs::create_directory(dir.file("folder"));

    for (const std::string name : {"fifo", "link to fifo", "link to zero", "folder"}) {
        SCOPED_TRACE(name);
        std::string path = dir.file(name);
        // Broken, these block for ever or read without end: a child process
        // tries first, so the test fails instead of hanging.
        ASSERT_TRUE(returnsInChildProcess([&] { fm.contents(path); }));
        EXPECT_FALSE(fm.contents(path));
        EXPECT_NE(readFailure(path).find("not a regular file"), std::string::npos) << readFailure(path);
    }
    EXPECT_TRUE(S_ISFIFO(modeOf(dir.file("fifo"))));

    EXPECT_EQ(fm.contents(regular), dataFromString("12345"));
    EXPECT_EQ(fm.contents(dir.file("link to regular")), dataFromString("12345"));
    EXPECT_EQ(readFailure(regular, 5), "");
    EXPECT_NE(readFailure(regular, 4).find("larger than 4 bytes"), std::string::npos) << readFailure(regular, 4);
    EXPECT_FALSE(fm.contents(dir.file("missing")));
    // Far above any settings or data file; a larger one is refused unread.
    EXPECT_EQ(FileManager::maximumReadSize, 16u * 1024 * 1024);
}

// How long ago a file changed, by the real clock its times are kept by: a
// file just written is moments old, a day-old change is a day old, and
// one the clock has since been set back before (by a second or a day)
// is never negative.
TEST(FileManager, SecondsSinceChangeFollowsTheRealClockBothWays) {
    TempDir dir;
    const std::string path = dir.write("version.cadn", "{}");
    auto written = FileManager::defaultManager().identityOfItem(path);
    ASSERT_TRUE(written);
    EXPECT_LT(FileManager::secondsSinceChange(*written), 60.0);
    constexpr std::int64_t day = 86400LL * 1000000000LL;
    FileIdentity older = *written;
    older.changedNanoseconds -= day;
    EXPECT_NEAR(FileManager::secondsSinceChange(older), 86400.0, 60.0);
    for (std::int64_t ahead : {std::int64_t(1000000000), day}) {
        FileIdentity later = *written;
        later.changedNanoseconds += ahead;
        EXPECT_EQ(FileManager::secondsSinceChange(later), 0.0) << ahead;
    }
    // Part of the identity: the same file with another change time is
    // another state of it (an edit whose times were set back after it), the
    // same but for renames.
    EXPECT_FALSE(older == *written);
    EXPECT_TRUE(older.sameButForRenames(*written));
}

// The identity a replacement hands back is the file's as it is in place,
// after the rename that moved its change time: looked at again, it is the
// same, whether it replaced a file or made one.
TEST(FileManager, AReplacementHandsBackTheIdentityOfTheFileInPlace) {
    TempDir dir;
    auto& fm = FileManager::defaultManager();
    const URL url = URL::fileURLWithPath(dir.file("data.cadn"));
    for (const char* contents : {"new", "replaced"}) {
        SCOPED_TRACE(contents);
        const auto replacement = fm.replaceAtomically(dataFromString(contents), url, FileManager::Protection::ownerOnly);
        EXPECT_EQ(fm.identityOfItem(url.path()), std::optional(replacement.written));
        if (replacement.displaced) ::unlink(replacement.displaced->c_str());
    }
}

TEST(FileManager, AtomicWriteThroughALinkReplacesTheTargetAndKeepsTheLink) {
    TempDir dir;
    auto& fm = FileManager::defaultManager();
    std::string target = dir.write("real/data.cadn", "old");
    ::chmod(target.c_str(), 0600);
    fs::create_directory(dir.file("app"));
    fs::create_symlink("../real/data.cadn", dir.file("app/data.cadn"));  // relative
    fs::create_symlink(dir.file("app/data.cadn"), dir.file("chain"));     // a link to the link

    fm.writeAtomically(dataFromString("through the link"), URL::fileURLWithPath(dir.file("app/data.cadn")));
    EXPECT_TRUE(fs::is_symlink(dir.file("app/data.cadn")));
    EXPECT_EQ(TempDir::read(target), "through the link");
    EXPECT_EQ(modeOf(target) & 0777, 0600u);

    fm.writeAtomically(dataFromString("through two links"), URL::fileURLWithPath(dir.file("chain")));
    EXPECT_TRUE(fs::is_symlink(dir.file("chain")));
    EXPECT_TRUE(fs::is_symlink(dir.file("app/data.cadn")));
    EXPECT_EQ(TempDir::read(target), "through two links");
    // No temporary left beside the link or the target.
    EXPECT_EQ(fm.contentsOfDirectory(URL::fileURLWithPath(dir.file("app")), false).size(), 1u);
    EXPECT_EQ(fm.contentsOfDirectory(URL::fileURLWithPath(dir.file("real")), false).size(), 1u);

    // A link to a file not made yet creates that file.
    fs::create_symlink("real/new.cadn", dir.file("dangling"));
    fm.writeAtomically(dataFromString("new"), URL::fileURLWithPath(dir.file("dangling")));
    EXPECT_TRUE(fs::is_symlink(dir.file("dangling")));
    EXPECT_EQ(TempDir::read(dir.file("real/new.cadn")), "new");

    // Links in a loop lead nowhere.
    fs::create_symlink("loop-b", dir.file("loop-a"));
    fs::create_symlink("loop-a", dir.file("loop-b"));
    EXPECT_THROW(fm.writeAtomically(dataFromString("x"), URL::fileURLWithPath(dir.file("loop-a"))), FileError);
}

TEST(FileManager, AtomicWriteRefusesReadOnlyFilesAndAnythingButRegularFiles) {
    TempDir dir;
    auto& fm = FileManager::defaultManager();
    std::string readOnly = dir.write("read-only", "keep me");
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    fs::create_symlink("read-only", dir.file("link to read-only"));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    fs::create_directory(dir.file("folder"));

    struct Case {
        std::string name;
        int code;
    };
    for (const Case& c : std::vector<Case>{{"read-only", EACCES}, {"link to read-only", EACCES},
                                           {"fifo", EINVAL}, {"folder", EISDIR}}) {
        SCOPED_TRACE(c.name);
        try {
            fm.writeAtomically(dataFromString("replaced"), URL::fileURLWithPath(dir.file(c.name)));
            ADD_FAILURE() << "written";
        } catch (const FileError& e) {
            EXPECT_EQ(e.code(), c.code) << e.what();
        }
    }
    EXPECT_EQ(TempDir::read(readOnly), "keep me");
    EXPECT_TRUE(fs::is_symlink(dir.file("link to read-only")));
    EXPECT_TRUE(S_ISFIFO(modeOf(dir.file("fifo"))));
    EXPECT_EQ(fm.contentsOfDirectory(URL::fileURLWithPath(dir.path()), false).size(), 4u);  // no temporary

    // Permission bits decide, also for root.
    EXPECT_FALSE(fm.isWritableFile(readOnly));
    EXPECT_FALSE(fm.isWritableFile(dir.file("link to read-only")));
    EXPECT_FALSE(fm.isWritableFile(dir.file("missing")));
    ASSERT_EQ(::chmod(readOnly.c_str(), 0644), 0);
    EXPECT_TRUE(fm.isWritableFile(readOnly));
    fm.writeAtomically(dataFromString("replaced"), URL::fileURLWithPath(dir.file("link to read-only")));
    EXPECT_EQ(TempDir::read(readOnly), "replaced");
}

TEST(FileManager, TrashKeepsEachItemUnderAFreeNameWithItsRecord) {
    TempDir dir;
    ScopedEnv dataHome("XDG_DATA_HOME", dir.file("share"));
    auto& fm = FileManager::defaultManager();
    dir.write("one/Item/a", "first");
    dir.write("two/Item", "second");
    dir.write("odd name%/x", "x");
    fm.trashItem(URL::fileURLWithPath(dir.file("one/Item"), true));
    fm.trashItem(URL::fileURLWithPath(dir.file("two/Item")));
    fm.trashItem(URL::fileURLWithPath(dir.file("odd name%"), true));
    EXPECT_FALSE(fs::exists(dir.file("one/Item")));
    EXPECT_FALSE(fs::exists(dir.file("two/Item")));
    EXPECT_EQ(TempDir::read(dir.file("share/Trash/files/Item/a")), "first");
    EXPECT_EQ(TempDir::read(dir.file("share/Trash/files/Item 2")), "second");
    std::string info = TempDir::read(dir.file("share/Trash/info/Item 2.trashinfo"));
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + dir.file("two/Item") + "\nDeletionDate=", 0), 0u) << info;
    EXPECT_NE(TempDir::read(dir.file("share/Trash/info/odd name%.trashinfo")).find("/odd%20name%25\n"),
              std::string::npos);
    EXPECT_EQ(modeOf(dir.file("share/Trash/files")) & 0777, 0700u);
    EXPECT_THROW(fm.trashItem(URL::fileURLWithPath(dir.file("missing"))), FileError);
}

TEST(UserDefaults, WritesThroughALinkLeavesAReadOnlyFileAndNeverBlocksOnAFIFO) {
    TempDir dir;
    std::string real = dir.write("dotfiles/defaults.json", "{\"kept\":true}");
    fs::create_directory(dir.file("config"));
    fs::create_symlink(real, dir.file("config/defaults.json"));
    {
        UserDefaults defaults(URL::fileURLWithPath(dir.file("config/defaults.json")));
        EXPECT_TRUE(defaults.boolForKey("kept"));
        defaults.set(true, "enableDebugLogging");
    }
    EXPECT_TRUE(fs::is_symlink(dir.file("config/defaults.json")));
    EXPECT_NE(TempDir::read(real).find("enableDebugLogging"), std::string::npos);

    // Read-only: the change holds for this run only.
    ASSERT_EQ(::chmod(real.c_str(), 0444), 0);
    const std::string before = TempDir::read(real);
    {
        UserDefaults defaults(URL::fileURLWithPath(dir.file("config/defaults.json")));
        defaults.set(false, "enableDebugLogging");
        EXPECT_FALSE(defaults.boolForKey("enableDebugLogging"));
    }
    EXPECT_EQ(TempDir::read(real), before);

    // A FIFO is no settings file: empty settings, no hang.
    ASSERT_EQ(::mkfifo(dir.file("fifo.json").c_str(), 0600), 0);
    ASSERT_TRUE(returnsInChildProcess([&] {
        UserDefaults(URL::fileURLWithPath(dir.file("fifo.json"))).boolForKey("kept");
    }));
    UserDefaults fromFIFO(URL::fileURLWithPath(dir.file("fifo.json")));
    EXPECT_FALSE(fromFIFO.boolForKey("kept"));
}

// A settings file that is a link to a file of the user's that holds no
// settings (notes, a dotfiles tool's slip): that file keeps its bytes and
// its mode, and the link is what is set aside, still leading there; the
// settings go into a file of their own.
TEST(UserDefaults, ALinkToAFileThatHoldsNoSettingsIsSetAsideAndThatFileLeftAlone) {
    TempDir dir;
    const std::string notes = dir.write("notes.txt", "my notes\n");
    ASSERT_EQ(::chmod(notes.c_str(), 0644), 0);
    fs::create_directory(dir.file("config"));
    const std::string file = dir.file("config/defaults.json");
    fs::create_symlink(notes, file);
    {
        UserDefaults defaults(URL::fileURLWithPath(file));
        EXPECT_FALSE(defaults.boolForKey("enableDebugLogging"));
        defaults.set(true, "enableDebugLogging");
    }
    EXPECT_EQ(TempDir::read(notes), "my notes\n");
    EXPECT_EQ(fs::status(notes).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_TRUE(UserDefaults(URL::fileURLWithPath(file)).boolForKey("enableDebugLogging"));
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(dir.file("config"))) {
        if (entry.path().filename().string().rfind("defaults.json.unreadable-", 0) == 0) aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(fs::is_symlink(aside[0]));
    EXPECT_EQ(fs::read_symlink(aside[0]), notes);
}

TEST(UserDefaults, AFileNestedFiftyThousandDeepIsIgnoredAndReplacedAtTheNextChange) {
    TempDir dir;
    std::string deep = "{\"enableDebugLogging\":true,\"x\":" + std::string(50000, '[') + std::string(50000, ']') + "}";
    std::string path = dir.write("defaults.json", deep);
    UserDefaults defaults(URL::fileURLWithPath(path));
    EXPECT_FALSE(defaults.boolForKey("enableDebugLogging"));
    defaults.set(true, "enableDebugLogging");
    UserDefaults reread(URL::fileURLWithPath(path));
    EXPECT_TRUE(reread.boolForKey("enableDebugLogging"));
}

namespace {

// The entries of a folder, by name.
std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Collects the platform's log lines while it lives.
struct CapturedNSLog {
    CapturedNSLog() {
        NSLogSetHandler([this](std::string_view message) { lines.emplace_back(message); });
    }
    ~CapturedNSLog() { NSLogSetHandler(nullptr); }
    std::vector<std::string> lines;
};

}  // namespace

// A settings file the user broke (one trailing comma) is not "no settings":
// it is kept beside the file, said once, and only then may a change replace it.
TEST(UserDefaults, AnUnreadableFileIsSetAsideAndReportedBeforeAnythingReplacesIt) {
    struct Case {
        const char* name;
        std::string contents;
    };
    const std::vector<Case> cases{
        {"trailing comma", "{\n  \"enableDebugLogging\": true,\n}\n"},
        {"not an object", "[true]"},
        {"not UTF-8", "{\"enableDebugLogging\": \"\xFF\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.write("Cadensor/defaults.json", c.contents);
        CapturedNSLog log;
        UserDefaults defaults(URL::fileURLWithPath(path));
        EXPECT_FALSE(defaults.boolForKey("enableDebugLogging"));
        EXPECT_FALSE(defaults.isFileReadable());

        auto entries = entriesOf(dir.file("Cadensor"));
        ASSERT_EQ(entries.size(), 2u);
        const std::string aside = dir.file("Cadensor/" + entries[1]);
        EXPECT_EQ(entries[1].rfind("defaults.json.unreadable-", 0), 0u) << entries[1];
        EXPECT_EQ(TempDir::read(aside), c.contents);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].rfind("cadensor: ", 0), 0u) << log.lines[0];
        EXPECT_NE(log.lines[0].find(path), std::string::npos) << log.lines[0];
        EXPECT_NE(log.lines[0].find(aside), std::string::npos) << log.lines[0];
        EXPECT_EQ(log.lines[0].find('\n'), std::string::npos);

        // A restart with the same broken file says so again but keeps no second copy.
        UserDefaults again(URL::fileURLWithPath(path));
        EXPECT_FALSE(again.isFileReadable());
        EXPECT_EQ(entriesOf(dir.file("Cadensor")).size(), 2u);
        EXPECT_EQ(log.lines.size(), 2u);

        defaults.set(true, "other");
        EXPECT_TRUE(defaults.isFileReadable());
        EXPECT_TRUE(UserDefaults(URL::fileURLWithPath(path)).boolForKey("other"));
        EXPECT_EQ(TempDir::read(aside), c.contents);
    }
}

// A settings file that is a link to an empty file: the settings file this
// program read or wrote through it, emptied since, takes the settings again,
// and a link to nothing yet makes the file; any other empty file is not
// known to be a settings file (an empty notes file a dotfiles tool linked by
// mistake) and is never written or tightened through the link: the link is
// set aside, told as a link naming where it led, and the settings go into a
// file of their own.
TEST(UserDefaults, ALinkToAnEmptyFileIsWrittenThroughOnlyWhereItIsTheSettingsFileEmptied) {
    struct Case {
        const char* what;
        // Makes `file` a link as the case has it, after a first use of the
        // settings where there is one; the file it leads to.
        std::function<std::string(TempDir&, const std::string& file, UserDefaults& firstUse)> make;
        bool setAside;
    };
    auto emptyNotes = [](TempDir& dir) {
        const std::string notes = dir.write("home/notes-empty.txt", "");
        EXPECT_EQ(::chmod(notes.c_str(), 0644), 0);
        return notes;
    };
    const Case cases[] = {
        {"an empty file of the user's, at the first use",
         [&](TempDir& dir, const std::string& file, UserDefaults&) {
             const std::string notes = emptyNotes(dir);
             fs::create_symlink(notes, file);
             return notes;
         },
         true},
        {"an empty file of the user's, linked in place of the settings file read before",
         [&](TempDir& dir, const std::string& file, UserDefaults& firstUse) {
             dir.write("config/defaults.json", "{\"kept\": true}");
             EXPECT_TRUE(firstUse.boolForKey("kept"));
             const std::string notes = emptyNotes(dir);
             fs::create_symlink(notes, dir.file("config/new-link"));
             fs::rename(dir.file("config/new-link"), file);
             return notes;
         },
         true},
        {"the settings file read through the link, emptied since",
         [](TempDir& dir, const std::string& file, UserDefaults& firstUse) {
             const std::string real = dir.write("dotfiles/defaults.json", "{\"kept\": true}");
             fs::create_symlink(real, file);
             EXPECT_TRUE(firstUse.boolForKey("kept"));
             dir.write("dotfiles/defaults.json", "");
             return real;
         },
         false},
        {"a link to nothing yet",
         [](TempDir& dir, const std::string& file, UserDefaults&) {
             fs::create_directories(dir.file("dotfiles"));
             fs::create_symlink(dir.file("dotfiles/defaults.json"), file);
             return dir.file("dotfiles/defaults.json");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::create_directories(dir.file("config"));
        const std::string file = dir.file("config/defaults.json");
        CapturedNSLog log;
        UserDefaults defaults(URL::fileURLWithPath(file));
        const std::string target = c.make(dir, file, defaults);
        defaults.set(true, "enableDebugLogging");

        EXPECT_TRUE(UserDefaults(URL::fileURLWithPath(file)).boolForKey("enableDebugLogging"));
        std::vector<std::string> aside;
        for (const auto& name : entriesOf(dir.file("config"))) {
            if (name.rfind("defaults.json.unreadable-", 0) == 0) aside.push_back(dir.file("config/" + name));
        }
        if (!c.setAside) {
            EXPECT_TRUE(fs::is_symlink(file));
            EXPECT_NE(TempDir::read(target).find("enableDebugLogging"), std::string::npos);
            EXPECT_TRUE(aside.empty());
            EXPECT_TRUE(log.lines.empty()) << ::testing::PrintToString(log.lines);
            continue;
        }
        EXPECT_EQ(TempDir::read(target), "");
        EXPECT_EQ(modeOf(target) & 07777, 0644u);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        EXPECT_EQ(modeOf(file) & 07777, 0600u);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_TRUE(fs::is_symlink(aside[0]));
        EXPECT_EQ(fs::read_symlink(aside[0]), target);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].rfind("cadensor: cannot read the settings file " + file, 0), 0u) << log.lines[0];
        EXPECT_NE(log.lines[0].find("it is a link to " + target + ", which is left as it is: the link is moved to " +
                                    aside[0]),
                  std::string::npos)
            << log.lines[0];
    }
}

TEST(UserDefaults, SomethingOtherThanAFileInItsPlaceIsMovedAside) {
    TempDir dir;
    fs::create_directories(dir.file("Cadensor/defaults.json"));
    dir.write("Cadensor/defaults.json/inside", "x");
    CapturedNSLog log;
    UserDefaults defaults(URL::fileURLWithPath(dir.file("Cadensor/defaults.json")));
    EXPECT_FALSE(defaults.isFileReadable());
    auto entries = entriesOf(dir.file("Cadensor"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(TempDir::read(dir.file("Cadensor/" + entries[0] + "/inside")), "x");
    EXPECT_EQ(log.lines.size(), 1u);
    defaults.set(true, "enableDebugLogging");
    EXPECT_TRUE(
        UserDefaults(URL::fileURLWithPath(dir.file("Cadensor/defaults.json"))).boolForKey("enableDebugLogging"));
}

// The user broke the file while the program ran (an edit half done): the
// next change keeps it before writing.
TEST(UserDefaults, AFileBrokenAfterItWasReadIsKeptBeforeTheNextChange) {
    TempDir dir;
    const std::string path = dir.write("defaults.json", "{\"kept\": true}");
    CapturedNSLog log;
    UserDefaults defaults(URL::fileURLWithPath(path));
    EXPECT_TRUE(defaults.boolForKey("kept"));
    EXPECT_TRUE(defaults.isFileReadable());
    EXPECT_TRUE(log.lines.empty());

    const std::string halfDone = "{\"kept\": true, \"enableDebugLogging\": tr";
    dir.write("defaults.json", halfDone);
    defaults.set(true, "other");
    auto entries = entriesOf(dir.path());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(TempDir::read(dir.file(entries[1])), halfDone);
    EXPECT_EQ(log.lines.size(), 1u);
    UserDefaults reread(URL::fileURLWithPath(path));
    EXPECT_TRUE(reread.boolForKey("kept"));
    EXPECT_TRUE(reread.boolForKey("other"));
}

// The user's settings and triggers name their networks, folders and
// programs: no other local user may read them, whatever the umask.
TEST(FileManager, PrivateFilesAndFoldersAreTheOwnersOnlyAndLooserOnesAreTightened) {
    const mode_t previousMask = ::umask(022);
    TempDir dir;
    auto& fm = FileManager::defaultManager();
    const URL folder = URL::fileURLWithPath(dir.file("share/Cadensor"), true);
    fm.createPrivateDirectory(folder);
    EXPECT_EQ(modeOf(dir.file("share")) & 07777, 0700u);
    EXPECT_EQ(modeOf(folder.path()) & 07777, 0700u);
    const URL file = folder.appendingPathComponent("data.cadn");
    fm.writeAtomically(dataFromString("new"), file, FileManager::Protection::ownerOnly);
    EXPECT_EQ(modeOf(file.path()) & 07777, 0600u);

    // Left readable by an older version or by hand: tightened.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(file.path().c_str(), 0644), 0);
    fm.createPrivateDirectory(folder);
    fm.writeAtomically(dataFromString("again"), file, FileManager::Protection::ownerOnly);
    EXPECT_EQ(modeOf(folder.path()) & 07777, 0700u);
    EXPECT_EQ(modeOf(file.path()) & 07777, 0600u);
    EXPECT_EQ(TempDir::read(file.path()), "again");

    // Other files keep the mode they have.
    const std::string shared = dir.write("shared.txt", "x");
    ASSERT_EQ(::chmod(shared.c_str(), 0644), 0);
    fm.writeAtomically(dataFromString("y"), URL::fileURLWithPath(shared));
    EXPECT_EQ(modeOf(shared) & 07777, 0644u);
    ::umask(previousMask);
}

TEST(UserDefaults, TheSettingsFileAndItsFolderAreTheOwnersOnly) {
    const mode_t previousMask = ::umask(022);
    TempDir dir;
    const std::string path = dir.file("config/Cadensor/defaults.json");
    UserDefaults(URL::fileURLWithPath(path)).set(true, "enableDebugLogging");
    EXPECT_EQ(modeOf(dir.file("config/Cadensor")) & 07777, 0700u);
    EXPECT_EQ(modeOf(path) & 07777, 0600u);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(dir.file("config/Cadensor").c_str(), 0755), 0);
    UserDefaults(URL::fileURLWithPath(path)).set(false, "enableDebugLogging");
    EXPECT_EQ(modeOf(dir.file("config/Cadensor")) & 07777, 0700u);
    EXPECT_EQ(modeOf(path) & 07777, 0600u);
    ::umask(previousMask);
}

// What the settings file holds is either one settings object or no
// settings at all: never a guess at which of two values was meant.
TEST(UserDefaults, AKeyNamedTwiceALinkLoopOrAnOversizedFileIsSetAsideAndReported) {
    struct Case {
        const char* name;
        std::function<void(const TempDir&, const std::string&)> make;
        bool keptAsLink;
    };
    const std::vector<Case> cases{
        {"a key named twice",
         [](const TempDir& dir, const std::string&) {
             dir.write("Cadensor/defaults.json", "{\"enableDebugLogging\":true,\"enableDebugLogging\":false}");
         },
         false},
        {"a link loop",
         [](const TempDir& dir, const std::string& path) {
             fs::create_directories(dir.file("Cadensor"));
             fs::create_symlink("loop", path);
             fs::create_symlink("defaults.json", dir.file("Cadensor/loop"));
         },
         true},
        {"larger than any settings file",
         [](const TempDir& dir, const std::string& path) {
             dir.write("Cadensor/defaults.json", "{}");
             fs::resize_file(path, FileManager::maximumReadSize + 1);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("Cadensor/defaults.json");
        c.make(dir, path);
        CapturedNSLog log;
        UserDefaults defaults(URL::fileURLWithPath(path));
        EXPECT_FALSE(defaults.boolForKey("enableDebugLogging"));
        EXPECT_FALSE(defaults.isFileReadable());
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find(path), std::string::npos) << log.lines[0];
        std::string aside;
        for (const auto& name : entriesOf(dir.file("Cadensor"))) {
            if (name.rfind("defaults.json.unreadable-", 0) == 0) aside = dir.file("Cadensor/" + name);
        }
        ASSERT_FALSE(aside.empty());
        EXPECT_EQ(fs::is_symlink(aside), c.keptAsLink);

        defaults.set(true, "enableDebugLogging");
        EXPECT_TRUE(UserDefaults(URL::fileURLWithPath(path)).boolForKey("enableDebugLogging"));
    }
}

// Descriptors used up say nothing about the file: it stays where it is, a
// change waits in memory, and the file is read once it can be.
TEST(UserDefaults, AFileThatCannotBeReadNowIsLeftInPlaceAndReadLater) {
    TempDir dir;
    const std::string original = "{\"enableDebugLogging\": true}";
    const std::string path = dir.write("defaults.json", original);
    CapturedNSLog log;
    UserDefaults defaults(URL::fileURLWithPath(path));
    {
        DescriptorsUsedUp noDescriptors;
        EXPECT_FALSE(defaults.isFileReadable());
        defaults.set(true, "other");
        EXPECT_TRUE(defaults.boolForKey("other"));
    }
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"defaults.json"});
    EXPECT_EQ(TempDir::read(path), original);
    ASSERT_EQ(log.lines.size(), 1u);  // said once, not at every lookup
    EXPECT_NE(log.lines[0].find("cannot read the settings file " + path), std::string::npos) << log.lines[0];

    EXPECT_TRUE(defaults.boolForKey("enableDebugLogging"));
    EXPECT_TRUE(defaults.isFileReadable());
    UserDefaults reread(URL::fileURLWithPath(path));
    EXPECT_TRUE(reread.boolForKey("enableDebugLogging"));
    EXPECT_TRUE(reread.boolForKey("other"));
}
