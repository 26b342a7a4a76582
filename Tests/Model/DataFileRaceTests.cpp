// The data file store against other programs that write the file while the
// agent saves: the one rule of DataFileStore.h, case by case and over seeded
// random schedules.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "DataFileStore.h"
#include "DataFolder.h"
#include "DataMerge.h"
#include "FileManager.h"
#include "ModelSamples.h"
#include "ShortcutModel.h"
#include "StderrCapture.h"
#include "TempDir.h"
#include "URL.h"

using namespace samples;
using namespace datafolder;
namespace fs = std::filesystem;

namespace {

// Whether the trigger name is in the data file or in a copy named in `told`.
bool keptSomewhere(const std::string& folder, const std::string& name, const std::string& told) {
    if (namesIn(folder + "/data.cadn").count(name)) return true;
    for (const auto& copy : copiesBeside(folder)) {
        if (told.find(copy) != std::string::npos && namesIn(copy).count(name)) return true;
    }
    return false;
}

// Another program's version: the file as it is, changed by `edit`, renamed in.
void renameIn(const std::string& folder, const std::function<void(CadensorData&)>& edit) {
    CadensorData current = decode(TempDir::read(folder + "/data.cadn")).value();
    edit(current);
    const std::string beside = folder + "/other-program.tmp";
    std::ofstream(beside, std::ios::binary | std::ios::trunc) << encode(current);
    fs::rename(beside, folder + "/data.cadn");
}

// Writes `text` into the file in place, keeping its modification time: a
// tool that sets times (cp -p, sync tools), or the coarse clock.
void writeInPlaceKeepingTime(const std::string& path, const std::string& text) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    {
        std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out << text;
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The file's text with one trigger's name changed to another of the same
// length.
std::string withNameReplaced(const std::string& text, const std::string& from, const std::string& to) {
    EXPECT_EQ(from.size(), to.size());
    std::string out = text;
    const auto at = out.find("\"" + from + "\"");
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) out.replace(at + 1, from.size(), to);
    return out;
}

}  // namespace

// --- The merge itself.

TEST(DataMerge, OnlyATriggerBothSidesChangedDifferentlyIsAConflict) {
    const CadensorData base{.shortcuts = {wifi("A", "a"), wifi("B", "b"), wifi("C", "c")}};
    auto with = [&](std::function<void(CadensorData&)> change) {
        CadensorData out = base;
        change(out);
        return out;
    };
    auto rename = [](const std::string& id, const std::string& name) {
        return [=](CadensorData& d) {
            for (auto& s : d.shortcuts) {
                if (s.id == id) s.name = name;
            }
        };
    };
    auto remove = [](const std::string& id) {
        return [=](CadensorData& d) { std::erase_if(d.shortcuts, [&](auto& s) { return s.id == id; }); };
    };
    auto runAt = [](const std::string& id, double when) {
        return [=](CadensorData& d) {
            for (auto& s : d.shortcuts) {
                if (s.id == id) s.lastRun = Date(when);
            }
        };
    };
    auto add = [](const std::string& id) { return [=](CadensorData& d) { d.shortcuts.push_back(wifi(id, id)); }; };
    struct Case {
        const char* what;
        CadensorData ours;
        CadensorData theirs;
        std::set<std::string> names;  // in the merge
        std::size_t conflicts;
    };
    const Case cases[] = {
        {"each added one", with(add("O")), with(add("T")), {"a", "b", "c", "O", "T"}, 0},
        {"we ran A, they renamed A", with(runAt("A", 800000000)), with(rename("A", "a2")), {"a2", "b", "c"}, 0},
        {"we renamed A, they removed B", with(rename("A", "a2")), with(remove("B")), {"a2", "c"}, 0},
        {"we removed B, they renamed A", with(remove("B")), with(rename("A", "a2")), {"a2", "c"}, 0},
        {"both renamed A alike", with(rename("A", "x")), with(rename("A", "x")), {"x", "b", "c"}, 0},
        {"both renamed A differently", with(rename("A", "ours")), with(rename("A", "theirs")), {"theirs", "b", "c"}, 1},
        {"we renamed A, they removed it", with(rename("A", "ours")), with(remove("A")), {"b", "c"}, 1},
        {"we ran A, they removed it", with(runAt("A", 800000000)), with(remove("A")), {"b", "c"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MergedVersions m = mergeVersions(base, c.ours, c.theirs, {});
        std::set<std::string> got;
        for (const auto& s : m.merged.shortcuts) got.insert(s.name);
        EXPECT_EQ(got, c.names);
        EXPECT_EQ(m.conflicts.size(), c.conflicts);
    }
    // The later run time wins, from either side.
    MergedVersions runs = mergeVersions(base, with(runAt("A", 800000002)), with(runAt("A", 800000001)), {});
    EXPECT_EQ(triggerIn(runs.merged, "A").lastRun, std::optional(Date(800000002)));
    runs = mergeVersions(base, with(runAt("A", 800000001)), with(runAt("A", 800000002)), {});
    EXPECT_EQ(triggerIn(runs.merged, "A").lastRun, std::optional(Date(800000002)));
}

// Field by field: what only one side changed of a trigger is taken from it;
// both changed one field differently: theirs, told, the agent's in a copy.
// Against a placement a moment ago (a save of the agent's that the other
// program may not have read): a version holding what the field was before
// it did not change the field; a value the agent only passed on from
// another program's version is that program's to replace.
TEST(DataMerge, EachFieldOfATriggerIsTakenFromTheSideThatChangedIt) {
    using Edit = std::function<void(CadensorData&)>;
    auto edit = [](const std::string& id, std::function<void(ShortcutData&)> change) -> Edit {
        return [=](CadensorData& d) {
            for (auto& s : d.shortcuts) {
                if (s.id == id) change(s);
            }
        };
    };
    auto rename = [&](const std::string& id, const std::string& name) {
        return edit(id, [=](ShortcutData& s) { s.name = name; });
    };
    auto network = [&](const std::string& id, const std::string& ssid) {
        return edit(id, [=](ShortcutData& s) { s.type.as<ShortcutData::WiFiConnection>()->ssid = ssid; });
    };
    auto switchOff = [&](const std::string& id) { return edit(id, [](ShortcutData& s) { s.enabled = false; }); };
    auto dark = [&](const std::string& id) {
        return edit(id, [](ShortcutData& s) {
            s.type = ShortcutData::Appearance{.event = ShortcutData::Appearance::Event::dark};
        });
    };
    auto both = [](Edit a, Edit b) -> Edit {
        return [=](CadensorData& d) {
            a(d);
            b(d);
        };
    };
    const CadensorData start{.shortcuts = {wifi("A", "a"), wifi("B", "b")}};
    auto with = [&](const CadensorData& from, const Edit& change) {
        CadensorData out = from;
        if (change) change(out);
        return out;
    };
    struct Case {
        const char* what;
        Edit placed;  // the agent's save a moment ago, from `start`; none: no save
        Edit passedOn;  // of that save, what a version written meanwhile held
        Edit ours;    // since, on what it placed
        Edit theirs;  // on `start`, or on what the agent placed (`onPlaced`)
        bool onPlaced;
        Edit merged;  // on what the agent placed
        bool copy;
    };
    const Case cases[] = {
        {"we renamed A, they switched it off", nullptr, nullptr, rename("A", "n"), switchOff("A"), false,
         both(rename("A", "n"), switchOff("A")), false},
        {"we renamed A, they changed its network", nullptr, nullptr, rename("A", "n"), network("A", "Home"), false,
         both(rename("A", "n"), network("A", "Home")), false},
        {"we changed its network, they renamed it", nullptr, nullptr, network("A", "Home"), rename("A", "t"), false,
         both(rename("A", "t"), network("A", "Home")), false},
        {"both renamed A differently", nullptr, nullptr, rename("A", "n"), both(rename("A", "t"), switchOff("A")),
         false, both(rename("A", "t"), switchOff("A")), true},
        {"we renamed A, they changed its kind", nullptr, nullptr, rename("A", "n"), dark("A"), false,
         both(rename("A", "n"), dark("A")), false},
        {"we changed its network, they changed its kind", nullptr, nullptr, network("A", "Home"), dark("A"), false,
         dark("A"), true},
        {"saved a rename; a version written before it switches A off", rename("A", "n"), nullptr, nullptr,
         switchOff("A"), false, both(rename("A", "n"), switchOff("A")), false},
        {"saved a rename; a version written on it switches A off", rename("A", "n"), nullptr, nullptr,
         switchOff("A"), true, switchOff("A"), false},
        {"saved a rename; a version renames A again", rename("A", "n"), nullptr, nullptr, rename("A", "t"), true,
         rename("A", "t"), true},
        {"saved renames of A and B; a version on it renames A again", both(rename("A", "n"), rename("B", "m")),
         nullptr, nullptr, rename("A", "t"), true, rename("A", "t"), false},
        {"saved another program's network; its next version has another", network("A", "One"), network("A", "One"),
         nullptr, network("A", "Two"), false, network("A", "Two"), false},
        {"saved another program's network; its next version has the first again", network("A", "One"),
         network("A", "One"), nullptr, network("A", "*"), true, network("A", "*"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CadensorData placed = with(start, c.placed);
        std::vector<Placement> recent;
        if (c.placed) {
            recent.push_back(placementOf(start, placed, false));
            if (c.passedOn) noteTakenValues(recent.back(), start, with(start, c.passedOn));
        }
        const CadensorData theirs = with(c.onPlaced ? placed : start, c.theirs);
        MergedVersions m = mergeVersions(placed, with(placed, c.ours), theirs, recent);
        EXPECT_EQ(m.merged, with(placed, c.merged));
        EXPECT_EQ(m.keepsOurs(), c.copy);
    }
}

// --- A save against a writer that wins every race.

// A program that renames its version in at every write of the agent's: one
// save tries a few times, then leaves what still loses (run times here) for
// the next save; it never nests, and run times never make a copy.
TEST_F(DataFileStoreTest, ASaveLosingEveryRaceTriesAFewTimesAndLeavesTheRestForLater) {
    model.data.shortcuts = {wifi("A", "a"), wifi("B", "b")};
    ASSERT_TRUE(model.save());
    int edits = 0;
    int writes = 0;
    bool winning = true;
    ScopedStepHook hook([&](FileManager::Step step, const std::string& path, int) {
        if (step != FileManager::Step::writing || path != file()) return;
        ++writes;
        // Bounded only so that a store that nests ends the test, not the run.
        if (winning && edits < 500) {
            const std::string name = "E" + std::to_string(edits++);
            renameIn(dir.path(), [&](CadensorData& d) { d.shortcuts.push_back(wifi(name, name)); });
        }
    });
    run(model, "A", 800000000.5);
    StderrCapture capture;
    model.save();
    const std::string told = capture.text();
    EXPECT_LE(writes, 8) << "writes in one save";
    EXPECT_TRUE(copiesBeside(dir.path()).empty()) << told;
    EXPECT_TRUE(leftovers(dir.path()).empty());
    auto inFile = decode(TempDir::read(file()));
    ASSERT_TRUE(inFile);
    for (int i = 0; i < edits; ++i) EXPECT_TRUE(find(*inFile, "E" + std::to_string(i))) << i;
    // Once the other program stops, the next save writes the run.
    winning = false;
    EXPECT_TRUE(model.isSaveScheduled());
    loop->advance(ShortcutModel::saveDelay);
    inFile = decode(TempDir::read(file()));
    ASSERT_TRUE(inFile);
    EXPECT_EQ(triggerIn(*inFile, "A").lastRun, std::optional(Date(800000000.5)));
    EXPECT_TRUE(copiesBeside(dir.path()).empty()) << told;
}

// --- Versions the agent did not write are never unlinked.

// Another program's edit of the same length, with the file's time kept, made
// in place (the same inode) just before the agent's exchange, or right after
// it on the agent's version: its bytes tell it from the agent's versions,
// where inode, size and time do not.
TEST_F(DataFileStoreTest, AnEqualSizeEditWithTheSameTimeIsNeverTakenForTheAgentsOwnVersion) {
    struct Case {
        const char* what;
        FileManager::Step step;
    };
    const Case cases[] = {
        {"before the exchange, on the version last read", FileManager::Step::writing},
        {"after the exchange, on the agent's version", FileManager::Step::exchanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        ShortcutModel store{URL::fileURLWithPath(folder.path(), true)};
        store.data.shortcuts = {wifi("A", "aaaa"), wifi("B", "bbbb")};
        ASSERT_TRUE(store.save());
        const std::string target = folder.file("data.cadn");
        bool edited = false;
        ScopedStepHook hook([&](FileManager::Step step, const std::string& path, int) {
            const bool atData = step == FileManager::Step::writing ? path == target : true;
            if (step == c.step && atData && !std::exchange(edited, true)) {
                writeInPlaceKeepingTime(target, withNameReplaced(TempDir::read(target), "bbbb", "USER"));
            }
        });
        store.update(wifi("M", "mine"));
        StderrCapture capture;
        store.save();
        loop->advance(ShortcutModel::saveDelay);
        store.save();
        const std::string told = capture.text();
        ASSERT_TRUE(edited);
        EXPECT_TRUE(keptSomewhere(folder.path(), "USER", told)) << told;
        EXPECT_TRUE(keptSomewhere(folder.path(), "mine", told)) << told;
    }
}

// --- No copy for changes only one side made.

// After a lost race the other program goes on editing the version put back:
// changing, removing, adding triggers. Each is an edit only it made: taken,
// no copy, and a removed trigger stays removed. Its next edit lands once the
// save is done, or while the save tries again, before the agent has written
// anything on the version put back: that version is the base by then.
TEST_F(DataFileStoreTest, EditsOnTheVersionPutBackAfterARaceMakeNoCopy) {
    struct Case {
        const char* what;
        std::function<void(CadensorData&)> next;
        std::set<std::string> names;
    };
    const Case cases[] = {
        {"a change of the trigger it added",
         [](CadensorData& d) {
             for (auto& s : d.shortcuts) {
                 if (s.id == "E-first") s.name = "first, changed";
             }
         },
         {"a", "b", "mine", "first, changed"}},
        {"a removal of another trigger",
         [](CadensorData& d) { std::erase_if(d.shortcuts, [](auto& s) { return s.id == "B"; }); },
         {"a", "mine", "first"}},
    };
    for (bool duringTheSave : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (duringTheSave ? ", while the save tries again" : ", after the save"));
            TempDir folder;
            ShortcutModel store{URL::fileURLWithPath(folder.path(), true)};
            store.data.shortcuts = {wifi("A", "a"), wifi("B", "b")};
            ASSERT_TRUE(store.save());
            run(store, "A", 800000000.5);
            store.update(wifi("M", "mine"));
            int writes = 0;
            const std::string target = folder.file("data.cadn");
            StderrCapture capture;
            {
                ScopedStepHook hook([&](FileManager::Step step, const std::string& path, int) {
                    if (step != FileManager::Step::writing || path != target) return;
                    ++writes;
                    if (writes == 1) {
                        renameIn(folder.path(),
                                 [](CadensorData& d) { d.shortcuts.push_back(wifi("E-first", "first")); });
                    } else if (writes == 2 && duringTheSave) {
                        renameIn(folder.path(), c.next);
                    }
                });
                store.save();
            }
            ASSERT_GE(writes, duringTheSave ? 3 : 2);
            if (!duringTheSave) renameIn(folder.path(), c.next);
            store.dataFileMayHaveChanged();
            store.save();
            loop->advance(ShortcutModel::saveDelay);
            const std::string told = capture.text();
            EXPECT_TRUE(copiesBeside(folder.path()).empty()) << told;
            EXPECT_EQ(namesIn(target), c.names) << told;
            EXPECT_TRUE(decode(TempDir::read(target)) == std::optional(store.data));
        }
    }
}

// A save loses a race and another program renames its next version in on
// the agent's version, in place for that moment: it holds the autoStart the
// user just set (and the trigger just renamed), and is taken before the
// save tries again. The values are still the user's own changes, not one passed on from that program: a
// backup from before them, copied in place a moment later, leaves them standing.
// Where only the other program's version set it, the agent passed it on,
// and the backup replaces it without a copy.
TEST_F(DataFileStoreTest, AValueTheAgentSetThatARacingVersionAlsoHeldStaysTheAgentsOwn) {
    struct Case {
        const char* what;
        bool userSets;     // else their version on the agent's sets it
        bool stays;        // autoStart on in data.cadn after the backup
    };
    const Case cases[] = {
        {"the user set it", true, true},
        {"only their version set it", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        ShortcutModel store{URL::fileURLWithPath(folder.path(), true)};
        store.data.shortcuts = {wifi("A", "a"), wifi("B", "b"), wifi("M", "mine")};
        ASSERT_TRUE(store.save());
        const std::string target = folder.file("data.cadn");
        const std::string backup = TempDir::read(target);
        if (c.userSets) store.data.autoStart = true;
        store.update(wifi("M", "mine, renamed"));
        int writes = 0;
        bool renamedOver = false;
        StderrCapture capture;
        {
            ScopedStepHook hook([&](FileManager::Step step, const std::string& path, int) {
                if (step == FileManager::Step::writing && path == target && ++writes == 1) {
                    renameIn(folder.path(), [](CadensorData& d) { d.shortcuts[0].name = "a, theirs"; });
                } else if (step == FileManager::Step::exchanged && writes == 1 && !std::exchange(renamedOver, true)) {
                    renameIn(folder.path(), [&](CadensorData& d) {
                        d.shortcuts[1].name = "b, theirs";
                        d.autoStart = true;
                    });
                }
            });
            store.save();
        }
        ASSERT_TRUE(renamedOver);
        store.dataFileMayHaveChanged();
        store.save();
        loop->advance(ShortcutModel::saveDelay);
        ASSERT_TRUE(decode(TempDir::read(target)).value().autoStart) << capture.text();
        // A moment later, well within the window of the save.
        loop->advance(1.0);
        std::ofstream(target, std::ios::binary | std::ios::trunc) << backup;
        store.dataFileMayHaveChanged();
        store.save();
        loop->advance(ShortcutModel::saveDelay);
        const std::string told = capture.text();
        const auto inFile = decode(TempDir::read(target));
        ASSERT_TRUE(inFile) << told;
        EXPECT_EQ(inFile->autoStart, c.stays) << told;
        EXPECT_TRUE(namesIn(target).count("mine, renamed")) << told;
        EXPECT_TRUE(copiesBeside(folder.path()).empty()) << told;
    }
}

// --- An editor writing the file in place.

// A file that does not decode while its writer may still be at it is read
// again once the writer closes it, not set aside: the editor's whole file
// ends in data.cadn, and no whole file is called unreadable. Both ways the
// agent can meet the half-written file: its save displaces it, or the watch
// sees it between two pieces written by separate opens.
TEST_F(DataFileStoreTest, AFileHalfWrittenInPlaceIsReadAgainOnceItsWriterIsDone) {
    enum class Meet { saveDisplacesIt, watchSeesAPiece };
    for (Meet meet : {Meet::saveDisplacesIt, Meet::watchSeesAPiece}) {
        SCOPED_TRACE(meet == Meet::saveDisplacesIt ? "the save displaces it" : "the watch sees a piece");
        TempDir folder;
        ShortcutModel store{URL::fileURLWithPath(folder.path(), true)};
        store.data.shortcuts = {wifi("A", "a"), wifi("B", "b")};
        ASSERT_TRUE(store.save());
        ASSERT_TRUE(store.watchDataFile());
        const std::string target = folder.file("data.cadn");
        CadensorData edited = store.data;
        edited.shortcuts.push_back(wifi("E", "the user's edit"));
        const std::string text = encode(edited);
        const std::string firstHalf = text.substr(0, text.size() / 2);
        const std::string secondHalf = text.substr(text.size() / 2);
        run(store, "A", 800000000.5);
        StderrCapture capture;
        if (meet == Meet::saveDisplacesIt) {
            int fd = -1;
            {
                ScopedStepHook hook([&](FileManager::Step step, const std::string& path, int) {
                    if (step == FileManager::Step::writing && path == target && fd < 0) {
                        fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
                        ASSERT_EQ(::write(fd, firstHalf.data(), firstHalf.size()), ssize_t(firstHalf.size()));
                    }
                });
                store.save();
            }
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, secondHalf.data(), secondHalf.size()), ssize_t(secondHalf.size()));
            ::close(fd);
        } else {
            editInPlace(folder, firstHalf);
            store.dataFileMayHaveChanged();
            store.save();
            std::ofstream(target, std::ios::binary | std::ios::app) << secondHalf;
        }
        ASSERT_TRUE(loop->runUntil([&] { return find(store.data, "E") != nullptr; }, 30));
        loop->advance(30);
        store.save();
        const std::string told = capture.text();
        EXPECT_TRUE(namesIn(target).count("the user's edit")) << told;
        EXPECT_EQ(triggerIn(dataIn(target), "A").lastRun, std::optional(Date(800000000.5)));
        EXPECT_TRUE(copiesBeside(folder.path()).empty()) << told;
    }
}

// --- Seeded random schedules.

namespace schedules {

// A kill of the agent at a step of its save.
struct Killed {};

// A folder on a memory file system where there is one: the schedules flush
// thousands of files.
class FastFolder {
public:
    FastFolder() {
        std::string base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
        std::string tmpl = base + "/cadensor-schedule-XXXXXX";
        path_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    ~FastFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    FastFolder(const FastFolder&) = delete;
    FastFolder& operator=(const FastFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A version as the schedules judge it: each trigger's value (its name, a
// token unique to each write), the value of its network for one of the
// Wi-Fi kind (key "<id> ssid", a token too) and each setting's ("on",
// "off", or "unset" for an optional one), by key. No trigger is "".
using Values = std::map<std::string, std::string>;
const std::vector<std::string> kSettings = {"setting autoStart", "setting showMenuBar", "setting preventSleep"};

std::string settingIn(const CadensorData& data, std::size_t which) {
    if (which == 0) return data.autoStart ? "on" : "off";
    const std::optional<bool>& value = which == 1 ? data.showMenuBar : data.preventSleep;
    return !value ? "unset" : *value ? "on" : "off";
}

void setSetting(CadensorData& data, std::size_t which, const std::string& value) {
    if (which == 0) {
        data.autoStart = value == "on";
        return;
    }
    (which == 1 ? data.showMenuBar : data.preventSleep) =
        value == "unset" ? std::nullopt : std::optional(value == "on");
}

Values valuesOf(const CadensorData& data) {
    Values out;
    for (const auto& s : data.shortcuts) {
        out[s.id] = s.name;
        if (const auto* wifi = s.type.as<ShortcutData::WiFiConnection>()) out[s.id + " ssid"] = wifi->ssid;
    }
    for (std::size_t i = 0; i < kSettings.size(); ++i) out[kSettings[i]] = settingIn(data, i);
    return out;
}

std::optional<Values> valuesIn(const std::string& path) {
    auto data = decode(TempDir::read(path));
    if (!data) return std::nullopt;
    return valuesOf(*data);
}

std::string valueIn(const Values& values, const std::string& key) {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
}

std::set<std::string> keysOf(const std::vector<const Values*>& all) {
    std::set<std::string> keys;
    for (const Values* v : all) {
        for (const auto& [key, value] : *v) keys.insert(key);
    }
    return keys;
}

std::vector<std::string> idsOf(const CadensorData& data) {
    std::vector<std::string> ids;
    for (const auto& s : data.shortcuts) ids.push_back(s.id);
    return ids;
}

bool isCopyName(const std::string& name) {
    return name.rfind("data.cadn.conflict-", 0) == 0 || name.rfind("data.cadn.unreadable-", 0) == 0;
}

// What must survive: for each key, each side's last value, written on
// what it had seen, until a write by someone who had seen that value
// replaces it. A removal is a value too (""). A change one side made and
// then replaced, made later by the other on what it saw before, is no new
// wish: the replacement was made knowing it.
struct Truth {
    enum Side : char { agent = 'a', theirs = 'o', found = 's' };  // found: by the agent at a start
    struct Written {
        std::string value;
        int seq;  // when
    };
    std::map<std::string, std::map<Side, Written>> last;
    // Per key and side: each value it replaced, and what it replaced it with.
    std::map<std::string, std::map<Side, std::map<std::string, std::string>>> replaced;
    // Per key and side: each change it made (before, after), also one it
    // later made again the other way.
    std::map<std::string, std::map<Side, std::set<std::pair<std::string, std::string>>>> made;
    // Per key and side: when it last changed it.
    std::map<std::string, std::map<Side, int>> changedAt;

    void wrote(Side side, const Values& seen, const Values& written, int seq) {
        for (const auto& key : keysOf({&seen, &written})) {
            const std::string before = valueIn(seen, key);
            const std::string after = valueIn(written, key);
            // A value only the other program's versions wrote is replaced by
            // its later version that holds another, whatever that one read.
            if (side == theirs) {
                std::erase_if(last[key], [&](const auto& s) { return s.first == theirs && s.second.value != after; });
            }
            if (before == after) continue;
            changedAt[key][side] = seq;
            drop(key, before);
            auto& mine = replaced[key][side];
            mine.erase(after);
            mine[before] = after;
            made[key][side].insert({before, after});
            // The other side made this very change, then replaced its outcome.
            bool known = false;
            for (const auto& [other, values] : replaced[key]) {
                if (other != side && made[key][other].count({before, after}) && values.count(after)) known = true;
            }
            if (!known) last[key][side] = {after, seq};
        }
    }
    void drop(const std::string& key, const std::string& value) {
        std::erase_if(last[key], [&](const auto& side) { return side.second.value == value; });
    }
    std::set<std::string> owed(const std::string& key) const {
        std::set<std::string> values;
        if (auto it = last.find(key); it != last.end()) {
            for (const auto& [side, written] : it->second) values.insert(written.value);
        }
        return values;
    }
    std::map<std::string, std::set<std::string>> owedNow() const {
        std::map<std::string, std::set<std::string>> all;
        for (const auto& [key, sides] : last) all[key] = owed(key);
        return all;
    }
    // When `value` was first written, of those owed.
    int when(const std::string& key, const std::string& value) const {
        int first = std::numeric_limits<int>::max();
        if (auto it = last.find(key); it != last.end()) {
            for (const auto& [side, written] : it->second) {
                if (written.value == value) first = std::min(first, written.seq);
            }
        }
        return first;
    }
    std::string text() const {
        std::string out;
        for (const auto& [key, sides] : last) out += " " + key + "=" + ::testing::PrintToString(owed(key));
        return out;
    }
};

// One schedule: the agent's edits of triggers and settings, runs (a folder
// trigger's also renews its bookmark), saves, kills (within a save and
// outside one) and quits, interleaved with another program that renames its
// versions in, writes in place in pieces (one open or several), opens the
// file at one step and writes at a later one or only once the save is over
// (with and without emptying it first; also while the agent is down, and
// across its quit and kill), writes on what it read a while ago, puts earlier
// versions and backups back, swaps in an unrelated set-up, reorders the
// triggers, runs them elsewhere, removes the file, alone or followed by a
// version created anew (rm then cp, cp --remove-destination or install, mv
// away then a redirection), and is killed with the session before it is
// done. Trigger names are five characters ("n…" at first, "a…" the
// agent's, "o…" the other program's, "z…" an unrelated set-up's), so any
// name can be swapped for another of the same size.
//
// After it, the files' contents alone (data.cadn, the copies beside it and
// in the state folder) are held to a few invariants, none of them a
// restatement of the store's rule:
//  - each side's last value of each trigger and setting, written on what it
//    had seen and not replaced since by a write that had seen it (owed), is
//    in data.cadn or in a copy whose path was told on standard error;
//  - data.cadn holds one of the values owed (with nothing of the agent's
//    unsaved, what was written last);
//  - every copy holds a value owed when it was made that data.cadn lacked
//    (one a save cut short left, kept at a start: any value it lacked);
//  - each trigger's run time is the latest written; the triggers of the
//    last version another program wrote keep its order, but for those the
//    agent changed or ran since.
// The one relaxation, for the rule's fixed windows: in the minute after the
// agent put a version in place that changed a key, another program's
// version landing then may be written on what the file held before, so its
// value for that key may stand in data.cadn instead of one owed (which the
// first invariant still wants in a told copy), and the agent's value of it
// may be kept in a copy though that version's writer had seen it.
//
// What each side saw: the agent, its data; the other program, the file as
// it read it, or, read before the agent started, as the agent found it
// then (the windows are the agent process's own). What nothing could keep
// is owed no more: what only the agent held at a kill, what only the file
// held when the other program removed it or was killed writing it; what an
// end of the agent left only in a copy is owed in a copy.
class Schedule {
public:
    Schedule(std::uint32_t seed, TestRunLoop& loop)
        : random_(seed), loop_(loop), stateHome_("XDG_STATE_HOME", stateFolder_.path()) {}

    // Runs the schedule; false with `why` when an invariant broke.
    bool play(std::string& why) {
        if (folder_.path().empty() || stateFolder_.path().empty()) {
            why = "no folder";
            return false;
        }
        capture_.emplace();
        {
            ShortcutModel first{url()};
            for (int i = 0; i < 4; ++i) first.data.shortcuts.push_back(wifi("N" + std::to_string(i), token('n')));
            first.data.shortcuts[0].type = ShortcutData::Folder{.bookmarkData = bookmarks_.at(0), .triggerOnSizeChange = false};
            first.save();
            landed(CadensorData{}, first.data, seq_);
        }
        remember();
        FileManager::setStepHook(watching());
        start();
        const int steps = pick(4, 12);
        for (int i = 0; i < steps; ++i) step();
        settle();
        FileManager::setStepHook({});
        told_ = capture_->text();
        model_.reset();
        check(why);
        return why.empty();
    }

private:
    std::string file() const { return folder_.path() + "/data.cadn"; }
    URL url() const { return URL::fileURLWithPath(folder_.path(), true); }
    int pick(int from, int to) { return std::uniform_int_distribution<int>(from, to)(random_); }
    std::string token(char side) {
        char text[6];
        std::snprintf(text, sizeof text, "%c%04d", side, next_++);
        return text;
    }
    // A trigger's id, never used before in the schedule.
    std::string freshID(char kind) { return std::string(1, kind) + std::to_string(ids_++); }
    double now() { return loop_->uptimeNow(); }
    void trace(const std::string& line) { trace_ += line + "\n"; }
    // What data.cadn holds now; the empty default when it holds nothing.
    Values fileValues() const { return valuesIn(file()).value_or(valuesOf(CadensorData{})); }

    // Every copy: beside the data file, and in the state folder where the
    // last save puts one when the data folder is full.
    std::vector<std::string> allCopies() const {
        std::vector<std::string> all = copiesBeside(folder_.path());
        const std::string state = stateFolder_.path() + "/Cadensor";
        if (fs::is_directory(state)) {
            for (const auto& copy : copiesBeside(state)) all.push_back(copy);
        }
        return all;
    }

    // The values a whole version holds: a removal ("") of every trigger
    // the schedule knows, too.
    Values whole(Values values) const {
        for (const auto& [key, sides] : truth_.last) values.try_emplace(key, "");
        return values;
    }
    // Whether a copy keeps `value` of `key`: it holds it; or, for a
    // removal, it lacks the trigger and was made after the removal (one
    // made before may never have known the trigger).
    bool keptIn(const std::string& copy, const Values& values, const std::string& key, const std::string& value,
                int written) const {
        if (!value.empty()) return holds(values, key, value);
        auto made = copies_.find(copy);
        return !values.count(key) && made != copies_.end() && made->second.seq > written;
    }
    static bool holds(const Values& values, const std::string& key, const std::string& value) {
        auto it = values.find(key);
        return it != values.end() && it->second == value;
    }

    struct CopyMade {
        int seq;
        // Then; none at a start, where any value counts.
        std::optional<std::map<std::string, std::set<std::string>>> owed;
        std::optional<Values> inFile;  // data.cadn then; none where it held no whole version
        // What a value the copy keeps must be missing from one of: the
        // agent's data then (what it goes on to write), data.cadn at the
        // end of each step since and after the agent's next write.
        std::vector<Values> lacking = {};
        bool ofNothing = false;  // the agent held nothing since its start
        bool judged = false;
    };

    // --- What the agent puts in place, and the copies it makes, seen
    // from the steps of its writes.

    FileManager::StepHook watching() {
        return [this](FileManager::Step step, const std::string& path, int) { noteStep(step, path); };
    }
    void noteStep(FileManager::Step step, const std::string& path) {
        if (model_ && !(model_->data == CadensorData{})) heldNothing_ = false;
        if ((step == FileManager::Step::writing || step == FileManager::Step::moved) &&
            isCopyName(fs::path(path).filename().string())) {
            // A name a write that failed (a full disk) had taken is free again.
            copies_.insert_or_assign(path, copyMadeNow());
        }
        if (step == FileManager::Step::writing) writingData_ = path == file();
        if (step == FileManager::Step::exchanged) {
            writingData_ = false;
            placed(valuesIn(path));
        }
        // No file to exchange with: its version renamed in all the same.
        if (step == FileManager::Step::folderSynced && std::exchange(writingData_, false)) placed(std::nullopt);
    }
    // The agent's version is in data.cadn now, in place of `displaced`
    // (none: no file, or one that does not decode yet): what it changed
    // against that and against what the file last held; and, once the step
    // is through, against what the file holds then (what it displaced,
    // finished and put back, say).
    void placed(const std::optional<Values>& displaced) {
        const auto inFile = valuesIn(file());
        if (!inFile) return;
        Placement p{.at = now(), .seq = ++seq_, .placed = *inFile, .changed = {}, .step = steps_, .before = {}};
        p.changedFrom(lastFile_);
        if (displaced) p.changedFrom(*displaced);
        placements_.push_back(std::move(p));
        lastFile_ = *inFile;
        judgeCopies(*inFile);
    }

    CopyMade copyMadeNow() {
        CopyMade made{.seq = ++seq_, .owed = {}, .inFile = valuesIn(file())};
        // What a save cut short left is kept at the start when it holds
        // more than data.cadn: whether the agent killed then had read it
        // went with it.
        if (model_) made.owed = truth_.owedNow();
        made.ofNothing = model_ && heldNothing_;
        if (made.inFile) made.lacking.push_back(*made.inFile);
        if (model_) made.lacking.push_back(valuesOf(model_->data));
        return made;
    }

    // Bookmarks of one folder, each made after it was made anew: what a run
    // of a folder trigger renews a stale one with.
    std::vector<Data> folderBookmarks() const {
        std::vector<Data> made;
        if (stateFolder_.path().empty()) return made;  // play() says so
        const std::string folder = stateFolder_.path() + "/watched";
        for (int i = 0; i < 3; ++i) {
            std::error_code ec;
            fs::create_directory(folder, ec);
            made.push_back(URL::fileURLWithPath(folder, true).bookmarkData());
            // Kept aside, so that the next one is another folder.
            fs::rename(folder, folder + "." + std::to_string(i), ec);
        }
        return made;
    }

    void start() {
        processSeq_ = ++seq_;
        heldNothing_ = true;
        ShortcutModel::removeAbandonedTemporaryFiles(url());
        model_.emplace(url());
        model_->load();
    }

    // Versions of the file as they were, for the other program to put back.
    void remember() {
        auto data = decode(TempDir::read(file()));
        if (data) {
            history_.push_back(*data);
            lastFile_ = valuesOf(*data);
        }
        trace("  data.cadn: " + (data ? ::testing::PrintToString(valuesOf(*data)) : std::string("-")));
        if (std::getenv("CADENSOR_SCHEDULE_TRACE")) {
            trace("  owed:" + truth_.text());
            if (model_) trace("  memory: " + ::testing::PrintToString(valuesOf(model_->data)));
            for (const auto& entry : fs::directory_iterator(folder_.path())) {
                const std::string name = entry.path().filename().string();
                if (name == "data.cadn") continue;
                auto v = valuesIn(entry.path().string());
                trace("  file " + name + ": " + (v ? ::testing::PrintToString(*v) : std::string("?")));
            }
        }
    }

    // --- The agent.

    void agentEdit() {
        auto& data = model_->data;
        const Values before = valuesOf(data);
        const int what = pick(0, 5);
        if (data.shortcuts.empty() || what == 0) {
            const std::string id = freshID('X');
            model_->update(wifi(id, token('a')));
            touched_[id] = ++seq_;
            trace("the agent adds " + id + " " + model_->data.shortcuts.back().name);
        } else if (what == 1) {
            ShortcutData s = data.shortcuts[std::size_t(pick(0, int(data.shortcuts.size()) - 1))];
            std::erase_if(data.shortcuts, [&](auto& x) { return x.id == s.id; });
            runs_.erase(s.id);
            model_->notifyDataUpdated();
            trace("the agent removes " + s.id + " " + s.name);
        } else if (what == 2) {
            // Switched only once data.cadn holds the agent's value: one
            // switched and back before a save is no change anyone can see.
            const std::size_t which = std::size_t(pick(0, 2));
            auto inFile = decode(TempDir::read(file()));
            if (!inFile || settingIn(*inFile, which) != settingIn(data, which)) return;
            const std::string was = settingIn(data, which);
            setSetting(data, which, was == "on" ? "off" : was == "off" ? "on" : pick(0, 1) ? "on" : "off");
            model_->notifyDataUpdated();
            trace("the agent sets " + kSettings[which] + " " + settingIn(data, which));
        } else if (ShortcutData s = data.shortcuts[std::size_t(pick(0, int(data.shortcuts.size()) - 1))];
                   what == 5 && s.type.as<ShortcutData::WiFiConnection>()) {
            auto& network = s.type.as<ShortcutData::WiFiConnection>()->ssid;
            trace("the agent changes the network of " + s.id + " " + network);
            network = token('a');
            model_->update(s);
            touched_[s.id] = ++seq_;
            trace("  to " + network);
        } else {
            trace("the agent renames " + s.id + " " + s.name);
            s.name = token('a');
            model_->update(s);
            touched_[s.id] = ++seq_;
            trace("  to " + s.name);
        }
        truth_.wrote(Truth::agent, before, valuesOf(model_->data), ++seq_);
    }

    void agentRun() {
        auto& data = model_->data;
        if (data.shortcuts.empty()) return;
        ShortcutData s = data.shortcuts[std::size_t(pick(0, int(data.shortcuts.size()) - 1))];
        s.lastRun = Date(when_ += 1.25);
        // A run of a folder trigger renews its bookmark, for the same
        // folder: derived, as the run time is, and no edit.
        if (auto* folder = s.type.as<ShortcutData::Folder>()) {
            const auto at = std::find(bookmarks_.begin(), bookmarks_.end(), folder->bookmarkData);
            folder->bookmarkData = bookmarks_[at == bookmarks_.end() ? 0 : std::size_t(at - bookmarks_.begin() + 1) % bookmarks_.size()];
        }
        model_->update(s);
        touched_[s.id] = ++seq_;
        runs_[s.id] = *s.lastRun;
        trace("the agent runs " + s.id);
    }

    // --- The other program. One action at a time: what it starts, it
    // finishes before it starts the next, as one program does.

    // Its next version of what it read: a trigger added, removed, renamed,
    // moved, run (elsewhere) or pointed at another network, or a setting
    // switched.
    CadensorData theirNext(CadensorData current) {
        const int what = pick(0, 7);
        if (current.shortcuts.empty() || what == 0) {
            const std::string id = freshID('Y');
            current.shortcuts.push_back(wifi(id, token('o')));
            trace("  adding " + id + " " + current.shortcuts.back().name);
        } else if (what == 3) {
            const std::size_t which = std::size_t(pick(0, 2));
            const std::string was = settingIn(current, which);
            std::vector<std::string> others;
            for (const char* v : {"on", "off", "unset"}) {
                if (v != was && (which != 0 || std::string(v) != "unset")) others.push_back(v);
            }
            setSetting(current, which, others[std::size_t(pick(0, int(others.size()) - 1))]);
            trace("  setting " + kSettings[which] + " " + settingIn(current, which));
        } else {
            auto at = current.shortcuts.begin() + pick(0, int(current.shortcuts.size()) - 1);
            if (what == 1) {
                trace("  removing " + at->id + " " + at->name);
                current.shortcuts.erase(at);
            } else if (what == 4) {
                at->lastRun = Date(when_ += 1.25);
                trace("  running " + at->id);
            } else if (what == 5 && current.shortcuts.size() > 1) {
                const int from = int(at - current.shortcuts.begin());
                ShortcutData moved = *at;
                current.shortcuts.erase(at);
                const int to = (from + pick(1, int(current.shortcuts.size()))) % int(current.shortcuts.size() + 1);
                current.shortcuts.insert(current.shortcuts.begin() + to, moved);
                trace("  moving " + moved.id);
            } else if (auto* wifi = at->type.as<ShortcutData::WiFiConnection>(); what == 7 && wifi) {
                trace("  changing the network of " + at->id + " " + wifi->ssid);
                wifi->ssid = token('o');
                trace("  to " + wifi->ssid);
            } else {
                trace("  renaming " + at->id + " " + at->name);
                at->name = token('o');
            }
        }
        return current;
    }

    // A version of theirs, written on what it had seen, is whole in a file
    // in place of the bytes `replaced`.
    void landed(const CadensorData& seen, const CadensorData& version, int readSeq,
                const std::string& replaced = {}) {
        // The very version it read, or the very bytes in place: no change
        // anyone can see.
        if (version == seen || encode(version) == replaced) return;
        truth_.wrote(Truth::theirs, valuesOf(seen), notChangingWhatTheAgentPlaced(valuesOf(seen), valuesOf(version)),
                     ++seq_);
        landed_.push_back({.at = now(), .seq = ++seq_, .values = valuesOf(version)});
        lastOrder_ = idsOf(version);
        // What the agent changed or ran after they read is not theirs to order.
        std::erase_if(touched_, [&](const auto& touch) { return touch.second <= readSeq; });
        // The run times of triggers it adds or brings back, and its runs
        // (elsewhere); a trigger it removes takes its run time with it.
        for (const auto& s : seen.shortcuts) {
            if (!find(version, s.id)) runs_.erase(s.id);
        }
        for (const auto& s : version.shortcuts) {
            const ShortcutData* before = find(seen, s.id);
            if (!before && !(model_ && find(model_->data, s.id))) {
                runs_.erase(s.id);
                if (s.lastRun) runs_[s.id] = *s.lastRun;
            } else if (s.lastRun && (!before || !before->lastRun || *before->lastRun < *s.lastRun) &&
                       (!runs_.count(s.id) || runs_[s.id] < *s.lastRun)) {
                runs_[s.id] = *s.lastRun;
            }
        }
    }

    // A version landing in the minute after the agent put its own change of
    // a key in place, holding what that key was before, may have been
    // written on that: it changed nothing there, and the agent's value,
    // which it still holds, stands. (Set back on purpose, it cannot be told.)
    Values notChangingWhatTheAgentPlaced(const Values& seen, Values version) {
        if (!model_) return version;
        const Values agent = valuesOf(model_->data);
        for (const auto& key : keysOf({&seen, &version})) {
            const std::string value = valueIn(version, key);
            auto own = truth_.last.find(key);
            if (own == truth_.last.end() || !own->second.count(Truth::agent)) continue;
            const std::string ours = own->second.at(Truth::agent).value;
            if (value == ours || valueIn(agent, key) != ours) continue;
            bool before = false;
            for (const auto& p : placements_) {
                // The store's windows are the process's own.
                if (!p.changed.count(key) || valueIn(p.placed, key) != ours || p.seq < processSeq_ ||
                    p.at + DataFileStore::staleReadWindow <= now()) {
                    continue;
                }
                for (const auto& b : p.before) before = before || valueIn(b, key) == value;
            }
            if (!before) continue;
            if (seen.count(key)) {
                version[key] = seen.at(key);
            } else {
                version.erase(key);
            }
        }
        return version;
    }

    void renameIn(const std::string& text) {
        const std::string beside = folder_.path() + "/other.tmp";
        std::ofstream(beside, std::ios::binary | std::ios::trunc) << text;
        fs::rename(beside, file());
    }

    // A writer with the file open, or between the pieces it writes.
    struct Writer {
        enum class Kind {
            redirection,  // opened (emptied) at once, written in pieces later, then closed
            openInPlace,  // opened without emptying, written over in pieces, cut to size, closed
            pieces,       // each piece by an open of its own: emptied and the first half, then the rest
        };
        Kind kind;
        CadensorData seen;
        CadensorData version;
        double since = 0;  // uptime of its first piece
        int readSeq = 0;   // when it read what it writes on
        std::string text;
        int fd = -1;
        std::size_t written = 0;
    };
    std::optional<Writer> writer_;
    // Read now, renamed in at a later step.
    struct Slow {
        CadensorData seen;
        CadensorData version;
        int readSeq = 0;
    };
    std::optional<Slow> slow_;
    // The file removed or moved away; its next version is created anew
    // later: written by cp into whatever is there then, by
    // cp --remove-destination or install (unlinked first), or by a
    // redirection.
    struct Anew {
        enum class How { cp, removeDestination, redirection };
        How how;
        CadensorData seen;
        CadensorData version;
        int readSeq = 0;
    };
    std::optional<Anew> anew_;

    bool busy() const { return writer_ || slow_ || anew_; }

    void openWriter(Writer::Kind kind, const CadensorData& seen, const CadensorData& version, int readSeq = -1) {
        Writer w{.kind = kind,
                 .seen = seen,
                 .version = version,
                 .since = now(),
                 .readSeq = readSeq < 0 ? seq_ : readSeq,
                 .text = encode(version)};
        if (kind == Writer::Kind::redirection) {
            w.fd = ::open(file().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        } else if (kind == Writer::Kind::openInPlace) {
            w.fd = ::open(file().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        } else {
            w.fd = ::open(file().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const std::size_t half = w.text.size() / 2;
            if (w.fd >= 0 && ::write(w.fd, w.text.data(), half) == ssize_t(half)) w.written = half;
            if (w.fd >= 0) ::close(w.fd);
            w.fd = -1;
        }
        if (kind != Writer::Kind::pieces && w.fd < 0) return;
        writer_ = std::move(w);
    }

    // The writer's next piece; the last one closes the file.
    void advanceWriter() {
        if (!writer_) return;
        Writer& w = *writer_;
        const std::size_t half = w.text.size() / 2;
        if (w.kind == Writer::Kind::pieces) {
            int fd = ::open(file().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0) {
                if (::write(fd, w.text.data() + w.written, w.text.size() - w.written) < 0) ADD_FAILURE() << "write";
                ::close(fd);
            }
            trace("  the writer appends the rest and closes");
            landed(w.seen, w.version, w.readSeq);
            writer_.reset();
            return;
        }
        if (w.written == 0) {
            // Half, and over what it opened a byte no JSON holds: a half
            // that happens to decode is no version of anyone's.
            const std::string piece = w.text.substr(0, half) + (w.kind == Writer::Kind::openInPlace ? "\x01" : "");
            if (::pwrite(w.fd, piece.data(), piece.size(), 0) < 0) ADD_FAILURE() << "write";
            w.written = half;
            trace("  the writer writes half");
            return;
        }
        if (::pwrite(w.fd, w.text.data() + half, w.text.size() - half, off_t(half)) < 0) ADD_FAILURE() << "write";
        if (w.kind == Writer::Kind::openInPlace && ::ftruncate(w.fd, off_t(w.text.size())) != 0) ADD_FAILURE() << "truncate";
        ::close(w.fd);
        trace("  the writer writes the rest and closes");
        landed(w.seen, w.version, w.readSeq);
        writer_.reset();
    }

    // Killed with the session: what it wrote so far stays, as it is.
    void abandonWriter() {
        if (!writer_) return;
        trace("  the writer is killed before it is done");
        // What it leaves, wherever its file is now (under a temporary name
        // after a save put another version back in place, say).
        abandoned_.insert(TempDir::read(writer_->fd >= 0 ? "/proc/self/fd/" + std::to_string(writer_->fd) : file()));
        if (writer_->fd >= 0) ::close(writer_->fd);
        const Values seen = valuesOf(writer_->seen);
        const Values version = whole(valuesOf(writer_->version));
        writer_.reset();
        // What only the file or its version held (a value the agent held
        // too, before a kill took it) goes with it.
        lose(seen, "the writer", Nowhere::lost, agentHolds());
        lose(version, "the writer's version", Nowhere::lost, agentHolds());
    }

    void finishSlow() {
        if (!slow_) return;
        trace("  the slow rename lands");
        const std::string replaced = TempDir::read(file());
        renameIn(encode(slow_->version));
        landed(slow_->seen, slow_->version, slow_->readSeq, replaced);
        slow_.reset();
    }

    void finishAnew() {
        if (!anew_) return;
        const Anew a = *anew_;
        anew_.reset();
        if (a.how == Anew::How::redirection) {
            trace("  a redirection creates it anew");
            openWriter(Writer::Kind::redirection, a.seen, a.version, a.readSeq);
            return;
        }
        trace(a.how == Anew::How::cp ? "  cp writes it anew" : "  it is unlinked and written anew");
        const std::string replaced = TempDir::read(file());
        if (a.how == Anew::How::removeDestination) ::unlink(file().c_str());
        const std::string text = encode(a.version);
        int fd = ::open(file().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size())) ADD_FAILURE() << "write";
        if (fd >= 0) ::close(fd);
        landed(a.seen, a.version, a.readSeq, replaced);
    }

    // Lets what the other program started run to its end.
    void finishTheirs() {
        finishSlow();
        finishAnew();
        while (writer_) advanceWriter();
    }

    // The next piece of what the other program started.
    void theyGoOn() {
        finishSlow();
        finishAnew();
        advanceWriter();
    }

    enum class Theirs {
        rename,            // its next version, renamed in
        inPlace,           // written in place, one open, in pieces
        pieces,            // written in place by an open for each piece
        redirection,       // opened and emptied now, written later
        openInPlace,       // opened without emptying now, written over later
        equalSize,         // one name swapped for one of the same size, in place, the time kept
        slowRename,        // read now, renamed in later
        revert,            // an earlier version of the file, renamed in
        restore,           // an earlier version (a backup), copied in place
        swap,              // an unrelated set-up, renamed in
        removal,           // the file removed
        twoRenames,        // renamed in, and another once the agent's version is in place
        removeThenCopy,    // removed, and a version written anew, at once or later
        moveAwayThenWrite  // moved away, and a redirection writes the next, at once or later
    };
    static constexpr int kTheirs = 14;

    void theirAction(Theirs kind) {
        static const char* const kinds[] = {"by a rename", "in place, in pieces", "in place, an open a piece",
                                            "by a redirection", "opened in place", "in place, equal size",
                                            "by a rename, read earlier", "back to an earlier version",
                                            "from a backup, copied in place", "with an unrelated set-up",
                                            "by removing it", "by two renames", "by removing it and writing anew",
                                            "by moving it away and writing anew"};
        if (busy()) return;
        trace(std::string("they write the file ") + kinds[int(kind)]);
        auto current = decode(TempDir::read(file()));
        if (!current && kind != Theirs::removal && kind != Theirs::swap) {
            trace("  (it does not decode now: they do nothing)");
            return;
        }
        switch (kind) {
            case Theirs::rename: {
                CadensorData next = theirNext(*current);
                renameIn(encode(next));
                landed(*current, next, seq_);
                break;
            }
            case Theirs::twoRenames:
                renameAtExchange_ = true;
                theirAction(Theirs::rename);
                break;
            case Theirs::slowRename:
                slow_ = Slow{.seen = *current, .version = theirNext(*current), .readSeq = seq_};
                break;
            case Theirs::inPlace:
                openWriter(Writer::Kind::redirection, *current, theirNext(*current));
                advanceWriter();
                break;
            case Theirs::pieces:
                openWriter(Writer::Kind::pieces, *current, theirNext(*current));
                break;
            case Theirs::redirection:
                openWriter(Writer::Kind::redirection, *current, theirNext(*current));
                break;
            case Theirs::openInPlace: {
                // Longer than what it opens: written over, nothing of it stays.
                CadensorData next = theirNext(*current);
                const std::string id = freshID('Y');
                next.shortcuts.push_back(wifi(id, token('o')));
                openWriter(Writer::Kind::openInPlace, *current, next);
                break;
            }
            case Theirs::equalSize: {
                if (current->shortcuts.empty()) break;
                const std::string text = TempDir::read(file());
                CadensorData next = *current;
                ShortcutData& s = next.shortcuts[std::size_t(pick(0, int(next.shortcuts.size()) - 1))];
                const std::string from = s.name;
                s.name = token('o');
                trace("  renaming " + s.id + " " + from + " to " + s.name);
                writeInPlaceKeepingTime(file(), withNameReplaced(text, from, s.name));
                landed(*current, next, seq_);
                break;
            }
            case Theirs::revert:
            case Theirs::restore: {
                const CadensorData& earlier = history_[std::size_t(pick(0, int(history_.size()) - 1))];
                trace("  with " + ::testing::PrintToString(names(earlier)));
                if (kind == Theirs::revert) {
                    renameIn(encode(earlier));
                } else {
                    std::ofstream(file(), std::ios::binary | std::ios::trunc) << encode(earlier);
                }
                landed(*current, earlier, seq_);
                break;
            }
            case Theirs::swap: {
                CadensorData unrelated{.autoStart = pick(0, 1) == 1};
                for (int i = pick(1, 3); i > 0; --i) {
                    const std::string id = freshID('Z');
                    unrelated.shortcuts.push_back(wifi(id, token('z')));
                }
                trace("  with " + ::testing::PrintToString(names(unrelated)));
                renameIn(encode(unrelated));
                // Into a moment with no file: in place of the last version.
                landed(current ? *current : history_.back(), unrelated, seq_);
                break;
            }
            case Theirs::removal:
                // No version: the agent writes its data again, and what
                // only the file held goes with it.
                fs::remove(file());
                if (current) lose(valuesOf(*current), "the file", Nowhere::lost, agentHolds());
                runsAsIn(model_->data);
                break;
            case Theirs::removeThenCopy:
            case Theirs::moveAwayThenWrite: {
                if (kind == Theirs::removeThenCopy) {
                    fs::remove(file());
                } else {
                    fs::rename(file(), folder_.path() + "/moved-away.cadn");
                }
                const auto how = kind == Theirs::moveAwayThenWrite ? Anew::How::redirection
                                 : pick(0, 1)                      ? Anew::How::cp
                                                                   : Anew::How::removeDestination;
                anew_ = Anew{.how = how, .seen = *current, .version = theirNext(*current), .readSeq = seq_};
                // At once, or after a gap the agent may write its data into.
                if (pick(0, 1) == 0) finishAnew();
                break;
            }
        }
    }

    // --- Saves, with another program's action or a kill at one of their
    // steps.

    void racingSave(bool kill) {
        const int at = pick(1, 6);
        // Not a writer whose pieces each open the file by name: one piece
        // before the exchange and one after would land in two files, which
        // no store can help (it had closed the file in between).
        Theirs kind = Theirs(pick(0, kTheirs - 1));
        if (kind == Theirs::pieces) kind = Theirs::inPlace;
        // Perhaps once more while the save tries again, on the version put
        // back (its first one landed before the exchange, which displaced
        // it, so the store has read it).
        const int again = at <= 3 && pick(0, 1) == 0 ? pick(6, 8) : 0;
        const Theirs next = pick(0, 1) == 0 ? Theirs::rename : Theirs::equalSize;
        // What they start goes on two steps later, or only once the save is
        // over: a writer that opened the file before the exchange holds
        // what it displaced, still empty or as it opened it, when the store
        // looks at that.
        const bool waits = pick(0, 2) == 0;
        int steps = 0;
        int writes = 0;
        // A version renamed in over the agent's is read by the store after
        // the save: no other lands before that.
        bool renamedOver = false;
        FileManager::setStepHook([&](FileManager::Step step, const std::string& path, int) {
            noteStep(step, path);
            if (step == FileManager::Step::writing && path == file()) ++writes;
            if (step == FileManager::Step::exchanged && std::exchange(renameAtExchange_, false)) {
                theirAction(Theirs::rename);
                renamedOver = true;
            }
            if (step != FileManager::Step::writing && step != FileManager::Step::exchanged &&
                step != FileManager::Step::moved && step != FileManager::Step::folderSynced) {
                return;
            }
            ++steps;
            static const char* const stepNames[] = {"reading", "lease", "writing", "exchanged", "moved", "synced"};
            trace("  step " + std::to_string(steps) + ": " + stepNames[int(step)] + " " + fs::path(path).filename().string());
            if (steps == at) {
                if (kill) throw Killed{};
                if (!renamedOver) theirAction(kind);
            } else if (steps == again && !renamedOver && !busy()) {
                theirAction(next);
            } else if (steps >= at + 2 && !waits) {
                theyGoOn();
            }
        });
        trace(std::string("a save, ") + (kill ? "killed" : "raced") + " at step " + std::to_string(at) +
              (waits ? ", they go on after it" : ""));
        try {
            model_->save();
        } catch (const Killed&) {
            FileManager::setStepHook(watching());
            renameAtExchange_ = false;
            restart(End::kill);
            return;
        }
        FileManager::setStepHook(watching());
        renameAtExchange_ = false;
        maxWrites_ = std::max(maxWrites_, writes);
        model_->dataFileMayHaveChanged();
    }

    // The agent killed, or quitting (its last save first, perhaps with its
    // data folder full), and started again; another program may be writing
    // the file meanwhile, or open it while the agent is down. The session's
    // end may kill a writer before it is done.
    void endAndStart() {
        if (pick(0, 1) == 0) {
            trace("the agent is killed");
            restart(End::kill);
            return;
        }
        const bool full = pick(0, 3) == 0;
        trace(full ? "the agent quits, its data folder full" : "the agent quits");
        bool saved = false;
        {
            ScopedStepHook hook([&, note = watching()](FileManager::Step step, const std::string& path, int fd) {
                note(step, path, fd);
                if (full && step == FileManager::Step::writing && path.rfind(folder_.path() + "/", 0) == 0) {
                    throw FileError("write \"" + path + "\": No space left on device", ENOSPC);
                }
            });
            saved = model_->save(ShortcutModel::Moment::last);
        }
        FileManager::setStepHook(watching());
        if (writer_ && pick(0, 1) == 0) abandonWriter();
        restart(saved ? End::quit : End::quitUnsaved);
    }

    // How the agent ended before it starts again.
    enum class End {
        kill,         // what it held only in memory goes with it
        quit,         // its last save wrote the file
        quitUnsaved,  // its last save could not: what data.cadn lacks is in a copy
        again,        // nothing unsaved
    };
    void restart(End end) {
        const Values memory = valuesOf(model_->data);
        judgeCopies(memory);
        // What a save cut short left, which the start keeps in a copy.
        std::vector<Values> leftOver;
        for (const auto& name : leftovers(folder_.path())) {
            if (auto v = valuesIn(folder_.path() + "/" + name)) leftOver.push_back(*v);
        }
        model_.reset();
        if (end != End::again && !busy() && pick(0, 2) == 0) {
            trace("while the agent is down:");
            theirAction(pick(0, 1) ? Theirs::redirection : Theirs::openInPlace);
        }
        trace("the agent starts");
        start();
        // The windows are the process's own: a version read before the
        // start is written on what the agent found then. (A writer holding
        // the file kept the agent from writing it since it read it.)
        foundAtStart_.reset();
        if (auto found = decode(TempDir::read(file()))) {
            if (slow_) slow_->seen = *found, slow_->readSeq = seq_;
            if (anew_) anew_->seen = *found, anew_->readSeq = seq_;
            lastOrder_ = idsOf(*found);
            touched_.clear();
            foundAtStart_ = valuesOf(*found);
        }
        // A kill takes what only the agent held; a quit keeps it.
        if (end != End::again) lose(memory, "the agent", end == End::kill ? Nowhere::lost : Nowhere::owed);
        for (const auto& v : leftOver) lose(v, "a save cut short", Nowhere::owed);
        startPending_ = true;
        startSeq_ = seq_;
        fileNotItsData_ = fileNotItsData_ || end == End::quitUnsaved || !foundAtStart_;
        // Run times not in the file went with the agent.
        if (end == End::kill || end == End::quitUnsaved) runsAsIn(decode(TempDir::read(file())));
    }

    // The owed values `gone` held that data.cadn does not hold now, nor the
    // agent (`held`, when it lives on), nor a version another program is
    // writing: needed in a copy alone where one holds them; else lost with
    // `what`, or still owed.
    enum class Nowhere { lost, owed };
    void lose(const Values& gone, const std::string& what, Nowhere nowhere, const std::vector<Values>& held = {}) {
        std::vector<Values> kept;
        for (const auto& v : held) kept.push_back(whole(v));
        // What a writer has written so far is not its version.
        if (auto v = valuesIn(file()); v && !writer_) kept.push_back(whole(*v));
        if (writer_) kept.push_back(whole(valuesOf(writer_->version)));
        if (slow_) kept.push_back(whole(valuesOf(slow_->version)));
        if (anew_) kept.push_back(whole(valuesOf(anew_->version)));
        std::vector<std::pair<std::string, Values>> copies;
        for (const auto& copy : allCopies()) {
            if (auto v = valuesIn(copy)) copies.emplace_back(copy, *v);
        }
        for (const auto& [key, sides] : truth_.last) {
            const std::string value = valueIn(gone, key);
            if (!truth_.owed(key).count(value)) continue;
            bool somewhere = false;
            for (const auto& v : kept) somewhere = somewhere || holds(v, key, value);
            if (somewhere) continue;
            bool copied = false;
            const int written = truth_.when(key, value);
            for (const auto& [copy, v] : copies) copied = copied || keptIn(copy, v, key, value, written);
            if (!copied && nowhere == Nowhere::owed) continue;
            trace("  " + std::string(copied ? "only in a copy" : "lost") + " with " + what + ": " + key + " " + value);
            if (copied) aside_.push_back({key, value, written});
            truth_.drop(key, value);
        }
    }
    // What the agent holds: its data, and what it found whole at its start
    // (a writer may have held it open then).
    std::vector<Values> agentHolds() const {
        std::vector<Values> held = {valuesOf(model_->data)};
        if (foundAtStart_) held.push_back(*foundAtStart_);
        return held;
    }
    // The run times expected are the ones `data` holds.
    void runsAsIn(const std::optional<CadensorData>& data) {
        for (auto it = runs_.begin(); it != runs_.end();) {
            const ShortcutData* s = data ? find(*data, it->first) : nullptr;
            if (s && s->lastRun) {
                it->second = *s->lastRun;
                ++it;
            } else {
                it = runs_.erase(it);
            }
        }
    }
    // Once nothing another program writes is under way after a start: a
    // key with nothing owed now (its values lost, or kept in a copy) owes
    // what data.cadn holds; so does one whose values copies keep, where
    // the agent's end left data.cadn not its data (its last save could not
    // write it, or the start found none whole).
    void settleStart() {
        if (!startPending_ || busy()) return;
        startPending_ = false;
        // With no file (removed since), what the agent holds is what it found.
        const Values inFile = valuesIn(file()).value_or(valuesOf(model_->data));
        std::vector<std::pair<std::string, Values>> copies;
        for (const auto& copy : allCopies()) {
            if (auto v = valuesIn(copy)) copies.emplace_back(copy, *v);
        }
        for (auto& [key, sides] : truth_.last) {
            const std::set<std::string> owed = truth_.owed(key);
            if (owed.count(valueIn(inFile, key))) continue;
            // Written since the start: the agent found none of it.
            bool since = false;
            for (const auto& [side, written] : sides) since = since || written.seq > startSeq_;
            if (since) continue;
            bool copied = fileNotItsData_;
            for (const auto& value : owed) {
                bool in = false;
                for (const auto& [copy, v] : copies) in = in || keptIn(copy, v, key, value, truth_.when(key, value));
                copied = copied && in;
            }
            if (!sides.empty() && !copied) continue;
            for (const auto& value : owed) aside_.push_back({key, value, truth_.when(key, value)});
            sides = {{Truth::found, {valueIn(inFile, key), ++seq_}}};
        }
        fileNotItsData_ = false;
    }

    void step() {
        // A writer putting its pieces in by separate opens is quick about it:
        // a file left half written for longer is set aside by the rule.
        if (writer_ && writer_->kind == Writer::Kind::pieces && now() - writer_->since >= DataFileStore::settleTime / 2) {
            trace("they go on");
            advanceWriter();
            model_->dataFileMayHaveChanged();  // the watch sees it closed
        }
        switch (pick(0, 8)) {
            case 0:
            case 1: agentEdit(); break;
            case 2: agentRun(); break;
            case 3:
                trace("a save");
                model_->save();
                break;
            case 4: racingSave(false); break;
            case 5:
                if (busy()) {
                    trace("they go on");
                    theyGoOn();
                } else {
                    theirAction(Theirs(pick(0, kTheirs - 1)));
                }
                model_->dataFileMayHaveChanged();
                break;
            case 6: racingSave(pick(0, 2) == 0); break;
            case 7:
                // Longer than the rule's windows. What the other program
                // started ends first.
                trace("time passes");
                finishTheirs();
                model_->dataFileMayHaveChanged();
                loop_->advance(DataFileStore::staleReadWindow + 5);
                break;
            case 8: endAndStart(); break;
        }
        loop_->advance(0.25);
        afterStep();
    }

    void afterStep() {
        if (auto inFile = valuesIn(file())) {
            // A copy made in the midst of a save is judged against what the
            // save left in place, too.
            for (auto& [path, made] : copies_) {
                if (!made.judged) made.lacking.push_back(*inFile);
            }
            for (auto& p : placements_) {
                if (p.step == steps_) p.changedFrom(*inFile);
            }
        }
        ++steps_;
        if (!(model_->data == CadensorData{})) heldNothing_ = false;
        // A trigger gone from the agent's data and the file takes its run
        // time with it.
        const auto inFile = decode(TempDir::read(file()));
        std::erase_if(runs_, [&](const auto& run) {
            return !find(model_->data, run.first) && !(inFile && find(*inFile, run.first));
        });
        settleStart();
        remember();
    }

    void settle() {
        finishTheirs();
        model_->dataFileMayHaveChanged();
        loop_->advance(60);
        model_->save();
        loop_->advance(ShortcutModel::saveDelay);
        // A version a writer finished under a temporary name after a kill
        // is for the next start to keep.
        if (!leftovers(folder_.path()).empty()) {
            restart(End::again);
            loop_->advance(60);
            model_->save();
        }
        settleStart();
        remember();
    }

    // --- The check, from the files' contents alone.

    struct Placement {
        double at;
        int seq;
        Values placed;
        std::set<std::string> changed;
        int step = 0;  // of the schedule
        // What it replaced: what data.cadn held before, what it displaced.
        std::vector<Values> before;
        void changedFrom(const Values& other) {
            before.push_back(other);
            for (const auto& key : keysOf({&placed, &other})) {
                if (valueIn(placed, key) != valueIn(other, key)) changed.insert(key);
            }
        }
    };
    struct Landed {
        double at;
        int seq;
        Values values;
    };

    // The one relaxation: another program's version landed in the window
    // after the agent put a change of `key` in place may have been written
    // on what the file held before, without seeing any value of `key`
    // since. So its value (`value`) may stand in data.cadn instead of one
    // owed, and the agent's value of `key` is kept in a copy whether or
    // not that version's writer had seen it (no `value`).
    bool withinAWindow(const std::string& key, const std::optional<std::string>& value = std::nullopt) const {
        for (const auto& p : placements_) {
            if (!p.changed.count(key)) continue;
            for (const auto& l : landed_) {
                if (l.seq > p.seq && l.at < p.at + DataFileStore::staleReadWindow &&
                    (!value || valueIn(l.values, key) == *value)) {
                    return true;
                }
            }
        }
        return false;
    }

    // A copy must hold a value owed when it was made (or the agent's, in
    // the relaxation's window) that data.cadn lacked: then (all of them,
    // where it held no whole version), at the end of a step since, or
    // after the agent's next write; or that the agent was about to write
    // over. Run times and the other derived values aside: a copy of what
    // another program knowingly replaced, or of the agent's runs, is
    // needless. Never the empty default of an agent that held nothing since
    // it started. Judged at that write, against the agent's data when it
    // ends before, or at the end.
    void judgeCopies(const std::optional<Values>& written) {
        for (auto& [path, made] : copies_) {
            auto values = valuesIn(path);
            if (made.judged || !values) continue;
            made.judged = true;
            if (written) made.lacking.push_back(*written);
            if (made.ofNothing && *values == valuesOf(CadensorData{})) {
                needless_ += "a copy of nothing: " + path + "\n";
            } else if (!keepsAnythingOwed(made, *values)) {
                needless_ += "a copy that holds nothing owed that data.cadn lacked: " + path + "\n";
            }
        }
    }
    bool keepsAnythingOwed(const CopyMade& made, const Values& copy) const {
        std::vector<const Values*> all = {&copy};
        for (const Values& other : made.lacking) all.push_back(&other);
        std::set<std::string> keys = keysOf(all);
        if (made.owed) {
            for (const auto& [key, owed] : *made.owed) keys.insert(key);
        }
        for (const auto& key : keys) {
            const std::string value = valueIn(copy, key);
            if (made.owed) {
                auto owed = made.owed->find(key);
                const bool isOwed = owed != made.owed->end() && owed->second.count(value);
                if (!isOwed && !withinAWindow(key)) continue;
            }
            if (!made.inFile) return true;
            for (const Values& other : made.lacking) {
                if (valueIn(other, key) != value) return true;
            }
        }
        return false;
    }

    void check(std::string& why) {
        for (const auto& copy : allCopies()) copies_.try_emplace(copy, copyMadeNow());
        judgeCopies(std::nullopt);
        const std::optional<CadensorData> inFile = decode(TempDir::read(file()));
        if (!inFile) why += "data.cadn does not decode\n";
        const Values held = inFile ? valuesOf(*inFile) : Values{};
        std::vector<std::pair<std::string, Values>> copies;
        for (const auto& copy : allCopies()) {
            if (told_.find(copy) == std::string::npos) why += "a copy no one named: " + copy + "\n";
            if (copy.find(".unreadable-") != std::string::npos && !abandoned_.count(TempDir::read(copy))) {
                why += "a whole version called unreadable: " + copy + "\n";
            }
            if (auto v = valuesIn(copy)) copies.emplace_back(copy, *v);
        }
        if (!leftovers(folder_.path()).empty()) why += "temporary files left\n";
        auto kept = [&](const std::string& key, const std::string& value, int written) {
            bool in = valueIn(held, key) == value;
            for (const auto& [path, values] : copies) in = in || keptIn(path, values, key, value, written);
            return in;
        };
        for (const auto& [key, sides] : truth_.last) {
            const std::set<std::string> owed = truth_.owed(key);
            // A trigger one side removed and the other changed or brought
            // back stays whole: its fields stand with it.
            const std::string trigger = key.substr(0, key.rfind(" ssid"));
            bool keptWhole = false;
            for (const auto& field : {trigger, trigger + " ssid"}) {
                keptWhole = keptWhole || (field != key && owed.count("") &&
                                          truth_.owed(field).count(valueIn(held, field)) &&
                                          !valueIn(held, field).empty());
            }
            for (const auto& value : owed) {
                if (!kept(key, value, truth_.when(key, value)) && !(value.empty() && keptWhole)) {
                    why += key + ": the value \"" + value + "\" is in no file\n";
                }
            }
            const std::string now = valueIn(held, key);
            // What the agent set stands in data.cadn unless the other
            // program changed that key too (then a told copy holds it, as
            // above), or, in the relaxation's window, a lost race's version
            // may have been written on the agent's.
            if (auto own = sides.find(Truth::agent); own != sides.end() && owed.count(own->second.value) &&
                                                      own->second.value != now) {
                auto theirs = truth_.changedAt.find(key);
                const bool bothChanged = theirs != truth_.changedAt.end() && theirs->second.count(Truth::theirs);
                if (!bothChanged && !withinAWindow(key)) {
                    why += key + ": data.cadn lacks the agent's \"" + own->second.value +
                           "\", which only the agent changed\n";
                }
            }
            if (!owed.empty() && !owed.count(now) && !withinAWindow(key, now) &&
                !(keptWhole && owed == std::set<std::string>{""})) {
                why += key + ": data.cadn holds \"" + now + "\", not one of " + ::testing::PrintToString(owed) + "\n";
            }
        }
        for (const auto& [key, value, written] : aside_) {
            if (!kept(key, value, written)) why += key + ": the value \"" + value + "\" kept aside is in no file\n";
        }
        why += needless_;
        for (const auto& [id, when] : runs_) {
            const ShortcutData* s = inFile ? find(*inFile, id) : nullptr;
            if (s && s->lastRun != std::optional(when)) {
                const double at = s->lastRun ? s->lastRun->timeIntervalSinceReferenceDate() : 0;
                why += id + ": run at " + std::to_string(at) + ", not the latest " +
                       std::to_string(when.timeIntervalSinceReferenceDate()) + "\n";
            }
        }
        if (inFile) {
            std::vector<std::string> order;
            for (const auto& id : idsOf(*inFile)) {
                if (!touched_.count(id) && std::find(lastOrder_.begin(), lastOrder_.end(), id) != lastOrder_.end()) {
                    order.push_back(id);
                }
            }
            std::vector<std::string> theirs;
            for (const auto& id : lastOrder_) {
                const bool inFile = std::find(order.begin(), order.end(), id) != order.end();
                if (inFile && std::find(theirs.begin(), theirs.end(), id) == theirs.end()) theirs.push_back(id);
            }
            if (order != theirs) {
                why += "the triggers are in the order " + ::testing::PrintToString(order) + ", not as last written " +
                       ::testing::PrintToString(theirs) + "\n";
            }
        }
        if (maxWrites_ > 8) why += "a save wrote " + std::to_string(maxWrites_) + " times\n";
        if (!why.empty()) {
            why += "owed:" + truth_.text() + "\ndata.cadn: " + ::testing::PrintToString(held) + "\n";
            for (const auto& [path, values] : copies) why += path + ": " + ::testing::PrintToString(values) + "\n";
            why += trace_ + told_;
        }
    }

    std::mt19937 random_;
    TestRunLoop& loop_;
    FastFolder folder_;
    FastFolder stateFolder_;
    ScopedEnv stateHome_;
    const std::vector<Data> bookmarks_ = folderBookmarks();
    std::optional<StderrCapture> capture_;
    std::optional<ShortcutModel> model_;
    int next_ = 0;
    int ids_ = 0;
    int seq_ = 0;
    double when_ = 800000000.0;
    bool writingData_ = false;
    bool renameAtExchange_ = false;
    int maxWrites_ = 0;
    Truth truth_;
    // Owed once, and kept in a copy by an end of the agent's.
    struct Aside {
        std::string key;
        std::string value;
        int written;
    };
    std::vector<Aside> aside_;
    bool startPending_ = false;
    int startSeq_ = 0;
    int processSeq_ = 0;  // when the agent process last started
    int steps_ = 0;
    bool fileNotItsData_ = false;
    std::optional<Values> foundAtStart_;
    std::vector<Placement> placements_;
    std::vector<Landed> landed_;
    Values lastFile_;
    std::vector<CadensorData> history_;
    std::vector<std::string> lastOrder_;
    std::map<std::string, int> touched_;  // by the agent, and when
    std::map<std::string, Date> runs_;
    bool heldNothing_ = true;
    std::map<std::string, CopyMade> copies_;
    std::set<std::string> abandoned_;
    std::string needless_;
    std::string told_;
    std::string trace_;
};

}  // namespace schedules

// Thousands of schedules, each seeded and reproducible
// (CADENSOR_SCHEDULE_SEED=<n> plays that one alone, CADENSOR_SCHEDULE_COUNT
// sets how many, CADENSOR_SCHEDULE_TRACE=1 traces more,
// CADENSOR_SCHEDULE_LIST=1 goes on past failures and lists each in a
// line): after each, the files hold what each side wrote, as the
// schedule's class comment says.
TEST_F(DataFileStoreTest, RandomSchedulesOfSavesAndOtherProgramsLoseNoEdit) {
    std::uint32_t first = 1;
    int count = 2000;
    if (const char* seed = std::getenv("CADENSOR_SCHEDULE_SEED")) {
        first = std::uint32_t(std::strtoul(seed, nullptr, 10));
        count = 1;
    }
    if (const char* many = std::getenv("CADENSOR_SCHEDULE_COUNT")) count = std::atoi(many);
    int failures = 0;
    const bool list = std::getenv("CADENSOR_SCHEDULE_LIST") != nullptr;
    for (int i = 0; i < count && (list || failures < 3); ++i) {
        const std::uint32_t seed = first + std::uint32_t(i);
        std::string why;
        if (!schedules::Schedule(seed, loop).play(why)) {
            ++failures;
            if (list) {
                std::printf("FAIL %u %s\n", seed, why.substr(0, why.find('\n')).c_str());
                continue;
            }
            ADD_FAILURE() << "schedule " << seed << ":\n" << why;
        }
    }
}

// --- What the user is told.

// At quit with the data folder full, the changes go to the state folder:
// the user is told of that copy, and of none that was never made.
TEST_F(DataFileStoreTest, AFullDiskAtQuitNamesOnlyTheCopyMade) {
    ScopedEnv state("XDG_STATE_HOME", dir.file("state"));
    model.data.shortcuts = {wifi("A", "saved")};
    ASSERT_TRUE(model.save());
    model.update(wifi("M", "mine"));
    ASSERT_EQ(::chmod(file().c_str(), 0400), 0);
    const std::string besideTheFile = file() + ".conflict-";
    ScopedStepHook full([&](FileManager::Step step, const std::string& path, int) {
        if (step == FileManager::Step::writing && path.rfind(besideTheFile, 0) == 0) {
            throw FileError("write \"" + path + "\": No space left on device", ENOSPC);
        }
    });
    StderrCapture capture;
    EXPECT_FALSE(model.save(ShortcutModel::Moment::last));
    const std::string told = capture.text();
    const std::regex named(R"(kept in (/[^ ;)]*\.conflict-[0-9]{8}-[0-9]{6}(-[0-9]+)?))");
    int copies = 0;
    for (std::sregex_iterator it(told.begin(), told.end(), named), end; it != end; ++it) {
        ++copies;
        EXPECT_TRUE(fs::exists((*it)[1].str())) << (*it)[1] << " named, never made: " << told;
    }
    EXPECT_EQ(copies, 1) << told;
}

// --- Sizes.

// A file the agent would write is read whatever its size and wherever it
// came from: without the record beside it (another machine, a backup that
// skips dot files), or the agent's own conflict copy renamed into place.
TEST_F(DataFileStoreTest, AFileTheAgentWouldWriteIsNeverRefusedForItsSize) {
    ScopedReadBound bound;
    const CadensorData large{.shortcuts = {padding(kSmallBound + 512), wifi("A", "a")}};
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> place;
    };
    const Case cases[] = {
        {"saved here, the record gone",
         [&](const TempDir& folder) {
             ShortcutModel writer{URL::fileURLWithPath(folder.path(), true)};
             writer.data = large;
             ASSERT_TRUE(writer.save());
             fs::remove(folder.file(ShortcutModel::ownWritesFileName));
         }},
        {"written elsewhere, as this program writes it",
         [&](const TempDir& folder) { folder.write("data.cadn", encode(large)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        c.place(folder);
        ASSERT_GT(fs::file_size(folder.file("data.cadn")), kSmallBound);
        ShortcutModel store{URL::fileURLWithPath(folder.path(), true)};
        StderrCapture capture;
        // Read off the loop, as any file beyond the read bound.
        EXPECT_EQ(store.load(), ShortcutModel::LoadResult::notRead);
        EXPECT_TRUE(loop->runUntil([&] { return store.data == large; }, 30));
        const std::string told = capture.text();
        EXPECT_TRUE(copiesBeside(folder.path()).empty()) << told;
    }
}

// Whatever bound the reader keeps, the writer keeps: data the reader would
// refuse is not written (it stays in memory, and is said so); a file or a
// record that names a size beyond it is never read, so it costs nothing.
TEST_F(DataFileStoreTest, TheWriterKeepsTheReadersBoundAndAHugeFileIsNeverRead) {
    ScopedReadBound bound;
    model.data.shortcuts = {wifi("A", "a")};
    ASSERT_TRUE(model.save());
    const std::string saved = TempDir::read(file());
    model.update(padding(ShortcutModel::writeBound() + 1));
    StderrCapture capture;
    EXPECT_FALSE(model.save());
    const std::string told = capture.text();
    EXPECT_EQ(TempDir::read(file()), saved);
    EXPECT_NE(told.find("larger than"), std::string::npos) << told;

    // A record claiming a file past that bound: the file is not read at all.
    const std::string huge = encode(CadensorData{.shortcuts = {padding(ShortcutModel::writeBound() + 1)}});
    dir.write(ShortcutModel::ownWritesFileName, std::to_string(huge.size()) + " " + std::string(64, '0') + "\n");
    dir.write("data.cadn", huge);
    bool read = false;
    ScopedStepHook hook([&](FileManager::Step step, const std::string& path, int) {
        if (step == FileManager::Step::reading && fs::path(path).filename() == "data.cadn") read = true;
    });
    ShortcutModel store{URL::fileURLWithPath(dir.path(), true)};
    StderrCapture atLoad;
    EXPECT_EQ(store.load(), ShortcutModel::LoadResult::unreadable);
    atLoad.text();
    EXPECT_FALSE(read);
}
