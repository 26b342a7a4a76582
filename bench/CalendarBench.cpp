// A calendar trigger on an event that repeats every second, on the real run
// loop with the calendar files on disk: the CPU time the process uses (all
// threads, the store's among them) per second of wall time, and the edges
// fired; alone, and as in the program, where each firing records the run in
// the trigger and hands the changed list over 0.5 s later. The time is CADENSOR_BENCH_CALENDAR_SECONDS (10 s when unset; 300 s
// for the figure that matters).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "CalendarObserver.h"
#include "DelayedAction.h"
#include "EventKit.h"
#include "ProgramBenchSupport.h"
#include "RunLoop.h"
#include "VdirEventStore.h"

namespace {

// Reads the run length from the environment; std::atof gives 0 for text that is not a number, so
// unset, non-numeric, zero or negative values all fall back to 10 s (for example "abc" gives 0,
// then 10).
double benchSeconds() {
    const char* text = std::getenv("CADENSOR_BENCH_CALENDAR_SECONDS");
    double seconds = text ? std::atof(text) : 0;
    return seconds > 0 ? seconds : 10.0;
}

// User plus system time of the whole process (RUSAGE_SELF), so time spent on every thread counts;
// only the difference between two readings is used.
double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Turns a timeval into seconds, for example tv_sec 2 and tv_usec 500000 give 2.5.
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Formats a time as UTC in the iCalendar basic form with a trailing Z, for example 0 gives
// 19700101T000000Z; the 16 characters and the terminator fit in the 32-byte buffer.
std::string icsTime(std::time_t seconds) {
    tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

void BM_CalendarEventEverySecond(benchmark::State& state) {
    const double seconds = benchSeconds();
    // The main loop is made once, outside the timed iterations, and every stretch below runs on
    // it.
    RunLoop& loop = RunLoop::makeMain();
    for (auto _ : state) {
        benchsupport::TempFolder folder;
        // The calendar's folder below the store root is "work/team", the same string the trigger
        // below uses as its calendarID.
        const std::string calendar = folder.path + "/work/team";
        std::filesystem::create_directories(calendar);
        // The event starts an hour back and lasts one second, so with FREQ=SECONDLY an occurrence
        // begins every second throughout the measured stretch.
        const std::time_t start = std::time(nullptr) - 3600;
        std::ofstream(calendar + "/tick.ics")
            << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example//Bench//EN\r\nBEGIN:VEVENT\r\nUID:tick\r\n"
               "DTSTAMP:20260101T000000Z\r\nDTSTART:"
            << icsTime(start) << "\r\nDTEND:" << icsTime(start + 1)
            << "\r\nSUMMARY:Tick\r\nRRULE:FREQ=SECONDLY\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        // Declared inside the iteration, so the store over this folder lives only until the
        // iteration ends, after the teardown below.
        ScopedEventStoreBackend installed(VdirEventStore::make(folder.path));

        long fired = 0;
        // Argument 0 counts firings only; argument 1 also records each run and hands the list
        // back.
        const bool handsOver = state.range(0) != 0;
        auto observer = std::make_shared<CalendarObserver>();
        DelayedAction modelChange(0.5);
        // The delayed hand-over holds only a weak reference, so once the observer is reset a
        // pending hand-over finds nothing to lock and does nothing.
        std::weak_ptr<CalendarObserver> weak = observer;
        observer->setTriggerHandler([&, weak](const ShortcutData& firedCopy) {
            ++fired;
            if (!handsOver) return;
            // Copies the fired record with lastRun set to now and, 0.5 s later, hands the observer
            // a list holding only that record.
            ShortcutData ran = firedCopy;
            ran.lastRun = Date::now();
            modelChange.perform([weak, ran] {
                if (auto self = weak.lock()) self->setTriggers({ran});
            });
        });
        observer->setTriggers({ShortcutData{.id = "tick",
                                            .name = "Tick",
                                            .shortcutID = "Home/Lamp",
                                            .lastRun = {},
                                            .enabled = true,
                                            .type = ShortcutData::Calendar{.title = "",
                                                                           .calendarID = "work/team",
                                                                           .startOffset = 0,
                                                                           .endOffset = 0},
                                            .runWhenLocked = {}}});
        // The first planning, then the measured stretch.
        loop.runUntil([&] { return !observer->plannedEdges().empty(); }, 30);
        // Firings during the first planning are left out of the count by taking this baseline.
        const long firedBefore = fired;
        const double cpuBefore = cpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        // A timer posted on the loop stops it after the configured seconds; run() returns then.
        loop.postAfter(seconds, [&loop] { loop.stop(); });
        loop.run();
        // Wall time is measured rather than taken as the configured seconds, so both rates divide
        // by the real length.
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        const double cpu = cpuSeconds() - cpuBefore;
        // Teardown order: drop any pending hand-over, clear the triggers, release the observer,
        // then run what is still posted, all before the store and the folder go at the end of the
        // iteration.
        modelChange.cancel();
        observer->setTriggers({});
        observer.reset();
        loop.runPending();

        // For example 0.3 s of CPU over 10 s of wall time gives 3 percent of a core.
        state.counters["cpu_percent"] = 100 * cpu / wall;
        state.counters["fired_per_s"] = double(fired - firedBefore) / wall;
        std::printf("calendar event every second%s, %.0f s of the real loop: CPU %.0f ms (%.2f %% of a core), "
                    "%ld edges fired\n",
                    handsOver ? ", each run handing over a changed list" : "", wall, cpu * 1000, 100 * cpu / wall,
                    fired - firedBefore);
    }
}

}  // namespace

// One iteration per argument: each case is a single long stretch on the real loop.
BENCHMARK(BM_CalendarEventEverySecond)->ArgName("handsOver")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
