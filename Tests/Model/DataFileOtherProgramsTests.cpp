// The data file as other programs really write it while the agent runs:
// editors renaming their version in, `cp` and `mv` putting a backup back,
// a shell redirection that empties the file first and writes a moment
// later, files with two triggers of one id, and files beyond the read bound.
// Real commands and real files, the store's real watch.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DataFolder.h"
#include "DataMerge.h"
#include "FileManager.h"
#include "ModelSamples.h"
#include "OwnVersions.h"
#include "RunProgram.h"
#include "ShellHolder.h"
#include "ShortcutModel.h"
#include "StderrCapture.h"
#include "TempDir.h"

extern char** environ;

using namespace samples;
using namespace datafolder;
namespace fs = std::filesystem;

namespace {

// The data without run times and in the order of ids, to compare what was
// written with what the file holds after the agent saved its runs (a run
// moves its trigger to the end).
CadensorData withoutRuns(CadensorData data) {
    for (auto& s : data.shortcuts) s.lastRun.reset();
    std::sort(data.shortcuts.begin(), data.shortcuts.end(), [](auto& a, auto& b) { return a.id < b.id; });
    return data;
}

// The file's data, run times aside; absent when it does not decode.
std::optional<CadensorData> inFile(const std::string& path) {
    auto data = decode(TempDir::read(path));
    if (!data) return std::nullopt;
    return withoutRuns(*data);
}

// A shell that opens the data file for writing the way a redirection does,
// says so, and writes `text` only once released: `{ …; cat new; } > data.cadn`
// (`truncate`), or `1<>` (opened for writing without emptying it).
class ShellWriter {
public:
    enum class Open { truncate, inPlace };
    ShellWriter(const TempDir& dir, const std::string& text, Open open) {
        fifo_ = dir.file("release-" + std::to_string(counter()++));
        if (::mkfifo(fifo_.c_str(), 0600) != 0) return;
        const std::string source = dir.write("writer-" + std::to_string(counter()++) + ".new", text);
        int saidOpened[2];
        if (::pipe2(saidOpened, O_CLOEXEC) != 0) return;
        const std::string script = open == Open::truncate
                                       ? R"({ echo opened >&2; read line < "$1"; cat "$2"; } > "$3")"
                                       : R"({ echo opened >&2; read line < "$1"; cat "$2"; } 1<> "$3")";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, saidOpened[1], STDERR_FILENO);
        const std::vector<std::string> argv = {"sh", "-c", script, "sh", fifo_, source, dir.file("data.cadn")};
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (::posix_spawnp(&pid_, "sh", &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(saidOpened[1]);
        // The redirection is done once it says so.
        char line[16] = {};
        opened_ = pid_ > 0 && ::read(saidOpened[0], line, sizeof line - 1) > 0 && std::string(line) == "opened\n";
        ::close(saidOpened[0]);
    }
    ~ShellWriter() { finish(); }
    ShellWriter(const ShellWriter&) = delete;
    ShellWriter& operator=(const ShellWriter&) = delete;

    bool opened() const { return opened_; }
    // Lets it write and waits for it to end.
    void finish() {
        if (pid_ <= 0) return;
        {
            std::ofstream release(fifo_);
            release << "go\n";
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        ::unlink(fifo_.c_str());
    }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::string fifo_;
    pid_t pid_ = -1;
    bool opened_ = false;
};

// Runs `hook` once, at the step `at` of a write of the data file itself.
FileManager::StepHook onceAt(const TempDir& dir, FileManager::Step at, std::function<void()> hook) {
    return [target = dir.file("data.cadn"), at, hook = std::move(hook), done = false](
               FileManager::Step step, const std::string& path, int) mutable {
        if (done || step != at) return;
        if (step == FileManager::Step::writing && path != target) return;
        done = true;
        hook();
    };
}

}  // namespace

// Another program writes data.cadn back to a version it had before, restores
// a backup with cp or mv, swaps in an unrelated set-up and back. After each,
// the agent runs a trigger and saves: data.cadn holds what was written last
// (with the agent's later run times), every time, and no copy is made.
TEST_F(DataFileStoreTest, RevertsRestoresAndSwapsHoldThroughSavesOfRunTimes) {
    CadensorData start{.shortcuts = {wifi("A", "alarm"), wifi("B", "backup"), wifi("C", "camera")}};
    model.data = start;
    ASSERT_TRUE(model.save());
    ASSERT_TRUE(model.watchDataFile());
    const std::string backup = dir.write("backup.cadn", TempDir::read(file()));

    // Each step: what the other program writes, and how.
    enum class How { mv, cp };
    struct Step {
        const char* what;
        std::function<CadensorData(CadensorData)> next;
        How how = How::mv;
    };
    auto edited = [](const std::string& id, std::function<void(ShortcutData&)> change) {
        return [id, change](CadensorData d) {
            for (auto& s : d.shortcuts) {
                if (s.id == id) change(s);
            }
            return d;
        };
    };
    const CadensorData backedUp = start;
    const CadensorData unrelated{.shortcuts = {wifi("U1", "unrelated one"), wifi("U2", "unrelated two")},
                                 .autoStart = true};
    std::optional<CadensorData> beforeSwap;
    const std::vector<Step> steps = {
        {"a trigger switched off", edited("B", [](ShortcutData& s) { s.enabled = false; })},
        {"and on again", edited("B", [](ShortcutData& s) { s.enabled = true; })},
        {"a trigger added", [](CadensorData d) { d.shortcuts.push_back(wifi("D", "added")); return d; }},
        {"and removed again", [](CadensorData d) { std::erase_if(d.shortcuts, [](auto& s) { return s.id == "D"; }); return d; }},
        {"a trigger renamed", edited("A", [](ShortcutData& s) { s.name = "renamed"; })},
        {"and named back", edited("A", [](ShortcutData& s) { s.name = "alarm"; })},
        {"autoStart set", [](CadensorData d) { d.autoStart = true; return d; }},
        {"and unset", [](CadensorData d) { d.autoStart = false; return d; }},
        {"the menu bar icon hidden", [](CadensorData d) { d.showMenuBar = false; return d; }},
        {"and its setting removed", [](CadensorData d) { d.showMenuBar = std::nullopt; return d; }},
        {"sleep prevented", [](CadensorData d) { d.preventSleep = true; return d; }},
        {"and allowed", [](CadensorData d) { d.preventSleep = false; return d; }},
        {"a trigger removed", [](CadensorData d) { std::erase_if(d.shortcuts, [](auto& s) { return s.id == "C"; }); return d; }},
        {"the backup restored with cp", [&](CadensorData) { return backedUp; }, How::cp},
        {"a trigger removed again", [](CadensorData d) { std::erase_if(d.shortcuts, [](auto& s) { return s.id == "C"; }); return d; }},
        {"the backup restored with mv", [&](CadensorData) { return backedUp; }},
        {"an unrelated set-up swapped in", [&](CadensorData d) { beforeSwap = d; return unrelated; }},
        {"and swapped back", [&](CadensorData) { return *beforeSwap; }},
    };
    double when = 800000000.0;
    StderrCapture capture;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const CadensorData written = withoutRuns(step.next(inFile(file()).value()));
        if (step.how == How::cp && written == backedUp) {
            ASSERT_EQ(runProgram({"cp", backup, file()}), 0);
        } else {
            const std::string beside = dir.write("editor.tmp", encode(written));
            ASSERT_EQ(runProgram({"mv", beside, file()}), 0);
        }
        ASSERT_TRUE(loop->runUntil([&] { return withoutRuns(model.data) == written; }, 30))
            << ::testing::PrintToString(names(model.data));
        // A few seconds later the agent runs a trigger and saves it.
        loop->advance(3);
        if (!model.data.shortcuts.empty()) run(model, model.data.shortcuts.front().id, when += 1.25);
        loop->advance(ShortcutModel::saveDelay);
        EXPECT_TRUE(inFile(file()) == std::optional(written)) << TempDir::read(file());
        if (!model.data.shortcuts.empty()) {
            const ShortcutData& ran = model.data.shortcuts.back();
            EXPECT_EQ(triggerIn(dataIn(file()), ran.id).lastRun, ran.lastRun);
        }
        EXPECT_TRUE(copiesBeside(dir.path()).empty());
    }
    const std::string told = capture.text();
    EXPECT_TRUE(copiesBeside(dir.path()).empty()) << told;
}

// A shell redirection opens the file (emptying it, or not) after the save
// looked for writers and before its exchange, and writes a moment later:
// what it writes ends in data.cadn, with the agent's run, and no copy.
// Also when the writer opened the agent's version, in place for a moment
// during a race with another version: its edit is taken too.
TEST_F(DataFileStoreTest, AWriterThatOpenedTheFileBeforeTheExchangeIsNeverCutOff) {
    enum class When { beforeTheExchange, duringARace };
    struct Case {
        const char* what;
        When when;
        ShellWriter::Open open;
    };
    const Case cases[] = {
        {"> before the exchange", When::beforeTheExchange, ShellWriter::Open::truncate},
        {"1<> before the exchange", When::beforeTheExchange, ShellWriter::Open::inPlace},
        {"> on the agent's version during a race", When::duringARace, ShellWriter::Open::truncate},
        {"1<> on the agent's version during a race", When::duringARace, ShellWriter::Open::inPlace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        ShortcutModel store{URL::fileURLWithPath(folder.path(), true)};
        store.data.shortcuts = {wifi("A", "a"), wifi("B", "b")};
        ASSERT_TRUE(store.save());
        ASSERT_TRUE(store.watchDataFile());
        run(store, "A", 800000000.5);
        // What the writer writes: longer than what it opens, so that
        // writing over it in place leaves nothing of it behind.
        CadensorData theirs = dataIn(folder.file("data.cadn"));
        theirs.shortcuts.push_back(wifi("W", "the writer's edit, a long name to be longer"));
        std::optional<ShellWriter> writer;
        StderrCapture capture;
        {
            ScopedStepHook hook(c.when == When::beforeTheExchange
                                    ? onceAt(folder, FileManager::Step::writing,
                                             [&] { writer.emplace(folder, encode(theirs), c.open); })
                                    : [&, renamed = false](FileManager::Step step, const std::string& path,
                                                            int) mutable {
                                          if (step == FileManager::Step::writing && path == folder.file("data.cadn") &&
                                              !std::exchange(renamed, true)) {
                                              addFromOutside(folder, "renamed in");
                                          } else if (step == FileManager::Step::exchanged && renamed && !writer) {
                                              // Its edit is on what it finds: the agent's version.
                                              theirs = dataIn(folder.file("data.cadn"));
                                              theirs.shortcuts.push_back(
                                                  wifi("W", "the writer's edit, a long name to be longer"));
                                              writer.emplace(folder, encode(theirs), c.open);
                                          }
                                      });
            store.save();
        }
        ASSERT_TRUE(writer && writer->opened());
        writer->finish();
        ASSERT_TRUE(loop->runUntil([&] { return find(store.data, "W") != nullptr; }, 30));
        loop->advance(ShortcutModel::settleTime + ShortcutModel::saveDelay);
        store.save();
        const std::string told = capture.text();
        auto stored = decode(TempDir::read(folder.file("data.cadn")));
        ASSERT_TRUE(stored) << told;
        EXPECT_TRUE(find(*stored, "W")) << told;
        EXPECT_EQ(triggerIn(*stored, "A").lastRun, std::optional(Date(800000000.5))) << told;
        EXPECT_TRUE(*stored == store.data) << told;
        if (c.when == When::beforeTheExchange) {
            EXPECT_TRUE(copiesBeside(folder.path()).empty()) << told;
        } else {
            // The version renamed in is kept too, in the file or a copy.
            bool kept = find(*stored, "E-renamed in") != nullptr;
            for (const auto& copy : copiesBeside(folder.path())) {
                EXPECT_NE(told.find(copy), std::string::npos) << told;
                kept = kept || namesIn(copy).count("renamed in");
            }
            EXPECT_TRUE(kept) << told;
        }
        EXPECT_TRUE(leftovers(folder.path()).empty()) << ::testing::PrintToString(folderEntries(folder.path()));
    }
}

// Two triggers with one id in a file another program wrote: every read
// gives the later one the same fresh id, so the agent's edit of it and the
// other program's next version of the file are no conflict.
TEST_F(DataFileStoreTest, ATriggerSharingAnIdGetsTheSameFreshIdAtEveryRead) {
    CadensorData written{.shortcuts = {wifi("A", "first A"), wifi("A", "second A"), wifi("B", "b")}};
    dir.write("data.cadn", encode(written));
    ASSERT_EQ(model.load(), ShortcutModel::LoadResult::loaded);
    ASSERT_TRUE(model.watchDataFile());
    ASSERT_EQ(model.data.shortcuts.size(), 3u);
    const std::string fresh = model.data.shortcuts[1].id;
    ASSERT_NE(fresh, "A");
    // The same file read by another store: the same id.
    ShortcutModel again{URL::fileURLWithPath(dir.path(), true)};
    ASSERT_EQ(again.load(), ShortcutModel::LoadResult::loaded);
    ASSERT_EQ(again.data.shortcuts.size(), 3u);
    EXPECT_EQ(again.data.shortcuts[1].id, fresh);

    ShortcutData mine = model.data.shortcuts[1];
    mine.name = "second A, edited here";
    model.update(mine);
    // The other program changes another trigger; its file still has both.
    written.shortcuts[2].name = "b, edited there";
    replaceFromOutside(dir, encode(written));
    StderrCapture capture;
    ASSERT_TRUE(loop->runUntil(
        [&] {
            const ShortcutData* b = find(model.data, "B");
            return b && b->name == "b, edited there";
        },
        30));
    loop->advance(ShortcutModel::saveDelay);
    const std::string told = capture.text();
    EXPECT_TRUE(copiesBeside(dir.path()).empty()) << told;
    EXPECT_EQ(told.find("both changed"), std::string::npos) << told;
    auto stored = decode(TempDir::read(file()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(triggerIn(*stored, fresh).name, "second A, edited here") << told;
    EXPECT_EQ(triggerIn(*stored, "B").name, "b, edited there");
}

// At start, a file its writer has not finished (still open, or closed
// between two pieces) is given the writer's time as on the watch, then
// loaded: never set aside as unreadable.
TEST_F(DataFileStoreTest, AFileHalfWrittenAtStartIsReadOnceItsWriterIsDone) {
    const std::string text = encode(CadensorData{.shortcuts = {wifi("A", "the user's file")}});
    for (bool heldOpen : {true, false}) {
        SCOPED_TRACE(heldOpen ? "held open" : "closed between pieces");
        TempDir folder;
        const std::string path = folder.file("data.cadn");
        int writer = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(::write(writer, text.data(), text.size() / 2), ssize_t(text.size() / 2));
        if (!heldOpen) ::close(writer);
        ShortcutModel store{URL::fileURLWithPath(folder.path(), true)};
        StderrCapture capture;
        EXPECT_EQ(store.load(), ShortcutModel::LoadResult::notRead);
        ASSERT_TRUE(store.watchDataFile());
        loop->advance(ShortcutModel::settleTime / 2);
        store.save();  // a save meanwhile writes nothing over it
        const std::string rest = text.substr(text.size() / 2);
        if (heldOpen) {
            ASSERT_EQ(::write(writer, rest.data(), rest.size()), ssize_t(rest.size()));
            ::close(writer);
        } else {
            std::ofstream(path, std::ios::binary | std::ios::app) << rest;
        }
        ASSERT_TRUE(loop->runUntil([&] { return find(store.data, "A") != nullptr; }, 30));
        loop->advance(ShortcutModel::settleTime);
        const std::string told = capture.text();
        EXPECT_TRUE(copiesBeside(folder.path()).empty()) << told;
        EXPECT_EQ(TempDir::read(path), text);
    }
}

// A file beyond the read bound, at start or renamed in while the agent
// runs, is read, hashed and decoded on the store's thread: the main loop
// never reads it.
TEST_F(DataFileStoreTest, AFileBeyondTheReadBoundIsNeverReadOnTheMainLoop) {
    ScopedReadBound smallBound;
    const CadensorData large{.shortcuts = {padding(), wifi("A", "a")}};
    std::atomic<int> readsOnMain = 0;
    std::atomic<int> readsElsewhere = 0;
    ScopedStepHook hook([&](FileManager::Step step, const std::string& path, int fd) {
        struct stat st {};
        if (step != FileManager::Step::reading || fs::path(path).filename() != "data.cadn" || ::fstat(fd, &st) != 0 ||
            std::uint64_t(st.st_size) <= kSmallBound) {
            return;
        }
        ++(RunLoop::isMainThread() ? readsOnMain : readsElsewhere);
    });
    dir.write("data.cadn", encode(large));
    EXPECT_EQ(model.load(), ShortcutModel::LoadResult::notRead);
    ASSERT_TRUE(model.watchDataFile());
    ASSERT_TRUE(loop->runUntil([&] { return model.data == large; }, 30));
    EXPECT_EQ(readsOnMain, 0);

    CadensorData next = large;
    next.shortcuts.push_back(wifi("B", "renamed in"));
    replaceFromOutside(dir, encode(next));
    ASSERT_TRUE(loop->runUntil([&] { return model.data == next; }, 30));
    EXPECT_EQ(readsOnMain, 0);
    EXPECT_GE(readsElsewhere, 2);
    EXPECT_TRUE(copiesBeside(dir.path()).empty());
}

// An edit in place of a file beyond the read bound that keeps its size and
// sets its times back (`touch -r`, `cp -p` onto it, `rsync --inplace -t`)
// still moves its change time, which no program sets: it is read and taken.
TEST_F(DataFileStoreTest, ALargeFileEditedInPlaceWithItsTimesSetBackIsReadAndTaken) {
    ScopedReadBound smallBound;
    model.data = {.shortcuts = {padding(), wifi("A", "aaaa")}};
    ASSERT_TRUE(model.save());
    ASSERT_TRUE(model.watchDataFile());
    struct stat before {};
    ASSERT_EQ(::stat(file().c_str(), &before), 0);
    CadensorData edited = model.data;
    edited.shortcuts[1].name = "bbbb";
    const std::string text = encode(edited);
    ASSERT_EQ(text.size(), std::size_t(before.st_size));
    editInPlace(dir, text);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file().c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(file().c_str(), &after), 0);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    ASSERT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(loop->runUntil([&] { return find(model.data, "A")->name == "bbbb"; }, 30));
    EXPECT_TRUE(copiesBeside(dir.path()).empty());
}

// A program that writes a new version, renamed in, at every moment, also
// while the agent's version is in place for an instant: each version is
// taken, and nothing is kept beside that data.cadn holds.
TEST_F(DataFileStoreTest, VersionsRenamedInDuringEveryExchangeLeaveNoCopyOfWhatTheFileHolds) {
    model.data.shortcuts = {wifi("A", "a")};
    ASSERT_TRUE(model.save());
    int version = 0;
    CadensorData theirs = model.data;  // the other program's own, growing
    auto writeNext = [&] {
        ++version;
        theirs.shortcuts.push_back(wifi("V" + std::to_string(version), "version " + std::to_string(version)));
        replaceFromOutside(dir, encode(theirs));
    };
    ScopedStepHook hook([&](FileManager::Step step, const std::string& path, int) {
        if ((step == FileManager::Step::writing && path == file()) || step == FileManager::Step::exchanged) {
            writeNext();
        }
    });
    StderrCapture capture;
    for (int i = 0; i < 20; ++i) {
        run(model, "A", 800000000.0 + i);
        model.save();
    }
    FileManager::setStepHook({});
    loop->advance(ShortcutModel::saveDelay);
    model.save();
    const std::string told = capture.text();
    auto stored = decode(TempDir::read(file()));
    ASSERT_TRUE(stored);
    for (int i = 1; i <= version; ++i) EXPECT_TRUE(find(*stored, "V" + std::to_string(i))) << i << told;
    for (const auto& copy : copiesBeside(dir.path())) {
        auto kept = decode(TempDir::read(copy));
        EXPECT_FALSE(kept && holdsNothingMore(*kept, *stored)) << copy << " holds nothing data.cadn lacks\n" << told;
    }
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

// --- Another program changing one field of a trigger while the user
// changes another.

namespace {

ShortcutData light(const std::string& id, const std::string& name) {
    ShortcutData s = trigger(id, ShortcutData::Appearance{.event = ShortcutData::Appearance::Event::light});
    s.name = name;
    return s;
}

bool isDark(const ShortcutData& s) {
    const auto* appearance = s.type.as<ShortcutData::Appearance>();
    return appearance && appearance->event == ShortcutData::Appearance::Event::dark;
}

// A script's version of what it read: the trigger switched to dark,
// written by a real rename (`jq … > tmp && mv tmp data.cadn`) or a real
// redirection into the file (`jq … > data.cadn`).
void writeTheirs(const std::string& path, const std::string& read, bool rename,
                 const std::function<void(ShortcutData&)>& change) {
    CadensorData theirs = decode(read).value();
    for (auto& s : theirs.shortcuts) {
        if (s.id == "A") change(s);
    }
    const std::string version = path + ".script";
    std::ofstream(version, std::ios::binary | std::ios::trunc) << encode(theirs);
    const std::string how = rename ? R"(cat "$1" > "$2.tmp" && mv "$2.tmp" "$2")" : R"(cat "$1" > "$2")";
    ASSERT_EQ(runProgram({"sh", "-c", how + R"( && rm "$1")", "sh", version, path}), 0);
}

void switchToDark(ShortcutData& s) { s.type = ShortcutData::Appearance{.event = ShortcutData::Appearance::Event::dark}; }

// A store on a folder of its own holding two triggers, saved and watched,
// past the window of that save; what it tells from then on, and the file
// as a script reads it then.
struct TwoTriggers {
    template <class Loop>
    explicit TwoTriggers(Loop& loop) {
        store.data = CadensorData{.shortcuts = {light("A", "Alpha 21"), light("B", "Beta")}};
        EXPECT_TRUE(store.save());
        EXPECT_TRUE(store.watchDataFile());
        loop->advance(DataFileStore::staleReadWindow + 1);
        captured.emplace();
        read = TempDir::read(path);
    }
    TempDir folder;
    ShortcutModel store{URL::fileURLWithPath(folder.path(), true)};
    std::string path = folder.file("data.cadn");
    std::optional<StderrCapture> captured;
    std::string read;
};

// The user types a new name for A and presses Done; the save follows.
template <class Loop>
void typeNameAndPressDone(Loop& loop, ShortcutModel& store) {
    ShortcutData typed = triggerIn(store.data, "A");
    typed.name = "Alpha 22";
    store.update(typed);
    loop->advance(ShortcutModel::saveDelay);
}

}  // namespace

// The user types a new name and presses Done while a script switches the
// same trigger to dark: the script read the file before the Done and
// writes after it, or writes just before it (the Done lands before the
// watch has told the store), by a rename or in place. Each changed one
// field: data.cadn and the data hold both, no copy, nothing told of a
// conflict.
TEST_F(DataFileStoreTest, AScriptsChangeOfOneFieldAndTheUsersOfAnotherAreBothKeptWithoutACopy) {
    for (bool rename : {true, false}) {
        for (bool scriptFirst : {false, true}) {
            SCOPED_TRACE(std::string(rename ? "renamed in" : "written in place") +
                         (scriptFirst ? ", just before the Done" : ", just after the Done"));
            TwoTriggers scene(loop);
            auto& [folder, store, path, captured, read] = scene;
            if (scriptFirst) writeTheirs(path, read, rename, switchToDark);
            typeNameAndPressDone(loop, store);
            if (!scriptFirst) {
                loop->advance(0.3);
                writeTheirs(path, read, rename, switchToDark);
            }
            ASSERT_TRUE(loop->runUntil([&] { return isDark(triggerIn(store.data, "A")); }, 30)) << captured->text();
            loop->advance(ShortcutModel::saveDelay + ShortcutModel::settleTime);
            store.save();
            const std::string told = captured->text();
            for (const CadensorData& data : {store.data, decode(TempDir::read(path)).value()}) {
                EXPECT_EQ(triggerIn(data, "A").name, "Alpha 22") << told;
                EXPECT_TRUE(isDark(triggerIn(data, "A"))) << told;
            }
            EXPECT_TRUE(copiesBeside(folder.path()).empty()) << told;
            EXPECT_EQ(told.find("both changed"), std::string::npos) << told;
            EXPECT_EQ(told.find("moments before"), std::string::npos) << told;
        }
    }
}

// A script that reads the file after the user's Done and changes another
// field of the trigger just edited, by a rename or in place: both kept, no
// copy, no line about a change made moments before. Where it renames the
// trigger too, both changed the name: the script's stands in data.cadn,
// the typed name is in a copy the user is told of.
TEST_F(DataFileStoreTest, AScriptWritingAfterTheDoneKeepsTheEditAndOnlyTheSameFieldChangedMakesACopy) {
    for (bool sameField : {false, true}) {
        for (bool rename : {true, false}) {
            SCOPED_TRACE(std::string(sameField ? "the name changed by both" : "another field") +
                         (rename ? ", renamed in" : ", written in place"));
            TwoTriggers scene(loop);
            auto& [folder, store, path, captured, read] = scene;
            typeNameAndPressDone(loop, store);
            ASSERT_EQ(triggerIn(decode(TempDir::read(path)).value(), "A").name, "Alpha 22");
            loop->advance(0.3);
            writeTheirs(path, sameField ? read : TempDir::read(path), rename, [&](ShortcutData& s) {
                switchToDark(s);
                if (sameField) s.name = "Alpha 23";
            });
            ASSERT_TRUE(loop->runUntil([&] { return isDark(triggerIn(store.data, "A")); }, 30)) << captured->text();
            loop->advance(ShortcutModel::saveDelay + ShortcutModel::settleTime);
            store.save();
            const std::string told = captured->text();
            const CadensorData inData = decode(TempDir::read(path)).value();
            EXPECT_TRUE(isDark(triggerIn(inData, "A"))) << told;
            const auto copies = copiesBeside(folder.path());
            if (!sameField) {
                EXPECT_EQ(triggerIn(inData, "A").name, "Alpha 22") << told;
                EXPECT_TRUE(copies.empty()) << told;
                EXPECT_EQ(told.find("moments before"), std::string::npos) << told;
                continue;
            }
            EXPECT_EQ(triggerIn(inData, "A").name, "Alpha 23") << told;
            ASSERT_EQ(copies.size(), 1u) << told;
            EXPECT_NE(told.find(copies[0]), std::string::npos) << told;
            EXPECT_EQ(triggerIn(decode(TempDir::read(copies[0])).value(), "A").name, "Alpha 22") << told;
        }
    }
}

// --- Roads through a moment with no file, writers holding it, the quit.

// Another program writes the file by a road through a moment with no file
// (the old one moved away or removed before the new one is made): the
// version is taken as written, against the version the agent last knew. A
// trigger it deleted never comes back, a backup put back loses what was
// added since, the setting it holds stands; no copy. With runs of the agent
// beside it (busy), their times are kept where the trigger still is.
TEST_F(DataFileStoreTest, AVersionWrittenAfterAMomentWithNoFileIsTakenAsWritten) {
    struct Road {
        const char* what;
        // The shell's script: $1 the data file, $2 the new version.
        const char* script;
        // The agent sees the moment with no file before this step of the
        // script (and, with `saves`, writes its data into it first).
        const char* thenScript = nullptr;
        bool saves = false;
    };
    const Road roads[] = {
        {"moved away, then jq > data.cadn",
         R"(mv "$1" "$1.bak" && jq 'del(.shortcuts[] | select(.name == "B two"))' "$1.bak" > "$1")"},
        {"rm then cp at once", R"(rm "$1"; cp "$2" "$1")"},
        {"rm, the agent sees no file, then cp", R"(rm "$1")", R"(cp "$2" "$1")"},
        {"mv away, the agent sees no file, then jq > data.cadn", R"(mv "$1" "$1.bak")",
         R"(jq 'del(.shortcuts[] | select(.name == "B two"))' "$1.bak" > "$1")"},
        {"rm, the agent saves into the gap, then cp", R"(rm "$1")", R"(cp "$2" "$1")", true},
        {"mv away, the agent saves into the gap, then a redirection", R"(mv "$1" "$1.bak")", R"(cat "$2" > "$1")",
         true},
        {"install", R"(install -m 600 "$2" "$1")"},
        {"cp --remove-destination", R"(cp --remove-destination "$2" "$1")"},
    };
    for (bool busy : {false, true}) {
        for (const Road& road : roads) {
            SCOPED_TRACE(std::string(road.what) + (busy ? ", busy agent" : ", quiet agent"));
            TempDir folder;
            ShortcutModel store{URL::fileURLWithPath(folder.path(), true)};
            // The backup the other program keeps: two triggers, autoStart off.
            const CadensorData backup{.shortcuts = {wifi("A", "A one"), wifi("B", "B two")}};
            store.data = backup;
            ASSERT_TRUE(store.save());
            ASSERT_TRUE(store.watchDataFile());
            // Since then: a trigger added and autoStart set, saved.
            store.update(wifi("D", "D added since"));
            store.data.autoStart = true;
            ASSERT_TRUE(store.save());
            // A while ago: within staleReadWindow, a version lacking what the
            // agent wrote may have been made on what the file held before.
            loop->advance(DataFileStore::staleReadWindow + 1);
            const CadensorData now = dataIn(folder.file("data.cadn"));
            // What the other program writes: the backup, or (jq) the file
            // without "B two".
            CadensorData written = backup;
            if (std::string(road.what).find("jq") != std::string::npos) {
                written = now;
                std::erase_if(written.shortcuts, [](auto& s) { return s.name == "B two"; });
            }
            const std::string version = folder.write("version.cadn", encode(written));
            double when = 800000000.0;
            if (busy) run(store, "A", when += 1);
            StderrCapture captured;
            ASSERT_EQ(runProgram({"sh", "-c", road.script, "sh", folder.file("data.cadn"), version}), 0);
            if (road.thenScript) {
                // The agent sees the gap (and writes its data into it).
                ASSERT_TRUE(loop->runUntil([&] { return logText().find("removed on disk") != std::string::npos; }, 30));
                if (road.saves) {
                    loop->advance(ShortcutModel::saveDelay);
                    ASSERT_TRUE(fs::exists(folder.file("data.cadn")));
                }
                ASSERT_EQ(runProgram({"sh", "-c", road.thenScript, "sh", folder.file("data.cadn"), version}), 0);
            }
            ASSERT_TRUE(loop->runUntil([&] { return withoutRuns(store.data) == withoutRuns(written); }, 30))
                << ::testing::PrintToString(names(store.data)) << captured.text();
            if (busy) run(store, "A", when += 1);
            loop->advance(ShortcutModel::saveDelay + ShortcutModel::settleTime);
            store.save();
            const std::string told = captured.text();
            EXPECT_TRUE(inFile(folder.file("data.cadn")) == std::optional(withoutRuns(written))) << told;
            if (busy) {
                EXPECT_EQ(triggerIn(dataIn(folder.file("data.cadn")), "A").lastRun, Date(when));
            }
            EXPECT_TRUE(copiesBeside(folder.path()).empty()) << told;
            EXPECT_EQ(told.find("both changed"), std::string::npos) << told;
        }
    }
}

// The agent saves edits into the moment with no file; the version that
// lands then was written on what the file held before the gap (jq on the
// file moved away), as a version renamed in then may be: it holds the
// names and the setting the agent changed as they were before, so it did
// not change them. Its own change (a trigger removed) and the agent's are
// both kept, without a copy.
TEST_F(DataFileStoreTest, EditsSavedIntoAMomentWithNoFileAreKeptWhenAVersionWrittenOnTheFileBeforeLands) {
    TempDir folder;
    ShortcutModel store{URL::fileURLWithPath(folder.path(), true)};
    store.data = CadensorData{.shortcuts = {wifi("A", "A one"), wifi("B", "B two")}};
    ASSERT_TRUE(store.save());
    ASSERT_TRUE(store.watchDataFile());
    loop->advance(DataFileStore::staleReadWindow + 1);
    const std::string path = folder.file("data.cadn");
    StderrCapture captured;
    ASSERT_EQ(runProgram({"mv", path, path + ".bak"}), 0);
    ASSERT_TRUE(loop->runUntil([&] { return logText().find("removed on disk") != std::string::npos; }, 30));
    store.update(wifi("A", "A renamed"));
    store.data.autoStart = true;
    loop->advance(ShortcutModel::saveDelay);
    ASSERT_TRUE(inFile(path) && inFile(path)->autoStart);
    ASSERT_EQ(runProgram({"sh", "-c", R"(jq 'del(.shortcuts[] | select(.name == "B two"))' "$1.bak" > "$1")", "sh",
                          path}),
              0);
    ASSERT_TRUE(loop->runUntil([&] { return !find(store.data, "B"); }, 30)) << captured.text();
    loop->advance(ShortcutModel::saveDelay + ShortcutModel::settleTime);
    store.save();
    const std::string told = captured.text();
    const auto written = inFile(path);
    ASSERT_TRUE(written) << told;
    EXPECT_EQ(names(*written), std::vector<std::string>{"A renamed"}) << told;
    EXPECT_TRUE(written->autoStart) << told;
    EXPECT_TRUE(copiesBeside(folder.path()).empty()) << told;
    EXPECT_EQ(told.find("wrote a change of moments before"), std::string::npos) << told;
}

// The data file is removed while the agent is down (a restore about to
// copy a backup in); the agent starts with no file and the user adds a
// trigger; the backup lands moments later: it is taken, and the added
// trigger, which the backup lacks as the file before it did, stays beside
// its triggers, without a copy. Where this program never wrote a file
// there, the first one that appears was written knowingly.
TEST_F(DataFileStoreTest, ATriggerAddedAfterAStartWithTheFileRemovedIsKeptWhenTheOldVersionLands) {
    for (bool wroteBefore : {true, false}) {
        SCOPED_TRACE(wroteBefore ? "removed since this program wrote it" : "never written here");
        TempDir folder;
        const URL url = URL::fileURLWithPath(folder.path(), true);
        const std::string path = folder.file("data.cadn");
        const CadensorData old{.shortcuts = {wifi("A", "A one"), wifi("B", "B two")}};
        const std::string backup = folder.write("backup.cadn", encode(old));
        if (wroteBefore) {
            ShortcutModel before{url};
            before.data = old;
            ASSERT_TRUE(before.save());
            fs::remove(path);
        }
        ShortcutModel store{url};
        StderrCapture captured;
        EXPECT_EQ(store.load(), ShortcutModel::LoadResult::missing);
        ASSERT_TRUE(store.watchDataFile());
        store.update(wifi("N", "N added"));
        loop->advance(ShortcutModel::saveDelay);
        ASSERT_TRUE(inFile(path) && find(*inFile(path), "N"));
        ASSERT_EQ(runProgram({"cp", backup, path}), 0);
        ASSERT_TRUE(loop->runUntil([&] { return find(store.data, "A"); }, 30)) << captured.text();
        loop->advance(ShortcutModel::saveDelay + ShortcutModel::settleTime);
        store.save();
        const std::string told = captured.text();
        const auto copies = copiesBeside(folder.path());
        EXPECT_TRUE(copies.empty()) << told;
        if (!wroteBefore) {
            EXPECT_TRUE(inFile(path) == std::optional(withoutRuns(old))) << told;
            continue;
        }
        ASSERT_TRUE(inFile(path)) << told;
        EXPECT_EQ(names(*inFile(path)), (std::vector<std::string>{"A one", "B two", "N added"})) << told;
    }
}

// A shell holds the intact file open for writing when the agent starts:
// the agent loads it and its triggers run; what the shell writes through
// its handle is taken once it lets go. An empty one it holds is waited
// for, and the wait is told once, naming the holder.
TEST_F(DataFileStoreTest, AFileHeldOpenAtStartIsLoadedWhenWholeAndWaitedForWhenNot) {
    const CadensorData first{.shortcuts = {wifi("A", "A one"), wifi("B", "B two")}};
    CadensorData next = first;
    next.shortcuts.push_back(wifi("C", "C written through the handle, a longer file"));
    for (bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "whole" : "empty");
        TempDir folder;
        const std::string path = folder.write("data.cadn", whole ? encode(first) : std::string());
        ShellHolder holder(path);
        ASSERT_TRUE(holder.held());
        ShortcutModel store{URL::fileURLWithPath(folder.path(), true)};
        StderrCapture captured;
        const auto loaded = store.load();
        ASSERT_TRUE(store.watchDataFile());
        if (whole) {
            EXPECT_EQ(loaded, ShortcutModel::LoadResult::loaded);
            EXPECT_TRUE(store.data == first);
            // Its triggers run; the run waits for the holder to be saved.
            run(store, "A", 800000000.0);
            loop->advance(ShortcutModel::saveDelay);
            EXPECT_EQ(TempDir::read(path), encode(first));
        } else {
            EXPECT_EQ(loaded, ShortcutModel::LoadResult::notRead);
            loop->advance(ShortcutModel::settleTime * 3);
            EXPECT_TRUE(store.data.shortcuts.empty());
        }
        holder.writeAndEnd(encode(next));
        ASSERT_TRUE(loop->runUntil(
            [&] {
                loop->advance(0.25);
                return withoutRuns(store.data) == withoutRuns(next);
            },
            30));
        loop->advance(ShortcutModel::saveDelay);
        store.save();
        const std::string told = captured.text();
        EXPECT_TRUE(inFile(path) == std::optional(withoutRuns(next))) << told;
        if (whole) {
            EXPECT_EQ(triggerIn(dataIn(path), "A").lastRun, Date(800000000.0)) << told;
        }
        EXPECT_TRUE(copiesBeside(folder.path()).empty()) << told;
        const std::string waitTold = "is being written by sh (process ";
        EXPECT_EQ(occurrences(told, waitTold), whole ? 0u : 1u) << told;
    }
}

namespace {

// A file system of `bytes` mounted on a fresh folder for the test's life,
// where this process may mount one (root); else none, and why.
class SmallFileSystem {
public:
    explicit SmallFileSystem(std::size_t bytes) : size_("size=" + std::to_string(bytes)) {
        if (::mount("tmpfs", folder_.path().c_str(), "tmpfs", 0, size_.c_str()) == 0) {
            mounted_ = true;
        } else {
            why_ = std::string("cannot mount a small file system here: ") + std::strerror(errno);
        }
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    std::string path() const { return folder_.path(); }
    // Takes no more writes, or takes them again; whether it could be made so.
    bool setReadOnly(bool readOnly) {
        const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
        return mounted_ && ::mount("tmpfs", folder_.path().c_str(), "tmpfs", flags, size_.c_str()) == 0;
    }

private:
    std::string size_;
    TempDir folder_;
    bool mounted_ = false;
    std::string why_;
};

// The copies a text names as kept ("… are kept in <path>").
std::vector<std::string> copiesTold(const std::string& told) {
    std::vector<std::string> out;
    const std::regex named(R"(are kept in (/[^ ;)]*\.conflict-[0-9]{8}-[0-9]{6}(-[0-9]+)?))");
    for (std::sregex_iterator it(told.begin(), told.end(), named), end; it != end; ++it) out.push_back((*it)[1]);
    return out;
}

// A start of the agent on `folder`: what it tells while it loads the data
// file, which must hold nothing of the copy it may name, and in the time a
// file that does not decode is given before it is set aside.
std::string startOn(const std::string& folder) {
    StderrCapture captured;
    ShortcutModel next{URL::fileURLWithPath(folder, true)};
    next.load();
    RunLoop::main().advance(ShortcutModel::settleTime);
    return captured.text();
}

// The line of `told` that names `copy`; empty when none does.
std::string lineNaming(const std::string& told, const std::string& copy) {
    std::istringstream lines(told);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(copy) != std::string::npos) return line;
    }
    return {};
}

// A start names `copy` as where the last run kept the data in the data
// file `path`, and how to bring it back.
void expectNamed(const std::string& told, const std::string& copy, const std::string& path) {
    const std::string line = lineNaming(told, copy);
    EXPECT_EQ(line.rfind("cadensor: the data file " + path, 0), 0u) << told;
    EXPECT_NE(line.find("; to bring it back, quit Cadensor, then copy it over " + path), std::string::npos) << told;
}

}  // namespace

// The last save before the program ends, while another program holds
// data.cadn open for writing (a generator that emptied it and is killed
// after the agent when the session ends; a tool that wrote its whole
// version through an `exec 3<>` handle and has not closed it yet), and
// after a write of the user's own failed on a full disk, after which every
// save fails. The agent's data goes to a told copy (the state folder when
// the data folder is full) where data.cadn lacks something of the agent's
// own: its data where the file holds none (emptied, missing, half
// written), even where the agent only ran triggers since it last saved;
// its changes since, where the file holds another version. A version that
// holds the base, or another program's change of it, holds the data of an
// agent that changed nothing since or only ran triggers: no copy.
TEST_F(DataFileStoreTest, TheLastSaveKeepsTheAgentsDataWhereTheFileDoesNotHoldIt) {
    const CadensorData mine{.shortcuts = {wifi("A", "A one"), wifi("B", "B two"), wifi("C", "C three")}};
    auto keptIn = [](const std::vector<std::string>& copies, const CadensorData& data) {
        for (const auto& copy : copies) {
            auto kept = decode(TempDir::read(copy));
            if (kept && withoutRuns(*kept) == withoutRuns(data)) return true;
        }
        return false;
    };
    CadensorData theirs = mine;  // another program removed "C three"
    theirs.shortcuts.pop_back();
    const std::string half = encode(mine).substr(0, encode(mine).size() / 2);
    enum class Since { nothing, aRun, anEdit };
    struct Case {
        const char* what;
        std::string held;  // what the holder wrote through its handle
        Since since;
        bool copy;
    };
    const Case cases[] = {
        {"emptied, the agent changed nothing", "", Since::nothing, true},
        {"emptied, the agent ran a trigger", "", Since::aRun, true},
        {"half written, the agent ran a trigger", half, Since::aRun, true},
        {"the base's version, the agent ran a trigger", encode(mine), Since::aRun, false},
        {"another program's version, the agent changed nothing", encode(theirs), Since::nothing, false},
        {"another program's version, the agent ran a trigger", encode(theirs), Since::aRun, false},
        {"another program's version, the agent added a trigger", encode(theirs), Since::anEdit, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        ShortcutModel store{URL::fileURLWithPath(folder.path(), true)};
        store.data = mine;
        ASSERT_TRUE(store.save());
        ASSERT_TRUE(store.watchDataFile());
        const std::string path = folder.file("data.cadn");
        ASSERT_TRUE(FileManager::defaultManager().createFile(path, {}));  // `> data.cadn`
        ShellHolder holder(path);
        ASSERT_TRUE(holder.held());
        if (!c.held.empty()) {
            holder.write(c.held);
            ASSERT_TRUE(eventually([&] { return TempDir::read(path) == c.held; }));
        }
        StderrCapture captured;
        loop->runUntil([] { return false; }, 0.2);
        if (c.since == Since::aRun) run(store, "A", 800000000.0);
        if (c.since == Since::anEdit) store.update(wifi("M", "M mine, since"));
        EXPECT_FALSE(store.save(ShortcutModel::Moment::last));
        const CadensorData atQuit = store.data;
        holder.end();
        const std::string told = captured.text();
        EXPECT_EQ(TempDir::read(path), c.held);
        if (c.copy) {
            EXPECT_TRUE(keptIn(copiesTold(told), atQuit)) << told;
            EXPECT_NE(told.find("does not hold this program's data"), std::string::npos) << told;
            // The next start names the copy where the file holds no
            // version, and not where it holds another program's.
            const auto copies = copiesTold(told);
            ASSERT_EQ(copies.size(), 1u) << told;
            const std::string next = startOn(folder.path());
            if (decode(c.held)) {
                EXPECT_EQ(lineNaming(next, copies[0]), "") << next;
            } else {
                expectNamed(next, copies[0], path);
            }
        } else {
            EXPECT_TRUE(copiesBeside(folder.path()).empty()) << told;
            EXPECT_EQ(told.find("does not hold"), std::string::npos) << told;
        }
    }
    {
        SCOPED_TRACE("the disk filled by the user's own write");
        SmallFileSystem small(64 * 1024);
        if (!small.mounted()) {
            // Where no file system can be mounted, the failing write stands in.
            std::cerr << small.why() << "; a failing write stands in for the full disk\n";
        }
        TempDir state;
        ScopedEnv stateHome("XDG_STATE_HOME", state.path());
        const std::string folder = small.mounted() ? small.path() : dir.file("full");
        ShortcutModel store{URL::fileURLWithPath(folder, true)};
        store.data = mine;
        ASSERT_TRUE(store.save());
        ASSERT_TRUE(store.watchDataFile());
        const std::string path = folder + "/data.cadn";
        // The user's write: a larger version, cut short by the full disk.
        CadensorData larger = mine;
        larger.shortcuts.push_back(wifi("L", std::string(200 * 1024, 'l')));
        std::optional<ScopedStepHook> full;
        if (small.mounted()) {
            const std::string version = dir.write("larger.cadn", encode(larger));
            EXPECT_NE(runProgram({"sh", "-c", R"(cat "$1" 2>/dev/null > "$2")", "sh", version, path}), 0);
        } else {
            std::ofstream(path, std::ios::binary | std::ios::trunc) << encode(larger).substr(0, 60 * 1024);
            full.emplace(diskFullFor(folder));
        }
        StderrCapture captured;
        // Not decoding: given its writer's time, then set aside.
        for (int i = 0; i < 4; ++i) {
            loop->runUntil([] { return false; }, 0.05);
            loop->advance(ShortcutModel::settleTime);
        }
        EXPECT_FALSE(fs::exists(path));
        // Every save fails now.
        store.update(wifi("M", "M mine, since"));
        loop->advance(ShortcutModel::saveDelay);
        EXPECT_FALSE(fs::exists(path));
        EXPECT_FALSE(store.save(ShortcutModel::Moment::last));
        const std::string told = captured.text();
        CadensorData expected = mine;
        expected.shortcuts.push_back(wifi("M", "M mine, since"));
        const auto copies = copiesTold(told);
        EXPECT_TRUE(keptIn(copies, expected)) << told;
        for (const auto& copy : copies) EXPECT_EQ(copy.rfind(state.path(), 0), 0u) << copy;
        // The next start finds the file still missing, and the copy in the
        // state folder.
        ASSERT_EQ(copies.size(), 1u) << told;
        expectNamed(startOn(folder), copies[0], path);
    }
}

// The start after a last save that kept the agent's data only in a copy
// names it while the data file holds nothing (left empty, removed, or
// holding the empty set a start wrote since), and restores nothing. Once
// the file holds data again (the copy put back, or triggers of the user's
// since) or the copy is gone, no start names it any more.
TEST_F(DataFileStoreTest, AStartAfterTheLastSaveKeptTheDataInACopyNamesItWhileTheFileHoldsNothing) {
    const CadensorData mine{.shortcuts = {wifi("A", "A one"), wifi("B", "B two")}};
    TempDir state;
    ScopedEnv stateHome("XDG_STATE_HOME", state.path());
    struct Case {
        const char* what;
        // What happens to the data file at `path` and to `copy` before the
        // next start.
        void (*before)(const std::string& path, const std::string& copy);
        bool named;
    };
    const Case cases[] = {
        {"the file left empty", [](const std::string&, const std::string&) {}, true},
        {"the file removed", [](const std::string& path, const std::string&) { fs::remove(path); }, true},
        {"the empty set a start wrote since",
         [](const std::string& path, const std::string&) { std::ofstream(path) << encode(CadensorData{}); }, true},
        {"the copy put back over the file",
         [](const std::string& path, const std::string& copy) {
             fs::copy_file(copy, path, fs::copy_options::overwrite_existing);
         },
         false},
        {"the copy removed", [](const std::string&, const std::string& copy) { fs::remove(copy); }, false},
        {"triggers of the user's written since",
         [](const std::string& path, const std::string&) {
             std::ofstream(path) << encode(CadensorData{.shortcuts = {wifi("N", "N new")}});
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        const std::string path = folder.file("data.cadn");
        std::string copy;
        {
            // A generator holds the file it emptied at the last save.
            ShortcutModel store{URL::fileURLWithPath(folder.path(), true)};
            store.data = mine;
            ASSERT_TRUE(store.save());
            ShellHolder generator(path);
            ASSERT_TRUE(generator.held());
            fs::resize_file(path, 0);
            StderrCapture captured;
            EXPECT_FALSE(store.save(ShortcutModel::Moment::last));
            const std::string told = captured.text();
            const auto copies = copiesTold(told);
            ASSERT_EQ(copies.size(), 1u) << told;
            copy = copies[0];
        }
        c.before(path, copy);
        const std::string onDisk = fs::exists(path) ? TempDir::read(path) : "(none)";
        const std::string told = startOn(folder.path());
        if (c.named) {
            expectNamed(told, copy, path);
        } else {
            EXPECT_EQ(lineNaming(told, copy), "") << told;
        }
        EXPECT_EQ(fs::exists(path) ? TempDir::read(path) : "(none)", onDisk) << "restored without the user";
        // Named at every start until then; after it, not even when the file
        // holds nothing again.
        if (!c.named) fs::resize_file(path, 0);
        const std::string again = startOn(folder.path());
        if (c.named) {
            expectNamed(again, copy, path);
        } else {
            EXPECT_EQ(lineNaming(again, copy), "") << again;
        }
    }
}

// The agent's own small files beside the data file, each a link to a file
// of the user's (a clean-up or restore that left a link there): the record
// of its own versions, written at every save, and the note of the last
// save's copy are written as files of the agent's own in place of the
// link. The file it led to keeps its bytes and its mode, and each file
// still does its work: the record lists the version saved, the note makes
// the next start name the copy.
TEST_F(DataFileStoreTest, TheAgentsOwnSmallFilesReplaceALinkInTheirPlaceAndLeaveTheUsersFileAlone) {
    const CadensorData mine{.shortcuts = {wifi("A", "A one"), wifi("B", "B two")}};
    for (const std::string name : {ShortcutModel::ownWritesFileName, DataFileStore::lastCopyNoteName}) {
        SCOPED_TRACE(name);
        TempDir folder;
        TempDir home;
        const std::string notes = home.write("notes.txt", "my notes\n");
        ASSERT_EQ(::chmod(notes.c_str(), 0644), 0);
        const std::string own = folder.file(name);
        fs::create_symlink(notes, own);
        const std::string path = folder.file("data.cadn");
        std::string saved;
        std::string copy;
        {
            ShortcutModel store{URL::fileURLWithPath(folder.path(), true)};
            store.data = mine;
            ASSERT_TRUE(store.save());
            saved = TempDir::read(path);
            // The last save, while a generator holds the file it emptied,
            // keeps the data in a copy and notes it for the next start.
            ShellHolder generator(path);
            ASSERT_TRUE(generator.held());
            fs::resize_file(path, 0);
            StderrCapture captured;
            EXPECT_FALSE(store.save(ShortcutModel::Moment::last));
            const auto copies = copiesTold(captured.text());
            ASSERT_EQ(copies.size(), 1u) << captured.text();
            copy = copies[0];
        }
        EXPECT_EQ(TempDir::read(notes), "my notes\n");
        struct stat st {};
        ASSERT_EQ(::stat(notes.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(folderEntries(home.path()), std::vector<std::string>{"notes.txt"});
        ASSERT_EQ(::lstat(own.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);

        EXPECT_EQ(OwnVersions::read(URL::fileURLWithPath(folder.path(), true)).find(Data(saved.begin(), saved.end())),
                  std::optional<std::size_t>(0));
        expectNamed(startOn(folder.path()), copy, path);
    }
}

// Told to quit while a file that does not decode is in place (given time
// at the start, or a program's half-written one after the agent wrote its
// empty set-up into a start with no file): nothing was loaded or added
// since the start, so nothing is kept, and the file stays as it is.
TEST_F(DataFileStoreTest, AQuitAfterHoldingNothingSinceTheStartKeepsNoCopyOfNothing) {
    const std::string text = "{\"shortcuts\": [";
    for (bool wroteEmpty : {false, true}) {
        SCOPED_TRACE(wroteEmpty ? "the empty set-up written first" : "nothing loaded at the start");
        TempDir folder;
        ShortcutModel store{URL::fileURLWithPath(folder.path(), true)};
        const std::string path = folder.file("data.cadn");
        if (wroteEmpty) {
            EXPECT_EQ(store.load(), ShortcutModel::LoadResult::missing);
            ASSERT_TRUE(store.save());
            ASSERT_TRUE(fs::exists(path));
            folder.write("data.cadn", text);
        } else {
            folder.write("data.cadn", text);
            EXPECT_EQ(store.load(), ShortcutModel::LoadResult::notRead);
        }
        StderrCapture captured;
        loop->advance(ShortcutModel::settleTime / 2);
        store.save(ShortcutModel::Moment::last);
        const std::string told = captured.text();
        EXPECT_TRUE(copiesBeside(folder.path()).empty()) << told;
        EXPECT_EQ(told.find("kept in"), std::string::npos) << told;
        EXPECT_EQ(TempDir::read(path), text);
    }
}

// A shell keeps the data file open for writing: every save waits. The
// user hears of it once, naming the file and the holder, once the saves
// have waited a few seconds, and once when saving goes on; what waits in
// memory is said as it is: after a run, the changes; after the file was
// removed, the agent's data, which is in no file; at a start with the file
// held, whole or empty, nothing of the agent's (the start saves all the
// same).
TEST_F(DataFileStoreTest, SavesThatWaitForAWriterAreToldOnceAndSoIsTheirEnd) {
    const CadensorData saved{.shortcuts = {wifi("A", "A one")}};
    enum class Before { aRun, removed, startWhole, startEmpty };
    struct Case {
        const char* what;
        Before before;
        const char* inMemory;
    };
    const Case cases[] = {
        {"a run since the last save", Before::aRun, "the changes stay in memory"},
        {"the file removed, the data in no file", Before::removed, "this program's data stays in memory"},
        {"the start, the whole file held", Before::startWhole, "nothing of this program's is unsaved"},
        {"the start, the file held empty", Before::startEmpty, "nothing of this program's is unsaved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        const std::string path = folder.file("data.cadn");
        const bool atStart = c.before == Before::startWhole || c.before == Before::startEmpty;
        std::optional<ShellHolder> holder;
        if (atStart) {
            folder.write("data.cadn", c.before == Before::startWhole ? encode(saved) : std::string());
            holder.emplace(path);
        }
        ShortcutModel store{URL::fileURLWithPath(folder.path(), true)};
        StderrCapture captured;
        if (atStart) {
            store.load();
            ASSERT_TRUE(store.watchDataFile());
            store.notifyDataUpdated();  // as the start does
        } else {
            store.data = saved;
            ASSERT_TRUE(store.save());
            ASSERT_TRUE(store.watchDataFile());
            if (c.before == Before::removed) {
                fs::remove(path);
                ASSERT_TRUE(loop->runUntil([&] { return store.isSaveScheduled(); }, 30));
            }
            holder.emplace(path);
            if (c.before == Before::aRun) run(store, "A", 800000000.0);
        }
        ASSERT_TRUE(holder->held());
        for (int second = 0; second < 30; ++second) {
            loop->runUntil([] { return false; }, 0.01);
            loop->advance(1);
        }
        const std::string waiting = captured.textSoFar();
        EXPECT_EQ(occurrences(waiting, "cadensor: saving the data file " + path + " has waited"), 1u) << waiting;
        // At the empty start, the load's wait names it too.
        EXPECT_EQ(occurrences(waiting, "sh (process " + std::to_string(holder->pid()) + ")"),
                  c.before == Before::startEmpty ? 2u : 1u)
            << waiting;
        EXPECT_EQ(occurrences(waiting, c.inMemory), 1u) << waiting;
        if (c.before != Before::startWhole) {
            EXPECT_FALSE(decode(TempDir::read(path)) == std::optional(store.data)) << waiting;
        }

        // The holder lets go (at the empty start, once it wrote a version).
        if (c.before == Before::startEmpty) {
            holder->writeAndEnd(encode(saved));
        } else {
            holder->end();
        }
        ASSERT_TRUE(loop->runUntil(
            [&] {
                loop->advance(0.5);
                return decode(TempDir::read(path)) == std::optional(store.data) && !store.data.shortcuts.empty();
            },
            30))
            << captured.textSoFar();
        loop->advance(10);
        const std::string resumed = captured.text();
        EXPECT_EQ(occurrences(resumed, "cadensor: saving the data file " + path + " goes on"), 1u) << resumed;
        EXPECT_EQ(occurrences(resumed, "has waited"), 0u) << resumed;
    }
}

namespace {

// Runs the trigger `id` once a second for `seconds` seconds of the test
// clock, as a trigger that fires each second does; the saves follow.
void runEachSecond(ShortcutModel& store, const std::string& id, double& when, int seconds) {
    for (int second = 0; second < seconds; ++second) {
        run(store, id, when += 1);
        RunLoop::main().runUntil([] { return false; }, 0.01);
        RunLoop::main().advance(1);
    }
}

}  // namespace

// Each kind of refusal is timed from its own start: after a long spell of
// a read-only file, a writer that holds the file is told only once the
// saves have waited for it saveWaitTellTime, and with that wait's length,
// not the read-only spell's. Without one before, the same.
TEST_F(DataFileStoreTest, AWaitForAWriterIsTimedFromItsOwnStartNotAnEarlierRefusals) {
    for (int readOnlyFor : {100, 0}) {
        SCOPED_TRACE(std::to_string(readOnlyFor) + " seconds read-only before");
        TempDir folder;
        const std::string path = folder.file("data.cadn");
        ShortcutModel store{URL::fileURLWithPath(folder.path(), true)};
        store.data.shortcuts = {wifi("A", "A one")};
        ASSERT_TRUE(store.save());
        ASSERT_TRUE(store.watchDataFile());
        double when = 800000000.0;
        StderrCapture captured;
        if (readOnlyFor > 0) {
            ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
            runEachSecond(store, "A", when, readOnlyFor);
            ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        }
        ShellHolder holder(path);
        ASSERT_TRUE(holder.held());
        runEachSecond(store, "A", when, 1);
        const std::string early = captured.textSoFar();
        EXPECT_EQ(occurrences(early, "has waited"), 0u) << early;
        runEachSecond(store, "A", when, int(DataFileStore::saveWaitTellTime) + 3);
        const std::string waited = captured.textSoFar();
        ASSERT_EQ(occurrences(waited, "has waited"), 1u) << waited;
        const std::size_t at = waited.find("has waited ") + std::string("has waited ").size();
        const int seconds = std::atoi(waited.c_str() + at);
        EXPECT_GE(seconds, int(DataFileStore::saveWaitTellTime)) << waited;
        EXPECT_LE(seconds, int(DataFileStore::saveWaitTellTime) + 1) << waited;
        holder.end();
        ASSERT_TRUE(loop->runUntil(
            [&] {
                loop->advance(0.5);
                return decode(TempDir::read(path)) == std::optional(store.data);
            },
            30))
            << captured.textSoFar();
    }
}

// A save that cannot be done as things are, at every save while a trigger
// runs each second: the data file read-only, the data larger than this
// program reads back, an unreadable file that cannot be set aside, a full
// disk. The user hears of it once, not at every save (a full disk: once
// more when the saves have waited a few seconds), and once when saving
// goes on, which saves the data.
TEST_F(DataFileStoreTest, ASaveRefusedAtEverySaveIsToldOnceAndSoIsItsEnd) {
    ScopedReadBound bound;
    struct Case {
        const char* what;
        const char* told;  // the refusal as the user hears of it
        std::size_t lines;  // told while it lasts
        bool readOnlyFolder;
        std::function<void(ShortcutModel&, SmallFileSystem&)> refuse;
        std::function<void(ShortcutModel&, SmallFileSystem&)> allow;
    };
    std::optional<ScopedStepHook> full;
    const Case cases[] = {
        {"the file read-only", "cadensor: the data file is read-only; not saving", 1, false,
         [](ShortcutModel& m, SmallFileSystem&) { ASSERT_EQ(::chmod(m.dataFileURL().path().c_str(), 0444), 0); },
         [](ShortcutModel& m, SmallFileSystem&) { ASSERT_EQ(::chmod(m.dataFileURL().path().c_str(), 0644), 0); }},
        {"the data too large", "more than this program reads back; not saving", 1, false,
         [](ShortcutModel& m, SmallFileSystem&) { m.update(padding(ShortcutModel::writeBound() + 1)); },
         [](ShortcutModel& m, SmallFileSystem&) {
             std::erase_if(m.data.shortcuts, [](const ShortcutData& s) { return s.id == "PAD"; });
             m.notifyDataUpdated();
         }},
        {"an unreadable file that cannot be set aside", "cannot be set aside, so it will not be overwritten", 1, true,
         [](ShortcutModel& m, SmallFileSystem& folder) {
             std::ofstream(m.dataFileURL().path(), std::ios::binary | std::ios::trunc) << "{\"shortcuts\": [";
             ASSERT_TRUE(folder.setReadOnly(true));
         },
         [](ShortcutModel&, SmallFileSystem& folder) { ASSERT_TRUE(folder.setReadOnly(false)); }},
        {"the disk full", "No space left on device", 2, false,
         [&](ShortcutModel& m, SmallFileSystem&) { full.emplace(diskFullFor(m.dataDirectory().path())); },
         [&](ShortcutModel&, SmallFileSystem&) { full.reset(); }},
    };
    std::string cannot;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A plain folder where none can be mounted, which cannot be made
        // read-only for a process that may write anywhere.
        SmallFileSystem folder(1024 * 1024);
        if (!folder.mounted() && c.readOnlyFolder) {
            cannot += std::string(c.what) + ": " + folder.why() + "; ";
            continue;
        }
        ShortcutModel store{URL::fileURLWithPath(folder.path(), true)};
        store.data.shortcuts = {wifi("A", "A one")};
        ASSERT_TRUE(store.save());
        ASSERT_TRUE(store.watchDataFile());
        StderrCapture captured;
        double when = 800000000.0;
        auto runEverySecond = [&](int seconds) { runEachSecond(store, "A", when, seconds); };
        c.refuse(store, folder);
        runEverySecond(30);
        const std::string refused = captured.textSoFar();
        EXPECT_EQ(occurrences(refused, c.told), 1u) << refused;
        EXPECT_EQ(occurrences(refused, "cadensor: "), c.lines) << refused;
        EXPECT_FALSE(decode(TempDir::read(store.dataFileURL().path())) == std::optional(store.data)) << refused;

        c.allow(store, folder);
        runEverySecond(3);
        loop->advance(ShortcutModel::saveDelay);
        const std::string resumed = captured.text();
        EXPECT_EQ(decode(TempDir::read(store.dataFileURL().path())), std::optional(store.data)) << resumed;
        EXPECT_EQ(occurrences(resumed, "cadensor: saving the data file " + store.dataFileURL().path() + " goes on"),
                  1u)
            << resumed;
        EXPECT_EQ(occurrences(resumed, c.told), 0u) << resumed;
    }
    if (!cannot.empty()) GTEST_SKIP() << cannot;
}

// An unreadable file that could not be set aside (the folder read-only)
// waits in place. Repaired meanwhile by another program (a version that
// decodes, taken on the watch), it is the data file again: the next save
// writes over it and keeps nothing aside. Still unreadable, the next save
// sets it aside first, as ever.
TEST_F(DataFileStoreTest, AnUnreadableFileRepairedBeforeTheNextSaveIsNotSetAside) {
    for (bool repaired : {true, false}) {
        SCOPED_TRACE(repaired ? "repaired" : "still unreadable");
        SmallFileSystem folder(1024 * 1024);
        if (!folder.mounted()) GTEST_SKIP() << folder.why();
        const std::string path = folder.path() + "/data.cadn";
        ShortcutModel store{URL::fileURLWithPath(folder.path(), true)};
        store.data.shortcuts = {wifi("A", "A one")};
        ASSERT_TRUE(store.save());
        ASSERT_TRUE(store.watchDataFile());
        StderrCapture captured;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << "{\"shortcuts\": [";
        ASSERT_TRUE(folder.setReadOnly(true));
        ASSERT_TRUE(loop->runUntil(
            [&] {
                loop->advance(0.5);
                return captured.textSoFar().find("cannot be set aside") != std::string::npos;
            },
            30))
            << captured.textSoFar();
        ASSERT_TRUE(folder.setReadOnly(false));
        if (repaired) {
            CadensorData theirs{.shortcuts = {wifi("A", "A one"), wifi("B", "B from the repair")}};
            std::ofstream(path, std::ios::binary | std::ios::trunc) << encode(theirs);
            ASSERT_TRUE(loop->runUntil([&] { return store.data.shortcuts.size() == 2; }, 30)) << captured.textSoFar();
        }
        run(store, "A", 800000000.0);
        store.save();
        const std::string told = captured.text();
        const std::string aside = asideEntry(folder.path());
        if (repaired) {
            EXPECT_EQ(aside, "") << told;
            EXPECT_EQ(told.find("unreadable at the last load"), std::string::npos) << told;
            EXPECT_EQ(decode(TempDir::read(path)), std::optional(store.data)) << told;
            EXPECT_EQ(store.data.shortcuts.size(), 2u);
        } else {
            ASSERT_NE(aside, "") << told;
            EXPECT_EQ(TempDir::read(aside), "{\"shortcuts\": [");
            EXPECT_EQ(decode(TempDir::read(path)), std::optional(store.data)) << told;
        }
    }
}

// Where the file system grants no leases (NFS, many FUSE file systems), a
// writer holding the file cannot be seen: the user is told once that this
// protection is off, at start, and saves go on.
TEST_F(DataFileStoreTest, AFileSystemThatCannotTellWritersIsToldOnce) {
    model.data.shortcuts = {wifi("A", "A one")};
    ASSERT_TRUE(model.save());
    ScopedStepHook refused([](FileManager::Step step, const std::string&, int) {
        if (step == FileManager::Step::leaseAsked) throw FileError("no leases here", EINVAL);
    });
    ShortcutModel agent{URL::fileURLWithPath(dir.path(), true)};
    StderrCapture captured;
    ASSERT_EQ(agent.load(), ShortcutModel::LoadResult::loaded);
    for (int i = 0; i < 3; ++i) {
        run(agent, "A", 800000000.0 + i);
        EXPECT_TRUE(agent.save());
    }
    const std::string told = captured.text();
    EXPECT_EQ(occurrences(told, "cadensor: cannot tell here whether another program is writing the data file " + file()),
              1u)
        << told;
    EXPECT_EQ(triggerIn(dataIn(file()), "A").lastRun, Date(800000002.0));
}

// The agent renews a folder trigger's stale bookmark at each run; a tool
// that writes the file from its own source keeps writing the old one.
// What the agent derives itself is no edit of the user's: no copy, however
// often; the tool's bookmark stands and the agent renews it again. An edit
// of the user's in the same file is taken as always.
TEST_F(DataFileStoreTest, ABookmarkTheAgentRenewedMakesNoCopyWhenAnotherProgramWritesTheOldOne) {
    const std::string watched = dir.file("watched");
    fs::create_directory(watched);
    const Data old = URL::fileURLWithPath(watched, true).bookmarkData();
    // The folder made anew: the bookmark is stale, a run renews it.
    fs::create_directory(watched + ".new");
    fs::remove(watched);
    fs::rename(watched + ".new", watched);
    const Data renewed = URL::fileURLWithPath(watched, true).bookmarkData();
    ASSERT_NE(old, renewed);
    auto folderTrigger = [](const Data& bookmark) {
        ShortcutData s = wifi("F", "folder");
        s.type = ShortcutData::Folder{.bookmarkData = bookmark, .triggerOnSizeChange = false};
        return s;
    };
    CadensorData source{.shortcuts = {folderTrigger(old), wifi("A", "a")}};
    model.data = source;
    ASSERT_TRUE(model.save());
    ASSERT_TRUE(model.watchDataFile());
    StderrCapture captured;
    double when = 800000000.0;
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        // A run renews the bookmark, and the agent saves it.
        ShortcutData ran = folderTrigger(renewed);
        ran.lastRun = Date(when += 5);
        model.update(ran);
        loop->advance(ShortcutModel::saveDelay);
        // The tool writes its source again, with an edit of its own.
        source.shortcuts[1].name = "a, written " + std::to_string(i);
        replaceFromOutside(dir, encode(source));
        ASSERT_TRUE(loop->runUntil(
            [&] {
                const ShortcutData* a = find(model.data, "A");
                return a && a->name == source.shortcuts[1].name;
            },
            30));
        const ShortcutData& kept = triggerIn(model.data, "F");
        const auto* watched = kept.type.as<ShortcutData::Folder>();
        ASSERT_TRUE(watched);
        EXPECT_EQ(watched->bookmarkData, old);
        EXPECT_EQ(kept.lastRun, Date(when));
        loop->advance(4);
    }
    const std::string told = captured.text();
    EXPECT_TRUE(copiesBeside(dir.path()).empty()) << told;
    EXPECT_EQ(told.find("kept in"), std::string::npos) << told;
}

// A large version another program renames in while the agent saves its own
// large file (so that the save's exchange displaces it), or while the
// agent's version is in place for a moment, is never read on the main
// loop: told by its identity, put back, read and decoded on the store's
// thread, then taken.
TEST_F(DataFileStoreTest, ALargeVersionRacingASaveIsNeverReadOnTheMainLoop) {
    ScopedReadBound smallBound;
    for (FileManager::Step at : {FileManager::Step::writing, FileManager::Step::exchanged}) {
        SCOPED_TRACE(at == FileManager::Step::writing ? "renamed in before the exchange"
                                                      : "renamed in while the agent's version is in place");
        TempDir folder;
        ShortcutModel store{URL::fileURLWithPath(folder.path(), true)};
        store.data = CadensorData{.shortcuts = {padding(), wifi("A", "a")}};
        ASSERT_TRUE(store.save());
        ASSERT_TRUE(store.watchDataFile());
        std::atomic<int> readsOnMain = 0;
        CadensorData theirs = store.data;
        theirs.shortcuts.push_back(wifi("B", "theirs, renamed in"));
        bool renamed = false;
        ScopedStepHook hook([&](FileManager::Step step, const std::string& path, int fd) {
            struct stat st {};
            if (step == FileManager::Step::reading && RunLoop::isMainThread() && ::fstat(fd, &st) == 0 &&
                std::uint64_t(st.st_size) > kSmallBound) {
                ++readsOnMain;
            }
            if (step == at && !renamed && (at != FileManager::Step::writing || path == folder.file("data.cadn"))) {
                renamed = true;
                replaceFromOutside(folder, encode(theirs));
            }
        });
        StderrCapture captured;
        run(store, "A", 800000000.0);
        store.save();
        ASSERT_TRUE(renamed);
        ASSERT_TRUE(loop->runUntil(
            [&] {
                loop->advance(0.1);
                return find(store.data, "B") != nullptr;
            },
            30));
        loop->advance(ShortcutModel::saveDelay + ShortcutModel::settleTime);
        ASSERT_TRUE(loop->runUntil(
            [&] {
                loop->advance(0.5);
                auto stored = decode(TempDir::read(folder.file("data.cadn")));
                const ShortcutData* a = stored ? find(*stored, "A") : nullptr;
                return stored && find(*stored, "B") && a && a->lastRun == Date(800000000.0);
            },
            30))
            << captured.text();
        EXPECT_EQ(readsOnMain, 0);
        EXPECT_TRUE(leftovers(folder.path()).empty()) << ::testing::PrintToString(folderEntries(folder.path()));
    }
}

// A shell redirection opens the agent's version while it is in place for
// an instant during a race the agent lost, with what it read then plus its
// own edit, and writes only seconds later (a slow generator, a busy
// machine): its version is judged by when it opened the file, not by when
// the agent gets to it. The displaced version's edit, which the agent's
// version hid, is in data.cadn or a told copy; the writer's edit too.
TEST_F(DataFileStoreTest, AWriterOnTheAgentsVersionDuringARaceIsJudgedByWhenItOpenedIt) {
    model.data.shortcuts = {wifi("A", "a")};
    ASSERT_TRUE(model.save());
    ASSERT_TRUE(model.watchDataFile());
    run(model, "A", 800000000.0);
    std::optional<ShellWriter> writer;
    bool renamed = false;
    {
        ScopedStepHook hook([&](FileManager::Step step, const std::string& path, int) {
            if (step == FileManager::Step::writing && path == file() && !std::exchange(renamed, true)) {
                addFromOutside(dir, "displaced");
            } else if (step == FileManager::Step::exchanged && renamed && !writer) {
                // What it reads now is the agent's version, without "displaced".
                CadensorData seen = dataIn(file());
                seen.shortcuts.push_back(wifi("W", "the writer's edit"));
                writer.emplace(dir, encode(seen), ShellWriter::Open::truncate);
            }
        });
        StderrCapture first;
        model.save();
    }
    ASSERT_TRUE(writer && writer->opened());
    StderrCapture captured;
    // The writer takes its time; the agent looks meanwhile.
    for (int i = 0; i < 10; ++i) {
        loop->runUntil([] { return false; }, 0.01);
        loop->advance(DataFileStore::racedReadWindow);
    }
    writer->finish();
    ASSERT_TRUE(loop->runUntil(
        [&] {
            loop->advance(0.25);
            return find(model.data, "W") != nullptr;
        },
        30));
    loop->advance(ShortcutModel::saveDelay + ShortcutModel::settleTime);
    model.save();
    const std::string told = captured.text();
    EXPECT_TRUE(namesIn(file()).count("the writer's edit")) << told;
    bool kept = namesIn(file()).count("displaced") > 0;
    for (const auto& copy : copiesBeside(dir.path())) {
        if (namesIn(copy).count("displaced")) {
            kept = true;
            EXPECT_NE(told.find(copy), std::string::npos) << copy << " not told: " << told;
        }
    }
    EXPECT_TRUE(kept) << told;
    EXPECT_TRUE(leftovers(dir.path()).empty()) << ::testing::PrintToString(folderEntries(dir.path()));
}

// Another program's version is judged by when it was written, on the loop's
// clock, however late the agent looks: one that changes again what the
// agent wrote a change of within staleReadWindow before may have been
// written on what the file held before that, and leaves the agent's change
// in a told copy, though the agent looks only after the window (no watch);
// one written after the window is taken without a copy, though the agent
// looks at once.
TEST_F(DataFileStoreTest, AVersionIsJudgedByWhenItWasWrittenNotWhenTheAgentLooks) {
    loop->followFileTimes();
    struct Case {
        const char* what;
        double writtenAfter;  // the agent's change
        double lookedAtAfter;
        bool copy;
    };
    const Case cases[] = {
        {"written within the window, looked at after it", 10, DataFileStore::staleReadWindow + 15, true},
        {"written after the window, looked at at once", DataFileStore::staleReadWindow + 5, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        ShortcutModel store{URL::fileURLWithPath(folder.path(), true)};
        store.data = {.shortcuts = {wifi("A", "a"), wifi("B", "b")}};
        ASSERT_TRUE(store.save());
        store.update(wifi("A", "mine"));
        ASSERT_TRUE(store.save());
        loop->advance(c.writtenAfter);
        CadensorData theirs = *decode(TempDir::read(folder.file("data.cadn")));
        for (auto& s : theirs.shortcuts) {
            if (s.id == "A") s.name = "theirs";
        }
        replaceFromOutside(folder, encode(theirs));
        loop->advance(c.lookedAtAfter);
        // The agent's next save looks first.
        StderrCapture captured;
        store.update(wifi("C", "c"));
        ASSERT_TRUE(store.save());
        const std::string told = captured.text();
        EXPECT_EQ(find(store.data, "A")->name, "theirs") << told;
        EXPECT_EQ(namesIn(folder.file("data.cadn")), (std::set<std::string>{"theirs", "b", "c"})) << told;
        const auto copies = copiesBeside(folder.path());
        ASSERT_EQ(copies.size(), c.copy ? 1u : 0u) << told;
        if (c.copy) {
            EXPECT_TRUE(namesIn(copies[0]).count("mine")) << told;
            EXPECT_NE(told.find(copies[0]), std::string::npos) << told;
            EXPECT_NE(told.find("wrote a change of moments before"), std::string::npos) << told;
        }
    }
}
