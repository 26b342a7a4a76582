#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "DataFolder.h"
#include "DataMerge.h"
#include "FileManager.h"
#include "ModelSamples.h"
#include "RunLoop.h"
#include "ShortcutModel.h"
#include "StderrCapture.h"
#include "TempDir.h"

using namespace samples;
using namespace datafolder;
namespace fs = std::filesystem;

namespace {


// Runs `hook` at the first start of a write of the data file itself (not of a
// copy or a record beside it) in each save.
FileManager::StepHook atDataFileWrite(const TempDir& folder, std::function<void()> hook) {
    return [target = folder.file("data.cadn"), hook = std::move(hook)](FileManager::Step step, const std::string& path,
                                                                       int) {
        if (step == FileManager::Step::writing && path == target) hook();
    };
}

}  // namespace

// --- The agent's own large file.

// A save that makes the agent's large file smaller (a run time with fewer
// digits, a trigger removed) displaces the larger version it wrote before;
// that is no other program's edit and leaves nothing beside the file.
TEST_F(DataFileStoreTest, AnOwnLargeFileChangingSizeIsNeverTakenForAnotherProgramsVersion) {
    ScopedReadBound smallBound;
    model.data.shortcuts = {padding(), wifi("L", "lock"), wifi("B", "b")};
    ASSERT_TRUE(model.save());
    ASSERT_GT(fs::file_size(file()), kSmallBound);
    struct Case {
        const char* what;
        std::function<void(ShortcutModel&)> change;
    };
    const std::vector<Case> cases = {
        {"a run time with fewer digits", [](ShortcutModel& m) { run(m, "L", 800000000.0); }},
        {"a run time with more digits", [](ShortcutModel& m) { run(m, "L", 800000000.123456); }},
        {"ten runs of the lock trigger",
         [](ShortcutModel& m) {
             for (int i = 0; i < 10; ++i) {
                 run(m, "L", i % 2 ? 800000001.0 + i : 800000001.0 + i + 0.000244140625);
                 ASSERT_TRUE(m.save());
             }
         }},
        {"a trigger removed", [](ShortcutModel& m) { std::erase_if(m.data.shortcuts, [](auto& s) { return s.id == "B"; }); }},
        {"a trigger added", [](ShortcutModel& m) { m.update(wifi("C", "c")); }},
        {"made smaller than the bound",
         [](ShortcutModel& m) {
             ShortcutData small = triggerIn(m.data, "PAD");
             small.name = "short";
             m.update(small);
         }},
        {"grown past the bound again", [](ShortcutModel& m) { m.update(padding(kSmallBound + 100)); }},
    };
    StderrCapture capture;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change(model);
        ASSERT_TRUE(model.save());
        EXPECT_TRUE(decode(TempDir::read(file())) == std::optional(model.data)) << "the file lacks the data";
        EXPECT_TRUE(copiesBeside(dir.path()).empty()) << ::testing::PrintToString(copiesBeside(dir.path()));
        EXPECT_TRUE(leftovers(dir.path()).empty());
    }
    const std::string told = capture.text();
    EXPECT_EQ(told, "");

    // Beyond the read bound: read off the loop at start.
    ShortcutModel restarted{URL::fileURLWithPath(dir.path(), true)};
    ASSERT_EQ(restarted.load(), ShortcutModel::LoadResult::notRead);
    EXPECT_TRUE(loop->runUntil([&] { return restarted.data == model.data; }, 30));
}

// The bound on reading is for files others made. A large file the agent
// wrote is read back however many saves ago it wrote it: restored from a
// backup before a start, or put back while the agent runs.
TEST_F(DataFileStoreTest, ALargeFileTheAgentWroteIsReadBackHoweverManySavesAgo) {
    ScopedReadBound smallBound;
    model.data.shortcuts = {padding(), wifi("A", "first version")};
    ASSERT_TRUE(model.save());
    const std::string first = TempDir::read(file());
    const CadensorData firstData = model.data;
    for (int i = 0; i < 6; ++i) {
        ShortcutData a = triggerIn(model.data, "A");
        a.name = "version " + std::to_string(i + 2);
        a.lastRun = Date(800000000.0 + i);
        model.update(a);
        ASSERT_TRUE(model.save());
    }
    const std::string latest = TempDir::read(file());

    // Before a start.
    replaceFromOutside(dir, first);
    {
        ShortcutModel restarted{URL::fileURLWithPath(dir.path(), true)};
        ASSERT_EQ(restarted.load(), ShortcutModel::LoadResult::notRead);
        EXPECT_TRUE(loop->runUntil([&] { return restarted.data == firstData; }, 30));
        EXPECT_EQ(asideEntry(dir.path()), "");
    }

    // While it runs: the watch takes it.
    replaceFromOutside(dir, latest);
    ShortcutModel running{URL::fileURLWithPath(dir.path(), true)};
    ASSERT_TRUE(running.watchDataFile());
    ASSERT_EQ(running.load(), ShortcutModel::LoadResult::notRead);
    ASSERT_TRUE(loop->runUntil([&] { return running.data.shortcuts.size() == 2; }, 30));
    ASSERT_EQ(triggerIn(running.data, "A").name, "version 7");
    // Its run times are older than those the agent holds: the later stay.
    replaceFromOutside(dir, first);
    ASSERT_TRUE(loop->runUntil([&] { return onlyRunsChanged(running.data, firstData); }, 30));
    EXPECT_EQ(triggerIn(running.data, "A").lastRun, std::optional(Date(800000005.0)));
    EXPECT_EQ(asideEntry(dir.path()), "");
    EXPECT_TRUE(copiesBeside(dir.path()).empty());

    // The same size, the same data, bytes the agent never writes: not the
    // agent's.
    const std::string forged = notAsTheProgramWrites(first);
    ASSERT_EQ(forged.size(), first.size());
    replaceFromOutside(dir, forged);
    ASSERT_TRUE(loop->runUntil([&] { return !asideEntry(dir.path()).empty(); }, 30));
    EXPECT_TRUE(onlyRunsChanged(running.data, firstData));
}

// A large version whose record cannot be written is saved all the same: it
// is what this program writes, so it is read back without the record.
TEST_F(DataFileStoreTest, ALargeSaveWhoseRecordCannotBeWrittenIsReadBackAllTheSame) {
    ScopedReadBound smallBound;
    model.data.shortcuts = {padding(), wifi("A", "saved")};
    ASSERT_TRUE(model.save());
    model.update(wifi("B", "made later"));
    {
        ScopedStepHook full(diskFullFor(ShortcutModel::ownWritesFileName));
        EXPECT_TRUE(model.save());
    }
    EXPECT_TRUE(decode(TempDir::read(file())) == std::optional(model.data)) << "the file lacks the data";
    ShortcutModel restarted{URL::fileURLWithPath(dir.path(), true)};
    ASSERT_EQ(restarted.load(), ShortcutModel::LoadResult::notRead);
    EXPECT_TRUE(loop->runUntil([&] { return restarted.data == model.data; }, 30));
    EXPECT_TRUE(copiesBeside(dir.path()).empty());
}

// A record that names the size of a huge file someone else put there (a
// stale record, or a forged one) must not make the main loop read and hash
// that file: the work goes to another thread, the loop goes on meanwhile,
// and the file, not being the agent's, is set aside unread by the loop.
TEST_F(DataFileStoreTest, AFileARecordClaimsIsExaminedOffTheMainLoop) {
    ScopedReadBound smallBound;
    // Within what the agent writes, but not as it writes it.
    const std::string huge = notAsTheProgramWrites(encode(CadensorData{.shortcuts = {padding(3 * kSmallBound)}}));
    dir.write(ShortcutModel::ownWritesFileName,
              std::to_string(huge.size()) + " " + std::string(64, '0') + "\n");
    model.data.shortcuts = {wifi("A", "saved")};
    ASSERT_TRUE(model.save());
    ASSERT_TRUE(model.watchDataFile());

    std::atomic<bool> readOnMain = false;
    std::atomic<bool> readElsewhere = false;
    std::atomic<bool> release = false;
    ScopedStepHook hook([&](FileManager::Step step, const std::string& path, int fd) {
        struct stat st {};
        if (step != FileManager::Step::reading || ::fstat(fd, &st) != 0 || std::uint64_t(st.st_size) != huge.size() ||
            fs::path(path).filename() != "data.cadn") {
            return;
        }
        if (RunLoop::isMainThread()) {
            readOnMain = true;
            return;
        }
        readElsewhere = true;
        eventually([&] { return release.load(); }, 30);
    });
    replaceFromOutside(dir, huge);
    // While it is read elsewhere the loop turns and a save waits for it.
    ASSERT_TRUE(loop->runUntil([&] { return readElsewhere || readOnMain; }, 30));
    model.update(wifi("B", "made meanwhile"));
    EXPECT_FALSE(model.save());
    EXPECT_TRUE(TempDir::read(file()) == huge) << "the file changed";
    release = true;
    ASSERT_TRUE(loop->runUntil([&] { return !asideEntry(dir.path()).empty(); }, 30));
    EXPECT_FALSE(readOnMain);
    EXPECT_TRUE(TempDir::read(asideEntry(dir.path())) == huge) << "another file set aside";
    EXPECT_EQ(names(model.data), (std::vector<std::string>{"saved", "made meanwhile"}));
    loop->advance(ShortcutModel::saveDelay);
    EXPECT_TRUE(decode(TempDir::read(file())) == std::optional(model.data)) << "the file lacks the data";
}

// --- Another program's version renamed in while the agent writes.

// Run times alone never make a copy, also when the other program's version
// arrives in the middle of the save, and whatever the file's size.
TEST_F(DataFileStoreTest, RunTimesAloneFollowAVersionRenamedInDuringTheSave) {
    for (bool large : {false, true}) {
        SCOPED_TRACE(large ? "a thousand triggers" : "three triggers");
        TempDir folder;
        ShortcutModel store{URL::fileURLWithPath(folder.path(), true)};
        store.data.shortcuts = {wifi("A", "a"), wifi("B", "b"), wifi("C", "c")};
        for (int i = 0; large && i < 1000; ++i) store.data.shortcuts.push_back(wifi("T" + std::to_string(i)));
        ASSERT_TRUE(store.save());
        constexpr int kEdits = 12;
        int edit = 0;
        bool racing = false;  // once a save
        ScopedStepHook hook(atDataFileWrite(folder, [&] {
            if (std::exchange(racing, false)) addFromOutside(folder, "edit " + std::to_string(edit));
        }));
        for (; edit < kEdits; ++edit) {
            run(store, std::string(1, "ABC"[edit % 3]), 800000000.0 + edit);
            racing = true;
            store.save();
        }
        loop->advance(ShortcutModel::saveDelay);
        EXPECT_TRUE(copiesBeside(folder.path()).empty()) << ::testing::PrintToString(copiesBeside(folder.path()));
        auto stored = decode(TempDir::read(folder.file("data.cadn")));
        ASSERT_TRUE(stored);
        EXPECT_TRUE(stored == std::optional(store.data)) << "the file lacks the data";
        for (int i = 0; i < kEdits; ++i) EXPECT_TRUE(find(*stored, "E-edit " + std::to_string(i))) << i;
        EXPECT_EQ(triggerIn(*stored, std::string(1, "ABC"[(kEdits - 1) % 3])).lastRun,
                  std::optional(Date(800000000.0 + kEdits - 1)));
    }
}

// The save that lost the race puts the other program's version, with
// whatever of its own it may carry over, in place before it returns: a kill
// right after it leaves the user's edit in the data file, not only in a copy.
TEST_F(DataFileStoreTest, AfterARaceTheFileHoldsTheOtherProgramsEditWhenTheSaveReturns) {
    enum class Ours { run, newTrigger, sameTrigger };
    struct Case {
        const char* what;
        Ours ours;  // besides a run
    };
    const Case cases[] = {{"a run of ours", Ours::run},
                          {"a run and a new trigger of ours", Ours::newTrigger},
                          {"a run and our rename of the trigger they renamed", Ours::sameTrigger}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        ShortcutModel store{URL::fileURLWithPath(folder.path(), true)};
        store.data.shortcuts = {wifi("A", "a"), wifi("B", "b")};
        ASSERT_TRUE(store.save());
        run(store, "A", 800000000.5);
        if (c.ours == Ours::newTrigger) store.update(wifi("M", "mine"));
        if (c.ours == Ours::sameTrigger) store.update(wifi("B", "mine"));
        bool raced = false;
        ScopedStepHook hook(atDataFileWrite(folder, [&] {
            if (std::exchange(raced, true)) return;
            CadensorData current = decode(TempDir::read(folder.file("data.cadn"))).value();
            current.shortcuts.push_back(wifi("E-the user's edit", "the user's edit"));
            for (auto& s : current.shortcuts) {
                if (s.id == "B") s.name = "their b";
            }
            replaceFromOutside(folder, encode(current));
        }));
        StderrCapture capture;
        store.save();
        const std::string told = capture.text();
        auto inFile = decode(TempDir::read(folder.file("data.cadn")));
        ASSERT_TRUE(inFile);
        EXPECT_TRUE(find(*inFile, "E-the user's edit"));
        EXPECT_EQ(triggerIn(*inFile, "B").name, "their b");
        EXPECT_EQ(triggerIn(*inFile, "A").lastRun, std::optional(Date(800000000.5)));
        EXPECT_TRUE(*inFile == store.data) << "the file lacks the data";
        EXPECT_EQ(find(*inFile, "M") != nullptr, c.ours == Ours::newTrigger);
        // A copy only for the trigger both renamed, holding ours, named.
        auto copies = copiesBeside(folder.path());
        ASSERT_EQ(copies.size(), c.ours == Ours::sameTrigger ? 1u : 0u) << told;
        if (c.ours == Ours::sameTrigger) {
            EXPECT_TRUE(namesIn(copies[0]).count("mine"));
            EXPECT_NE(told.find(copies[0]), std::string::npos) << told;
            EXPECT_NE(told.find("both changed \"mine\""), std::string::npos) << told;
        }
        EXPECT_TRUE(leftovers(folder.path()).empty());
    }
}

// During a lost race the agent's version is in place for a moment. An
// editor that reads it then and writes its next edit on top replaces the
// version the agent put back, with the user's earlier edit in it: that
// version is kept beside, and said so, not dropped when the file is loaded.
// An edit written on the version put back makes no copy.
TEST_F(DataFileStoreTest, AnEditWrittenOnTheVersionSeenDuringARaceLeavesTheEarlierEditInACopy) {
    struct Case {
        const char* what;
        bool run;        // a run of ours waits
        bool ourChange;  // an edit of ours waits (kept beside at the race)
        bool stale;      // the editor's next edit is on what it read during the race
    };
    const Case cases[] = {
        {"an edit of ours, then an edit on the agent's version", false, true, true},
        {"a run of ours, then an edit on the agent's version", true, false, true},
        {"a run and an edit of ours, then an edit on the agent's version", true, true, true},
        {"a run of ours, then an edit on the version put back", true, false, false},
        {"an edit of ours, then an edit on the version put back", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        ShortcutModel store{URL::fileURLWithPath(folder.path(), true)};
        store.data.shortcuts = {wifi("A", "a"), wifi("B", "b")};
        ASSERT_TRUE(store.save());
        if (c.run) run(store, "A", 800000000.5);
        if (c.ourChange) store.update(wifi("M", "mine"));
        bool raced = false;
        std::optional<CadensorData> seen;  // what the editor read while the agent's version was in place
        const std::string target = folder.file("data.cadn");
        ScopedStepHook hook([&](FileManager::Step step, const std::string& path, int) {
            if (step == FileManager::Step::writing && path == target && !std::exchange(raced, true)) {
                addFromOutside(folder, "first");
            } else if (step == FileManager::Step::exchanged && raced && !seen) {
                seen = decode(TempDir::read(target));
            }
        });
        StderrCapture capture;
        store.save();
        ASSERT_TRUE(seen);
        ASSERT_FALSE(find(*seen, "E-first")) << "the editor read the file before the agent's exchange";
        const std::size_t copiesAtTheRace = copiesBeside(folder.path()).size();
        // The editor's next edit, on what it read.
        CadensorData next = c.stale ? *seen : decode(TempDir::read(target)).value();
        next.shortcuts.push_back(wifi("E-second", "second"));
        replaceFromOutside(folder, encode(next));
        store.save();
        loop->advance(ShortcutModel::saveDelay);
        const std::string told = capture.text();
        bool kept = namesIn(target).count("first") > 0;
        for (const auto& copy : copiesBeside(folder.path())) {
            if (namesIn(copy).count("first")) {
                kept = true;
                EXPECT_NE(told.find(copy), std::string::npos) << copy << " not told: " << told;
            }
        }
        EXPECT_TRUE(kept) << told;
        // The words name whose change the copy keeps: "first" is the other
        // program's, never one this program wrote.
        EXPECT_EQ(told.find("changed \"first\", which this program wrote"), std::string::npos) << told;
        EXPECT_TRUE(namesIn(target).count("second")) << told;
        if (!c.stale) {
            EXPECT_EQ(copiesBeside(folder.path()).size(), copiesAtTheRace) << told;
        }
    }
}

// Yet another version renamed in while the agent's was in place for a
// moment replaces the agent's: the other program's first version goes back
// in place, and the later one (only bytes tell it from the agent's own) is
// taken as any other version written since: it ends in data.cadn, and what
// it may have been written without (the first version's edit, the agent's)
// is in a copy the user is told of. Nothing is left under a temporary name.
TEST_F(DataFileStoreTest, AVersionRenamedInWhileTheAgentsWasInPlaceIsTakenAndTheRestIsKept) {
    model.data.shortcuts = {wifi("A", "a")};
    ASSERT_TRUE(model.save());
    model.update(wifi("M", "mine"));
    bool raced = false, renamedIn = false;
    const std::string target = file();
    ScopedStepHook hook([&](FileManager::Step step, const std::string& path, int) {
        if (step == FileManager::Step::writing && path == target && !std::exchange(raced, true)) {
            addFromOutside(dir, "first");
        } else if (step == FileManager::Step::exchanged && raced && !std::exchange(renamedIn, true)) {
            CadensorData later{.shortcuts = {wifi("A", "a"), wifi("E-later", "later")}};
            replaceFromOutside(dir, encode(later));
        }
    });
    StderrCapture capture;
    model.save();
    const std::string told = capture.text();
    ASSERT_TRUE(renamedIn);
    EXPECT_TRUE(namesIn(target).count("later")) << told;
    EXPECT_TRUE(decode(TempDir::read(target)) == std::optional(model.data)) << told;
    for (const char* name : {"first", "mine"}) {
        bool kept = namesIn(target).count(name) > 0;
        for (const auto& copy : copiesBeside(dir.path())) {
            EXPECT_NE(told.find(copy), std::string::npos) << copy << " not told: " << told;
            kept = kept || namesIn(copy).count(name);
        }
        EXPECT_TRUE(kept) << name << " " << told;
    }
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

// In the instant the agent's version is in place during a race it lost,
// another program puts a version of its own there: a symbolic link to a
// file of the user's, or a file that does not decode. Putting the other
// version back moves it under a temporary name, and it is set aside as
// unreadable: the link itself, told as a link naming where it led, and
// the file it leads to keeps its bytes and its mode; a plain file is kept
// whole, for the user alone.
TEST_F(DataFileStoreTest, ALinkPutInPlaceDuringALostRaceIsSetAsideAsALink) {
    for (bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link to the user's notes" : "a file that does not decode");
        TempDir folder;
        const std::string notes = folder.write("notes.txt", "my notes\n");
        ASSERT_EQ(::chmod(notes.c_str(), 0644), 0);
        ShortcutModel store{URL::fileURLWithPath(folder.path(), true)};
        store.data.shortcuts = {wifi("A", "a")};
        ASSERT_TRUE(store.save());
        store.update(wifi("M", "mine"));
        const std::string target = folder.file("data.cadn");
        bool raced = false, putInPlace = false;
        ScopedStepHook hook([&](FileManager::Step step, const std::string& path, int) {
            if (step == FileManager::Step::writing && path == target && !std::exchange(raced, true)) {
                addFromOutside(folder, "first");
            } else if (step == FileManager::Step::exchanged && raced && !std::exchange(putInPlace, true)) {
                const std::string beside = folder.file("other-program.tmp");
                if (link) {
                    fs::create_symlink("notes.txt", beside);
                } else {
                    folder.write("other-program.tmp", "my notes\n");
                    ASSERT_EQ(::chmod(beside.c_str(), 0644), 0);
                }
                fs::rename(beside, target);
            }
        });
        StderrCapture capture;
        store.save();
        ASSERT_TRUE(putInPlace);
        for (int i = 0; i < 3; ++i) {
            store.save();
            loop->advance(ShortcutModel::saveDelay);
        }
        const std::string told = capture.text();
        EXPECT_EQ(TempDir::read(notes), "my notes\n") << told;
        EXPECT_EQ(permissionsOf(notes), mode_t(0644)) << told;
        const std::string aside = asideEntry(folder.path());
        ASSERT_NE(aside, "") << told;
        if (link) {
            ASSERT_TRUE(fs::is_symlink(aside)) << told;
            EXPECT_EQ(fs::read_symlink(aside), "notes.txt");
            EXPECT_NE(told.find("it is a link to notes.txt, which is left as it is: the link is moved to " + aside),
                      std::string::npos)
                << told;
        } else {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(aside)));
            EXPECT_EQ(TempDir::read(aside), "my notes\n");
            EXPECT_EQ(permissionsOf(aside), mode_t(0600));
            EXPECT_NE(told.find("; it is kept in " + aside), std::string::npos) << told;
        }
        // The data file is the agent's own again, with both programs' edits.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target))) << told;
        EXPECT_TRUE(namesIn(target).count("first")) << told;
        EXPECT_TRUE(namesIn(target).count("mine")) << told;
        EXPECT_TRUE(leftovers(folder.path()).empty()) << told;
    }
}

namespace {

// What became of the user's edit after the agent was killed and started
// again: in the data file, or in a copy the agent named on standard error.
struct AfterKill {
    bool inFile = false;
    bool inAnnouncedCopy = false;
    std::vector<std::string> unannounced;  // copies beside the file no one named
};

AfterKill afterKill(const std::string& folder, const std::string& edit, const std::string& told) {
    AfterKill after;
    after.inFile = namesIn(folder + "/data.cadn").count(edit) > 0;
    for (const auto& copy : copiesBeside(folder)) {
        const bool announced = told.find(copy) != std::string::npos;
        if (!announced) after.unannounced.push_back(copy);
        if (announced && namesIn(copy).count(edit)) after.inAnnouncedCopy = true;
    }
    return after;
}

// Starts the agent again: what the program does at start before the window.
std::string startAgain(const std::string& folder) {
    StderrCapture capture;
    ShortcutModel::removeAbandonedTemporaryFiles(URL::fileURLWithPath(folder, true));
    ShortcutModel store{URL::fileURLWithPath(folder, true)};
    store.load();
    return capture.text();
}

}  // namespace

// The agent killed at every step of a save that loses the race with the
// user's editor: after the next start the edit is in the data file or in a
// copy that was named on standard error, and every copy was named.
TEST_F(DataFileStoreTest, AKillAtAnyStepOfARacingSaveLosesNoEditAndLeavesNoCopyUntold) {
    struct Case {
        const char* what;
        bool ourChange;
        bool large;
    };
    const std::vector<Case> cases = {{"a run of ours", false, false},
                                     {"an edit of ours", true, false},
                                     {"a run of ours, larger than the bound", false, true},
                                     {"an edit of ours, larger than the bound", true, true}};
    for (const auto& c : cases) {
        std::optional<ScopedReadBound> smallBound;
        if (c.large) smallBound.emplace();
        bool finished = false;
        for (int killAt = 1; !finished && killAt < 100; ++killAt) {
            SCOPED_TRACE(std::string(c.what) + ", killed at step " + std::to_string(killAt));
            TempDir folder;
            TempDir told;
            {
                ShortcutModel first{URL::fileURLWithPath(folder.path(), true)};
                first.data.shortcuts = {wifi("A", "a"), wifi("B", "b")};
                if (c.large) first.data.shortcuts.push_back(padding());
                ASSERT_TRUE(first.save());
            }
            int steps = 0;
            bool raced = false;
            const int ended = saveInAProcess(
                folder.path(),
                [&](ShortcutModel& store) {
                    run(store, "A", 800000000.5);
                    if (c.ourChange) store.update(wifi("M", "mine"));
                },
                [&](FileManager::Step step, const std::string& path, int) {
                    if (step == FileManager::Step::writing && path == folder.file("data.cadn") &&
                        !std::exchange(raced, true)) {
                        addFromOutside(folder, "the user's edit");
                    }
                    // Killed here: from the moment the user's edit is in.
                    if (raced && ++steps == killAt) ::_exit(0);
                },
                told.file("stderr"));
            ASSERT_TRUE(ended == 0 || ended == 3) << ended;
            finished = ended == 3;
            std::string all = TempDir::read(told.file("stderr")) + startAgain(folder.path());
            AfterKill after = afterKill(folder.path(), "the user's edit", all);
            EXPECT_TRUE(after.inFile || after.inAnnouncedCopy) << all;
            EXPECT_TRUE(after.unannounced.empty()) << ::testing::PrintToString(after.unannounced) << "\n" << all;
            EXPECT_TRUE(leftovers(folder.path()).empty());
            // Another program's file beyond the read bound is never read,
            // so it stays beside the file.
            if (finished && !c.large) {
                EXPECT_TRUE(after.inFile) << all;
            }
        }
        EXPECT_TRUE(finished);
    }
}

// Killed right after the exchange of an ordinary save, the agent leaves its
// own previous version under a temporary name: that is no conflict, and the
// next start removes it without a word.
TEST_F(DataFileStoreTest, TheAgentsOwnVersionLeftByASaveCutShortIsDroppedSilently) {
    {
        ShortcutModel first{URL::fileURLWithPath(dir.path(), true)};
        first.data.shortcuts = {wifi("A", "saved by the agent")};
        ASSERT_TRUE(first.save());
    }
    const int ended = saveInAProcess(
        dir.path(), [](ShortcutModel& store) { store.update(wifi("M", "mine")); },
        [](FileManager::Step step, const std::string&, int) {
            if (step == FileManager::Step::exchanged) ::_exit(0);  // killed here
        });
    ASSERT_EQ(ended, 0);
    ASSERT_EQ(leftovers(dir.path()).size(), 1u);

    const std::string told = startAgain(dir.path());
    EXPECT_EQ(told, "");
    EXPECT_TRUE(leftovers(dir.path()).empty());
    EXPECT_TRUE(copiesBeside(dir.path()).empty());
    EXPECT_EQ(names(decode(TempDir::read(file())).value_or(CadensorData{})),
              (std::vector<std::string>{"saved by the agent", "mine"}));
}

// A leftover that does not decode (another program's half-typed version,
// displaced by a save cut short) is set aside as every unusable file is,
// and the user is told where; an empty one holds nothing and just goes.
TEST_F(DataFileStoreTest, AnUndecodableLeftoverIsSetAsideAndTold) {
    dir.write("data.cadn", encode(CadensorData{.shortcuts = {wifi("A", "saved")}}));
    const std::string halfTyped = R"({"shortcuts":[{"id":"T","name":"the user's half-typed)";
    dir.write(".data.cadn.Ab3xYz", halfTyped);
    dir.write(".data.cadn.Cd4eFg", "");

    const std::string told = startAgain(dir.path());
    EXPECT_TRUE(leftovers(dir.path()).empty());
    const std::string aside = asideEntry(dir.path());
    ASSERT_NE(aside, "");
    EXPECT_EQ(TempDir::read(aside), halfTyped);
    EXPECT_EQ(permissionsOf(aside), 0600u);
    EXPECT_NE(told.find(aside), std::string::npos) << told;
    EXPECT_EQ(occurrences(told, "\n"), 1u) << told;
}

// --- A data file that is a link.

// The user links data.cadn to the real file elsewhere (a synced folder):
// what the agent keeps aside goes beside the link, where the user looks,
// never into the other folder. The link stays a link to the user's file;
// where that file no longer decodes, the link itself is what is set aside,
// and the file keeps its bytes.
TEST_F(DataFileStoreTest, CopiesOfALinkedDataFileGoBesideTheLink) {
    enum class Kind { conflict, unreadable };
    for (Kind kind : {Kind::conflict, Kind::unreadable}) {
        SCOPED_TRACE(kind == Kind::conflict ? "a conflict copy" : "an unreadable file set aside");
        TempDir folder;
        const std::string real = folder.file("Synced/data.cadn");
        fs::create_directory(folder.file("Synced"));
        {
            ShortcutModel elsewhere{URL::fileURLWithPath(folder.file("Synced"), true)};
            elsewhere.data.shortcuts = {wifi("A", "a"), wifi("B", "b")};
            ASSERT_TRUE(elsewhere.save());
        }
        fs::create_symlink("Synced/data.cadn", folder.file("data.cadn"));
        ShortcutModel store{URL::fileURLWithPath(folder.path(), true)};
        // Another program replaces the real file the usual way.
        const auto replaceReal = [&](const std::string& text) {
            fs::rename(folder.write("Synced/other-program.tmp", text), real);
        };
        std::string told;
        const std::string halfTyped = R"({"shortcuts":[{"id":"T","name":"the user's half-typed)";
        if (kind == Kind::conflict) {
            ASSERT_EQ(store.load(), ShortcutModel::LoadResult::loaded);
            store.update(wifi("B", "mine"));
            bool raced = false;
            ScopedStepHook hook([&](FileManager::Step step, const std::string& path, int) {
                if (step != FileManager::Step::writing || (path != real && path != folder.file("data.cadn"))) return;
                if (std::exchange(raced, true)) return;
                CadensorData current = decode(TempDir::read(real)).value();
                for (auto& s : current.shortcuts) {
                    if (s.id == "B") s.name = "their b";
                }
                replaceReal(encode(current));
            });
            StderrCapture capture;
            store.save();
            told = capture.text();
            ASSERT_TRUE(raced) << "the save never wrote the data file";
        } else {
            replaceReal(halfTyped);
            StderrCapture capture;
            EXPECT_EQ(store.load(), ShortcutModel::LoadResult::notRead);  // its writer is given time
            loop->advance(ShortcutModel::settleTime);
            told = capture.text();
        }
        const auto copies = copiesBeside(folder.path());
        ASSERT_EQ(copies.size(), 1u) << told;
        EXPECT_EQ(fs::path(copies[0]).filename().string().rfind(
                      kind == Kind::conflict ? "data.cadn.conflict-" : "data.cadn.unreadable-", 0),
                  0u)
            << copies[0];
        EXPECT_NE(told.find(copies[0]), std::string::npos) << told;
        EXPECT_TRUE(copiesBeside(folder.file("Synced")).empty())
            << ::testing::PrintToString(copiesBeside(folder.file("Synced")));
        if (kind == Kind::conflict) {
            EXPECT_TRUE(namesIn(copies[0]).count("mine"));
            EXPECT_EQ(triggerIn(dataIn(real), "B").name, "their b");
        } else {
            EXPECT_EQ(TempDir::read(real), halfTyped);
        }
        const std::string link = kind == Kind::conflict ? folder.file("data.cadn") : copies[0];
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), "Synced/data.cadn");
    }
}

// data.cadn a link to a file of the user's that holds no data (`ln -s` to
// the wrong file, a dotfiles tool's slip), at start or renamed in while the
// agent runs: the file at its end is never written and keeps its mode; the
// link itself is set aside beside it, told, and the agent's data goes into
// a regular data.cadn. An empty file at its end is given the time a writer
// would have first: nothing says it is a data file.
TEST_F(DataFileStoreTest, ALinkToAFileThatHoldsNoDataIsSetAsideAndThatFileLeftAlone) {
    for (bool atStart : {true, false}) {
        for (const char* notes : {"my notes\n", ""}) {
            SCOPED_TRACE(std::string(atStart ? "at start, " : "renamed in while it runs, ") +
                         (*notes ? "notes" : "an empty file"));
            TempDir folder;
            const std::string target = folder.write("notes.txt", notes);
            ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
            const std::string path = folder.file("data.cadn");
            ShortcutModel store{URL::fileURLWithPath(folder.path(), true)};
            StderrCapture captured;
            if (atStart) {
                fs::create_symlink("notes.txt", path);
                EXPECT_EQ(store.load(), ShortcutModel::LoadResult::notRead);  // its writer is given time
            } else {
                store.data.shortcuts = {wifi("A", "a")};
                ASSERT_TRUE(store.save());
                ASSERT_TRUE(store.watchDataFile());
                fs::create_symlink("notes.txt", folder.file("new-link"));
                fs::rename(folder.file("new-link"), path);
            }
            ASSERT_TRUE(loop->runUntil(
                [&] {
                    loop->advance(0.25);
                    return !asideEntry(folder.path()).empty();
                },
                30));
            store.update(wifi("B", "b"));
            loop->advance(ShortcutModel::saveDelay);
            const std::string told = captured.text();
            const std::string aside = asideEntry(folder.path());
            EXPECT_TRUE(fs::is_symlink(aside)) << aside;
            EXPECT_EQ(fs::read_symlink(aside), "notes.txt");
            EXPECT_NE(told.find(aside), std::string::npos) << told;
            EXPECT_EQ(TempDir::read(target), notes);
            EXPECT_EQ(permissionsOf(target), 0644u);
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
            EXPECT_EQ(decode(TempDir::read(path)), std::optional(store.data)) << told;
            EXPECT_TRUE(find(store.data, "B"));
            EXPECT_EQ(find(store.data, "A") != nullptr, !atStart);
        }
    }
}

// A link the agent writes through, as to a data file: one to a data file
// emptied in place by a writer (the file last read there), one to nothing
// yet (the file is made at its end), one to a large version this program
// wrote, moved into another folder. The link stays.
TEST_F(DataFileStoreTest, ALinkToTheDataFileEmptiedOrToNothingYetIsWrittenThrough) {
    ScopedReadBound smallBound;
    enum class Leads { toTheDataFileEmptied, toNothing, toAMovedLargeVersion };
    for (Leads leads : {Leads::toTheDataFileEmptied, Leads::toNothing, Leads::toAMovedLargeVersion}) {
        SCOPED_TRACE(leads == Leads::toTheDataFileEmptied ? "the data file, emptied in place"
                     : leads == Leads::toNothing          ? "nothing yet"
                                                          : "a large version this program wrote, moved");
        TempDir folder;
        fs::create_directory(folder.file("Synced"));
        const std::string real = folder.file("Synced/data.cadn");
        const std::string path = folder.file("data.cadn");
        const CadensorData large{.shortcuts = {padding(), wifi("A", "a")}};
        ShortcutModel store{URL::fileURLWithPath(folder.path(), true)};
        if (leads == Leads::toAMovedLargeVersion) {
            store.data = large;
            ASSERT_TRUE(store.save());
            fs::rename(path, real);
        }
        if (leads == Leads::toTheDataFileEmptied) folder.write("Synced/data.cadn", encode(large));
        fs::create_symlink("Synced/data.cadn", path);
        StderrCapture captured;
        ShortcutModel linked{URL::fileURLWithPath(folder.path(), true)};
        if (linked.load() == ShortcutModel::LoadResult::notRead) {
            ASSERT_TRUE(loop->runUntil([&] { return !linked.data.shortcuts.empty(); }, 30));
        }
        ASSERT_TRUE(linked.watchDataFile());
        if (leads != Leads::toNothing) {
            ASSERT_EQ(linked.data, large);
        }
        // Emptied in place, in a folder the agent does not watch: its next
        // save finds it so.
        if (leads == Leads::toTheDataFileEmptied) {
            ASSERT_EQ(::truncate(real.c_str(), 0), 0);
        }
        linked.update(wifi("B", "b"));
        loop->advance(ShortcutModel::saveDelay + ShortcutModel::settleTime);
        const std::string told = captured.text();
        if (leads == Leads::toTheDataFileEmptied) {
            EXPECT_NE(logText().find("emptied on disk"), std::string::npos) << told;
        }
        EXPECT_TRUE(fs::is_symlink(path));
        EXPECT_EQ(fs::read_symlink(path), "Synced/data.cadn");
        EXPECT_TRUE(asideEntry(folder.path()).empty()) << told;
        EXPECT_EQ(decode(TempDir::read(real)), std::optional(linked.data)) << told;
        EXPECT_TRUE(find(linked.data, "B"));
    }
}

// --- What the agent derives itself.

// A folder's bookmark renewed for the same folder, the location a sun
// trigger learnt and the event a calendar trigger saw are the agent's own
// findings, no edit: never a conflict. They are theirs where theirs changed
// them against the base, else ours; a folder the user chose (another path)
// is an edit like any other.
TEST(DataMerge, ValuesTheAgentDerivesAreNoEditAndNeverAConflict) {
    TempDir dirs;
    auto bookmark = [&](const std::string& name) {
        fs::create_directories(dirs.file(name));
        return URL::fileURLWithPath(dirs.file(name), true).bookmarkData();
    };
    const Data xOld = bookmark("x");
    fs::create_directory(dirs.file("x.new"));
    fs::remove(dirs.file("x"));
    fs::rename(dirs.file("x.new"), dirs.file("x"));
    const Data xNew = bookmark("x");
    const Data y = bookmark("y");
    const Data z = bookmark("z");
    ASSERT_NE(xOld, xNew);
    auto folder = [](const Data& b, const std::string& name = "folder") {
        ShortcutData s = wifi("F", name);
        s.type = SD::Folder{.bookmarkData = b, .triggerOnSizeChange = false};
        return s;
    };
    auto sun = [](double where, double offset) {
        ShortcutData s = wifi("F", "sun");
        s.type = SD::SunState{.event = SD::SunState::Event::sunset, .offset = offset, .latitude = where, .longitude = where};
        return s;
    };
    auto calendar = [](std::optional<SD::Calendar::Event> seen, const std::string& title) {
        ShortcutData s = wifi("F", "calendar");
        s.type = SD::Calendar{.title = title, .calendarID = "work", .startOffset = 0, .endOffset = 0,
                              .currentEvent = seen, .currentTitle = seen ? std::optional<std::string>("meeting") : std::nullopt};
        return s;
    };
    struct Case {
        const char* what;
        ShortcutData base, ours, theirs, merged;
        bool conflict = false;
    };
    const Case cases[] = {
        {"we renewed the bookmark", folder(xOld), folder(xNew), folder(xOld), folder(xNew)},
        {"they wrote the old bookmark back", folder(xNew), folder(xNew), folder(xOld), folder(xOld)},
        {"we renewed it, they wrote the old one and renamed", folder(xNew), folder(xNew), folder(xOld, "renamed"),
         folder(xOld, "renamed")},
        {"we chose another folder, they renewed", folder(xOld), folder(y), folder(xNew), folder(y)},
        {"we renewed, they chose another folder", folder(xOld), folder(xNew), folder(y), folder(y)},
        {"both chose other folders", folder(xOld), folder(y), folder(z), folder(z), true},
        {"we learnt the location, they changed the offset", sun(1, 0), sun(2, 0), sun(1, 600), sun(2, 600)},
        {"both learnt locations", sun(1, 0), sun(2, 0), sun(3, 0), sun(3, 0)},
        {"we saw the event start, they renamed the title", calendar(std::nullopt, "a"),
         calendar(SD::Calendar::Event::started, "a"), calendar(std::nullopt, "b"),
         calendar(SD::Calendar::Event::started, "b")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CadensorData base{.shortcuts = {c.base}};
        MergedVersions m = mergeVersions(base, CadensorData{.shortcuts = {c.ours}},
                                         CadensorData{.shortcuts = {c.theirs}}, {});
        ASSERT_EQ(m.merged.shortcuts.size(), 1u);
        EXPECT_TRUE(m.merged.shortcuts[0] == c.merged);
        EXPECT_EQ(m.conflicts.size(), c.conflict ? 1u : 0u);
        EXPECT_EQ(onlyRunsChanged(CadensorData{.shortcuts = {c.ours}}, base), sameButDerived(c.ours, c.base));
    }
}

// With no other program writing, the agent's recent placements, which a
// later version of another program's is checked against, are kept for
// staleReadWindow (and half a minute for a version looked at late) only,
// and a burst of saves keeps a bounded number: they never grow with the
// agent's lifetime.
TEST_F(DataFileStoreTest, RecentPlacementsAreBoundedWithoutAnyOtherWriter) {
    model.data.shortcuts = {wifi("A", "a")};
    ASSERT_TRUE(model.save());
    for (int i = 0; i < 100; ++i) {
        model.update(wifi("A", "a " + std::to_string(i)));
        ASSERT_TRUE(model.save());
        loop->advance(1);
    }
    EXPECT_LE(model.dataFileStore().placementsKept(), std::size_t(DataFileStore::staleReadWindow + 30) + 1);
    for (int i = 0; i < 140; ++i) {
        model.update(wifi("A", "b " + std::to_string(i)));
        ASSERT_TRUE(model.save());
    }
    EXPECT_LE(model.dataFileStore().placementsKept(), 128u);
    EXPECT_GE(model.dataFileStore().placementsKept(), 60u);
}
