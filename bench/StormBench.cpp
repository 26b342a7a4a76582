// The trigger engine under storms of events, with real small scripts as
// shortcuts:
// - A storm of screen-lock changes from logind (a fake one on a private bus;
//   a locked and an unlocked trigger, so every change fires; the storm ends
//   unlocked), followed 5 s later by the sleep announcement and a folder
//   trigger: how long after them the sleep and the folder shortcuts start
//   ("sleep_s", "folder_s"; both should stay below 3 s, and the sleep's below
//   logind's delay, "delay_s"), whether the last lock run was the unlocked
//   trigger's ("last_run_unlocked", 1), and how much the resident memory grew
//   over the storm once the runs are done ("grown_MiB", below 16).
// - A sleep announced while a 20 s shortcut (a backup) runs: how long after
//   it the sleep shortcut starts ("sleep_s") and when the delay lock is let
//   go ("released_s"); the sleep shortcut should start well before, and the
//   lock go once it has ended (it works for 1 s).
// - A lid that flaps: 23 or 199 sleep and wake signals in 2 s while the
//   sleep shortcut runs 0.3 s each time: its runs ("started"), those that
//   found another of it under way ("beside", 0) and the threads added at
//   most ("threads_added").
// - A folder changed every 5 ms for a minute while the screen is locked:
//   the runs held for the unlock ("held", 1), the resident memory they cost
//   ("grown_MiB"), the engine's time at the unlock ("unlock_s") and the runs
//   of the shortcut after it ("runs", 1).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "CGSession.h"
#include "FakeLogind.h"
#include "FileSystemSource.h"
#include "Logger.h"
#include "LogindSession.h"
#include "LogindWorkspace.h"
#include "PrivateBus.h"
#include "ProgramBenchSupport.h"
#include "RunLoop.h"
#include "ShortcutDaemon.h"
#include "ShortcutsLibrary.h"

namespace {

using SD = ShortcutData;

double wallNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The moment a script wrote with `date +%s.%N`; 0 while it has not.
double startedAt(const std::string& path) {
    std::ifstream in(path);
    double at = 0;
    in >> at;
    return at;
}

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

ShortcutData trigger(std::string id, ShortcutType type, std::string shortcutID, bool runWhenLocked = true) {
    return ShortcutData{.id = std::move(id),
                        .name = "Storm",
                        .shortcutID = std::move(shortcutID),
                        .lastRun = {},
                        .enabled = true,
                        .type = std::move(type),
                        .runWhenLocked = runWhenLocked};
}

// A shortcuts library in a folder of its own, with the engine on it.
struct Library {
    Library() { std::filesystem::create_directories(folder.path + "/library/Home"); }
    void script(const std::string& name, const std::string& body) const {
        const std::string path = folder.path + "/library/Home/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
    }
    std::string file(const std::string& name) const { return folder.path + "/" + name; }
    std::shared_ptr<ShortcutDaemon> engine(std::vector<ShortcutData> shortcuts) {
        auto events = std::make_shared<ShortcutsLibrary>(folder.path + "/library", folder.path);
        model = std::make_shared<ShortcutModel>(URL::fileURLWithPath(folder.path + "/data", true));
        auto daemon = ShortcutDaemon::make(model, events);
        model->data.shortcuts = std::move(shortcuts);
        daemon->distributeTriggers();
        return daemon;
    }

    benchsupport::TempFolder folder;
    std::shared_ptr<ShortcutModel> model;
};

// Sleep, wake and the lock from a fake logind on the private bus, followed
// as the agent follows them. The benchmarks run the process's own loop, on
// the real clocks, as the program does.
struct FollowedLogind {
    explicit FollowedLogind(benchmark::State& state) {
        if (!PrivateBus::available() || !PrivateBus::shared()) {
            state.SkipWithError("no private bus (dbus-daemon)");
            return;
        }
        logind = std::make_unique<FakeLogind>(PrivateBus::shared()->address());
        auto bus = dbus::Bus::openAddress(PrivateBus::shared()->address());
        if (!logind->started() || !bus) {
            state.SkipWithError("the fake logind did not start");
            return;
        }
        workspace = LogindWorkspace::connect(bus);
        session = LogindSession::connect(bus);
        if (!workspace || !session) {
            state.SkipWithError("no logind sources");
            return;
        }
        scopedWorkspace = std::make_unique<ScopedWorkspaceBackend>(workspace);
        scopedSession = std::make_unique<ScopedCGSessionBackend>(session);
        RunLoop::main().runUntil(
            [&] { return session->copyCurrentDictionary().has_value() && workspace->holdsSleepDelay(); });
        ready = true;
    }

    std::unique_ptr<FakeLogind> logind;
    std::shared_ptr<LogindWorkspace> workspace;
    std::shared_ptr<LogindSession> session;
    std::unique_ptr<ScopedWorkspaceBackend> scopedWorkspace;
    std::unique_ptr<ScopedCGSessionBackend> scopedSession;
    bool ready = false;
};

// Counts the will-sleep notifications while it lives.
struct SleepWatch {
    SleepWatch() {
        token = NSWorkspace::shared().notificationCenter().addObserver(NSWorkspaceWillSleepNotification,
                                                                       [this](const Notification&) { asleep = true; });
    }
    ~SleepWatch() { NSWorkspace::shared().notificationCenter().removeObserver(token); }
    bool asleep = false;
    NotificationCenter::ObserverToken token;
};

void BM_ScreenLockStormThenSleepAndFolder(benchmark::State& state) {
    double sleepSeconds = -1, folderSeconds = -1, grownMiB = 0, delaySeconds = 0;
    bool lastRunUnlocked = false;
    for (auto _ : state) {
        FollowedLogind logind(state);
        if (!logind.ready) return;
        RunLoop& loop = RunLoop::main();
        delaySeconds = logind.workspace->sleepDelayLimit();

        Library library;
        library.script("Lock", "cat > '" + library.file("last-lock") + "'");
        library.script("Sleep", "date +%s.%N > '" + library.file("sleep") + "'");
        library.script("Folder", "date +%s.%N > '" + library.file("folder") + "'");
        ShortcutData folderTrigger = trigger("folder", SD::Folder{.bookmarkData = Data{1}}, "Home/Folder");
        auto daemon = library.engine({trigger("locked", SD::ScreenLockStatus{.locked = true}, "Home/Lock"),
                                      trigger("unlocked", SD::ScreenLockStatus{.locked = false}, "Home/Lock"),
                                      trigger("sleep", SD::Workspace{.event = SD::Workspace::Event::sleep}, "Home/Sleep"),
                                      folderTrigger});
        SleepWatch sleep;
        const long before = benchsupport::residentKiB(::getpid());

        for (std::int64_t i = 0; i < state.range(0) / 2; ++i) {
            logind.logind->setLocked(true);
            logind.logind->setLocked(false);
        }
        // The sleep and the folder event come 5 s after the storm began.
        const double stormSent = wallNow();
        loop.runUntil([&] { return wallNow() >= stormSent + 5; }, 10);
        const double sleepAnnounced = wallNow();
        logind.logind->prepareForSleep(true);
        loop.runUntil([&] { return sleep.asleep; }, 600);
        const double folderFired = wallNow();
        daemon->folderObserver->triggerHandler()(folderTrigger);
        loop.runUntil(
            [&] { return startedAt(library.file("sleep")) > 0 && startedAt(library.file("folder")) > 0; }, 600);
        sleepSeconds = startedAt(library.file("sleep")) - sleepAnnounced;
        folderSeconds = startedAt(library.file("folder")) - folderFired;
        loop.runUntil([&] { return daemon->shortcutRunner->operationQueue().operationCount() == 0; }, 600);
        grownMiB = double(benchsupport::residentKiB(::getpid()) - before) / 1024;
        lastRunUnlocked = firstLine(library.file("last-lock")) == "unlocked";
    }
    state.counters["sleep_s"] = sleepSeconds;
    state.counters["folder_s"] = folderSeconds;
    state.counters["delay_s"] = delaySeconds;
    state.counters["grown_MiB"] = grownMiB;
    state.counters["last_run_unlocked"] = lastRunUnlocked ? 1 : 0;
    std::printf("%lld lock changes ending unlocked: sleep shortcut started after %.2f s (delay lock lasts %.1f s), "
                "folder shortcut after %.2f s; last lock run %s; memory grew %.1f MiB\n",
                static_cast<long long>(state.range(0)), sleepSeconds, delaySeconds, folderSeconds,
                lastRunUnlocked ? "unlocked" : "LOCKED", grownMiB);
}
BENCHMARK(BM_ScreenLockStormThenSleepAndFolder)
    ->ArgName("changes")
    ->Arg(2000)
    ->Arg(20000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

void BM_SleepWhileALongShortcutRuns(benchmark::State& state) {
    double sleepSeconds = -1, releasedSeconds = -1, delaySeconds = 0;
    for (auto _ : state) {
        FollowedLogind logind(state);
        if (!logind.ready) return;
        RunLoop& loop = RunLoop::main();
        delaySeconds = logind.workspace->sleepDelayLimit();

        Library library;
        library.script("Backup", ": > '" + library.file("backup") + "'\nsleep 20");
        library.script("Sleep", "date +%s.%N > '" + library.file("sleep") + "'\nsleep 1");
        auto daemon = library.engine({trigger("sleep", SD::Workspace{.event = SD::Workspace::Event::sleep}, "Home/Sleep")});
        SleepWatch sleep;
        daemon->shortcutRunner->run(ShortcutRunner::Action{"Home/Backup", std::nullopt});
        loop.runUntil([&] { return std::filesystem::exists(library.file("backup")); }, 30);

        const double announced = wallNow();
        logind.logind->prepareForSleep(true);
        loop.runUntil([&] { return !logind.workspace->holdsSleepDelay(); }, 60);
        releasedSeconds = wallNow() - announced;
        loop.runUntil([&] { return startedAt(library.file("sleep")) > 0; }, 60);
        sleepSeconds = startedAt(library.file("sleep")) - announced;
        loop.runUntil([&] { return daemon->shortcutRunner->operationQueue().operationCount() == 0; }, 60);
        daemon.reset();  // waits for the sleep shortcut
    }
    state.counters["sleep_s"] = sleepSeconds;
    state.counters["released_s"] = releasedSeconds;
    state.counters["delay_s"] = delaySeconds;
    std::printf("sleep during a 20 s shortcut: sleep shortcut started after %.2f s, delay lock let go after %.2f s "
                "(at most %.1f s)\n",
                sleepSeconds, releasedSeconds, delaySeconds);
}
BENCHMARK(BM_SleepWhileALongShortcutRuns)->Iterations(1)->Unit(benchmark::kSecond);

// The process's threads now.
int threadCount() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    }
    return -1;
}

void BM_FlappingLidWhileTheSleepShortcutRuns(benchmark::State& state) {
    long long started = 0, beside = 0;
    int peakThreads = 0, threadsBefore = 0;
    double releasedSeconds = -1;
    for (auto _ : state) {
        FollowedLogind logind(state);
        if (!logind.ready) return;
        RunLoop& loop = RunLoop::main();
        Library library;
        // Notes "S" at its start, "B" when a run of it is already under way.
        const std::string busy = library.file("busy"), order = library.file("order");
        library.script("Sleep", "if mkdir '" + busy + "' 2>/dev/null; then echo S >> '" + order +
                                    "'; sleep 0.3; rmdir '" + busy + "'; else echo B >> '" + order + "'; fi");
        auto daemon = library.engine({trigger("sleep", SD::Workspace{.event = SD::Workspace::Event::sleep}, "Home/Sleep")});
        threadsBefore = threadCount();
        const int signals = int(state.range(0));
        const double first = wallNow();
        // A signal every 2 s / signals, sleep first; the last is a sleep.
        for (int i = 0; i < signals; ++i) {
            logind.logind->prepareForSleep(i % 2 == 0);
            const double next = first + 2.0 * (i + 1) / signals;
            while (wallNow() < next) {
                loop.runUntil([] { return false; }, 0.005);
                peakThreads = std::max(peakThreads, threadCount());
            }
        }
        const double last = wallNow();
        loop.runUntil([&] { return !logind.workspace->holdsSleepDelay(); }, 60);
        releasedSeconds = wallNow() - last;
        loop.runUntil([&] { return daemon->shortcutRunner->waitingRunCount() == 0 && !std::filesystem::exists(busy); },
                      60);
        daemon.reset();  // waits for a run under way
        std::ifstream in(order);
        for (std::string line; std::getline(in, line);) {
            started += line == "S";
            beside += line == "B";
        }
    }
    state.counters["started"] = double(started);
    state.counters["beside"] = double(beside);
    state.counters["threads_added"] = double(peakThreads - threadsBefore);
    std::printf("%lld signals in 2 s while the sleep shortcut runs 0.3 s: %lld runs, %lld beside another, "
                "%d threads at most beyond the %d before, delay lock let go %.2f s after the last sleep\n",
                static_cast<long long>(state.range(0)), started, beside, peakThreads - threadsBefore, threadsBefore,
                releasedSeconds);
}
BENCHMARK(BM_FlappingLidWhileTheSleepShortcutRuns)
    ->ArgName("signals")
    ->Arg(23)
    ->Arg(199)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

double processCPUSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void BM_FolderChurningWhileLocked(benchmark::State& state) {
    double held = 0, grownMiB = 0, unlockSeconds = 0, unlockCPU = 0, runs = 0;
    for (auto _ : state) {
        RunLoop& loop = RunLoop::main();
        std::string error;
        auto inotify = InotifyFileSystemSources::make(&error);
        if (!inotify) {
            state.SkipWithError(("no inotify: " + error).c_str());
            return;
        }
        ScopedFileSystemSourceBackend sources(inotify);
        auto session = std::make_shared<SimulatedCGSession>();
        ScopedCGSessionBackend scopedSession(session);
        session->setScreenLocked(true);

        Library library;
        // With debug logging on, as a user looking into it would have it.
        const bool logging = state.range(1) != 0;
        FileErrorLogger::setLogDirectory(URL::fileURLWithPath(library.file("logs"), true));
        FileErrorLogger::setIsEnabled(logging);
        const std::string inbox = library.file("inbox");
        std::filesystem::create_directories(inbox);
        library.script("Sort", "echo >> '" + library.file("runs") + "'");
        auto daemon = library.engine({trigger(
            "folder",
            SD::Folder{.bookmarkData =
                           URL::fileURLWithPath(inbox).bookmarkData(URL::BookmarkCreationOptions::withSecurityScope)},
            "Home/Sort", false)});
        loop.runPending();
        const long before = benchsupport::residentKiB(::getpid());

        std::atomic<bool> churning{true};
        std::thread churn([&] {
            while (churning) {
                std::ofstream(inbox + "/note");
                std::filesystem::remove(inbox + "/note");
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        const double start = wallNow();
        loop.runUntil([&] { return wallNow() >= start + double(state.range(0)); }, double(state.range(0)) + 10);
        churning = false;
        churn.join();
        loop.runUntil([] { return false; }, 0.5);  // the last changes
        held = double(daemon->pendingTriggers().size());
        grownMiB = double(benchsupport::residentKiB(::getpid()) - before) / 1024;

        const double wall = wallNow(), cpu = processCPUSeconds();
        session->setScreenLocked(false);
        loop.runPending();
        unlockSeconds = wallNow() - wall;
        unlockCPU = processCPUSeconds() - cpu;
        loop.runUntil([&] { return daemon->shortcutRunner->operationQueue().operationCount() == 0; }, 600);
        daemon.reset();
        std::ifstream lines(library.file("runs"));
        runs = 0;
        for (std::string line; std::getline(lines, line);) ++runs;
        FileErrorLogger::setIsEnabled(false);
        FileErrorLogger::setLogDirectoryValue(std::nullopt);
    }
    state.counters["held"] = held;
    state.counters["grown_MiB"] = grownMiB;
    state.counters["unlock_s"] = unlockSeconds;
    state.counters["runs"] = runs;
    std::printf("a folder changing every 5 ms for %lld s while locked%s: %.0f runs held (memory grew %.1f MiB); the "
                "unlock took %.2f s (%.2f s of CPU) and ran the shortcut %.0f times\n",
                static_cast<long long>(state.range(0)), state.range(1) ? ", debug log on" : "", held, grownMiB,
                unlockSeconds, unlockCPU, runs);
}
BENCHMARK(BM_FolderChurningWhileLocked)
    ->ArgNames({"seconds", "logging"})
    ->Args({60, 0})
    ->Args({60, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
