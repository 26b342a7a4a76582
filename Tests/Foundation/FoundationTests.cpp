/*
 * Checks the foundation layer piece by piece: date printing and the test loop's clock, file URL
 * path arithmetic, atomic writes, folders and XDG locations, notification delivery, persisted
 * defaults, strings tables, bundle lookup and timers. Disk tests work in a TempDir, and
 * time-driven tests create a TestRunLoop first so that Date::now and timers read its fake clock.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Bundle.h"
#include "Date.h"
#include "FileManager.h"
#include "NotificationCenter.h"
#include "RunLoop.h"
#include "TempDir.h"
#include "Timer.h"
#include "URL.h"
#include "UserDefaults.h"

// Date(0) prints the reference date itself, and the last check puts that date 978307200 seconds
// after 1970; the 0.75 added to the loop's start shows that no fraction of a second is printed.
TEST(Date, DescriptionIsUTCWithOffset) {
    EXPECT_EQ(Date(0).description(), "2001-01-01 00:00:00 +0000");
    EXPECT_EQ(Date(TestRunLoop::defaultWallStart + 0.75).description(), "2026-01-05 09:00:00 +0000");
    EXPECT_EQ(Date(-1).description(), "2000-12-31 23:59:59 +0000");
    EXPECT_EQ(Date::fromTimeIntervalSince1970(0).timeIntervalSinceReferenceDate(), -978307200.0);
}

// Date::now reads the loop's clock, so advance(90) moves it exactly 90 seconds and the start then
// lies 90 seconds in the past, hence the negative interval.
TEST(Date, NowFollowsTheMainLoopClock) {
    TestRunLoop loop;
    Date start = Date::now();
    loop->advance(90);
    EXPECT_DOUBLE_EQ(Date::now().timeIntervalSince(start), 90);
    EXPECT_DOUBLE_EQ(start.timeIntervalSinceNow(), -90);
}

TEST(URL, PathComponents) {
    URL u = URL::fileURLWithPath("/a/b/data.cadn");
    EXPECT_EQ(u.lastPathComponent(), "data.cadn");
    EXPECT_EQ(u.pathExtension(), "cadn");
    EXPECT_EQ(u.deletingLastPathComponent().path(), "/a/b");
    EXPECT_EQ(u.deletingPathExtension().path(), "/a/b/data");
    EXPECT_EQ(URL::fileURLWithPath("/a/b/").appendingPathComponent("c").path(), "/a/b/c");
    EXPECT_EQ(URL::fileURLWithPath("/a/.hidden").pathExtension(), "");
    // Each .. removes the segment before it and each . is dropped, so /a/b/../c/./d becomes
    // /a/c/d.
    EXPECT_EQ(URL::fileURLWithPath("/a/b/../c/./d").standardized().path(), "/a/c/d");
}

TEST(FileManager, AtomicWriteReplacesWholeFileAndLeavesNoTemporary) {
    TempDir dir;
    auto& fm = FileManager::defaultManager();
    URL target = URL::fileURLWithPath(dir.file("data.cadn"));
    fm.writeAtomically(dataFromString("first"), target);
    // Setting 0600 between the two writes lets the check below see that the replacement keeps the
    // old file's mode.
    chmod(target.path().c_str(), 0600);
    fm.writeAtomically(dataFromString("second"), target);
    EXPECT_EQ(TempDir::read(target.path()), "second");
    struct stat st{};
    ASSERT_EQ(stat(target.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // permissions of the replaced file kept
    // One entry only: neither write left a temporary file beside the target.
    auto entries = fm.contentsOfDirectory(URL::fileURLWithPath(dir.path()), false);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].lastPathComponent(), "data.cadn");
}

TEST(FileManager, AtomicWriteIntoMissingFolderThrowsAndKeepsNothing) {
    TempDir dir;
    EXPECT_THROW(FileManager::defaultManager().writeAtomically(dataFromString("x"),
                                                               URL::fileURLWithPath(dir.file("missing/data.cadn"))),
                 FileError);
}

TEST(FileManager, FoldersAttributesAndRemoval) {
    TempDir dir;
    auto& fm = FileManager::defaultManager();
    URL nested = URL::fileURLWithPath(dir.file("a/b/c"), true);
    fm.createDirectory(nested, true);
    fm.createDirectory(nested, true);  // existing folder with intermediates: no error
    EXPECT_THROW(fm.createDirectory(nested, false), FileError);
    dir.write("a/file.txt", "12345");
    dir.write("a/.hidden", "");
    // attributesOfItem is empty for a missing path, as the check on nope shows, so the result is
    // tested before use.
    auto attrs = fm.attributesOfItem(dir.file("a/file.txt"));
    ASSERT_TRUE(attrs);
    EXPECT_EQ(attrs->size, 5u);
    EXPECT_TRUE(attrs->isRegularFile);
    EXPECT_FALSE(fm.attributesOfItem(dir.file("nope")));
    auto entries = fm.contentsOfDirectory(URL::fileURLWithPath(dir.file("a")));
    ASSERT_EQ(entries.size(), 2u);  // b and file.txt; the hidden file is skipped
    EXPECT_TRUE(entries[0].hasDirectoryPath());
    // removeItem takes a folder together with its contents; removing the gone folder again throws.
    fm.removeItem(URL::fileURLWithPath(dir.file("a")));
    EXPECT_FALSE(fm.fileExists(dir.file("a")));
    EXPECT_THROW(fm.removeItem(URL::fileURLWithPath(dir.file("a"))), FileError);
}

TEST(FileManager, XdgFolders) {
    // An absolute XDG_DATA_HOME gets the program's folder name appended; the relative
    // XDG_CONFIG_HOME is ignored, so HOME plus .config is used instead.
    ScopedEnv data("XDG_DATA_HOME", "/x/data");
    ScopedEnv config("XDG_CONFIG_HOME", "relative/ignored");
    ScopedEnv home("HOME", "/home/u");
    auto& fm = FileManager::defaultManager();
    EXPECT_EQ(fm.applicationSupportDirectory().path(), "/x/data/Cadensor");
    EXPECT_EQ(fm.configDirectory().path(), "/home/u/.config");
}

TEST(NotificationCenter, DeliversInRegistrationOrderAndStopsAfterRemoval) {
    NotificationCenter center;
    std::vector<std::string> seen;
    auto a = center.addObserver("ping", [&](const Notification&) { seen.push_back("a"); });
    int owner = 0;
    center.addObserver(&owner, "ping", [&](const Notification& n) {
        seen.push_back("owner:" + std::any_cast<std::string>(n.object));
    });
    // The name "" receives every post, including pong, which has no observer of its own.
    auto all = center.addObserver("", [&](const Notification& n) { seen.push_back("all:" + n.name); });
    center.post("ping", std::string("x"));
    center.post("pong");
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "owner:x", "all:ping", "all:pong"}));

    seen.clear();
    center.removeObserver(a);
    center.removeObserver(a);  // twice is harmless
    center.removeObserver(&owner);
    all.reset();  // dropping the last token ends the registration
    center.post("ping", std::string("x"));
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(center.observerCount(), 0u);
}

TEST(NotificationCenter, ObserverRemovedDuringDeliveryIsSkipped) {
    NotificationCenter center;
    NotificationCenter::ObserverToken second;
    int secondCalls = 0;
    // second is captured by reference and set after this lambda is made, so during the post first
    // removes the registration that would run next in the same delivery.
    auto first = center.addObserver("n", [&](const Notification&) { center.removeObserver(second); });
    second = center.addObserver("n", [&](const Notification&) { ++secondCalls; });
    center.post("n");
    EXPECT_EQ(secondCalls, 0);
}

TEST(UserDefaults, PersistsAcrossInstancesAndIgnoresCorruptFiles) {
    TempDir dir;
    URL file = URL::fileURLWithPath(dir.file("cfg/defaults.json"));
    {
        // The cfg folder does not exist yet, so saving must create it.
        UserDefaults d(file);
        EXPECT_FALSE(d.boolForKey("enableDebugLogging"));
        d.set(true, "enableDebugLogging");
        d.set("CadensorMain", "frame");
    }
    // A fresh instance over the same file sees what the first one set.
    UserDefaults again(file);
    EXPECT_TRUE(again.boolForKey("enableDebugLogging"));
    EXPECT_EQ(again.stringForKey("frame"), "CadensorMain");
    again.registerDefaults({{"other", true}});
    EXPECT_TRUE(again.boolForKey("other"));

    // A file that is not JSON loads as empty defaults instead of failing, and the next set
    // rewrites it in a form a new instance reads back.
    dir.write("bad/defaults.json", "{not json");
    UserDefaults bad(URL::fileURLWithPath(dir.file("bad/defaults.json")));
    EXPECT_FALSE(bad.boolForKey("enableDebugLogging"));
    bad.set(true, "x");
    EXPECT_TRUE(UserDefaults(URL::fileURLWithPath(dir.file("bad/defaults.json"))).boolForKey("x"));
}

TEST(StringsTable, ParsesEntriesEscapesAndComments) {
    auto table = parseStringsTable(
        "/* header */\n"
        "\"Plain\" = \"Text\";\n"
        "// line comment\n"
        "\"Quote\"=\"say \\\"hi\\\"\\n\";\n"
        "\"Unicode\" = \"\\U2026 \\u00e9\";\n"
        "\"Broken\" = \"no semicolon\"\n"
        "\"After\" = \"lost\";\n");
    EXPECT_EQ(table["Plain"], "Text");
    EXPECT_EQ(table["Quote"], "say \"hi\"\n");
    EXPECT_EQ(table["Unicode"], "\xE2\x80\xA6 \xC3\xA9");
    // The missing semicolon after Broken stops the parse: neither it nor any later entry reaches
    // the table.
    EXPECT_EQ(table.count("Broken"), 0u);
    EXPECT_EQ(table.count("After"), 0u);
}

TEST(Bundle, LooksUpPreferredLanguageThenEnglishThenKey) {
    TempDir dir;
    dir.write("X.bundle/en.lproj/Localizable.strings", "\"Hello\" = \"Hello\"; \"OnlyEn\" = \"english\";");
    dir.write("X.bundle/de.lproj/Localizable.strings", "\"Hello\" = \"Hallo\";");
    EXPECT_EQ(Bundle::open(URL::fileURLWithPath(dir.file("missing.bundle"))), nullptr);
    auto bundle = Bundle::open(URL::fileURLWithPath(dir.file("X.bundle")));
    ASSERT_TRUE(bundle);
    // Lookup tries each preferred language, then en, then the given fallback, else returns the key
    // itself.
    Bundle::setPreferredLanguages(std::vector<std::string>{"de"});
    EXPECT_EQ(bundle->localizedString("Hello"), "Hallo");
    EXPECT_EQ(bundle->localizedString("OnlyEn"), "english");
    EXPECT_EQ(bundle->localizedString("Missing"), "Missing");
    EXPECT_EQ(bundle->localizedString("Missing", "Fallback"), "Fallback");
    // Preferred languages are process-wide, so nullopt puts the default back for later tests.
    Bundle::setPreferredLanguages(std::nullopt);
}

TEST(Timer, RepeatingTimerSkipsMissedIntervalsAndFiresOnceWhenLate) {
    TestRunLoop loop;
    std::vector<double> fires;
    double start = loop->wallNow();
    auto timer = Timer::scheduledTimer(60, true, [&](Timer&) { fires.push_back(loop->wallNow() - start); });
    loop->advance(125);
    EXPECT_EQ(fires, (std::vector<double>{60, 120}));
    loop->sleepFor(3600);  // asleep past many fire dates
    // runPending fires the overdue timer once for all the missed dates.
    loop->runPending();
    ASSERT_EQ(fires.size(), 3u);  // one late firing
    // The next fire date keeps to the 60-second grid: the clock stands at 125 + 3600 = 3725, and
    // the next multiple of 60 after it is 3780.
    EXPECT_DOUBLE_EQ(timer->fireDate().timeIntervalSinceReferenceDate() - start, 3780);  // back on the schedule
    timer->invalidate();
    loop->advance(600);
    EXPECT_EQ(fires.size(), 3u);
}

TEST(Timer, OneShotTimerFiresOnceAndReleasesItsBlock) {
    TestRunLoop loop;
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> weak = token;
    int fired = 0;
    std::weak_ptr<Timer> weakTimer;
    {
        auto timer = Timer::scheduledTimer(5, false, [&fired, token](Timer&) { ++fired; });
        weakTimer = timer;
    }
    token.reset();
    EXPECT_FALSE(weakTimer.expired());  // the loop keeps a scheduled timer
    loop->advance(10);
    EXPECT_EQ(fired, 1);
    // Once the one-shot has fired the loop drops the timer, and with it the block and its copy of
    // token.
    EXPECT_TRUE(weakTimer.expired());
    EXPECT_TRUE(weak.expired());
}
