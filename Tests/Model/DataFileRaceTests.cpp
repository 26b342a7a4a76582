// The data file store against other programs that write the file while the
// agent saves: the one rule of DataFileStore.h, case by case and over seeded
// random schedules.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "DataFolder.h"
#include "DataMerge.h"
#include "FileManager.h"
#include "ModelSamples.h"
#include "ShortcutModel.h"
#include "TempDir.h"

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
    EXPECT_EQ(find(runs.merged, "A")->lastRun, std::optional(Date(800000002)));
    runs = mergeVersions(base, with(runAt("A", 800000001)), with(runAt("A", 800000002)), {});
    EXPECT_EQ(find(runs.merged, "A")->lastRun, std::optional(Date(800000002)));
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
    ::testing::internal::CaptureStderr();
    model.save();
    const std::string told = ::testing::internal::GetCapturedStderr();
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
    EXPECT_EQ(find(*inFile, "A")->lastRun, std::optional(Date(800000000.5)));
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
        ::testing::internal::CaptureStderr();
        store.save();
        loop->advance(ShortcutModel::saveDelay);
        store.save();
        const std::string told = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(edited);
        EXPECT_TRUE(keptSomewhere(folder.path(), "USER", told)) << told;
        EXPECT_TRUE(keptSomewhere(folder.path(), "mine", told)) << told;
    }
}

// --- No copy for changes only one side made.

// After a lost race the other program goes on editing the version put back:
// changing, removing, adding triggers. Each is an edit only it made: taken,
// no copy, and a removed trigger stays removed.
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        ShortcutModel store{URL::fileURLWithPath(folder.path(), true)};
        store.data.shortcuts = {wifi("A", "a"), wifi("B", "b")};
        ASSERT_TRUE(store.save());
        run(store, "A", 800000000.5);
        store.update(wifi("M", "mine"));
        bool raced = false;
        const std::string target = folder.file("data.cadn");
        {
            ScopedStepHook hook([&](FileManager::Step step, const std::string& path, int) {
                if (step == FileManager::Step::writing && path == target && !std::exchange(raced, true)) {
                    renameIn(folder.path(), [](CadensorData& d) { d.shortcuts.push_back(wifi("E-first", "first")); });
                }
            });
            ::testing::internal::CaptureStderr();
            store.save();
        }
        renameIn(folder.path(), c.next);
        store.dataFileMayHaveChanged();
        store.save();
        loop->advance(ShortcutModel::saveDelay);
        const std::string told = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(copiesBeside(folder.path()).empty()) << told;
        EXPECT_EQ(namesIn(target), c.names) << told;
        EXPECT_TRUE(decode(TempDir::read(target)) == std::optional(store.data));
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
        ::testing::internal::CaptureStderr();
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
        const std::string told = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(namesIn(target).count("the user's edit")) << told;
        EXPECT_EQ(find(*decode(TempDir::read(target)), "A")->lastRun, std::optional(Date(800000000.5)));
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

// One schedule: the agent's edits, runs and saves interleaved with another
// program's renames, in-place writes in pieces, equal-size edits that keep
// the file's time, removals, and kills of the agent at a step of a save.
// Trigger names are five characters ("n…" at first, "a…" the agent's, "o…"
// the other program's), so any name can be swapped for another of the same
// size.
class Schedule {
public:
    Schedule(std::uint32_t seed, TestRunLoop& loop) : random_(seed), loop_(loop) {}

    // Runs the schedule; false with `why` when an invariant broke.
    bool play(std::string& why) {
        if (folder_.path().empty()) {
            why = "no folder";
            return false;
        }
        ::testing::internal::CaptureStderr();
        {
            ShortcutModel first{url()};
            for (int i = 0; i < 4; ++i) first.data.shortcuts.push_back(wifi("N" + std::to_string(i), token('n')));
            first.save();
        }
        start();
        const int steps = pick(4, 10);
        for (int i = 0; i < steps && why.empty(); ++i) step();
        settle();
        told_ += ::testing::internal::GetCapturedStderr();
        model_.reset();
        if (why.empty()) check(why);
        return why.empty();
    }

private:
    std::string file() const { return folder_.path() + "/data.cadn"; }
    URL url() const { return URL::fileURLWithPath(folder_.path(), true); }
    int pick(int from, int to) { return std::uniform_int_distribution<int>(from, to)(random_); }
    std::string token(char side) {
        char text[6];
        std::snprintf(text, sizeof text, "%c%04d", side, next_++);
        names_.insert(text);
        return text;
    }

    void start() {
        ShortcutModel::removeAbandonedTemporaryFiles(url());
        model_.emplace(url());
        model_->load();
    }

    // Who last changed each trigger since the schedule began.
    void touched(const std::string& id, char side) { (side == 'a' ? ours_ : theirs_).insert(id); }

    // A name replaced by one who saw it is no longer owed to anyone.
    void replaced(const std::string& name) { superseded_.insert(name); }

    void agentEdit() {
        auto& data = model_->data;
        const int what = pick(0, 3);
        if (data.shortcuts.empty() || what == 0) {
            const std::string id = "X" + std::to_string(next_);
            touched(id, 'a');
            model_->update(wifi(id, token('a')));
            trace("the agent adds " + id + " " + model_->data.shortcuts.back().name);
        } else if (what == 1) {
            ShortcutData s = data.shortcuts[std::size_t(pick(0, int(data.shortcuts.size()) - 1))];
            touched(s.id, 'a');
            replaced(s.name);
            std::erase_if(data.shortcuts, [&](auto& x) { return x.id == s.id; });
            model_->notifyDataUpdated();
            trace("the agent removes " + s.id + " " + s.name);
        } else {
            ShortcutData s = data.shortcuts[std::size_t(pick(0, int(data.shortcuts.size()) - 1))];
            touched(s.id, 'a');
            replaced(s.name);
            trace("the agent renames " + s.id + " " + s.name);
            s.name = token('a');
            model_->update(s);
            trace("  to " + s.name);
        }
    }

    void agentRun() {
        auto& data = model_->data;
        if (data.shortcuts.empty()) return;
        ShortcutData s = data.shortcuts[std::size_t(pick(0, int(data.shortcuts.size()) - 1))];
        s.lastRun = Date(when_ += 1.25);
        model_->update(s);
        trace("the agent runs " + s.id);
    }

    // The other program's next version of the file as it reads it now; absent
    // when it cannot read it.
    std::optional<std::string> theirNext() {
        auto current = decode(TempDir::read(file()));
        if (!current) return std::nullopt;
        const int what = pick(0, 2);
        if (current->shortcuts.empty() || what == 0) {
            const std::string id = "Y" + std::to_string(next_);
            touched(id, 'o');
            current->shortcuts.push_back(wifi(id, token('o')));
            trace("they add " + id + " " + current->shortcuts.back().name);
        } else {
            auto at = current->shortcuts.begin() + pick(0, int(current->shortcuts.size()) - 1);
            touched(at->id, 'o');
            replaced(at->name);
            trace(std::string(what == 1 ? "they remove " : "they rename ") + at->id + " " + at->name);
            if (what == 1) {
                current->shortcuts.erase(at);
            } else {
                at->name = token('o');
            }
        }
        return encode(*current);
    }

    // What the other program does, at once or in pieces.
    // slowRename: reads the file at one step, renames its version in at a
    // later one. twoRenames: renames one in, and another once the agent's
    // version is in place (so the race's putting back displaces it).
    enum class Theirs { rename, inPlace, equalSize, removal, slowRename, twoRenames };
    void theirAction(Theirs kind) {
        static const char* const kinds[] = {"by a rename", "in place, in pieces", "in place, equal size",
                                            "by removing it", "by a rename, read earlier", "by two renames"};
        trace(std::string("they write the file ") + kinds[int(kind)]);
        switch (kind) {
            case Theirs::rename:
                if (auto text = theirNext()) {
                    const std::string beside = folder_.path() + "/other.tmp";
                    std::ofstream(beside, std::ios::binary | std::ios::trunc) << *text;
                    fs::rename(beside, file());
                }
                break;
            case Theirs::twoRenames:
                renameAtExchange_ = true;
                theirAction(Theirs::rename);
                break;
            case Theirs::slowRename:
                if (auto text = theirNext()) pendingRename_ = *text;
                break;
            case Theirs::inPlace:
                if (auto text = theirNext()) {
                    halfWriter_ = ::open(file().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
                    rest_ = text->substr(text->size() / 2);
                    if (halfWriter_ >= 0 && ::write(halfWriter_, text->data(), text->size() / 2) < 0) finishInPlace();
                }
                break;
            case Theirs::equalSize: {
                const std::string text = TempDir::read(file());
                auto current = decode(text);
                if (!current || current->shortcuts.empty()) break;
                const ShortcutData& s = current->shortcuts[std::size_t(pick(0, int(current->shortcuts.size()) - 1))];
                touched(s.id, 'o');
                replaced(s.name);
                writeInPlaceKeepingTime(file(), withNameReplaced(text, s.name, token('o')));
                break;
            }
            case Theirs::removal:
                if (fs::exists(file())) {
                    // Removing the file removes every name in it, seen.
                    if (auto current = decode(TempDir::read(file()))) {
                        for (const auto& s : current->shortcuts) {
                            touched(s.id, 'o');
                            replaced(s.name);
                        }
                    }
                    fs::remove(file());
                }
                break;
        }
    }

    void finishInPlace() {
        if (pendingRename_) {
            const std::string beside = folder_.path() + "/other.tmp";
            std::ofstream(beside, std::ios::binary | std::ios::trunc) << *pendingRename_;
            fs::rename(beside, file());
            pendingRename_.reset();
        }
        if (halfWriter_ < 0) return;
        if (::write(halfWriter_, rest_.data(), rest_.size()) < 0) ADD_FAILURE() << "write";
        ::close(halfWriter_);
        halfWriter_ = -1;
    }

    // A save with another program's action, or a kill, at one of its steps.
    void racingSave(bool kill) {
        const int at = pick(1, 6);
        const Theirs kind = Theirs(pick(0, 5));
        int steps = 0;
        int writes = 0;
        FileManager::setStepHook([&](FileManager::Step step, const std::string& path, int) {
            if (step == FileManager::Step::writing && path == file()) ++writes;
            if (step == FileManager::Step::exchanged && std::exchange(renameAtExchange_, false)) {
                theirAction(Theirs::rename);
            }
            if (step == FileManager::Step::reading || step == FileManager::Step::leaseHeld) return;
            ++steps;
            if (steps == at) {
                if (kill) throw Killed{};
                theirAction(kind);
            } else if (steps == at + 2) {
                finishInPlace();
            }
        });
        trace(std::string("a save, ") + (kill ? "killed" : "raced") + " at step " + std::to_string(at));
        try {
            model_->save();
        } catch (const Killed&) {
            FileManager::setStepHook({});
            renameAtExchange_ = false;
            killed_ = true;
            // What the agent held only in memory goes with it: nothing else
            // holds it (no journal).
            std::set<std::string> onDisk = namesIn(file());
            for (const auto& copy : copiesBeside(folder_.path())) {
                for (const auto& name : namesIn(copy)) onDisk.insert(name);
            }
            for (const auto& s : model_->data.shortcuts) {
                if (s.name[0] == 'a' && !onDisk.count(s.name)) superseded_.insert(s.name);
            }
            model_.reset();
            start();
            return;
        }
        FileManager::setStepHook({});
        renameAtExchange_ = false;
        finishInPlace();
        maxWrites_ = std::max(maxWrites_, writes);
        model_->dataFileMayHaveChanged();
    }

    void step() {
        switch (pick(0, 5)) {
            case 0: agentEdit(); break;
            case 1: agentRun(); break;
            case 2:
                trace("a save");
                model_->save();
                break;
            case 3: racingSave(false); break;
            case 4:
                theirAction(Theirs(pick(0, 4)));
                finishInPlace();
                model_->dataFileMayHaveChanged();
                break;
            case 5: racingSave(pick(0, 2) == 0); break;
        }
        loop_->advance(0.25);
    }

    void settle() {
        finishInPlace();
        model_->dataFileMayHaveChanged();
        loop_->advance(60);
        model_->save();
        loop_->advance(ShortcutModel::saveDelay);
    }

    void check(std::string& why) {
        std::set<std::string> kept = namesIn(file());
        std::size_t conflicts = 0;
        for (const auto& copy : copiesBeside(folder_.path())) {
            if (told_.find(copy) == std::string::npos) why += "a copy no one named: " + copy + "\n";
            if (copy.find(".unreadable-") != std::string::npos) why += "a whole file called unreadable: " + copy + "\n";
            // Two versions of theirs within one exchange: the later one,
            // displaced by putting the first back, is kept as what it is.
            if (told_.find("another version written meanwhile is kept in " + copy + "\n") == std::string::npos) {
                ++conflicts;
            }
            for (const auto& name : namesIn(copy)) kept.insert(name);
        }
        for (const auto& name : names_) {
            if (!superseded_.count(name) && !kept.count(name)) why += "the edit " + name + " is in no file\n";
        }
        bool bothChanged = false;
        for (const auto& id : ours_) bothChanged = bothChanged || theirs_.count(id);
        if (conflicts > 0 && !bothChanged && !killed_) why += "a copy though no trigger was changed by both\n";
        if (maxWrites_ > 8) why += "a save wrote " + std::to_string(maxWrites_) + " times\n";
        if (!why.empty()) why += trace_ + told_;
    }

    void trace(const std::string& line) { trace_ += line + "\n"; }

    std::mt19937 random_;
    TestRunLoop& loop_;
    FastFolder folder_;
    std::optional<ShortcutModel> model_;
    int next_ = 0;
    double when_ = 800000000.0;
    std::set<std::string> names_;
    std::set<std::string> superseded_;
    std::set<std::string> ours_;
    std::set<std::string> theirs_;
    int halfWriter_ = -1;
    std::optional<std::string> pendingRename_;
    bool renameAtExchange_ = false;
    std::string rest_;
    bool killed_ = false;
    int maxWrites_ = 0;
    std::string told_;
    std::string trace_;
};

}  // namespace schedules

// Thousands of schedules, each seeded and reproducible
// (CADENSOR_SCHEDULE_SEED=<n> plays that one alone): after each, every edit of
// either side not replaced by one who saw it is in data.cadn or in a copy
// named on standard error, no whole file is called unreadable, a copy is made
// only when both sides changed a trigger (or a kill cut a save short), and no
// save writes more than a few times.
TEST_F(DataFileStoreTest, RandomSchedulesOfSavesAndOtherProgramsLoseNoEdit) {
    std::uint32_t first = 1;
    int count = 2000;
    if (const char* seed = std::getenv("CADENSOR_SCHEDULE_SEED")) {
        first = std::uint32_t(std::strtoul(seed, nullptr, 10));
        count = 1;
    }
    if (const char* many = std::getenv("CADENSOR_SCHEDULE_COUNT")) count = std::atoi(many);
    int failures = 0;
    for (int i = 0; i < count && failures < 3; ++i) {
        const std::uint32_t seed = first + std::uint32_t(i);
        std::string why;
        if (!schedules::Schedule(seed, loop).play(why)) {
            ++failures;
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
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(model.save(ShortcutModel::Moment::last));
    const std::string told = ::testing::internal::GetCapturedStderr();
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
        ::testing::internal::CaptureStderr();
        // Read off the loop, as any file beyond the read bound.
        EXPECT_EQ(store.load(), ShortcutModel::LoadResult::notRead);
        EXPECT_TRUE(loop->runUntil([&] { return store.data == large; }, 30));
        const std::string told = ::testing::internal::GetCapturedStderr();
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
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(model.save());
    const std::string told = ::testing::internal::GetCapturedStderr();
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
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(store.load(), ShortcutModel::LoadResult::unreadable);
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(read);
}
