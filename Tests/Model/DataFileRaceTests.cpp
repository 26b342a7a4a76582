// The data file store against other programs that write the file while the
// agent saves: the one rule of DataFileStore.h, case by case and over seeded
// random schedules.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <functional>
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

// The model's view of a version: each trigger's value (its name, a token
// unique to each write) and the setting autoStart, by key; absent is "".
using Values = std::map<std::string, std::string>;
const std::string kAutoStart = "setting autoStart";

Values valuesOf(const CadensorData& data) {
    Values out;
    for (const auto& s : data.shortcuts) out[s.id] = s.name;
    out[kAutoStart] = data.autoStart ? "on" : "off";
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

// What must survive, by the model's own reading of the rule, from the
// contents each side read and wrote: each write of a value by a side that
// had seen the value before replaces that one; every value not replaced
// so is owed, in data.cadn or a told copy. A removal is a value too ("").
struct Truth {
    std::map<std::string, std::set<std::string>> owed;

    // `replaced`: the version the store held when this one landed.
    void wrote(const Values& seen, const Values& written, const Values* replaced = nullptr) {
        for (const auto& key : keysOf({&seen, &written})) {
            const std::string before = valueIn(seen, key);
            const std::string after = valueIn(written, key);
            if (before == after) continue;  // carried, not written
            owed[key].erase(before);
            // What the store holds already is no change it can see: not
            // owed for this write (it is, where someone else's).
            if (replaced && valueIn(*replaced, key) == after) continue;
            owed[key].insert(after);
        }
    }
};

// One schedule: the agent's edits, runs and saves interleaved with another
// program that renames its versions in, writes in place in pieces (one open
// or several), opens the file at one step and writes at a later one (with
// and without emptying it first), writes on what it read a while ago, puts
// earlier versions and backups back (by rename or in place), swaps in an
// unrelated set-up, removes the file, and kills of the agent at a step of a
// save. Trigger names are five characters ("n…" at first, "a…" the agent's,
// "o…" the other program's, "z…" an unrelated set-up's), so any name can be
// swapped for another of the same size. After it, data.cadn and the copies
// are checked against the model's Truth alone, not the store's messages.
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
            truth_.wrote({}, valuesOf(first.data));
        }
        remember();
        watchPlacements();
        start();
        const int steps = pick(4, 12);
        for (int i = 0; i < steps && why.empty(); ++i) step();
        settle();
        FileManager::setStepHook({});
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
        return text;
    }
    // A trigger's id, never used before in the schedule.
    std::string freshID(char kind) { return std::string(1, kind) + std::to_string(ids_++); }
    double now() { return loop_->uptimeNow(); }
    void trace(const std::string& line) { trace_ += line + "\n"; }

    // The agent's version just put in place by an exchange (`displaced` is
    // what it displaced): what a reader now sees.
    // The agent's version just put in place by an exchange: what a reader
    // now sees. What it displaced is read as the store reads it, once the
    // exchange's steps are through (the other program may still write it).
    void notePlacement(const std::string& displaced) {
        if (model_ && valuesIn(file()) && valueIn(*valuesIn(file()), kAutoStart) == (model_->data.autoStart ? "on" : "off")) {
            toggledUnsaved_ = false;
        }
        placements_.push_back({.at = now(),
                               .seq = ++seq_,
                               .before = {},
                               .placed = valuesIn(file()).value_or(Values{}),
                               .started = history_.empty() ? Values{} : valuesOf(history_.back()),
                               .displaced = displaced,
                               .known = storeBase_});
    }
    // The steps of the agent's writes of the data file: one that found no
    // file to exchange with renamed its version in all the same.
    void noteStep(FileManager::Step step, const std::string& path, int fd) {
        if (step == FileManager::Step::reading) noteRead(path, fd);
        if (step == FileManager::Step::writing) writingData_ = path == file();
        if (step == FileManager::Step::exchanged) {
            writingData_ = false;
            notePlacement(path);
            // The base only once the store found the displaced version was
            // what it knew (or nothing); it reads that next.
            baseBeforeExchange_ = storeBase_;
            exchangedDisplaced_ = path;
            placedByExchange_ = valuesIn(file());
        }
        if (step == FileManager::Step::folderSynced && std::exchange(writingData_, false)) {
            notePlacement(folder_.path() + "/no file displaced");
            storeBase_ = valuesIn(file());
        }
    }
    // What the store reads of the data file, or of what its exchange
    // displaced, and takes as the version its data started from: a version
    // of another program's equal to it there is no change the store sees.
    void noteRead(const std::string& path, int fd) {
        const bool temporary = fs::path(path).filename().string().rfind(".data.cadn.", 0) == 0;
        if (path != file() && path != exchangedDisplaced_ && !temporary) return;
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) return;
        std::string text(std::size_t(st.st_size), '\0');
        if (::pread(fd, text.data(), text.size(), 0) != ssize_t(text.size())) return;
        auto data = decode(text);
        // The second read of what an exchange displaced is the store
        // looking whether its own came back after putting that back, no
        // take; later ones take it.
        const int reads = temporary ? ++readsOf_[path] : 0;
        if (data && reads != 2) storeTakes(valuesOf(*data));
        if (path != file() && path != exchangedDisplaced_) return;
        if (path == exchangedDisplaced_) {
            exchangedDisplaced_.clear();
            // The agent's own version there: the store put back what its
            // exchange displaced (a writer held it), and the base stays.
            if (data && placedByExchange_ && valuesOf(*data) == *placedByExchange_) return;
            // What the data started from, or nothing: the agent's version
            // stays, and is the base now.
            if (text.empty() || (data && baseBeforeExchange_ && valuesOf(*data) == *baseBeforeExchange_)) {
                storeBase_ = placedByExchange_;
                return;
            }
        }
        if (!data) return;
        storeBase_ = valuesOf(*data);
    }
    void resolvePlacements() {
        for (auto& p : placements_) {
            if (p.displaced.empty()) continue;
            // Being written (emptied by a redirection, say): the store
            // compares with the version it knew, as the file was last seen.
            // The same as the agent's (another program wrote just that): the
            // store takes it for what it knew, too.
            auto v = valuesIn(p.displaced);
            // Raced: another version was there, or a writer at it; the
            // store puts it back.
            const Values known = p.known ? *p.known : history_.empty() ? Values{} : valuesOf(history_.back());
            p.raced = (v && *v != p.placed && *v != known) ||
                      (!v && FileManager::defaultManager().isOpenForWriting(p.displaced));
            if (v && *v != p.placed) {
                p.before = *v;
            } else if (!history_.empty()) {
                p.before = valuesOf(history_.back());
            }
            p.displaced.clear();
        }
    }
    // Every save's exchange is noted, also of saves no one races, and what
    // the agent holds when it makes a copy.
    void watchPlacements() {
        FileManager::setStepHook([this](FileManager::Step step, const std::string& path, int fd) {
            noteCopy(step, path);
            noteStep(step, path, fd);
            if (step == FileManager::Step::folderSynced) resolvePlacements();
        });
    }
    void noteCopy(FileManager::Step step, const std::string& path) {
        if (step != FileManager::Step::writing && step != FileManager::Step::moved) return;
        if (fs::path(path).filename().string().rfind("data.cadn.", 0) != 0 || !model_) return;
        atCopy_.emplace(path, AtCopy{.data = valuesOf(model_->data), .owed = truth_.owed, .seq = ++seq_});
    }

    void start() {
        ShortcutModel::removeAbandonedTemporaryFiles(url());
        model_.emplace(url());
        model_->load();
    }

    // What the file held at the end of the last step, as the store most
    // likely last read it: a version equal to it there is no change the
    // store can see.
    std::optional<Values> lastSeen() const {
        if (storeBase_) return storeBase_;
        if (history_.empty()) return valuesIn(file());
        return valuesOf(history_.back());
    }

    // Versions of the file as they were, for the other program to put back.
    void remember() {
        auto data = decode(TempDir::read(file()));
        if (data) history_.push_back(*data);
        trace("  data.cadn: " + (data ? ::testing::PrintToString(valuesOf(*data)) : std::string("-")));
        if (std::getenv("CADENSOR_SCHEDULE_TRACE")) {
            std::string owed;
            for (const auto& [key, values] : truth_.owed) owed += " " + key + "=" + ::testing::PrintToString(values);
            trace("  owed:" + owed);
            if (storeBase_) trace("  store base: " + ::testing::PrintToString(*storeBase_));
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
        const int what = pick(0, 4);
        if (data.shortcuts.empty() || what == 0) {
            const std::string id = freshID('X');
            model_->update(wifi(id, token('a')));
            trace("the agent adds " + id + " " + model_->data.shortcuts.back().name);
        } else if (what == 1) {
            ShortcutData s = data.shortcuts[std::size_t(pick(0, int(data.shortcuts.size()) - 1))];
            std::erase_if(data.shortcuts, [&](auto& x) { return x.id == s.id; });
            model_->notifyDataUpdated();
            trace("the agent removes " + s.id + " " + s.name);
        } else if (what == 2 && !toggledUnsaved_) {
            // Not set back before it was in the file: an on and off again is
            // no change anyone can see, yet it would read as two writes here.
            toggledUnsaved_ = true;
            data.autoStart = !data.autoStart;
            model_->notifyDataUpdated();
            trace(std::string("the agent sets autoStart ") + (data.autoStart ? "on" : "off"));
        } else {
            ShortcutData s = data.shortcuts[std::size_t(pick(0, int(data.shortcuts.size()) - 1))];
            trace("the agent renames " + s.id + " " + s.name);
            s.name = token('a');
            model_->update(s);
            trace("  to " + s.name);
        }
        const Values after = valuesOf(model_->data);
        for (const auto& key : keysOf({&before, &after})) {
            if (valueIn(before, key) != valueIn(after, key)) {
                agentEdits_.push_back({key, valueIn(before, key), valueIn(after, key)});
            }
        }
        truth_.wrote(before, after);
    }

    void agentRun() {
        auto& data = model_->data;
        if (data.shortcuts.empty()) return;
        ShortcutData s = data.shortcuts[std::size_t(pick(0, int(data.shortcuts.size()) - 1))];
        s.lastRun = Date(when_ += 1.25);
        model_->update(s);
        trace("the agent runs " + s.id);
    }

    // --- The other program. One action at a time: what it starts, it
    // finishes before it starts the next, as one program does.

    // Its next version of what it read: a trigger added, removed or
    // renamed, or autoStart switched.
    CadensorData theirNext(CadensorData current) {
        const int what = pick(0, 3);
        if (current.shortcuts.empty() || what == 0) {
            const std::string id = freshID('Y');
            current.shortcuts.push_back(wifi(id, token('o')));
            trace("  adding " + id + " " + current.shortcuts.back().name);
        } else if (what == 3) {
            current.autoStart = !current.autoStart;
            trace(std::string("  setting autoStart ") + (current.autoStart ? "on" : "off"));
        } else {
            auto at = current.shortcuts.begin() + pick(0, int(current.shortcuts.size()) - 1);
            trace(std::string(what == 1 ? "  removing " : "  renaming ") + at->id + " " + at->name);
            if (what == 1) {
                current.shortcuts.erase(at);
            } else {
                at->name = token('o');
            }
        }
        return current;
    }

    // A version of theirs is whole in a file: from now on it is owed.
    // `readAt`: when it read what it saw. The window in which the agent
    // cannot know what a version was written on is its process's own: a
    // version read before a kill and written after it is taken as written
    // on what the file held then, by the rule and so by the model.
    // What each version of theirs changed is settled when the store takes
    // it, as the rule decides then: with nothing of its own unsaved, the
    // agent takes a version as written, whatever it was written on (as if
    // on what the store held). One the store never reads is settled as
    // written on what it read, in order, before a later one.
    void written(const CadensorData& seen, const CadensorData& version, std::optional<Values> replaced = std::nullopt,
                 int readAt = 0) {
        externals_.push_back({.at = now(), .seq = ++seq_, .values = valuesOf(version)});
        queued_.push_back({.seen = valuesOf(seen), .version = valuesOf(version), .replaced = replaced, .readAt = readAt});
    }
    struct Queued {
        Values seen;
        Values version;
        std::optional<Values> replaced;
        int readAt;
    };
    std::deque<Queued> queued_;
    void settle(const Queued& q, bool taken) {
        const std::optional<Values>& held = taken ? storeBase_ : q.replaced;
        // Written on the agent's version of a lost race, which it read in
        // the instant that was in place, and taken later than a script
        // would write: the rule takes it as written on what it held.
        bool lateOnARace = false;
        for (const auto& p : placements_) {
            lateOnARace = lateOnARace || (p.raced && p.placed == q.seen && now() >= p.at + p.window());
        }
        // Taken as written on what the store held (as well as on what it
        // read, which it saw all the same).
        if (((q.readAt && q.readAt < killedAt_) || lateOnARace) && held) {
            truth_.wrote(q.seen, q.version, &*held);
            truth_.wrote(*held, q.version);
            return;
        }
        truth_.wrote(q.seen, q.version, held ? &*held : nullptr);
    }
    // The store reads `content`: a version of theirs it takes now.
    void storeTakes(const Values& content) {
        auto it = std::find_if(queued_.begin(), queued_.end(), [&](const Queued& q) { return q.version == content; });
        if (it == queued_.end()) return;
        for (auto before = queued_.begin(); before != it; ++before) settle(*before, false);
        settle(*it, true);
        queued_.erase(queued_.begin(), std::next(it));
    }
    void settleQueued() {
        for (const auto& q : queued_) settle(q, false);
        queued_.clear();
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
        std::optional<Values> replaced;  // what the file held when it opened it
        int readAt = 0;
        double since = 0;  // uptime of its first piece
        std::string text;
        int fd = -1;
        std::size_t written = 0;
    };
    std::optional<Writer> writer_;
    // Read now, renamed in at a later step.
    struct Slow {
        CadensorData seen;
        CadensorData version;
        int readAt;
    };
    std::optional<Slow> slow_;

    bool busy() const { return writer_ || slow_; }

    void openWriter(Writer::Kind kind, const CadensorData& seen, const CadensorData& version) {
        Writer w{.kind = kind, .seen = seen, .version = version, .replaced = lastSeen(), .readAt = ++seq_,
                 .since = now(), .text = encode(version)};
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
            written(w.seen, w.version, lastSeen(), w.readAt);
            writer_.reset();
            return;
        }
        const std::size_t upTo = w.written == 0 ? half : w.text.size();
        if (::pwrite(w.fd, w.text.data() + w.written, upTo - w.written, off_t(w.written)) < 0) ADD_FAILURE() << "write";
        w.written = upTo;
        if (w.written < w.text.size()) {
            trace("  the writer writes half");
            return;
        }
        if (w.kind == Writer::Kind::openInPlace && ::ftruncate(w.fd, off_t(w.text.size())) != 0) ADD_FAILURE() << "truncate";
        ::close(w.fd);
        trace("  the writer writes the rest and closes");
        written(w.seen, w.version, lastSeen(), w.readAt);
        writer_.reset();
    }

    void finishSlow() {
        if (!slow_) return;
        trace("  the slow rename lands");
        const std::optional<Values> replaced = lastSeen();
        renameIn(encode(slow_->version));
        written(slow_->seen, slow_->version, replaced, slow_->readAt);
        slow_.reset();
    }

    // Lets what the other program started run to its end.
    void finishTheirs() {
        finishSlow();
        while (writer_) advanceWriter();
    }

    enum class Theirs {
        rename,         // its next version, renamed in
        inPlace,        // written in place, one open, in pieces
        pieces,         // written in place by an open for each piece
        redirection,    // opened and emptied now, written later
        openInPlace,    // opened without emptying now, written over later
        equalSize,      // one name swapped for one of the same size, in place, the time kept
        slowRename,     // read now, renamed in later
        revert,         // an earlier version of the file, renamed in
        restore,        // an earlier version (a backup), copied in place
        swap,           // an unrelated set-up, renamed in
        removal,        // the file removed
        twoRenames,     // renamed in, and another once the agent's version is in place
    };
    static constexpr int kTheirs = 12;

    void theirAction(Theirs kind) {
        static const char* const kinds[] = {"by a rename", "in place, in pieces", "in place, an open a piece",
                                            "by a redirection", "opened in place", "in place, equal size",
                                            "by a rename, read earlier", "back to an earlier version",
                                            "from a backup, copied in place", "with an unrelated set-up",
                                            "by removing it", "by two renames"};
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
                written(*current, next, lastSeen());
                break;
            }
            case Theirs::twoRenames:
                renameAtExchange_ = true;
                theirAction(Theirs::rename);
                break;
            case Theirs::slowRename:
                slow_ = Slow{.seen = *current, .version = theirNext(*current), .readAt = ++seq_};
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
                written(*current, next, lastSeen());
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
                written(*current, earlier, lastSeen());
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
                written(current.value_or(CadensorData{}), unrelated);
                break;
            }
            case Theirs::removal:
                // The rule writes the agent's data again at the next save;
                // what only the file held goes with it, seen by the one who
                // removed it.
                if (fs::exists(file())) {
                    settleQueued();  // what it removes was written before
                    if (current && model_) {
                        const Values memory = valuesOf(model_->data);
                        const Values removed = valuesOf(*current);
                        for (const auto& key : keysOf({&removed, &memory})) {
                            const std::string value = valueIn(removed, key);
                            if (valueIn(memory, key) != value) truth_.owed[key].erase(value);
                        }
                    }
                    fs::remove(file());
                    storeBase_ = valuesOf(CadensorData{});  // seen missing at the look that follows
                }
                break;
        }
    }

    // --- Saves, with another program's action or a kill at one of their
    // steps.

    void racingSave(bool kill) {
        const int at = pick(1, 6);
        // Not a writer whose pieces each open the file by name: one piece
        // before the exchange and one after would land in two files, which
        // no store can help (it had closed the file in between).
        // Nor a removal: the store is to see the file missing before a new
        // one comes, as a look after it does (the model's base then is none).
        Theirs kind = Theirs(pick(0, kTheirs - 1));
        if (kind == Theirs::pieces) kind = Theirs::inPlace;
        if (kind == Theirs::removal) kind = Theirs::rename;
        int steps = 0;
        int writes = 0;
        FileManager::setStepHook([&](FileManager::Step step, const std::string& path, int fd) {
            noteCopy(step, path);
            if (step == FileManager::Step::writing && path == file()) ++writes;
            noteStep(step, path, fd);
            struct ResolveAtTheEnd {
                Schedule* schedule;
                bool now;
                ~ResolveAtTheEnd() {
                    if (now) schedule->resolvePlacements();
                }
            } resolveAtTheEnd{this, step == FileManager::Step::folderSynced};
            if (step == FileManager::Step::exchanged && std::exchange(renameAtExchange_, false)) {
                theirAction(Theirs::rename);
            }
            if (step == FileManager::Step::reading || step == FileManager::Step::leaseHeld ||
                step == FileManager::Step::leaseAsked) {
                return;
            }
            ++steps;
            static const char* const stepNames[] = {"reading", "lease", "writing", "exchanged", "moved", "synced"};
            trace("  step " + std::to_string(steps) + ": " + stepNames[int(step)] + " " + fs::path(path).filename().string());
            if (steps == at) {
                if (kill) throw Killed{};
                theirAction(kind);
            } else if (steps >= at + 2) {
                finishSlow();
                advanceWriter();
            }
        });
        trace(std::string("a save, ") + (kill ? "killed" : "raced") + " at step " + std::to_string(at));
        try {
            model_->save();
        } catch (const Killed&) {
            watchPlacements();
            renameAtExchange_ = false;
            killed();
            return;
        }
        watchPlacements();
        renameAtExchange_ = false;
        maxWrites_ = std::max(maxWrites_, writes);
        model_->dataFileMayHaveChanged();
    }

    // The agent killed: what it held only in memory goes with it (there is
    // no journal), once the next start has cleared up after the save.
    void killed() {
        resolvePlacements();
        settleQueued();
        killedAt_ = ++seq_;
        const Values memory = valuesOf(model_->data);
        const std::vector<std::string> copiesBefore = copiesBeside(folder_.path());
        model_.reset();
        start();
        // Where the start finds what the agent held: the file, and what a
        // save cut short left (kept as copies now); not copies made earlier.
        std::vector<Values> onDisk;
        if (auto v = valuesIn(file())) onDisk.push_back(*v);
        for (const auto& copy : copiesBeside(folder_.path())) {
            if (std::find(copiesBefore.begin(), copiesBefore.end(), copy) != copiesBefore.end()) continue;
            if (auto v = valuesIn(copy)) onDisk.push_back(*v);
        }
        for (auto& [key, owed] : truth_.owed) {
            const std::string held = valueIn(memory, key);
            if (!owed.count(held)) continue;
            bool kept = false;
            for (const auto& v : onDisk) kept = kept || valueIn(v, key) == held;
            if (!kept) {
                trace("  lost with the agent: " + key + " " + held);
                owed.erase(held);
                // What the lost edit replaced is owed again, where it is.
                for (const auto& edit : agentEdits_) {
                    if (edit.key != key || edit.wrote != held) continue;
                    for (const auto& v : onDisk) {
                        if (valueIn(v, key) == edit.replaced) owed.insert(edit.replaced);
                    }
                }
            }
        }
    }

    void step() {
        // A writer putting its pieces in by separate opens is quick about it:
        // a file left half written for longer is set aside by the rule.
        if (writer_ && writer_->kind == Writer::Kind::pieces && now() - writer_->since >= DataFileStore::settleTime / 2) {
            trace("they go on");
            advanceWriter();
            model_->dataFileMayHaveChanged();  // the watch sees it closed
        }
        switch (pick(0, 7)) {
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
                    finishSlow();
                    advanceWriter();
                } else {
                    theirAction(Theirs(pick(0, kTheirs - 1)));
                }
                model_->dataFileMayHaveChanged();
                break;
            case 6: racingSave(pick(0, 2) == 0); break;
            case 7:
                // Longer than the stale-read window: what the agent wrote
                // before is no longer recent. What the other program started
                // ends first.
                trace("time passes");
                finishTheirs();
                model_->dataFileMayHaveChanged();
                loop_->advance(DataFileStore::staleReadWindow + 5);
                break;
        }
        loop_->advance(0.25);
        remember();
        checkNewCopies();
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
            trace("the agent starts again");
            model_.reset();
            start();
            loop_->advance(60);
            model_->save();
        }
        checkNewCopies();
    }

    // --- The check, from the files' contents and the model alone.

    struct External {
        double at;
        int seq;
        Values values;
    };
    struct Placed {
        double at;
        int seq;
        Values before;
        Values placed;
        Values started;  // the file as last seen before the save
        std::string displaced;  // until read
        std::optional<Values> known;  // the store's base when it exchanged
        bool raced = false;
        double window() const {
            return raced ? DataFileStore::racedReadWindow : DataFileStore::staleReadWindow;
        }
    };

    // The rule takes the other program's value where it may have been
    // written on a version before one the agent placed a moment before (or
    // on the agent's version in place during a race), and keeps the
    // agent's in a copy: then data.cadn may hold `value` though the model
    // owes another.
    bool theirsWithinTheWindow(const std::string& key, const std::string& value) const {
        for (const auto& p : placements_) {
            if (valueIn(p.before, key) == valueIn(p.placed, key)) continue;
            for (const auto& e : externals_) {
                if (e.seq > p.seq && e.at < p.at + p.window() && valueIn(e.values, key) == value) {
                    return true;
                }
            }
        }
        return false;
    }

    // A value the rule keeps in a copy, made before `copySeq`, because it
    // cannot know what the other program's version was written on: one the
    // agent placed, which a version of theirs written since lacks; or the
    // agent's where a version of theirs changed what a version the agent
    // displaced held, or set back what the agent's version replaced, in the
    // moments the agent's was in place.
    bool keptByTheRule(const std::string& key, const std::string& value, int copySeq) const {
        for (const auto& p : placements_) {
            const std::string before = valueIn(p.before, key);
            const std::string placed = valueIn(p.placed, key);
            if (before == placed) continue;
            for (const auto& e : externals_) {
                if (e.seq < p.seq || e.seq > copySeq || e.at >= p.at + p.window()) continue;
                const std::string theirs = valueIn(e.values, key);
                if (theirs != placed && value == placed) return true;
                const bool hidden = before != valueIn(p.started, key);
                if (hidden && theirs != before && value != placed && (!placed.empty() || theirs.empty())) return true;
            }
        }
        return false;
    }

    // A copy must hold, when it is made, a value owed that the agent's data
    // lacks (whatever its words), or one of the agent's that the rule keeps
    // there. Later writes may replace what it holds; that makes it no less
    // needed when it was made.
    struct AtCopy {
        Values data;
        std::map<std::string, std::set<std::string>> owed;
        int seq;
    };
    void checkNewCopies() {
        const std::string toldNow = told_ + ::testing::internal::GetCapturedStderr();
        told_ = toldNow;
        ::testing::internal::CaptureStderr();
        for (const auto& path : copiesBeside(folder_.path())) {
            if (!checked_.insert(path).second) continue;
            auto values = valuesIn(path);
            if (!values) continue;
            // A start after a kill keeps what a save cut short left without
            // knowing what it was written on: kept whenever it may hold more.
            if (toldNow.find("a save cut short left a version the data file lacks; it is kept in " + path) !=
                std::string::npos) {
                continue;
            }
            auto at = atCopy_.find(path);
            const Values data = at != atCopy_.end() ? at->second.data : valuesOf(model_->data);
            const auto& owedThen = at != atCopy_.end() ? at->second.owed : truth_.owed;
            const int copySeq = at != atCopy_.end() ? at->second.seq : seq_;
            bool needed = false;
            for (const auto& key : keysOf({&*values, &data})) {
                const std::string value = valueIn(*values, key);
                if (value == valueIn(data, key)) continue;
                auto owed = owedThen.find(key);
                needed = needed || (owed != owedThen.end() && owed->second.count(value)) || keptByTheRule(key, value, copySeq);
            }
            if (!needed) needless_ += "a copy that holds nothing owed that the data lacks: " + path + "\n";
        }
    }

    void check(std::string& why) {
        settleQueued();
        const std::optional<Values> inFile = valuesIn(file());
        if (!inFile) why += "data.cadn does not decode\n";
        const Values fileValues = inFile.value_or(Values{});
        std::vector<std::pair<std::string, Values>> copies;
        for (const auto& copy : copiesBeside(folder_.path())) {
            if (told_.find(copy) == std::string::npos) why += "a copy no one named: " + copy + "\n";
            if (copy.find(".unreadable-") != std::string::npos) why += "a file called unreadable: " + copy + "\n";
            if (auto v = valuesIn(copy)) copies.emplace_back(copy, *v);
        }
        if (!leftovers(folder_.path()).empty()) why += "temporary files left\n";
        for (const auto& [key, owed] : truth_.owed) {
            const std::string held = valueIn(fileValues, key);
            for (const auto& value : owed) {
                bool kept = value == held;
                for (const auto& [path, values] : copies) kept = kept || valueIn(values, key) == value;
                if (!kept) why += key + ": the value \"" + value + "\" is in no file\n";
            }
            // A version left under a temporary name by a save cut short is
            // kept at the next start as a copy, not merged into data.cadn.
            bool leftByAKill = false;
            for (const auto& [path, values] : copies) {
                leftByAKill = leftByAKill ||
                              (owed.count(valueIn(values, key)) &&
                               told_.find("a save cut short left a version the data file lacks; it is kept in " +
                                          path) != std::string::npos);
            }
            if (!owed.empty() && !owed.count(held) && !theirsWithinTheWindow(key, held) && !leftByAKill) {
                why += key + ": data.cadn holds \"" + held + "\", not the last written \"" +
                       ::testing::PrintToString(owed) + "\"\n";
            }
        }
        why += needless_;
        if (maxWrites_ > 8) why += "a save wrote " + std::to_string(maxWrites_) + " times\n";
        if (!why.empty()) {
            why += "owed:";
            for (const auto& [key, owed] : truth_.owed) why += " " + key + "=" + ::testing::PrintToString(owed);
            why += "\ndata.cadn: " + ::testing::PrintToString(fileValues) + "\n";
            for (const auto& [path, values] : copies) why += path + ": " + ::testing::PrintToString(values) + "\n";
            why += trace_ + told_;
        }
    }

    std::mt19937 random_;
    TestRunLoop& loop_;
    FastFolder folder_;
    std::optional<ShortcutModel> model_;
    int next_ = 0;
    int ids_ = 0;
    int killedAt_ = 0;
    bool writingData_ = false;
    std::optional<Values> storeBase_;
    std::optional<Values> baseBeforeExchange_;
    std::string exchangedDisplaced_;
    std::optional<Values> placedByExchange_;
    std::map<std::string, int> readsOf_;
    bool toggledUnsaved_ = false;
    int seq_ = 0;
    double when_ = 800000000.0;
    Truth truth_;
    std::vector<External> externals_;
    std::vector<Placed> placements_;
    std::vector<CadensorData> history_;
    struct AgentEdit {
        std::string key;
        std::string replaced;
        std::string wrote;
    };
    std::vector<AgentEdit> agentEdits_;
    std::set<std::string> checked_;
    std::map<std::string, AtCopy> atCopy_;
    std::string needless_;
    bool renameAtExchange_ = false;
    int maxWrites_ = 0;
    std::string told_;
    std::string trace_;
};

}  // namespace schedules

// Thousands of schedules, each seeded and reproducible
// (CADENSOR_SCHEDULE_SEED=<n> plays that one alone, CADENSOR_SCHEDULE_COUNT
// sets how many): after each, by the model's own reading of the rule from
// what each side read and wrote, every value not replaced by a side that
// had seen it is in data.cadn or a copy named on standard error; data.cadn
// holds the last one written (or, where the rule cannot know what the other
// program started from, the other program's, with the agent's in a copy);
// no copy holds only what data.cadn holds or what was replaced knowingly;
// nothing is called unreadable; no temporary file is left; no save writes
// more than a few times.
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
