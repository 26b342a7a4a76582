// `cadensor query` against a running application beside `busctl call` of
// the same method, each a process started and waited for, in turns in one
// run ("x_query_over_busctl", at most 1.5): the dark mode, read at once, and
// a connected device, which the application's device observer has to find
// first while no device trigger keeps it watching.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PrivateBus.h"
#include "TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kBusctl = "/usr/bin/busctl";

// The test's private bus with the application's service on it, for the
// whole run.
class BenchBus {
public:
    static BenchBus& shared() {
        static BenchBus bus;
        return bus;
    }
    bool ready() const { return bus_ && serviceUp_ && ::access(kBusctl, X_OK) == 0; }
    const std::string& address() const { return bus_->address(); }

private:
    BenchBus() : bus_(PrivateBus::available() ? PrivateBus::shared() : nullptr) {
        if (!bus_) return;
        service_ = std::make_unique<ChildProcess>(std::vector<std::string>{QUERY_BENCH_SERVICE, data_.path()},
                                                  std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + address()});
        serviceUp_ = service_->running() && waitForService();
    }
    // Until the service answers the bench's question.
    bool waitForService() {
        auto deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline) {
            if (ask({kBusctl, "--address=" + address(), "call", "org.cadensor.Cadensor", "/org/cadensor/Cadensor",
                     "org.cadensor.Cadensor.Intents", "DarkModeEnabled"})) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

public:
    // Runs `argv` with the bus as the session bus; the seconds until it
    // ended, or absent when it failed or its first line is not `answer`.
    std::optional<double> ask(const std::vector<std::string>& argv, const std::string& answer = {}) const {
        auto started = Clock::now();
        ChildProcess child(argv, {"DBUS_SESSION_BUS_ADDRESS=" + address()});
        if (!child.running()) return std::nullopt;
        const std::optional<std::string> line = child.readLine();
        if (child.wait() != 0 || (!answer.empty() && line != answer)) return std::nullopt;
        return std::chrono::duration<double>(Clock::now() - started).count();
    }

private:
    PrivateBus* bus_ = nullptr;
    TempDir data_;
    std::unique_ptr<ChildProcess> service_;
    bool serviceUp_ = false;
};

// One question, asked both ways, and the line each prints.
struct Question {
    std::vector<std::string> query;
    std::vector<std::string> call;
    std::string queryAnswer;
    std::string callAnswer;
};

const Question kDarkMode{{"dark-mode"}, {"DarkModeEnabled"}, "false", "b false"};
// The service's keyboard.
const Question kDevice{{"device", "Keyboard"}, {"DeviceConnected", "s", "Keyboard"}, "true", "b true"};

void BM_QueryBesideBusctl(benchmark::State& state, const Question& question) {
    BenchBus& bus = BenchBus::shared();
    if (!bus.ready()) {
        state.SkipWithError("no private bus or service (dbus-daemon, busctl)");
        return;
    }
    std::vector<std::string> query{CADENSOR_PROGRAM, "query"};
    query.insert(query.end(), question.query.begin(), question.query.end());
    std::vector<std::string> call{kBusctl, "--address=" + bus.address(), "call", "org.cadensor.Cadensor",
                                  "/org/cadensor/Cadensor", "org.cadensor.Cadensor.Intents"};
    call.insert(call.end(), question.call.begin(), question.call.end());
    double queryTime = 0, busctlTime = 0;
    for (auto _ : state) {
        // In turns, so all meet the same machine.
        auto q = bus.ask(query, question.queryAnswer);
        auto b = bus.ask(call, question.callAnswer);
        if (!q || !b) {
            state.SkipWithError(!b ? "busctl failed or answered otherwise" : "the query failed or answered otherwise");
            return;
        }
        queryTime += *q;
        busctlTime += *b;
        state.SetIterationTime(*q);
    }
    const double n = double(state.iterations());
    state.counters["query_ms"] = 1000 * queryTime / n;
    state.counters["busctl_ms"] = 1000 * busctlTime / n;
    state.counters["x_query_over_busctl"] = queryTime / busctlTime;
}
BENCHMARK_CAPTURE(BM_QueryBesideBusctl, dark_mode, kDarkMode)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QueryBesideBusctl, device, kDevice)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
