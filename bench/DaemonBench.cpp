// The trigger engine with 10,000 triggers: one model notification handing
// every observer its list (unchanged, and with one run recorded), and the
// resident memory of the cadensor program started on such a data file.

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
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ProgramBenchSupport.h"
#include "RunLoop.h"
#include "ShortcutDaemon.h"
#include "SimulatedShortcutsEvents.h"

namespace {

using benchsupport::manyTriggers;

// The engine on a test clock: each iteration is one notification, delivered
// after the model's delay, distributing every trigger.
void BM_DistributeTriggersOnNotification(benchmark::State& state) {
    TestRunLoop loop;
    auto model = std::make_shared<ShortcutModel>(URL::fileURLWithPath("/nonexistent", true));
    model->data = manyTriggers(std::size_t(state.range(0)));
    auto daemon = ShortcutDaemon::make(model, std::make_shared<SimulatedShortcutsEvents>());
    model->notifyDataUpdated();
    loop->advance(ShortcutModel::notificationDelay);

    const bool recordRun = state.range(1) != 0;
    std::size_t next = 0;
    for (auto _ : state) {
        // A run changes one record (lastRun) and so restarts its observer.
        if (recordRun) {
            ShortcutData& ran = model->data.shortcuts[next++ % model->data.shortcuts.size()];
            ran.lastRun = ran.lastRun.value_or(Date()).addingTimeInterval(86400);
        }
        model->notifyDataUpdated();
        loop->advance(ShortcutModel::notificationDelay);
    }
    benchmark::DoNotOptimize(daemon->wifiObserver->triggers().data());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DistributeTriggersOnNotification)
    ->ArgNames({"triggers", "oneRun"})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond);

// --- The program's resident memory.

// Starts the agent on a data file with `count` triggers, lets it hand them
// out, reads its VmRSS and asks it to quit.
long agentResidentKiB(std::size_t count) {
    benchsupport::TempFolder folder;
    std::string dataFolder = benchsupport::writeProgramHome(folder, manyTriggers(count));
    std::vector<std::string> environment = benchsupport::privateEnvironment(folder);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // As at login: the window stays hidden, so the figure is the engine's.
    char* argv[] = {const_cast<char*>(CADENSOR_PROGRAM), const_cast<char*>("--login"), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, CADENSOR_PROGRAM, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!benchsupport::lockHeld(dataFolder + "/cadensor.lock") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The first hand-out follows the model's delay of 0.5 s.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    long kib = benchsupport::residentKiB(pid);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return kib;
}

void BM_AgentResidentMemory(benchmark::State& state) {
    long kib = 0;
    for (auto _ : state) kib = agentResidentKiB(std::size_t(state.range(0)));
    state.counters["VmRSS_KiB"] = double(kib);
    std::printf("cadensor with %lld triggers: VmRSS %ld kB\n", static_cast<long long>(state.range(0)), kib);
}
BENCHMARK(BM_AgentResidentMemory)->ArgName("triggers")->Arg(0)->Arg(10000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
