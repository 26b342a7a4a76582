// The data file as other programs really write it while the agent runs:
// editors renaming their version in, `cp` and `mv` putting a backup back,
// a shell redirection that empties the file first and writes a moment
// later, files with two triggers of one id, and files beyond the read bound.
// Real commands and real files, the store's real watch.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DataFolder.h"
#include "DataMerge.h"
#include "FileManager.h"
#include "ModelSamples.h"
#include "RunProgram.h"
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
        EXPECT_TRUE(inFile(file()) == std::optional(written)) << ::testing::PrintToString(names(*inFile(file())));
        EXPECT_EQ(find(*decode(TempDir::read(file())), model.data.shortcuts.back().id)->lastRun,
                  model.data.shortcuts.back().lastRun);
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
        CadensorData theirs = *decode(TempDir::read(folder.file("data.cadn")));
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
                                              theirs = *decode(TempDir::read(folder.file("data.cadn")));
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
        EXPECT_EQ(find(*stored, "A")->lastRun, std::optional(Date(800000000.5))) << told;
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
    EXPECT_EQ(again.data.shortcuts[1].id, fresh);

    ShortcutData mine = model.data.shortcuts[1];
    mine.name = "second A, edited here";
    model.update(mine);
    // The other program changes another trigger; its file still has both.
    written.shortcuts[2].name = "b, edited there";
    replaceFromOutside(dir, encode(written));
    StderrCapture capture;
    ASSERT_TRUE(loop->runUntil([&] { return find(model.data, "B")->name == "b, edited there"; }, 30));
    loop->advance(ShortcutModel::saveDelay);
    const std::string told = capture.text();
    EXPECT_TRUE(copiesBeside(dir.path()).empty()) << told;
    EXPECT_EQ(told.find("both changed"), std::string::npos) << told;
    auto stored = decode(TempDir::read(file()));
    ASSERT_TRUE(stored);
    ASSERT_TRUE(find(*stored, fresh)) << told;
    EXPECT_EQ(find(*stored, fresh)->name, "second A, edited here");
    EXPECT_EQ(find(*stored, "B")->name, "b, edited there");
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
