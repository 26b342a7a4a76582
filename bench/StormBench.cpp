// The trigger engine under a storm of screen-lock changes from logind (a
// fake one on a private bus; a locked and an unlocked trigger, so every
// change fires, each running a real small script), followed 5 s later by
// the sleep announcement and a folder trigger: how long after them the
// sleep and the folder shortcuts start ("sleep_s", "folder_s"; both should
// stay below 3 s, and the sleep's below logind's delay, "delay_s"), and how
// much the resident memory grew over the storm once the runs are done
// ("grown_MiB", below 16).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "FakeLogind.h"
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

ShortcutData trigger(std::string id, ShortcutType type, std::string shortcutID) {
    return ShortcutData{.id = std::move(id),
                        .name = "Storm",
                        .shortcutID = std::move(shortcutID),
                        .lastRun = {},
                        .enabled = true,
                        .type = std::move(type),
                        .runWhenLocked = true};
}

void BM_ScreenLockStormThenSleepAndFolder(benchmark::State& state) {
    if (!PrivateBus::available() || !PrivateBus::shared()) {
        state.SkipWithError("no private bus (dbus-daemon)");
        return;
    }
    double sleepSeconds = -1, folderSeconds = -1, grownMiB = 0, delaySeconds = 0;
    for (auto _ : state) {
        TestRunLoop loop;
        FakeLogind logind(PrivateBus::shared()->address());
        auto bus = dbus::Bus::openAddress(PrivateBus::shared()->address());
        if (!logind.started() || !bus) {
            state.SkipWithError("the fake logind did not start");
            return;
        }
        auto workspace = LogindWorkspace::connect(bus);
        auto session = LogindSession::connect(bus);
        if (!workspace || !session) {
            state.SkipWithError("no logind sources");
            return;
        }
        ScopedWorkspaceBackend scopedWorkspace(workspace);
        ScopedCGSessionBackend scopedSession(session);
        loop->runUntil([&] { return session->copyCurrentDictionary().has_value() && workspace->holdsSleepDelay(); });
        delaySeconds = workspace->sleepDelayLimit();

        benchsupport::TempFolder folder;
        const std::string library = folder.path + "/library/Home";
        std::filesystem::create_directories(library);
        auto script = [&](const std::string& name, const std::string& body) {
            std::ofstream(library + "/" + name) << "#!/bin/sh\n" << body << "\n";
            ::chmod((library + "/" + name).c_str(), 0755);
        };
        script("Lock", ":");
        script("Sleep", "date +%s.%N > '" + folder.path + "/sleep'");
        script("Folder", "date +%s.%N > '" + folder.path + "/folder'");

        auto events = std::make_shared<ShortcutsLibrary>(folder.path + "/library", folder.path);
        auto model = std::make_shared<ShortcutModel>(URL::fileURLWithPath(folder.path + "/data", true));
        auto daemon = ShortcutDaemon::make(model, events);
        ShortcutData folderTrigger = trigger("folder", SD::Folder{.bookmarkData = Data{1}}, "Home/Folder");
        model->data.shortcuts = {trigger("locked", SD::ScreenLockStatus{.locked = true}, "Home/Lock"),
                                 trigger("unlocked", SD::ScreenLockStatus{.locked = false}, "Home/Lock"),
                                 trigger("sleep", SD::Workspace{.event = SD::Workspace::Event::sleep}, "Home/Sleep"),
                                 folderTrigger};
        daemon->distributeTriggers();
        bool asleep = false;
        auto token = NSWorkspace::shared().notificationCenter().addObserver(
            NSWorkspaceWillSleepNotification, [&](const Notification&) { asleep = true; });
        const long before = benchsupport::residentKiB(::getpid());

        for (std::int64_t i = 0; i < state.range(0) / 2; ++i) {
            logind.setLocked(true);
            logind.setLocked(false);
        }
        // The sleep and the folder event come 5 s after the storm began.
        const double stormSent = wallNow();
        loop->runUntil([&] { return wallNow() >= stormSent + 5; }, 10);
        const double sleepAnnounced = wallNow();
        logind.prepareForSleep(true);
        loop->runUntil([&] { return asleep; }, 600);
        const double folderFired = wallNow();
        daemon->folderObserver->triggerHandler()(folderTrigger);
        loop->runUntil([&] { return startedAt(folder.path + "/sleep") > 0 && startedAt(folder.path + "/folder") > 0; },
                       600);
        sleepSeconds = startedAt(folder.path + "/sleep") - sleepAnnounced;
        folderSeconds = startedAt(folder.path + "/folder") - folderFired;
        loop->runUntil([&] { return daemon->shortcutRunner->operationQueue().operationCount() == 0; }, 600);
        grownMiB = double(benchsupport::residentKiB(::getpid()) - before) / 1024;
        NSWorkspace::shared().notificationCenter().removeObserver(token);
    }
    state.counters["sleep_s"] = sleepSeconds;
    state.counters["folder_s"] = folderSeconds;
    state.counters["delay_s"] = delaySeconds;
    state.counters["grown_MiB"] = grownMiB;
    std::printf("%lld lock changes: sleep shortcut started after %.2f s (delay lock lasts %.1f s), folder shortcut "
                "after %.2f s; memory grew %.1f MiB\n",
                static_cast<long long>(state.range(0)), sleepSeconds, delaySeconds, folderSeconds, grownMiB);
}
BENCHMARK(BM_ScreenLockStormThenSleepAndFolder)
    ->ArgName("changes")
    ->Arg(2000)
    ->Arg(20000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
