// Time from asking the runner for a run to the moment the shortcut is
// running, beside a bare posix_spawn of the same script. The script writes
// one byte into a FIFO; the benchmark stops its clock when that byte arrives.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "RunLoop.h"
#include "ShortcutRunner.h"
#include "ShortcutsLibrary.h"

extern char** environ;

namespace {

// A library with one script that signals its start through a FIFO.
struct Fixture {
    Fixture() {
        char pattern[] = "/tmp/cadensor-bench-XXXXXX";
        if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        root = pattern;
        std::filesystem::create_directories(root + "/Library");
        fifo = root + "/started";
        if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        script = root + "/Library/Mark.sh";
        std::ofstream(script) << "#!/bin/sh\nprintf x > '" << fifo << "'\n";
        ::chmod(script.c_str(), 0755);
        // A writer of our own keeps the FIFO from reporting end of file
        // between runs, so each read waits for the next script.
        reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        keeper = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        ::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) & ~O_NONBLOCK);
    }
    ~Fixture() {
        ::close(reader);
        ::close(keeper);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    void waitForStart() const {
        char byte;
        while (::read(reader, &byte, 1) != 1) {
        }
    }

    std::string root;
    std::string fifo;
    std::string script;
    int reader = -1;
    int keeper = -1;
};

void RunnerRunToScriptStart(benchmark::State& state) {
    Fixture fixture;
    auto library = std::make_shared<ShortcutsLibrary>(fixture.root + "/Library", fixture.root);
    auto runner = std::make_shared<ShortcutRunner>(library);
    for (auto _ : state) {
        runner->run(ShortcutRunner::Action{"Mark.sh", std::nullopt});
        fixture.waitForStart();
        state.PauseTiming();
        runner->operationQueue().waitUntilAllOperationsAreFinished();
        state.ResumeTiming();
    }
}

void BarePosixSpawnToScriptStart(benchmark::State& state) {
    Fixture fixture;
    char* argv[] = {fixture.script.data(), nullptr};
    for (auto _ : state) {
        pid_t pid = -1;
        if (::posix_spawn(&pid, fixture.script.c_str(), nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("posix_spawn failed");
            break;
        }
        fixture.waitForStart();
        state.PauseTiming();
        int status = 0;
        ::waitpid(pid, &status, 0);
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(RunnerRunToScriptStart)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BarePosixSpawnToScriptStart)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv) {
    // The main loop belongs to this thread, not to the runner's queue.
    RunLoop::makeMain();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
