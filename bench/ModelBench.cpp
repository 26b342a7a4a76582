// Data file coding against a bare JSON parse and dump of the same bytes.
// The decoder should stay within twice the bare parse. A save beside a
// record that claims a huge file: the main thread's share of it. And files
// of about 60 MiB: how long the main loop is held up, and the memory.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <map>
#include <set>
#include <string>

#include "CadensorData.h"
#include "RunLoop.h"
#include "ShortcutModel.h"

namespace {

using SD = ShortcutData;

// Builds `count` triggers cycling through eight kinds by i % 8, with values that vary with i;
// lastRun is set only for odd i, enabled is false when i % 3 == 0, and runWhenLocked is absent
// when i % 4 == 0 (i = 3 gives a calendar trigger, run recorded, enabled, runs when locked).
CadensorData makeData(int count) {
    CadensorData data{.autoStart = true, .showMenuBar = true};
    data.shortcuts.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        std::string n = std::to_string(i);
        // This initial value is always replaced, since the switch covers 0 to 6 and the default
        // takes 7.
        ShortcutType type = SD::Workspace{.event = SD::Workspace::Event::wake};
        switch (i % 8) {
        case 0:
            type = SD::Timed{.fireDate = Date(789278400.0 + i),
                             .type = SD::Timed::RepeatType::day,
                             .fireIfMissed = true,
                             .weekdays = std::set<std::int64_t>{2, 3, 4, 5, 6}};
            break;
        case 1:
            type = SD::App{.event = SD::App::Event::launched, .bundleID = "org.example.app" + n, .name = "App " + n};
            break;
        case 2:
            type = SD::WiFiConnection{.event = SD::WiFiConnection::Event::connected, .ssid = "Network " + n};
            break;
        case 3:
            type = SD::Calendar{.title = "Meeting " + n,
                                .calendarID = "CAL-" + n,
                                .startOffset = -300,
                                .endOffset = 0,
                                .useTitleAsInput = true,
                                .currentEvent = SD::Calendar::Event::started,
                                .currentTitle = "Weekly meeting"};
            break;
        case 4:
            type = SD::SunState{.event = SD::SunState::Event::sunset, .offset = -1800, .latitude = 52.52, .longitude = 13.405};
            break;
        case 5:
            type = SD::DeviceConnection{.deviceID = "1452-" + n, .deviceName = "Keyboard " + n, .onConnected = true};
            break;
        case 6:
            // 96 bytes all equal to i truncated to 8 bits, for example i = 262 gives 96 bytes of
            // 6.
            type = SD::Folder{.bookmarkData = Data(96, std::uint8_t(i)), .triggerOnSizeChange = false};
            break;
        default:
            type = SD::FocusStatus{.isOn = true, .anyFocusChange = false};
            break;
        }
        // Adding 100000000000 keeps the id suffix at 12 digits for every count used here (up to
        // 238,000).
        data.shortcuts.push_back(ShortcutData{.id = "8F0C6C1E-5C2B-4D7A-9E41-" + std::to_string(100000000000 + i),
                                              .name = "Trigger " + n,
                                              .shortcutID = "Folder/Shortcut " + n,
                                              .lastRun = i % 2 ? std::optional(Date(789300000.5 + i)) : std::nullopt,
                                              .enabled = i % 3 != 0,
                                              .type = std::move(type),
                                              .runWhenLocked = i % 4 ? std::optional(true) : std::nullopt});
    }
    return data;
}

// Built once on first use and shared by every benchmark that reads it.
const CadensorData& sampleData() {
    static const CadensorData data = makeData(10000);
    return data;
}

// Encoded once; the bare parse and the decoder read exactly these bytes, which is what makes the
// ratio printed in main a fair comparison.
const Data& sampleBytes() {
    static const Data bytes = JSONEncoder().encode(sampleData());
    return bytes;
}

void BM_BareParse(benchmark::State& state) {
    const Data& bytes = sampleBytes();
    for (auto _ : state) {
        // The baseline: only the generic tree is built, with no mapping to records.
        auto json = JSONValue::parse(bytes.begin(), bytes.end());
        benchmark::DoNotOptimize(json);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}
BENCHMARK(BM_BareParse)->Unit(benchmark::kMillisecond);

void BM_Decode(benchmark::State& state) {
    const Data& bytes = sampleBytes();
    for (auto _ : state) {
        auto data = JSONDecoder().decode<CadensorData>(bytes);
        benchmark::DoNotOptimize(data);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);

void BM_BareDump(benchmark::State& state) {
    // Parsed once outside the loop, so only the dump is timed, as the counterpart of BM_Encode.
    const JSONValue json = JSONValue::parse(sampleBytes().begin(), sampleBytes().end());
    for (auto _ : state) {
        auto text = json.dump();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_BareDump)->Unit(benchmark::kMillisecond);

void BM_Encode(benchmark::State& state) {
    const CadensorData& data = sampleData();
    for (auto _ : state) {
        auto bytes = JSONEncoder().encode(data);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);

// The record-to-tree step of encoding alone, without the writer's checks and dump.
void BM_EncodeTreeOnly(benchmark::State& state) {
    const CadensorData& data = sampleData();
    for (auto _ : state) {
        JSONValue json;
        to_json(json, data);
        benchmark::DoNotOptimize(json);
    }
}
BENCHMARK(BM_EncodeTreeOnly)->Unit(benchmark::kMillisecond);

// A record beside the data file that claims the size of a 400 MB file someone
// else put there (stale, or forged): the main thread's time for a save, which
// must not read or hash that file, beside the time the store's own thread
// takes to find it is not the agent's ("examined s").
void BM_SaveBesideAForgedRecord(benchmark::State& state) {
    RunLoop& loop = RunLoop::main();
    char tmpl[] = "/tmp/cadensor-model-bench-XXXXXX";
    const std::string folder = ::mkdtemp(tmpl);
    const std::uint64_t huge = 400ull * 1000 * 1000;
    {
        std::ofstream(folder + "/" + ShortcutModel::ownWritesFileName)
            << huge << " " << std::string(64, '0') << "\n";
    }
    auto model = std::make_unique<ShortcutModel>(URL::fileURLWithPath(folder, true));
    // A single trigger keeps the save itself small, so its time is dominated by whatever it does
    // about the existing file.
    model->data.shortcuts = {sampleData().shortcuts.front()};
    model->save();
    {
        // An empty file is extended to the claimed size and renamed over the data file, so the
        // file on disk now has the size the record claims.
        std::ofstream(folder + "/huge.tmp");
    }
    std::filesystem::resize_file(folder + "/huge.tmp", huge);  // sparse: no disk used
    std::filesystem::rename(folder + "/huge.tmp", folder + "/data.cadn");
    const auto start = std::chrono::steady_clock::now();
    // Each iteration is one save on the main thread; the per-iteration time is that thread's
    // share.
    for (auto _ : state) benchmark::DoNotOptimize(model->save());
    // Keeps the main loop running for up to 120 s until a file whose name starts with
    // "data.cadn.unreadable-" appears in the folder.
    const bool setAside = loop.runUntil(
        [&] {
            for (const auto& e : std::filesystem::directory_iterator(folder)) {
                if (e.path().filename().string().rfind("data.cadn.unreadable-", 0) == 0) return true;
            }
            return false;
        },
        120);
    // Counted from before the 1000 saves, so it includes them as well as the wait.
    state.counters["examined s"] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["set aside"] = setAside;
    // The model goes before the folder is removed.
    model.reset();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SaveBesideAForgedRecord)->Unit(benchmark::kMicrosecond)->Iterations(1000);

// A file of about 60 MiB (within the bound the program writes, beyond the
// bound it reads of others' files) taken by the running agent: renamed in
// as the program would write it, or found at start not as the program
// writes it (set aside). The longest the main loop was held up (a 5 ms
// timer's widest gap), the time until the store was through, and the
// resident memory after it and at its peak since the file came.
std::size_t residentKiB(const char* field) {
    // Finds the line that begins with `field` and reads the kB figure after it: "VmRSS:   123456
    // kB" gives 123456, since atoll skips the spaces and stops at the next one; 0 when the line is
    // missing.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::size_t(std::atoll(line.c_str() + std::strlen(field)));
    }
    return 0;
}

// On Linux, writing 5 to clear_refs resets the peak resident size (VmHWM) to the current one, so
// the peak below counts only from this point.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Measures how long the loop goes without running a 5 ms timer; a widest gap of 0.2 s means the
// loop was busy for about 0.195 s at a stretch.
struct Stalls {
    double widest = 0;
    void run(RunLoop& loop, const std::function<bool()>& done, double seconds) {
        auto last = std::chrono::steady_clock::now();
        bool ticking = true;
        // The tick reposts itself only while `ticking` holds; it captures this frame's locals by
        // reference.
        std::function<void()> tick = [&] {
            const auto now = std::chrono::steady_clock::now();
            widest = std::max(widest, std::chrono::duration<double>(now - last).count());
            last = now;
            if (ticking) loop.postAfter(0.005, tick);
        };
        loop.postAfter(0.005, tick);
        loop.runUntil(done, seconds);
        ticking = false;
        // After `ticking` is cleared, a short extra run lets the last posted tick fire and stop
        // reposting before the locals it refers to go away.
        loop.runUntil([] { return false; }, 0.02);
    }
};

const CadensorData& largeData() {
    static const CadensorData data = makeData(238000);
    return data;
}

void reportLarge(benchmark::State& state, double stall, double seconds, bool done) {
    state.counters["main loop held up ms"] = stall * 1000;
    state.counters["s until through"] = seconds;
    state.counters["through"] = done;
    state.counters["resident MiB after"] = double(residentKiB("VmRSS:")) / 1024;
    state.counters["resident MiB at peak"] = double(residentKiB("VmHWM:")) / 1024;
}

void BM_LargeFileRenamedIn(benchmark::State& state) {
    RunLoop& loop = RunLoop::main();
    // Encoded once outside the iteration; only the arrival of the file is measured.
    const Data bytes = JSONEncoder().encode(largeData());
    state.counters["file MiB"] = double(bytes.size()) / (1024 * 1024);
    for (auto _ : state) {
        char tmpl[] = "/tmp/cadensor-model-bench-XXXXXX";
        const std::string folder = ::mkdtemp(tmpl);
        auto model = std::make_unique<ShortcutModel>(URL::fileURLWithPath(folder, true));
        model->data.shortcuts = {sampleData().shortcuts.front()};
        // A small file is saved and watched first, so the large file below replaces a data file
        // the model already knows.
        model->save();
        model->watchDataFile();
        {
            // Written under another name and then renamed, so the data file changes in one step,
            // as the program writes it.
            std::ofstream(folder + "/other.tmp", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                          std::streamsize(bytes.size()));
        }
        resetPeak();
        const auto start = std::chrono::steady_clock::now();
        std::filesystem::rename(folder + "/other.tmp", folder + "/data.cadn");
        Stalls stalls;
        // Done once the model holds every record of the large file, or after 120 s; "through"
        // tells which.
        stalls.run(loop, [&] { return model->data.shortcuts.size() == largeData().shortcuts.size(); }, 120);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        reportLarge(state, stalls.widest, seconds, model->data.shortcuts.size() == largeData().shortcuts.size());
        model.reset();
        std::filesystem::remove_all(folder);
    }
}
BENCHMARK(BM_LargeFileRenamedIn)->Unit(benchmark::kSecond)->Iterations(1);

void BM_ForeignLargeFileAtStart(benchmark::State& state) {
    RunLoop& loop = RunLoop::main();
    Data bytes = JSONEncoder().encode(largeData());
    // A space after the first byte leaves the same data as valid JSON but no longer byte for byte
    // as the encoder writes it.
    bytes.insert(bytes.begin() + 1, ' ');  // the same data, not as the program writes it
    for (auto _ : state) {
        char tmpl[] = "/tmp/cadensor-model-bench-XXXXXX";
        const std::string folder = ::mkdtemp(tmpl);
        {
            std::ofstream(folder + "/data.cadn", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                           std::streamsize(bytes.size()));
        }
        resetPeak();
        const auto start = std::chrono::steady_clock::now();
        auto model = std::make_unique<ShortcutModel>(URL::fileURLWithPath(folder, true));
        // load() runs before the loop turns, so it is timed on its own and the hold-up reported is
        // the larger of it and the widest timer gap.
        model->load();
        const double load = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        auto setAside = [&] {
            for (const auto& e : std::filesystem::directory_iterator(folder)) {
                if (e.path().filename().string().rfind("data.cadn.unreadable-", 0) == 0) return true;
            }
            return false;
        };
        Stalls stalls;
        stalls.run(loop, setAside, 120);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["load() s"] = load;
        reportLarge(state, std::max(stalls.widest, load), seconds, setAside());
        model.reset();
        std::filesystem::remove_all(folder);
    }
}
BENCHMARK(BM_ForeignLargeFileAtStart)->Unit(benchmark::kSecond)->Iterations(1);

// Prints the console table as usual and remembers each time for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keeps one time per benchmark name; a median aggregate overwrites it and is remembered, so
    // later single runs of that name no longer replace it, while without repetitions the last
    // run's time stays.
    void ReportRuns(const std::vector<Run>& runs) override {
        // With repetitions the median stands for the benchmark.
        for (const auto& run : runs) {
            std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                times[name] = run.GetAdjustedRealTime();
                medians.insert(name);
            } else if (run.run_type == Run::RT_Iteration && !medians.count(name)) {
                times[name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
    std::set<std::string> medians;
};

// Prints nothing when either name is missing or the base time is not positive; 30 ms over 15 ms
// prints 2.00x.
void printRatio(const RatioReporter& r, const char* what, const char* base) {
    auto a = r.times.find(what);
    auto b = r.times.find(base);
    if (a == r.times.end() || b == r.times.end() || b->second <= 0) return;
    std::printf("%s / %s = %.2fx\n", what, base, a->second / b->second);
}

}  // namespace

int main(int argc, char** argv) {
    // The main loop must exist before any benchmark calls RunLoop::main().
    RunLoop::makeMain();
    benchmark::Initialize(&argc, argv);
    // Unknown command-line arguments end the program with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Printing the sizes also builds the shared sample data and its bytes here, before any
    // benchmark is timed.
    std::printf("data file: %zu triggers, %zu bytes\n", sampleData().shortcuts.size(), sampleBytes().size());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Decoding against the bare parse, and encoding against the bare dump, of the same data.
    printRatio(reporter, "BM_Decode", "BM_BareParse");
    printRatio(reporter, "BM_Encode", "BM_BareDump");
    benchmark::Shutdown();
    return 0;
}
