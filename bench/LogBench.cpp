// The debug log in a storm: the CPU time of a line among the first 1,000
// and after 50,000 more within the half minute (a week of a minute trigger
// planned on the test clock writes that many). "per_line_us" should not
// grow with the lines before it; "ratio" compares the two.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <string>

#include "Logger.h"
#include "URL.h"

namespace {

double cpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void writeLines(int count) {
    for (int i = 0; i < count; ++i) FileErrorLogger::write("Trigger T Mon, 01/05/2026, 10:00 scheduled");
}

// Microseconds of CPU time a line, over `count` lines.
double microsecondsPerLine(int count) {
    const double start = cpuSeconds();
    writeLines(count);
    return (cpuSeconds() - start) * 1e6 / count;
}

void BM_LogStorm(benchmark::State& state) {
    char folder[] = "/tmp/cadensor-log-bench-XXXXXX";
    if (!::mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    FileErrorLogger::setLogDirectory(URL::fileURLWithPath(std::string(folder) + "/logs", true));
    FileErrorLogger::setIsEnabled(true);
    double first = 0, later = 0;
    for (auto _ : state) {
        first = microsecondsPerLine(1000);
        writeLines(50000);
        later = microsecondsPerLine(1000);
    }
    FileErrorLogger::setIsEnabled(false);
    FileErrorLogger::setLogDirectoryValue(std::nullopt);
    std::filesystem::remove_all(folder);
    state.counters["per_line_us_first"] = first;
    state.counters["per_line_us_after_50000"] = later;
    state.counters["ratio"] = first > 0 ? later / first : 0;
}
BENCHMARK(BM_LogStorm)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
