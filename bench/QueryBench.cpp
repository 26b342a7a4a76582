// `cadensor query dark-mode` against a running application beside
// `busctl call` of the same method, each a process started and waited for,
// in turns in one run ("x_query_over_busctl", at most 1.5).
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
    // ended, or absent when it failed.
    std::optional<double> ask(const std::vector<std::string>& argv) const {
        auto started = Clock::now();
        ChildProcess child(argv, {"DBUS_SESSION_BUS_ADDRESS=" + address()});
        if (!child.running() || child.wait() != 0) return std::nullopt;
        return std::chrono::duration<double>(Clock::now() - started).count();
    }

private:
    PrivateBus* bus_ = nullptr;
    TempDir data_;
    std::unique_ptr<ChildProcess> service_;
    bool serviceUp_ = false;
};

std::optional<double> askWithQuery(const BenchBus& bus, const std::string& client) {
    return bus.ask({client, "query", "dark-mode"});
}
std::optional<double> askWithBusctl(const BenchBus& bus) {
    return bus.ask({kBusctl, "--address=" + bus.address(), "call", "org.cadensor.Cadensor", "/org/cadensor/Cadensor",
                    "org.cadensor.Cadensor.Intents", "DarkModeEnabled"});
}

void BM_QueryBesideBusctl(benchmark::State& state) {
    BenchBus& bus = BenchBus::shared();
    if (!bus.ready()) {
        state.SkipWithError("no private bus or service (dbus-daemon, busctl)");
        return;
    }
    double query = 0, busctl = 0;
    for (auto _ : state) {
        // In turns, so all meet the same machine.
        auto q = askWithQuery(bus, CADENSOR_PROGRAM);
        auto b = askWithBusctl(bus);
        if (!q || !b) {
            state.SkipWithError(!b ? "busctl failed" : "the query failed");
            return;
        }
        query += *q;
        busctl += *b;
        state.SetIterationTime(*q);
    }
    const double n = double(state.iterations());
    state.counters["query_ms"] = 1000 * query / n;
    state.counters["busctl_ms"] = 1000 * busctl / n;
    state.counters["x_query_over_busctl"] = query / busctl;
}
BENCHMARK(BM_QueryBesideBusctl)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
