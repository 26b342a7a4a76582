// The agent idle with 1,000 triggers of the session kinds (time, sleep and
// wake, login and logout, screen lock, appearance, power): the CPU time it
// uses and how often it wakes up, beside an idle `sleep` process measured
// the same way. The idle time is CADENSOR_BENCH_IDLE_SECONDS (5 s when
// unset; 60 s for the figure that matters).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CadensorData.h"
#include "ProgramBenchSupport.h"
#include "ShortcutData.h"

namespace {

using SD = ShortcutData;

double idleSeconds() {
    const char* text = std::getenv("CADENSOR_BENCH_IDLE_SECONDS");
    double seconds = text ? std::atof(text) : 0;
    return seconds > 0 ? seconds : 5.0;
}

// `count` triggers of the session kinds; none of the time triggers comes due
// within the next half hour, so the agent only waits.
CadensorData sessionTriggers(std::size_t count) {
    const double now = double(std::time(nullptr)) - Date::timeIntervalBetween1970AndReferenceDate;
    const Date later(now + 1800);
    const Date tonight(now + 12 * 3600);
    const std::vector<ShortcutType> payloads{
        SD::Timed{.fireDate = later, .type = SD::Timed::RepeatType::hour},
        SD::Timed{.fireDate = tonight, .type = SD::Timed::RepeatType::day, .fireIfMissed = true},
        SD::Timed{.fireDate = tonight, .type = SD::Timed::RepeatType::week,
                  .weekdays = std::set<std::int64_t>{2, 4, 6}},
        SD::Workspace{.event = SD::Workspace::Event::sleep},
        SD::Workspace{.event = SD::Workspace::Event::wake},
        SD::LoginState{.event = SD::LoginState::Event::login},
        SD::LoginState{.event = SD::LoginState::Event::logoff},
        SD::ScreenLockStatus{.locked = true},
        SD::Appearance{.event = SD::Appearance::Event::dark},
        SD::PowerStatus{.event = SD::PowerStatus::Event::batteryBelow, .percentage = 20},
        SD::PowerStatus{.event = SD::PowerStatus::Event::acAdapterDisconnected, .percentage = 0},
    };
    CadensorData data;
    for (std::size_t i = 0; i < count; ++i) {
        data.shortcuts.push_back(ShortcutData{.id = "5E55-" + std::to_string(100000 + i),
                                              .name = "Session trigger " + std::to_string(i),
                                              .shortcutID = "Session/" + std::to_string(i % 20) + ".sh",
                                              .lastRun = {},
                                              .enabled = true,
                                              .type = payloads[i % payloads.size()],
                                              .runWhenLocked = {}});
    }
    return data;
}

// CPU time (user and system) in seconds and the times its threads went to
// sleep and were woken (voluntary context switches), summed over threads.
struct Usage {
    double cpuSeconds = 0;
    long wakeups = 0;
};

Usage usageOf(pid_t pid) {
    Usage usage;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name in parentheses: utime is the 14th
    // field, stime the 15th.
    auto close = text.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        unsigned long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::stoul(field);
            if (i == 15) stime = std::stoul(field);
        }
        usage.cpuSeconds = double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
    }
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) usage.wakeups += std::atol(line.c_str() + 24);
        }
    }
    return usage;
}

// Measures `pid` over the idle time, from when it has settled.
Usage idleUsage(pid_t pid, double seconds) {
    Usage before = usageOf(pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    Usage after = usageOf(pid);
    return Usage{after.cpuSeconds - before.cpuSeconds, after.wakeups - before.wakeups};
}

void report(benchmark::State& state, const char* what, const Usage& usage, double seconds) {
    state.counters["cpu_ms"] = usage.cpuSeconds * 1000;
    state.counters["wakeups"] = double(usage.wakeups);
    state.counters["wakeups_per_min"] = double(usage.wakeups) * 60.0 / seconds;
    std::printf("%s idle %.0f s: CPU %.1f ms, %ld wake-ups\n", what, seconds, usage.cpuSeconds * 1000, usage.wakeups);
}

void BM_AgentIdle(benchmark::State& state) {
    const double seconds = idleSeconds();
    Usage usage;
    for (auto _ : state) {
        benchsupport::TempFolder folder;
        std::string dataFolder =
            benchsupport::writeProgramHome(folder, sessionTriggers(std::size_t(state.range(0))));
        std::vector<std::string> environment =
            benchsupport::privateEnvironment(folder, {"SESSION_MANAGER", "CADENSOR_SHORTCUTS_DIR"},
                                             {"CADENSOR_SHORTCUTS_DIR=" + folder.path + "/Shortcuts"});

        // As at login: no window, so only the engine's work is measured.
        pid_t pid = benchsupport::spawnQuietly({CADENSOR_PROGRAM, "--login"}, environment);
        if (pid < 0) {
            state.SkipWithError("cannot start the agent");
            return;
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!benchsupport::lockHeld(dataFolder + "/cadensor.lock") && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The first hand-out follows the model's 0.5 s delay.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        usage = idleUsage(pid, seconds);
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    report(state, "cadensor", usage, seconds);
}
BENCHMARK(BM_AgentIdle)->ArgName("triggers")->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond);

void BM_SleepIdle(benchmark::State& state) {
    const double seconds = idleSeconds();
    Usage usage;
    for (auto _ : state) {
        pid_t pid = benchsupport::spawnQuietly({"sleep", std::to_string(int(seconds) + 10)}, {"PATH=/usr/bin:/bin"});
        if (pid < 0) {
            state.SkipWithError("cannot start sleep");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        usage = idleUsage(pid, seconds);
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    report(state, "sleep", usage, seconds);
}
BENCHMARK(BM_SleepIdle)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
