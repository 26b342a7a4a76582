// The kill loop: the agent's store saving a large data file (40,000
// triggers, about 5 MB) after run upon run while the user's editor renames a
// hand edit in, and the agent killed (SIGKILL) at a random moment after each
// edit, then started again. Counts where each edit ended up: in data.cadn,
// only in a copy the agent named on standard error, or nowhere (lost; must
// be 0), and the copies beside the file that no one named. Rounds:
// CADENSOR_BENCH_KILL_ROUNDS (120 when unset).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "ProgramBenchSupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

int rounds() {
    const char* text = std::getenv("CADENSOR_BENCH_KILL_ROUNDS");
    int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 120;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct Agent {
    pid_t pid = -1;
};

// Starts the agent on `folder`, its standard error appended to `told`, and
// waits for it to have loaded the file.
// `every`: seconds between its runs, each saved (a few milliseconds when
// empty).
Agent startAgent(const std::string& folder, const std::string& told, const std::string& every = "") {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, told.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const std::string program = STORE_KILL_AGENT;
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(folder.c_str()),
                    every.empty() ? nullptr : const_cast<char*>(every.c_str()), nullptr};
    Agent agent;
    int rc = posix_spawn(&agent.pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start the agent");
    std::string line;
    pollfd wait{.fd = out[0], .events = POLLIN, .revents = 0};
    // Bounded only to end a failing wait.
    while (line.find("ready") == std::string::npos && ::poll(&wait, 1, 30000) > 0) {
        char buf[64];
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, std::size_t(n));
    }
    ::close(out[0]);
    if (line.find("ready") == std::string::npos) throw std::runtime_error("the agent did not start");
    return agent;
}

void kill(Agent& agent) {
    ::kill(agent.pid, SIGKILL);
    int status = 0;
    ::waitpid(agent.pid, &status, 0);
}

std::string editID(int round) { return "HAND-EDIT-" + std::to_string(round); }

// The user's edit of the file's text: one trigger added at the front of the
// list. False when the text holds no list (read while it was half written).
bool addHandEdit(std::string& text, int round) {
    const std::string trigger = R"({"id":")" + editID(round) + R"(","name":"edit )" + std::to_string(round) +
                                R"(","shortcutID":"Home/Edited","enabled":true,"type":{"wifi":{"_0":{"event":0,"ssid":"*"}}}})";
    auto at = text.find('[');
    if (at == std::string::npos) return false;
    const bool empty = at + 1 < text.size() && text[at + 1] == ']';
    text.insert(at + 1, empty ? trigger : trigger + ",");
    return true;
}

// The user's editor: the file as it is, one trigger added, written beside it
// and renamed over it.
void handEdit(const std::string& folder, int round) {
    std::string text = readFile(folder + "/data.cadn");
    if (!addHandEdit(text, round)) return;
    const std::string beside = folder + "/editor.tmp";
    std::ofstream(beside, std::ios::binary | std::ios::trunc) << text;
    fs::rename(beside, folder + "/data.cadn");
}

// Paths of the copies beside the data file named on standard error.
std::set<std::string> announced(const std::string& told, const std::string& folder) {
    std::set<std::string> out;
    const std::regex copy(folder + R"(/data\.cadn\.(conflict|unreadable)-[0-9]{8}-[0-9]{6}(-[0-9]+)?)");
    for (std::sregex_iterator it(told.begin(), told.end(), copy), end; it != end; ++it) out.insert(it->str());
    return out;
}

// A new folder under /tmp holding a data file of the benchmark's number of
// triggers; its size goes into the figures.
std::string folderWithDataFile(benchmark::State& state, const std::string& kind) {
    std::string pattern = "/tmp/cadensor-" + kind + "-XXXXXX";
    const std::string folder = ::mkdtemp(pattern.data());
    auto bytes = JSONHelper::encode(benchsupport::manyTriggers(std::size_t(state.range(0))));
    std::ofstream(folder + "/data.cadn", std::ios::binary) << stringFromData(*bytes);
    state.counters["file MB"] = double(bytes->size()) / 1e6;
    return folder;
}

void BM_KillLoop(benchmark::State& state) {
    const int n = rounds();
    for (auto _ : state) {
        const std::string folder = folderWithDataFile(state, "kill");
        const std::string told = folder + ".stderr";

        std::mt19937 random{std::random_device{}()};
        std::uniform_int_distribution<int> beforeEdit(0, 300);
        std::uniform_int_distribution<int> afterEdit(0, 1500);
        int inFile = 0;
        int onlyInCopy = 0;
        int lost = 0;
        auto check = [&](int round) {
            const std::string id = editID(round);
            if (readFile(folder + "/data.cadn").find(id) != std::string::npos) {
                ++inFile;
                return;
            }
            for (const auto& copy : announced(readFile(told), folder)) {
                if (readFile(copy).find(id) != std::string::npos) {
                    ++onlyInCopy;
                    return;
                }
            }
            ++lost;
        };
        for (int round = 0; round <= n; ++round) {
            Agent agent = startAgent(folder, told);
            if (round > 0) check(round - 1);
            if (round == n) {
                kill(agent);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(beforeEdit(random)));
            handEdit(folder, round);
            std::this_thread::sleep_for(std::chrono::milliseconds(afterEdit(random)));
            kill(agent);
        }
        int unannounced = 0;
        const auto named = announced(readFile(told), folder);
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            const bool copy = name.rfind("data.cadn.conflict-", 0) == 0 || name.rfind("data.cadn.unreadable-", 0) == 0;
            if (copy && !named.count(entry.path().string())) ++unannounced;
        }
        state.counters["rounds"] = n;
        state.counters["edits in data.cadn"] = inFile;
        state.counters["edits only in a told copy"] = onlyInCopy;
        state.counters["edits lost"] = lost;
        state.counters["copies never told"] = unannounced;
        std::printf("kill loop: %d rounds, %d edits in data.cadn, %d only in a told copy, %d lost, %d copies never told\n",
                    n, inFile, onlyInCopy, lost, unannounced);
        std::error_code ec;
        fs::remove_all(folder, ec);
        if (!std::getenv("CADENSOR_BENCH_KEEP")) fs::remove(told, ec);
    }
}
BENCHMARK(BM_KillLoop)->ArgName("triggers")->Arg(22000)->Iterations(1)->Unit(benchmark::kSecond);

// The in-place editor: the agent saving run upon run while the user's editor
// writes data.cadn in place (truncated, then written in pieces, as a shell
// redirection or many editors do), one trigger added each time. Counts the
// edits that reach data.cadn, those only in a copy, and the copies that hold
// a whole, valid file under an "unreadable" name. Edits:
// CADENSOR_BENCH_INPLACE_EDITS (30 when unset).
void writeInPlace(const std::string& path, const std::string& text, std::mt19937& random) {
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return;
    std::uniform_int_distribution<int> pause(0, 3);
    constexpr std::size_t kPiece = 256 * 1024;
    for (std::size_t at = 0; at < text.size(); at += kPiece) {
        const std::size_t n = std::min(kPiece, text.size() - at);
        if (::write(fd, text.data() + at, n) != ssize_t(n)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    }
    ::close(fd);
}

void BM_InPlaceEditor(benchmark::State& state) {
    const char* text = std::getenv("CADENSOR_BENCH_INPLACE_EDITS");
    const int edits = text && std::atoi(text) > 0 ? std::atoi(text) : 30;
    for (auto _ : state) {
        const std::string folder = folderWithDataFile(state, "inplace");
        const std::string told = folder + ".stderr";
        std::mt19937 random{std::random_device{}()};
        std::uniform_int_distribution<int> between(50, 400);
        Agent agent = startAgent(folder, told);
        for (int edit = 0; edit < edits; ++edit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(between(random)));
            std::string current = readFile(folder + "/data.cadn");
            if (!addHandEdit(current, edit)) continue;
            writeInPlace(folder + "/data.cadn", current, random);
        }
        // Let the agent take the last edit before it goes.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        kill(agent);
        const std::string final = readFile(folder + "/data.cadn");
        int inFile = 0, onlyInCopy = 0, wholeUnreadable = 0;
        std::vector<std::string> copies;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("data.cadn.conflict-", 0) == 0 || name.rfind("data.cadn.unreadable-", 0) == 0) {
                copies.push_back(readFile(entry.path().string()));
                if (name.rfind("data.cadn.unreadable-", 0) == 0 && JSONHelper::decode<CadensorData>(dataFromString(copies.back()), CadensorData::decoder())) {
                    ++wholeUnreadable;
                }
            }
        }
        for (int edit = 0; edit < edits; ++edit) {
            const std::string id = "\"" + editID(edit) + "\"";
            if (final.find(id) != std::string::npos) {
                ++inFile;
            } else if (std::any_of(copies.begin(), copies.end(), [&](const std::string& c) { return c.find(id) != std::string::npos; })) {
                ++onlyInCopy;
            }
        }
        state.counters["edits"] = edits;
        state.counters["edits in data.cadn"] = inFile;
        state.counters["edits only in a copy"] = onlyInCopy;
        state.counters["whole files called unreadable"] = wholeUnreadable;
        std::printf("in-place editor: %d edits, %d in data.cadn, %d only in a copy, %d whole files called unreadable\n",
                    edits, inFile, onlyInCopy, wholeUnreadable);
        std::error_code ec;
        fs::remove_all(folder, ec);
        if (!std::getenv("CADENSOR_BENCH_KEEP")) fs::remove(told, ec);
    }
}
BENCHMARK(BM_InPlaceEditor)->ArgName("triggers")->Arg(22000)->Iterations(1)->Unit(benchmark::kSecond);

// A shell redirection writing the user's next version into data.cadn: the
// shell opens (and empties) the file, and the program behind it writes
// 0.2 s later, as `{ sleep 0.2; cat new; } > data.cadn` does, while the agent
// saves its runs about once a second. Killed 3 s after the last edit and
// started again, as after any kill. Counts where each edit ended up.
// Edits: CADENSOR_BENCH_REDIRECTION_EDITS (80 when unset).
void BM_RedirectionWriter(benchmark::State& state) {
    const char* text = std::getenv("CADENSOR_BENCH_REDIRECTION_EDITS");
    const int edits = text && std::atoi(text) > 0 ? std::atoi(text) : 80;
    for (auto _ : state) {
        const std::string folder = folderWithDataFile(state, "redirection");
        const std::string told = folder + ".stderr";
        std::mt19937 random{std::random_device{}()};
        std::uniform_int_distribution<int> between(100, 900);
        Agent agent = startAgent(folder, told, "1.0");
        for (int edit = 0; edit < edits; ++edit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(between(random)));
            std::string current = readFile(folder + "/data.cadn");
            if (!addHandEdit(current, edit)) {
                --edit;  // read while the agent's save was half way: read again
                continue;
            }
            const std::string next = folder + "/next.new";
            std::ofstream(next, std::ios::binary | std::ios::trunc) << current;
            const std::string target = folder + "/data.cadn";
            char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                            const_cast<char*>("{ sleep 0.2; cat \"$1\"; } > \"$2\""), const_cast<char*>("sh"),
                            const_cast<char*>(next.c_str()), const_cast<char*>(target.c_str()), nullptr};
            pid_t shell = -1;
            if (posix_spawnp(&shell, "sh", nullptr, nullptr, argv, environ) != 0) throw std::runtime_error("sh");
            int status = 0;
            ::waitpid(shell, &status, 0);
        }
        std::this_thread::sleep_for(std::chrono::seconds(3));
        kill(agent);
        // Started again, as after any kill: what a save cut short left
        // beside the file (a version written meanwhile, taken but not yet
        // written) is kept in a told copy then.
        Agent again = startAgent(folder, told, "1.0");
        kill(again);
        const std::string final = readFile(folder + "/data.cadn");
        const auto named = announced(readFile(told), folder);
        int inFile = 0, onlyInCopy = 0, lost = 0;
        for (int edit = 0; edit < edits; ++edit) {
            const std::string id = "\"" + editID(edit) + "\"";
            if (final.find(id) != std::string::npos) {
                ++inFile;
            } else if (std::any_of(named.begin(), named.end(),
                                   [&](const std::string& c) { return readFile(c).find(id) != std::string::npos; })) {
                ++onlyInCopy;
            } else {
                ++lost;
            }
        }
        state.counters["edits"] = edits;
        state.counters["edits in data.cadn"] = inFile;
        state.counters["edits only in a told copy"] = onlyInCopy;
        state.counters["edits in no file"] = lost;
        std::printf("redirection writer: %d edits, %d in data.cadn, %d only in a told copy, %d in no file\n", edits,
                    inFile, onlyInCopy, lost);
        std::error_code ec;
        fs::remove_all(folder, ec);
        if (!std::getenv("CADENSOR_BENCH_KEEP")) fs::remove(told, ec);
    }
}
BENCHMARK(BM_RedirectionWriter)->ArgName("triggers")->Arg(40000)->Iterations(1)->Unit(benchmark::kSecond);

// Another program setting the file back, step after step, while the agent
// saves its runs about once a second: a trigger switched off and on again,
// one added and removed again, one renamed and named back, autoStart set and
// unset, a backup restored with cp, an unrelated set-up swapped in by mv and
// swapped back. After each, once the agent saved a run, data.cadn must hold
// what was written last (run times aside) and no copy be made.
void BM_RevertsAndRestores(benchmark::State& state) {
    for (auto _ : state) {
        const std::string folder = folderWithDataFile(state, "reverts");
        const std::string told = folder + ".stderr";
        const std::string path = folder + "/data.cadn";
        const std::string backup = folder + "/backup.cadn";
        fs::copy_file(path, backup);
        Agent agent = startAgent(folder, told, "1.0");
        auto data = [&](const std::string& text) {
            auto decoded = JSONHelper::decode<CadensorData>(dataFromString(text), CadensorData::decoder());
            if (!decoded) throw std::runtime_error("data.cadn does not decode");
            for (auto& s : decoded->shortcuts) s.lastRun.reset();
            std::sort(decoded->shortcuts.begin(), decoded->shortcuts.end(),
                      [](auto& a, auto& b) { return a.id < b.id; });
            return *decoded;
        };
        auto run = [&](std::vector<std::string> argv) {
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            pid_t pid = -1;
            if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) throw std::runtime_error(argv[0]);
            int status = 0;
            ::waitpid(pid, &status, 0);
        };
        auto editBy = [&](const std::function<void(CadensorData&)>& change) {
            // As an editor does: the run times it finds stay as they are.
            auto read = JSONHelper::decode<CadensorData>(dataFromString(readFile(path)), CadensorData::decoder());
            if (!read) throw std::runtime_error("data.cadn does not decode");
            CadensorData current = *read;
            change(current);
            auto bytes = JSONHelper::encode(current);
            std::ofstream(folder + "/editor.tmp", std::ios::binary | std::ios::trunc) << stringFromData(*bytes);
            run({"mv", folder + "/editor.tmp", path});
            return current;
        };
        auto first = [](CadensorData& d) -> ShortcutData& { return d.shortcuts.front(); };
        std::optional<CadensorData> beforeSwap;
        const std::vector<std::pair<const char*, std::function<CadensorData()>>> steps = {
            {"off", [&] { return editBy([&](CadensorData& d) { first(d).enabled = false; }); }},
            {"on again", [&] { return editBy([&](CadensorData& d) { first(d).enabled = true; }); }},
            {"added", [&] { return editBy([&](CadensorData& d) { d.shortcuts.push_back(benchsupport::manyTriggers(1).shortcuts.front()); d.shortcuts.back().id = "ADDED"; }); }},
            {"removed again", [&] { return editBy([&](CadensorData& d) { std::erase_if(d.shortcuts, [](auto& s) { return s.id == "ADDED"; }); }); }},
            {"renamed", [&] { return editBy([&](CadensorData& d) { first(d).name = "renamed"; }); }},
            {"named back", [&] { return editBy([&](CadensorData& d) { first(d).name = data(readFile(backup)).shortcuts.front().name; }); }},
            {"autoStart set", [&] { return editBy([&](CadensorData& d) { d.autoStart = true; }); }},
            {"autoStart unset", [&] { return editBy([&](CadensorData& d) { d.autoStart = false; }); }},
            {"a trigger removed", [&] { return editBy([&](CadensorData& d) { d.shortcuts.pop_back(); }); }},
            {"the backup restored with cp", [&] { run({"cp", backup, path}); return data(readFile(backup)); }},
            {"an unrelated set-up swapped in", [&] {
                 beforeSwap = data(readFile(path));
                 return editBy([&](CadensorData& d) { d = benchsupport::manyTriggers(50); for (auto& s : d.shortcuts) s.id = "OTHER-" + s.id; }); }},
            {"and swapped back", [&] { return editBy([&](CadensorData& d) { d = *beforeSwap; }); }},
        };
        int held = 0, notHeld = 0;
        for (const auto& [what, step] : steps) {
            const CadensorData written = data(stringFromData(*JSONHelper::encode(step())));
            // The agent takes it, runs a trigger and saves.
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            if (data(readFile(path)) == written) {
                ++held;
            } else {
                ++notHeld;
                std::printf("reverts and restores: \"%s\" was not held\n", what);
            }
        }
        kill(agent);
        int copies = 0;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("data.cadn.conflict-", 0) == 0 || name.rfind("data.cadn.unreadable-", 0) == 0) ++copies;
        }
        state.counters["steps"] = double(steps.size());
        state.counters["held"] = held;
        state.counters["not held"] = notHeld;
        state.counters["copies"] = copies;
        std::printf("reverts and restores: %zu steps, %d held, %d not held, %d copies\n", steps.size(), held, notHeld,
                    copies);
        std::error_code ec;
        fs::remove_all(folder, ec);
        if (!std::getenv("CADENSOR_BENCH_KEEP")) fs::remove(told, ec);
    }
}
BENCHMARK(BM_RevertsAndRestores)->ArgName("triggers")->Arg(40000)->Iterations(1)->Unit(benchmark::kSecond);

// The agent's memory for a file of about 60 MiB (within the bound it
// writes): renamed in as the program writes it while the agent runs, or
// found at start not as the program writes it (set aside). Resident memory
// once the agent is through with it and at its peak, and the time from the
// agent's start to its "ready" (the load on its main thread).
std::size_t statusKiB(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::size_t(std::atoll(line.c_str() + std::strlen(field)));
    }
    return 0;
}

bool waitForTold(const std::string& told, const std::string& part, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (readFile(told).find(part) == std::string::npos) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void BM_LargeFileMemory(benchmark::State& state) {
    const bool foreign = state.range(1) != 0;
    for (auto _ : state) {
        std::string pattern = "/tmp/cadensor-large-XXXXXX";
        const std::string folder = ::mkdtemp(pattern.data());
        const std::string told = folder + ".stderr";
        std::string text = stringFromData(*JSONHelper::encode(benchsupport::manyTriggers(std::size_t(state.range(0)))));
        if (foreign) text.insert(1, " ");  // the same data, not as the program writes it
        state.counters["file MiB"] = double(text.size()) / (1024 * 1024);
        const std::string beside = folder + (foreign ? "/data.cadn" : "/other.tmp");
        std::ofstream(beside, std::ios::binary) << text;
        text.clear();
        text.shrink_to_fit();
        if (!foreign) std::ofstream(folder + "/data.cadn") << R"({"shortcuts":[],"autoStart":false})";
        const auto start = std::chrono::steady_clock::now();
        Agent agent = startAgent(folder, told, "100000");  // no runs, no saves
        state.counters["s to ready"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!foreign) fs::rename(beside, folder + "/data.cadn");
        const bool through = waitForTold(told, foreign ? "cannot be used" : "loaded it (", 120);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        state.counters["through"] = through;
        state.counters["resident MiB after"] = double(statusKiB(agent.pid, "VmRSS:")) / 1024;
        state.counters["resident MiB at peak"] = double(statusKiB(agent.pid, "VmHWM:")) / 1024;
        std::printf("large file%s: %.1f MiB, %s, %.0f MiB resident after, %.0f MiB at peak, %.2f s to ready\n",
                    foreign ? " at start, not the program's" : " renamed in", state.counters["file MiB"].value,
                    through ? "through" : "NOT through", state.counters["resident MiB after"].value,
                    state.counters["resident MiB at peak"].value, state.counters["s to ready"].value);
        kill(agent);
        std::error_code ec;
        fs::remove_all(folder, ec);
        if (!std::getenv("CADENSOR_BENCH_KEEP")) fs::remove(told, ec);
    }
}
BENCHMARK(BM_LargeFileMemory)
    ->ArgNames({"triggers", "foreign"})
    ->Args({250000, 0})
    ->Args({250000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
