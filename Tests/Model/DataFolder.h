#pragma once

// The data folder as the model tests see it: the fixture with a store on a
// fresh folder, other programs' ways of changing the file, and what a test
// looks for in the folder afterwards.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FileManager.h"
#include "Logger.h"
#include "ModelSamples.h"
#include "RunLoop.h"
#include "ShortcutModel.h"
#include "TempDir.h"

namespace datafolder {

using namespace samples;
namespace fs = std::filesystem;

inline std::vector<std::string> names(const CadensorData& data) {
    std::vector<std::string> out;
    for (const auto& s : data.shortcuts) out.push_back(s.name);
    return out;
}

inline const ShortcutData* find(const CadensorData& data, const std::string& id) {
    for (const auto& s : data.shortcuts) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

// The trigger `id` of `data`. A missing one fails the test, not the whole
// program: the test goes on with an empty trigger in its place, so every
// later test still runs and is reported.
inline const ShortcutData& triggerIn(const CadensorData& data, const std::string& id) {
    if (const ShortcutData* found = find(data, id)) return *found;
    ADD_FAILURE() << "no trigger \"" << id << "\" among " << ::testing::PrintToString(names(data));
    static const ShortcutData none = [] {
        ShortcutData s = wifi("", "");
        s.lastRun.reset();
        return s;
    }();
    return none;
}

// What the file at `path` holds. One that does not decode fails the test
// and holds no trigger.
inline CadensorData dataIn(const std::string& path) {
    const std::string text = TempDir::read(path);
    if (auto data = decode(text)) return *data;
    ADD_FAILURE() << path << " does not decode: " << decodeError(text);
    return {};
}

// A run of the trigger `id`: moved to the end with a new run time.
inline void run(ShortcutModel& model, const std::string& id, double when) {
    const ShortcutData* found = find(model.data, id);
    if (!found) {
        ADD_FAILURE() << "no trigger \"" << id << "\" to run among " << ::testing::PrintToString(names(model.data));
        return;
    }
    ShortcutData ran = *found;
    ran.lastRun = Date(when);
    model.update(ran);
}

// A version of `text` of the same size that decodes to the same data but
// is not what the program writes (a blank after the first brace, one
// padding letter less): someone else's file, whatever its size.
inline std::string notAsTheProgramWrites(std::string text) {
    const auto at = text.find("pp");
    if (at != std::string::npos) text.erase(at, 1);
    return text.insert(1, " ");
}

// The names of the triggers in one file; empty when it does not decode.
inline std::set<std::string> namesIn(const std::string& path) {
    std::set<std::string> out;
    if (auto data = decode(TempDir::read(path))) {
        for (const auto& s : data->shortcuts) out.insert(s.name);
    }
    return out;
}

inline std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A small read bound, as the real one costs seconds of encoding.
inline constexpr std::size_t kSmallBound = 4096;
struct ScopedReadBound {
    explicit ScopedReadBound(std::uint64_t bytes = kSmallBound) { ShortcutModel::setReadBound(bytes); }
    ~ScopedReadBound() { ShortcutModel::setReadBound(std::nullopt); }
    ScopedReadBound(const ScopedReadBound&) = delete;
    ScopedReadBound& operator=(const ScopedReadBound&) = delete;
};

// A trigger whose name alone takes the file past the small bound.
inline ShortcutData padding(std::size_t bytes = kSmallBound + 512) {
    ShortcutData s = wifi("PAD", std::string(bytes, 'p'));
    s.lastRun.reset();
    return s;
}

// Every copy kept beside the data file: conflict copies and set-aside files.
inline std::vector<std::string> copiesBeside(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& entry : folderEntries(folder)) {
        if (entry.rfind("data.cadn.conflict-", 0) == 0 || entry.rfind("data.cadn.unreadable-", 0) == 0) {
            out.push_back(folder + "/" + entry);
        }
    }
    return out;
}

class DataFileStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        FileErrorLogger::setLogDirectory(URL::fileURLWithPath(logs.path(), true));
        FileErrorLogger::setIsEnabled(true);
    }
    void TearDown() override {
        FileErrorLogger::setIsEnabled(false);
        FileErrorLogger::setLogDirectoryValue(std::nullopt);
    }
    std::string logText() {
        std::string all;
        for (const auto& e : fs::directory_iterator(logs.path())) all += TempDir::read(e.path().string());
        return all;
    }
    std::string file() const { return dir.file("data.cadn"); }

    TestRunLoop loop;  // now: 2026-01-05 09:00:00 UTC
    TempDir dir;
    TempDir logs;
    ShortcutModel model{URL::fileURLWithPath(dir.path(), true)};
};

// The one entry set aside for an unreadable data file.
inline std::string asideEntry(const std::string& folder) {
    std::string found;
    for (const auto& name : folderEntries(folder)) {
        if (name.rfind("data.cadn.unreadable-", 0) == 0) {
            EXPECT_TRUE(found.empty()) << "two set-aside entries";
            found = folder + "/" + name;
        }
    }
    return found;
}

// Another program replaces the file the usual way: written beside it, then
// renamed over it.
inline void replaceFromOutside(const TempDir& dir, const std::string& text) {
    std::string beside = dir.write("other-program.tmp", text);
    fs::rename(beside, dir.file("data.cadn"));
}

// Another program's edit: the file as it is, one trigger added, renamed in.
inline void addFromOutside(const TempDir& folder, const std::string& name) {
    CadensorData current = decode(TempDir::read(folder.file("data.cadn"))).value();
    current.shortcuts.push_back(wifi("E-" + name, name));
    replaceFromOutside(folder, encode(current));
}

// An editor that writes the file in place.
inline void editInPlace(const TempDir& dir, const std::string& text) {
    std::ofstream out(dir.file("data.cadn"), std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The names of every trigger in the data file and in the conflict copies.
inline std::set<std::string> namesInFiles(const std::string& folder) {
    std::set<std::string> all;
    for (const auto& entry : folderEntries(folder)) {
        if (entry != "data.cadn" && entry.rfind("data.cadn.conflict-", 0) != 0) continue;
        auto data = decode(TempDir::read(folder + "/" + entry));
        EXPECT_TRUE(data) << entry;
        if (data) {
            for (const auto& s : data->shortcuts) all.insert(s.name);
        }
    }
    return all;
}

inline std::vector<std::string> conflictCopies(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& entry : folderEntries(folder)) {
        if (entry.rfind("data.cadn.conflict-", 0) == 0) out.push_back(folder + "/" + entry);
    }
    return out;
}

inline mode_t permissionsOf(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Installs a step hook for the object's lifetime.
class ScopedStepHook {
public:
    explicit ScopedStepHook(FileManager::StepHook hook) { FileManager::setStepHook(std::move(hook)); }
    ~ScopedStepHook() { FileManager::setStepHook({}); }
    ScopedStepHook(const ScopedStepHook&) = delete;
    ScopedStepHook& operator=(const ScopedStepHook&) = delete;
};

// Polls `done` on real time until it holds or `seconds` pass.
inline bool eventually(const std::function<bool()>& done, double seconds = 20) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// A step hook that fails the writes of the named files as a full disk does.
inline FileManager::StepHook diskFullFor(std::string part) {
    return [part = std::move(part)](FileManager::Step step, const std::string& path, int) {
        if (step == FileManager::Step::writing && path.find(part) != std::string::npos) {
            throw FileError("write \"" + path + "\": No space left on device", ENOSPC);
        }
    };
}

inline std::vector<std::string> leftovers(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& entry : folderEntries(folder)) {
        if (FileManager::atomicWriteTarget(entry)) out.push_back(entry);
    }
    return out;
}

// A save of a store on `folder` in a process of its own, ended (as a kill
// would end it) wherever `hook` calls _exit(0): the data file is loaded,
// `change` changes the data, the save runs with `hook` installed. Standard
// error goes to `told` when one is named. The process's exit status: 0
// ended in the hook, 3 the save finished, 2 the file did not load.
inline int saveInAProcess(const std::string& folder, const std::function<void(ShortcutModel&)>& change,
                          const FileManager::StepHook& hook, const std::string& told = "") {
    std::fflush(nullptr);
    pid_t agent = ::fork();
    if (agent == 0) {
        if (!told.empty()) {
            int err = ::open(told.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (err < 0 || ::dup2(err, STDERR_FILENO) < 0) ::_exit(2);
        }
        ShortcutModel store{URL::fileURLWithPath(folder, true)};
        auto loaded = store.load();
        // A file beyond the read bound is read off the loop.
        if (loaded == ShortcutModel::LoadResult::notRead &&
            RunLoop::main().runUntil([&] { return !store.data.shortcuts.empty(); }, 30)) {
            loaded = ShortcutModel::LoadResult::loaded;
        }
        if (loaded != ShortcutModel::LoadResult::loaded) ::_exit(2);
        change(store);
        FileManager::setStepHook(hook);
        store.save();
        ::_exit(3);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(agent, &status, 0), agent);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace datafolder
