/*
 * Tests FolderObserver, which turns folder triggers into DirectoryWatchers and calls its trigger
 * handler when a watched folder's entries change. A folder trigger is ShortcutData holding a
 * security-scoped bookmark. The fixture works as the engine does: it hands over a list with
 * setTriggers, rebuilds with updateWatchers, records each firing with its time and turns a
 * TestRunLoop for the deliveries. The tests cover event masks and which changes fire, descriptor
 * use (counted in /proc/self/fd) under a low limit, hung or late openings through setFolderOpener,
 * renewed bookmarks, the program's own writes, refusals and thread limits, and changes that land
 * while a watch is rebuilt. FolderEngineTest runs the whole ShortcutDaemon with a real folder
 * observer, where each run changes lastRun and rebuilds the watchers after
 * ShortcutModel::notificationDelay.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "DistributedNotificationCenter.h"
#include "FileManager.h"
#include "FileSystemSource.h"
#include "FolderObserver.h"
#include "NSWorkspace.h"
#include "PidsCgroup.h"
#include "PlaceTestSupport.h"
#include "RunLoop.h"
#include "ShortcutDaemon.h"
#include "SimulatedShortcutsEvents.h"
#include "ThreadStart.h"
#include "UnreadableFile.h"

namespace {

namespace fs = std::filesystem;
using SD = ShortcutData;
using Event = DispatchSource::FileSystemEvent;

// The temporary stream is closed at the end of the statement, so the change is complete before the
// caller goes on.
void touch(const std::string& path, const std::string& text = "") { std::ofstream(path) << text; }

// The iterator's own descriptor is open while it counts, so every count includes it. Counts taken
// this way can still be compared with each other.
std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// Lowers the soft limit on descriptors for its lifetime.
class DescriptorLimit {
public:
    // Only the soft limit is changed, and it is never raised. For example, min(before + 8,
    // current) keeps the current limit if that is already lower.
    explicit DescriptorLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min(limit, saved_.rlim_cur);
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    // Restores both limits as they were saved.
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    rlimit saved_{};
};

// Leaving onSizeChange empty makes the option absent, not false. The tests tell these two cases
// apart.
ShortcutData folderTrigger(const std::string& id, const std::string& folder, std::optional<bool> onSizeChange = {}) {
    return daemontest::trigger(
        id, SD::Folder{.bookmarkData = URL::fileURLWithPath(folder).bookmarkData(URL::BookmarkCreationOptions::withSecurityScope),
                       .triggerOnSizeChange = onSizeChange});
}

// Assumes the shortcut is a folder trigger.
Data bookmarkOf(const ShortcutData& shortcut) { return shortcut.type.as<SD::Folder>()->bookmarkData; }

bool resolvesFresh(const Data& bookmark, const std::string& folder) {
    bool stale = true;
    URL url = URL::resolvingBookmarkData(bookmark, URL::BookmarkResolutionOptions::withSecurityScope, stale);
    // Both paths are canonical, so a temp dir reached through a symlink still compares equal.
    return !stale && url.path() == fs::canonical(folder).string();
}

class FolderObserverTest : public LoggingTest {
protected:
    // The backend is installed before the observer is made, so its watchers build their sources on
    // inotify.
    void SetUp() override {
        LoggingTest::SetUp();
        std::string error;
        inotify = InotifyFileSystemSources::make(&error);
        ASSERT_TRUE(inotify) << error;
        scope = std::make_unique<ScopedFileSystemSourceBackend>(inotify);
        fs::create_directories(inbox);
        fs::create_directories(outbox);
        observer = std::make_shared<FolderObserver>();
        observer->setTriggerHandler([this](const ShortcutData& shortcut) { fired.push_back({Date::now(), shortcut}); });
    }
    void TearDown() override {
        // The observer goes first. runPending then runs the cancel handlers and the give-backs it
        // deferred while the backend is still installed.
        observer.reset();
        loop->runPending();
        scope.reset();
        inotify.reset();
        LoggingTest::TearDown();
    }

    // What the engine does with a changed list.
    void hand(std::vector<ShortcutData> triggers) {
        observer->setTriggers(std::move(triggers));
        // setTriggers alone changes no watcher; updateWatchers makes the rebuild.
        observer->updateWatchers();
    }
    bool firedAtLeast(std::size_t count) {
        return loop->runUntil([&] { return fired.size() >= count; });
    }
    bool quiet() {
        std::size_t before = fired.size();
        // Waits at most 0.2, stopping early on a firing. The result is true only if nothing fired.
        loop->runUntil([&] { return fired.size() > before; }, 0.2);
        return fired.size() == before;
    }
    // What a trigger on the inbox may come as at a rebuild: still on the
    // inbox (a change there then fires it once) or on another folder (none).
    struct Rebuild {
        const char* what;
        std::function<void(ShortcutData&)> change;
        // The number of firings a file made during that rebuild should give: 1 while the trigger
        // stays on the inbox, 0 once it names the outbox.
        std::size_t fires;
    };
    std::vector<Rebuild> rebuilds() {
        return {
            {"a run: its time changed", [](ShortcutData& t) { t.lastRun = Date(800000000); }, 1},
            {"renamed", [](ShortcutData& t) { t.name = "Renamed"; }, 1},
            {"the size option switched on",
             [](ShortcutData& t) { t.type.as<SD::Folder>()->triggerOnSizeChange = true; }, 1},
            {"pointed at another folder", [this](ShortcutData& t) { t = folderTrigger(t.id, outbox); }, 0},
        };
    }

    TestRunLoop loop;
    TempDir dir;
    std::string inbox = dir.file("Inbox");
    std::string outbox = dir.file("Outbox");
    std::shared_ptr<InotifyFileSystemSources> inotify;
    std::unique_ptr<ScopedFileSystemSourceBackend> scope;
    std::shared_ptr<FolderObserver> observer;
    // Appended by the trigger handler on the loop, in the order the watchers fire.
    std::vector<Firing> fired;
};

}  // namespace

TEST_F(FolderObserverTest, ANewFileFiresTheTriggerWithOrWithoutTheSizeOption) {
    for (std::optional<bool> onSizeChange : {std::optional<bool>{}, std::optional(false), std::optional(true)}) {
        SCOPED_TRACE(onSizeChange ? (*onSizeChange ? "size: true" : "size: false") : "size: absent");
        fired.clear();
        ShortcutData trigger = folderTrigger("A", inbox, onSizeChange);
        hand({trigger});
        ASSERT_EQ(observer->watchers().size(), 1u);
        // The mask has extend only when the option is true. An absent option acts like false.
        Event expected = onSizeChange == true ? Event::write | Event::extend : Event::write;
        EXPECT_EQ(observer->watchers()[0]->eventMask(), expected);

        // The name differs per case so each one makes a new entry: absent gives new-0, false gives
        // new-2 (0 + 2) and true gives new-3 (1 + 2).
        touch(inbox + "/new-" + std::to_string(int(onSizeChange.value_or(false)) + 2 * onSizeChange.has_value()));
        ASSERT_TRUE(firedAtLeast(1));
        // Turns the loop once more to show that a single creation fires only once.
        loop->runPending();
        EXPECT_EQ(fired.size(), 1u);
        EXPECT_EQ(fired[0].shortcut, trigger) << "a fresh bookmark fires the trigger as it is";
    }
}

TEST_F(FolderObserverTest, RenamingOrDeletingAnEntryFiresButWritingIntoOneDoesNot) {
    touch(inbox + "/report.txt", "draft");
    hand({folderTrigger("A", inbox)});
    std::size_t count = 0;
    // Rename within the folder, move out, move back in under a new name, and delete. Each must
    // fire exactly once.
    for (auto change : std::vector<std::function<void()>>{
             [&] { fs::rename(inbox + "/report.txt", inbox + "/final.txt"); },
             [&] { fs::rename(inbox + "/final.txt", outbox + "/final.txt"); },
             [&] { fs::rename(outbox + "/final.txt", inbox + "/back.txt"); },
             [&] { fs::remove(inbox + "/back.txt"); },
         }) {
        change();
        ASSERT_TRUE(firedAtLeast(++count));
        loop->runPending();
        EXPECT_EQ(fired.size(), count);
    }
    touch(inbox + "/notes.txt");
    ASSERT_TRUE(firedAtLeast(++count));
    // Writing into the entry made just above changes the file, not the folder, so no firing
    // follows.
    touch(inbox + "/notes.txt", "typing into the file");
    EXPECT_TRUE(quiet());
}

TEST_F(FolderObserverTest, AFolderWhoseOpeningHangsLeavesTheLoopRunningAndIsWatchedOnceOpen) {
    // A stand-in for a folder on a hung mount: opening it waits until the
    // test lets it go.
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
    std::string hung = fs::canonical(inbox).string();
    // Only the inbox's opening blocks; any other path opens at once.
    observer->setFolderOpener([&](const std::string& path) {
        if (path == hung) {
            std::unique_lock lock(mutex);
            released.wait(lock, [&] { return go; });
        }
        return ::open(path.c_str(), O_EVTONLY | O_CLOEXEC);
    });
    auto letGo = [&] {
        std::lock_guard lock(mutex);
        go = true;
        released.notify_all();
    };
    // Releases the blocked opening even if an ASSERT ends the test early, so nothing is left
    // waiting on the condition variable.
    struct LetGoAtEnd {
        std::function<void()> letGo;
        ~LetGoAtEnd() { letGo(); }
    } atEnd{letGo};

    hand({folderTrigger("in", inbox), folderTrigger("out", outbox)});
    // hand returns while the inbox's opening still waits, so opening runs off the loop.
    ASSERT_EQ(observer->watchers().size(), 1u) << "the healthy folder at once";
    bool ran = false;
    loop->post([&] { ran = true; });
    // A posted task runs and the outbox fires, so the loop is not blocked by the hung opening.
    ASSERT_TRUE(loop->runUntil([&] { return ran; }));
    touch(outbox + "/new");
    ASSERT_TRUE(firedAtLeast(1));
    EXPECT_EQ(fired.back().shortcut.id, "out");

    letGo();
    // Once released, the inbox's watcher is added on the loop.
    ASSERT_TRUE(loop->runUntil([&] { return observer->watchers().size() == 2; }));
    touch(inbox + "/new");
    ASSERT_TRUE(firedAtLeast(2));
    EXPECT_EQ(fired.back().shortcut.id, "in");
}

TEST_F(FolderObserverTest, AnOpeningThatEndsAfterARebuildIsGivenBack) {
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
    bool returned = false;
    std::string hung = fs::canonical(inbox).string();
    // Records when the opening returns, so the test can wait for the late result before it checks.
    observer->setFolderOpener([&](const std::string& path) {
        std::unique_lock lock(mutex);
        if (path == hung) released.wait(lock, [&] { return go; });
        int fd = ::open(path.c_str(), O_EVTONLY | O_CLOEXEC);
        returned = true;
        released.notify_all();
        return fd;
    });
    std::size_t descriptors = openDescriptors();
    hand({folderTrigger("in", inbox)});
    EXPECT_TRUE(observer->watchers().empty());
    // The list is replaced before the inbox's opening finishes, so its result belongs to an old
    // list.
    hand({});
    {
        std::unique_lock lock(mutex);
        go = true;
        released.notify_all();
        // Waits until the opener has returned its descriptor.
        released.wait(lock, [&] { return returned; });
    }
    // Its source and access are given back on the loop.
    EXPECT_TRUE(loop->runUntil([&] {
        return inotify->watchCount() == 0 && URL::fileURLWithPath(hung).securityScopedAccessCount() == 0;
    }));
    EXPECT_EQ(openDescriptors(), descriptors) << "its descriptor closed";
    EXPECT_TRUE(observer->watchers().empty()) << "the late folder belongs to an old list";
}

TEST_F(FolderObserverTest, TwoTriggersOnOneFolderHaveTwoWatchersAndBothFire) {
    hand({folderTrigger("A", inbox), folderTrigger("B", inbox, true)});
    ASSERT_EQ(observer->watchers().size(), 2u);
    EXPECT_TRUE(observer->watchers()[0]->hasDispatchSource());
    EXPECT_TRUE(observer->watchers()[1]->hasDispatchSource());
    // Each trigger has its own watcher and source, yet the kernel holds one watch.
    EXPECT_EQ(inotify->watchCount(), 1u) << "one kernel watch serves both";
    touch(inbox + "/one");
    ASSERT_TRUE(firedAtLeast(2));
    loop->runPending();
    ASSERT_EQ(fired.size(), 2u);
    // Firings follow the order of the triggers in the list.
    EXPECT_EQ(fired[0].shortcut.id, "A");
    EXPECT_EQ(fired[1].shortcut.id, "B");
}

TEST_F(FolderObserverTest, AReplacedFolderIsWatchedAndEachFiringCarriesARenewedBookmark) {
    ShortcutData trigger = folderTrigger("A", inbox, true);
    trigger.lastRun = Date(789000000);
    trigger.runWhenLocked = false;
    // The bookmark was made for the folder now moved aside. A new folder then takes its path, and
    // that new folder is the one watched.
    fs::rename(inbox, dir.file("Inbox (old)"));
    fs::create_directories(inbox);

    hand({trigger});
    touch(inbox + "/first");
    ASSERT_TRUE(firedAtLeast(1));
    const ShortcutData copy = fired[0].shortcut;
    EXPECT_EQ(copy.id, trigger.id);
    EXPECT_EQ(copy.name, trigger.name);
    EXPECT_EQ(copy.shortcutID, trigger.shortcutID);
    EXPECT_EQ(copy.enabled, trigger.enabled);
    EXPECT_EQ(copy.runWhenLocked, false);
    // The handed-over copy keeps the trigger's fields but not its lastRun, and runWhenLocked stays
    // false.
    EXPECT_EQ(copy.lastRun, std::nullopt);
    EXPECT_EQ(copy.type.as<SD::Folder>()->triggerOnSizeChange, true);
    EXPECT_TRUE(resolvesFresh(bookmarkOf(copy), inbox));

    touch(inbox + "/second");
    ASSERT_TRUE(firedAtLeast(2));
    EXPECT_TRUE(resolvesFresh(bookmarkOf(fired[1].shortcut), inbox));

    // Handed back with the renewed bookmark, it is no longer stale.
    hand({copy});
    touch(inbox + "/third");
    ASSERT_TRUE(firedAtLeast(3));
    EXPECT_EQ(fired[2].shortcut, copy);
}

TEST_F(FolderObserverTest, ManyFoldersAreWatchedUnderALowDescriptorLimitWithoutADescriptorEach) {
    // More folders than the lowered limit leaves room for. This passes only if watchers don't each
    // hold a descriptor.
    constexpr int kFolders = 70;
    std::vector<ShortcutData> triggers;
    for (int i = 0; i < kFolders; ++i) {
        std::string folder = dir.file("Folder " + std::to_string(i));
        fs::create_directories(folder);
        triggers.push_back(folderTrigger("F" + std::to_string(i), folder));
    }
    std::size_t before = openDescriptors();
    {
        // Room for a handful more than the process holds now (new ones take
        // the lowest free numbers), as a limit of 64 leaves a program with
        // its usual connections open.
        DescriptorLimit limit(rlim_t(before) + 8);
        // Every watcher is made while the limit is in force.
        hand(triggers);
    }
    EXPECT_EQ(openDescriptors(), before) << "the shared inotify instance holds every watch";
    ASSERT_EQ(observer->watchers().size(), std::size_t(kFolders));
    for (const auto& watcher : observer->watchers()) EXPECT_TRUE(watcher->hasDispatchSource()) << watcher->url().path();
    EXPECT_EQ(inotify->watchCount(), std::size_t(kFolders));
    // No watcher failed to start.
    EXPECT_TRUE(messages("FolderObserver.start").empty());

    touch(dir.file("Folder 69/new"));
    touch(dir.file("Folder 0/new"));
    ASSERT_TRUE(firedAtLeast(2));
    loop->runPending();
    std::vector<std::string> ids;
    for (const auto& firing : fired) ids.push_back(firing.shortcut.id);
    // Sorted, since the order in which two folders fire is not fixed.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"F0", "F69"}));

    // The empty list gives back all 70 watches once the loop turns.
    hand({});
    loop->runPending();
    EXPECT_EQ(inotify->watchCount(), 0u);
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(FolderObserverTest, TheProgramsOwnWritesDoNotFireWhileOthersInTheSameFolderDo) {
    // Files for the cases that set an unreadable file aside.
    touch(inbox + "/broken.cadn", "{");
    touch(inbox + "/unreadable.cadn", "{");
    auto save = [&](const std::string& name) {
        // Writes through FileManager into the watched folder.
        FileManager::defaultManager().writeAtomically(dataFromString("{}"), URL::fileURLWithPath(inbox + "/" + name));
    };
    struct Case {
        const char* label;
        std::function<void()> write;
    };
    const std::vector<Case> cases{
        {"a new file saved", [&] { save("data.cadn"); }},
        {"saved over again", [&] { save("data.cadn"); }},
        {"an unreadable file copied aside",
         [&] { setUnreadableFileAside(URL::fileURLWithPath(inbox + "/broken.cadn"), dataFromString("{")); }},
        {"an unreadable file moved aside",
         [&] { setUnreadableFileAside(URL::fileURLWithPath(inbox + "/unreadable.cadn"), std::nullopt); }},
        {"the log folder made in it",
         [&] { FileErrorLogger::setLogDirectory(URL::fileURLWithPath(inbox + "/logs", true)); }},
        {"a day's log file begun in it",
         [&] {
             FileErrorLogger::setLogDirectory(URL::fileURLWithPath(inbox, true));
             Logger::log("a line", __FILE__, "test()", __LINE__, true);
         }},
    };
    hand({folderTrigger("A", inbox)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.write();
        // Each of the program's own writes into the folder must leave it quiet.
        EXPECT_TRUE(quiet());
    }
    EXPECT_EQ(fired.size(), 0u);
    // Logs go back to the fixture's folder, so later log lines don't land in the inbox.
    FileErrorLogger::setLogDirectory(URL::fileURLWithPath(logs, true));

    // The same names written by someone else count.
    fs::remove(inbox + "/data.cadn");
    ASSERT_TRUE(firedAtLeast(1));
    touch(inbox + "/data.cadn", "made by hand");
    ASSERT_TRUE(firedAtLeast(2));
}

TEST_F(FolderObserverTest, AnEmptyListStopsEveryWatcherAndGivesEverythingBack) {
    std::size_t before = openDescriptors();
    hand({folderTrigger("A", inbox), folderTrigger("B", outbox)});
    // Watching two folders leaves the descriptor count unchanged.
    EXPECT_EQ(openDescriptors(), before) << "watches hold no descriptor of their own";
    EXPECT_EQ(inotify->watchCount(), 2u);
    // Each watched folder holds one security-scoped access.
    EXPECT_EQ(URL::fileURLWithPath(fs::canonical(inbox).string()).securityScopedAccessCount(), 1);

    hand({});
    // The watchers are gone at once. Descriptors, watches and access come back after the loop
    // turns.
    EXPECT_TRUE(observer->watchers().empty());
    loop->runPending();
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(inotify->watchCount(), 0u);
    EXPECT_EQ(URL::fileURLWithPath(fs::canonical(inbox).string()).securityScopedAccessCount(), 0);
    touch(inbox + "/ignored");
    EXPECT_TRUE(quiet());
}

TEST_F(FolderObserverTest, RebuildsDoNotPileUpDescriptors) {
    std::vector<ShortcutData> triggers{folderTrigger("A", inbox), folderTrigger("B", outbox)};
    hand(triggers);
    loop->runPending();
    std::size_t watching = openDescriptors();
    // Twenty rebuilds with the same list must leave exactly the two watches and no extra
    // descriptors.
    for (int i = 0; i < 20; ++i) hand(triggers);
    loop->runPending();
    EXPECT_EQ(openDescriptors(), watching);
    EXPECT_EQ(inotify->watchCount(), 2u);
    touch(outbox + "/still watched");
    ASSERT_TRUE(firedAtLeast(1));
    EXPECT_EQ(fired[0].shortcut.id, "B");
}

TEST_F(FolderObserverTest, AFolderThatIsGoneGivesNoWatcherAndNoLogLine) {
    ShortcutData gone = folderTrigger("gone", outbox);
    // The folder is removed after its bookmark was made.
    fs::remove(outbox);
    hand({gone, folderTrigger("here", inbox)});
    ASSERT_EQ(observer->watchers().size(), 1u);
    touch(inbox + "/x");
    ASSERT_TRUE(firedAtLeast(1));
    EXPECT_EQ(fired[0].shortcut.id, "here");
    // A missing folder is skipped without writing anything to the log files.
    EXPECT_TRUE(daemontest::logLines(logs).empty());
}

TEST_F(FolderObserverTest, ABookmarkFromElsewhereGivesNoWatcherAndOneLogLine) {
    // Bytes that no bookmark resolves from.
    ShortcutData foreign = daemontest::trigger("foreign", SD::Folder{.bookmarkData = Data{0, 1, 2, 255}});
    hand({foreign, folderTrigger("here", inbox)});
    EXPECT_EQ(observer->watchers().size(), 1u);
    // Exactly one message, naming the trigger. The readable trigger next to it is still watched.
    EXPECT_EQ(messages("FolderObserver.updateWatchers"),
              std::vector<std::string>{"can't read bookmark of folder trigger: Trigger foreign"});
}

TEST_F(FolderObserverTest, AFolderTheSystemWillNotWatchIsLoggedAndNeverFires) {
    auto simulated = std::make_shared<SimulatedFileSystemSources>();
    // A refusing simulated backend is installed over inotify for this test.
    ScopedFileSystemSourceBackend refusing(simulated);
    simulated->setRefusesSources(true);
    std::size_t before = openDescriptors();
    hand({folderTrigger("A", inbox)});
    // The watcher is kept without a source and no descriptor is left open. One message names the
    // canonical path.
    ASSERT_EQ(observer->watchers().size(), 1u) << "kept, so the next rebuild tries again";
    EXPECT_FALSE(observer->watchers()[0]->hasDispatchSource());
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(messages("FolderObserver.start"),
              std::vector<std::string>{"can't create watcher for folder: " + fs::canonical(inbox).string()});

    simulated->setRefusesSources(false);
    // Once sources are allowed, a rebuild makes the source. One posted event fires the trigger
    // once.
    hand({folderTrigger("A", inbox)});
    EXPECT_EQ(simulated->post(inbox, Event::write | Event::extend), 1u);
    loop->runPending();
    EXPECT_EQ(fired.size(), 1u);
}

TEST_F(FolderObserverTest, ARemovedFolderFiresForItsEntriesAndIsSilentUntilItIsBack) {
    touch(inbox + "/a");
    touch(inbox + "/b");
    ShortcutData trigger = folderTrigger("A", inbox);
    hand({trigger});
    // remove_all deletes the entries before the folder, and their removal fires.
    fs::remove_all(inbox);
    ASSERT_TRUE(firedAtLeast(1)) << "its entries went first";

    // The rebuild after that run finds no folder.
    hand({trigger});
    // No folder: no watcher and no log line.
    EXPECT_TRUE(observer->watchers().empty());
    EXPECT_TRUE(daemontest::logLines(logs).empty());

    // Back at its place, a new folder: watched, with a renewed bookmark.
    fs::create_directories(inbox);
    // The same trigger, handed over again once the folder exists, watches the new folder. Its
    // firing carries a bookmark renewed for it.
    hand({trigger});
    ASSERT_EQ(observer->watchers().size(), 1u);
    std::size_t count = fired.size();
    touch(inbox + "/c");
    ASSERT_TRUE(firedAtLeast(count + 1));
    EXPECT_TRUE(resolvesFresh(bookmarkOf(fired.back().shortcut), inbox));
}

// A rebuild (after a run, an edit) opens the trigger's folder anew. A file
// made while that happens (here by the opening itself, exactly then) is no
// file lost: a folder that still is the trigger's fires once for it, with
// the copy handed over now; a folder the trigger no longer names is quiet.
TEST_F(FolderObserverTest, AFileMadeWhileTheWatchIsRebuiltFiresOnceUnlessTheFolderChanged) {
    std::atomic<bool> armed{false};
    // When armed, the opening makes a file in the inbox just as the watch is being rebuilt.
    observer->setFolderOpener([&](const std::string& path) {
        if (armed) touch(inbox + "/made while rebuilt");
        return ::open(path.c_str(), O_EVTONLY | O_CLOEXEC);
    });
    for (const Rebuild& c : rebuilds()) {
        SCOPED_TRACE(c.what);
        hand({});
        // Each case starts from an empty list, with the file gone and no firings.
        fs::remove(inbox + "/made while rebuilt");
        fired.clear();
        const ShortcutData trigger = folderTrigger("A", inbox);
        hand({trigger});
        ShortcutData next = trigger;
        c.change(next);
        armed = true;
        // Armed only for this rebuild, so only the new opening makes the file.
        hand({next});
        armed = false;
        ASSERT_TRUE(fs::exists(inbox + "/made while rebuilt"));
        if (c.fires > 0) {
            ASSERT_TRUE(firedAtLeast(c.fires));
        }
        EXPECT_TRUE(quiet());
        EXPECT_EQ(fired.size(), c.fires);
        if (!fired.empty()) {
            // The firing carries the trigger as now handed over, not the old one.
            EXPECT_EQ(fired[0].shortcut, next);
        }
        // Watched as any other from then on.
        const std::string folder = c.fires > 0 ? inbox : outbox;
        touch(folder + "/later");
        EXPECT_TRUE(firedAtLeast(c.fires + 1));
        fs::remove(folder + "/later");
    }
}

// A change the loop has read but not yet delivered when the rebuild comes
// fires too, once, unless the trigger no longer names the folder.
TEST_F(FolderObserverTest, AChangeNotYetDeliveredWhenTheWatchIsRebuiltFiresOnceUnlessTheFolderChanged) {
    for (const Rebuild& c : rebuilds()) {
        SCOPED_TRACE(c.what);
        hand({});
        loop->runPending();
        fired.clear();
        const ShortcutData trigger = folderTrigger("A", inbox);
        hand({trigger});
        touch(inbox + std::string("/") + c.what);
        // The loop has read the kernel's event but has not yet delivered it when the list changes.
        inotify->readEvents();
        ShortcutData next = trigger;
        c.change(next);
        hand({next});
        // Delivers whatever was read, then checks that only the case's count fired.
        loop->runPending();
        EXPECT_TRUE(quiet());
        EXPECT_EQ(fired.size(), c.fires);
    }
}

// A folder removed and made anew at its place (its inode number may well be
// the old one's) is watched anew at the next rebuild, not through the
// watch that went with the old folder.
TEST_F(FolderObserverTest, AFolderMadeAnewAtItsPlaceIsWatchedAnewAtTheNextRebuild) {
    ShortcutData trigger = folderTrigger("A", inbox);
    hand({trigger});
    fs::remove(inbox);
    fs::create_directories(inbox);
    // A changed time makes the list differ, so the rebuild watches the new folder instead of
    // keeping the old watch.
    trigger.lastRun = Date(800000000);
    hand({trigger});
    ASSERT_EQ(observer->watchers().size(), 1u);
    touch(inbox + "/new");
    EXPECT_TRUE(firedAtLeast(1));
}

TEST_F(FolderObserverTest, AGoneObserverHearsNothingAndClosesItsDescriptors) {
    std::size_t before = openDescriptors();
    hand({folderTrigger("A", inbox)});
    // A weak reference shows the watcher dies with the observer.
    std::weak_ptr<DirectoryWatcher> watcher = observer->watchers()[0];
    observer.reset();
    EXPECT_TRUE(watcher.expired());
    // Descriptors come back once the loop runs the deferred give-backs, and a later change fires
    // nothing.
    loop->runPending();
    EXPECT_EQ(openDescriptors(), before);
    touch(inbox + "/late");
    EXPECT_TRUE(quiet());
}

namespace {

// Runs once for each way of reaching the limit.
class FolderObserverAtTheLimit : public FolderObserverTest,
                                 public ::testing::WithParamInterface<ProcessAtLimit::Kind> {};

}  // namespace

// At the limit on processes and threads (a pids cgroup with no room left,
// or the same refusal injected where the machine allows no cgroup) a
// folder's watch cannot start, neither when the trigger is handed over nor
// when the list is rebuilt meanwhile. Once a thread can be had it starts,
// and what changed in the folder since the trigger was handed over (an
// entry made, removed or renamed) fires the trigger once; what fires
// nothing when watched (a write into a file) fires nothing then either. An
// entry made the moment the refusal is told, by one who heard of it, came
// after the watch was asked for: it fires too.
TEST_P(FolderObserverAtTheLimit, AWatchThatStartsLateFiresOnceForWhatChangedBeforeIt) {
    struct Case {
        const char* what;
        std::function<void()> change;
        std::size_t fires;
        // Runs inside the refusal handler, only for the refusals met during the first hand.
        std::function<void()> whenTold = {};
    };
    const Case cases[] = {
        {"an entry made", [&] { touch(inbox + "/new.txt"); }, 1},
        {"an entry removed", [&] { fs::remove(inbox + "/report.txt"); }, 1},
        {"an entry renamed", [&] { fs::rename(inbox + "/report.txt", inbox + "/final.txt"); }, 1},
        {"a write into an entry", [&] { touch(inbox + "/report.txt", "typing into the file"); }, 0},
        {"nothing", [] {}, 0},
        {"an entry made as the refusal is told", [] {}, 1, [&] { touch(inbox + "/told.txt"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hand({});
        // Each case starts from a fresh inbox holding report.txt, with no trigger watched.
        fs::remove_all(inbox);
        fs::create_directories(inbox);
        touch(inbox + "/report.txt", "draft");
        fired.clear();
        const ShortcutData trigger = folderTrigger("A", inbox);
        {
            std::string whyNot;
            auto limit = ProcessAtLimit::make(GetParam(), whyNot);
            // A kind the machine can't set up skips the test with its reason.
            if (!limit) GTEST_SKIP() << whyNot;
            ThreadRefusalHandler previous = setThreadRefusalHandler([&](const std::string&) {
                if (c.whenTold) c.whenTold();
            });
            hand({trigger});
            // The old handler is restored before the retry and the rebuild below, so whenTold runs
            // only for refusals met by the first hand.
            setThreadRefusalHandler(previous);
            // The change happens while the watch is still not started.
            c.change();
            // Tried again and rebuilt meanwhile, still without room.
            loop->advance(startRetryInterval);
            hand({trigger});
            EXPECT_TRUE(observer->watchers().empty());
        }
        // The limit ended with the scope above, so this retry starts the watch. It is added at
        // once and fires per case when the loop turns.
        loop->advance(startRetryInterval);
        ASSERT_EQ(observer->watchers().size(), 1u);
        loop->runPending();
        EXPECT_EQ(fired.size(), c.fires);
        if (!fired.empty()) {
            EXPECT_EQ(fired[0].shortcut, trigger);
        }
        // Watched as any other from then on.
        touch(inbox + "/later.txt");
        EXPECT_TRUE(firedAtLeast(c.fires + 1));
        EXPECT_TRUE(quiet());
    }
}

// Each instance is named after its kind.
INSTANTIATE_TEST_SUITE_P(Kinds, FolderObserverAtTheLimit,
                         ::testing::Values(ProcessAtLimit::Kind::pidsCgroup, ProcessAtLimit::Kind::injected),
                         [](const auto& info) { return kindName(info.param); });

namespace {

// The engine with the real folder observer and the others recording.
class FolderEngineTest : public FolderObserverTest {
protected:
    void SetUp() override {
        FolderObserverTest::SetUp();
        auto observers = daemontest::recordingObservers(calls);
        // The daemon's own folder observer is separate from the fixture's, which stays idle here.
        observers.folderObserver = std::make_shared<FolderObserver>();
        daemon = ShortcutDaemon::make(model, events, observers);
    }
    void TearDown() override {
        daemon.reset();
        FolderObserverTest::TearDown();
    }
    void distribute(std::vector<ShortcutData> shortcuts) {
        model->data.shortcuts = std::move(shortcuts);
        model->notifyDataUpdated();
        // Passes the model's delay, so the daemon hands the new list to its observers.
        loop->advance(ShortcutModel::notificationDelay);
    }
    // The number of runs so far.
    std::size_t runs() const { return events->runCalls().size(); }
    bool runsAtLeast(std::size_t count) {
        return loop->runUntil([&] { return runs() >= count; });
    }
    // The model's delay, after which the run's new lastRun rebuilds the watchers.
    void afterTheModelsDelay() {
        // Delivers pending work, including a run's lastRun change, before the delay that passes it
        // on.
        loop->runPending();
        loop->advance(ShortcutModel::notificationDelay);
    }

    // Simulated backends, installed for the daemon's whole life. TearDown destroys the daemon
    // before they go.
    std::shared_ptr<SimulatedCGSession> session = std::make_shared<SimulatedCGSession>();
    ScopedCGSessionBackend scopedSession{session};
    ScopedWorkspaceBackend scopedWorkspace{std::make_shared<SimulatedWorkspace>()};
    ScopedDistributedNotificationBackend scopedNotifications{std::make_shared<SimulatedDistributedNotifications>()};
    std::shared_ptr<SimulatedShortcutsEvents> events = std::make_shared<SimulatedShortcutsEvents>(
        std::vector<ShortcutsEventsShortcut>{{"Home/Lamp", "Lamp", "", "Home"}});
    daemontest::Calls calls = std::make_shared<daemontest::CallLog>();
    std::shared_ptr<ShortcutModel> model =
        std::make_shared<ShortcutModel>(URL::fileURLWithPath(dir.file("data"), true));
    std::shared_ptr<ShortcutDaemon> daemon;
};

}  // namespace

TEST_F(FolderEngineTest, ABurstOfFilesGivesOneRunPerDeliveredBatchAndTheWatchStays) {
    distribute({folderTrigger("A", inbox)});
    ASSERT_EQ(daemon->folderObserver->watchers().size(), 1u);

    // A thousand files before the loop turns: one batch, one run, no input.
    for (int i = 0; i < 1000; ++i) touch(inbox + "/burst-" + std::to_string(i));
    ASSERT_TRUE(runsAtLeast(1));
    loop->runPending();
    EXPECT_EQ(runs(), 1u);
    // A folder run is started with no input.
    EXPECT_EQ(events->runCalls()[0].input, std::nullopt);
    afterTheModelsDelay();

    // A thousand more in ten rounds with the loop turning in between: as
    // many runs as an independent source on the folder got deliveries.
    int fd = ::open(inbox.c_str(), O_EVTONLY | O_CLOEXEC);
    // A separate source on the same folder counts how many batches the kernel's events came in.
    auto probe = DispatchSource::makeFileSystemObjectSource(fd, Event::write, DispatchQueue::main());
    ASSERT_TRUE(probe);
    int deliveries = 0;
    probe->setEventHandler([&] { ++deliveries; });
    probe->resume();
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < 100; ++i) touch(inbox + "/round-" + std::to_string(round) + "-" + std::to_string(i));
        // Turns the loop between rounds, so the files may arrive in several deliveries.
        loop->runUntil([] { return false; }, 0.05);
    }
    ASSERT_TRUE(runsAtLeast(1u + deliveries));
    loop->runPending();
    EXPECT_GE(deliveries, 1);
    EXPECT_LE(deliveries, 10);
    // One run for the first burst, plus one for each delivery the probe saw.
    EXPECT_EQ(runs(), 1u + deliveries);
    probe->cancel();
    ::close(fd);

    // After the rebuild the folder is still watched.
    afterTheModelsDelay();
    std::size_t before = runs();
    touch(inbox + "/after the burst");
    ASSERT_TRUE(runsAtLeast(before + 1));
    // One kernel watch remains, and a new file still runs the trigger.
    EXPECT_EQ(inotify->watchCount(), 1u);
}

TEST_F(FolderEngineTest, ATriggerOnTheDataFolderIsNotFedByTheProgramsOwnSaves) {
    std::string data = dir.file("data");
    fs::create_directories(data);
    distribute({folderTrigger("A", data)});
    touch(data + "/from the user");
    ASSERT_TRUE(runsAtLeast(1));
    // The model writes the run at its delayed save.
    afterTheModelsDelay();
    // The model saves data.cadn into the watched folder after its save delay.
    loop->advance(ShortcutModel::saveDelay);
    ASSERT_TRUE(fs::exists(data + "/data.cadn")) << "the run saved the data file into the watched folder";
    // Several turns of the model's delay show that the save starts no new run, and so no chain of
    // runs follows.
    for (int i = 0; i < 3; ++i) {
        afterTheModelsDelay();
        loop->runUntil([] { return false; }, 0.1);
    }
    EXPECT_EQ(runs(), 1u);

    touch(data + "/from the user again");
    ASSERT_TRUE(runsAtLeast(2));
    afterTheModelsDelay();
    loop->runUntil([] { return false; }, 0.1);
    // A file from outside still runs the trigger, once.
    EXPECT_EQ(runs(), 2u);
}

TEST_F(FolderEngineTest, ARenewedBookmarkReachesTheModelAndTheDataFile) {
    ShortcutData trigger = folderTrigger("A", inbox);
    // The bookmark names the folder now moved aside. A new folder at the path is watched and
    // renews it.
    fs::rename(inbox, dir.file("Inbox (old)"));
    fs::create_directories(inbox);
    distribute({trigger});

    touch(inbox + "/new");
    ASSERT_TRUE(runsAtLeast(1));
    ASSERT_EQ(model->data.shortcuts.size(), 1u);
    const ShortcutData stored = model->data.shortcuts[0];
    EXPECT_TRUE(stored.lastRun);
    EXPECT_TRUE(resolvesFresh(bookmarkOf(stored), inbox));
    // After its save delay, the model writes the renewed bookmark to the data file.
    loop->advance(ShortcutModel::saveDelay);  // the model's delayed save
    auto saved = daemontest::readDataFile(dir.file("data/data.cadn"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->shortcuts, model->data.shortcuts);

    // The rebuild uses it: the next run leaves the bookmark as it is.
    afterTheModelsDelay();
    Data renewed = bookmarkOf(stored);
    touch(inbox + "/again");
    ASSERT_TRUE(runsAtLeast(2));
    // The rebuild used the renewed bookmark, so the second run leaves it unchanged.
    EXPECT_EQ(bookmarkOf(model->data.shortcuts[0]), renewed);
}

// Each run changes the trigger's time, so after the model's delay the
// engine hands the folder observer a changed list and its watch is made
// again. A file made right then (by the opening of the folder, exactly
// while the watch is rebuilt) runs the trigger, once; and that run's
// rebuild sees the next such file.
TEST_F(FolderEngineTest, AFileMadeWhileARunsRebuildHappensRunsTheTriggerOnce) {
    std::atomic<int> made{0};
    std::atomic<bool> armed{false};
    daemon->folderObserver->setFolderOpener([&](const std::string& path) {
        // Each opening while armed makes a new file with a number, counting how many rebuilds
        // opened the folder.
        if (armed) touch(inbox + "/made while rebuilt " + std::to_string(made++));
        return ::open(path.c_str(), O_EVTONLY | O_CLOEXEC);
    });
    distribute({folderTrigger("A", inbox)});
    touch(inbox + "/first");
    ASSERT_TRUE(runsAtLeast(1));
    loop->runPending();
    armed = true;
    for (std::size_t rebuild = 1; rebuild <= 3; ++rebuild) {
        SCOPED_TRACE("rebuild " + std::to_string(rebuild));
        afterTheModelsDelay();
        // Each rebuild opened the folder once, and its file caused exactly one more run.
        ASSERT_EQ(made, int(rebuild));
        ASSERT_TRUE(runsAtLeast(1 + rebuild)) << "the file made while the watch was rebuilt was lost";
        // The wait shows no extra run followed.
        loop->runUntil([] { return false; }, 0.2);
        EXPECT_EQ(runs(), 1 + rebuild);
    }
    armed = false;
    // A rebuild while disarmed makes no file and adds no run, so there are four runs in all: the
    // first file and three rebuilds.
    afterTheModelsDelay();
    loop->runUntil([] { return false; }, 0.2);
    EXPECT_EQ(runs(), 4u);
    EXPECT_EQ(inotify->watchCount(), 1u);
}
