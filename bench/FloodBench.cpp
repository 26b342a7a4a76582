// The program under a flood of genuine colour-scheme switches from the
// desktop portal on a private session bus (20,000 and 100,000 of them, with
// a dark and a light trigger, so every switch fires): how long a
// `cadensor query dark-mode` sent right after the flood waits for its answer
// ("query_ms") and how long the program then takes to end on SIGTERM
// ("sigterm_ms"). Both should stay below a second.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "CadensorData.h"
#include "FakeServices.h"
#include "PrivateBus.h"
#include "ProgramBenchSupport.h"
#include "ShortcutData.h"

namespace {

using Clock = std::chrono::steady_clock;
using SD = ShortcutData;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Answer {
    bool answered = false;
    double seconds = 0;
};

// Runs `cadensor query dark-mode`: whether it got its answer, and the
// seconds until it ended (its own timeout when it gave up).
Answer query(const std::vector<std::string>& environment) {
    auto start = Clock::now();
    pid_t pid = benchsupport::spawnQuietly({CADENSOR_PROGRAM, "query", "dark-mode"}, environment);
    int status = 0;
    bool answered =
        pid >= 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return Answer{answered, secondsSince(start)};
}

CadensorData appearanceTriggers() {
    CadensorData data;
    for (auto event : {SD::Appearance::Event::dark, SD::Appearance::Event::light}) {
        data.shortcuts.push_back(ShortcutData{.id = std::string("A0A0-") + (event == SD::Appearance::Event::dark ? "1" : "2"),
                                              .name = "Appearance",
                                              .shortcutID = "Look/switch.sh",
                                              .lastRun = {},
                                              .enabled = true,
                                              .type = SD::Appearance{.event = event},
                                              .runWhenLocked = true});
    }
    return data;
}

void BM_FloodOfColorSchemeSwitches(benchmark::State& state) {
    if (!PrivateBus::available() || !PrivateBus::shared()) {
        state.SkipWithError("no private bus (dbus-daemon)");
        return;
    }
    const std::string busAddress = PrivateBus::shared()->address();
    double queryMs = 0, sigtermMs = 0;
    bool answered = false;
    for (auto _ : state) {
        FakePortal portal(busAddress);
        if (!portal.started()) {
            state.SkipWithError("the fake portal did not start");
            return;
        }
        portal.setColorScheme(2);
        benchsupport::TempFolder folder;
        std::string dataFolder = benchsupport::writeProgramHome(folder, appearanceTriggers());
        std::vector<std::string> environment;
        for (auto& entry : benchsupport::privateEnvironment(folder, {"SESSION_MANAGER", "CADENSOR_SHORTCUTS_DIR"},
                                                             {"CADENSOR_SHORTCUTS_DIR=" + folder.path + "/Shortcuts"})) {
            if (entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0) entry = "DBUS_SESSION_BUS_ADDRESS=" + busAddress;
            environment.push_back(entry);
        }

        pid_t pid = benchsupport::spawnQuietly({CADENSOR_PROGRAM, "--login"}, environment);
        if (pid < 0) {
            state.SkipWithError("cannot start the program");
            return;
        }
        // Up once it answers; the triggers are handed out 0.5 s after the start.
        auto deadline = Clock::now() + std::chrono::seconds(30);
        bool up = false;
        while (!(up = query(environment).answered) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!up) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            state.SkipWithError("the program did not answer a query");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));

        portal.flood(std::uint32_t(state.range(0)));
        Answer asked = query(environment);
        auto terminated = Clock::now();
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        sigtermMs = 1000 * secondsSince(terminated);
        queryMs = 1000 * asked.seconds;
        answered = asked.answered;
    }
    state.counters["query_ms"] = queryMs;
    state.counters["query_answered"] = answered ? 1 : 0;
    state.counters["sigterm_ms"] = sigtermMs;
    std::printf("%lld switches: query %s after %.0f ms, SIGTERM obeyed in %.0f ms\n",
                static_cast<long long>(state.range(0)), answered ? "answered" : "gave up", queryMs, sigtermMs);
}
BENCHMARK(BM_FloodOfColorSchemeSwitches)
    ->ArgName("signals")
    ->Arg(20000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
