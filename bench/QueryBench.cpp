// `cadensor query dark-mode` against a running application beside
// `busctl call` of the same method, each a process started and waited for,
// in turns in one run. Two builds of the query: the command alone
// ("x_query_over_busctl"), and the command in a program that loads the
// application's shared libraries at its start as the cadensor program does
// ("x_app_query_over_busctl"). CADENSOR_QUERY_CLIENT names another program
// taking "query <action>" for the second (the cadensor program itself).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Starts `argv` with `extraEnv` added; its standard output on `outputFd`
// (a pipe end) or /dev/null. The process id, or -1.
pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, int outputFd = -1) {
    std::vector<std::string> env(extraEnv);
    for (char** e = environ; *e; ++e) env.push_back(*e);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A private bus with the application's service on it, for the whole run.
class BenchBus {
public:
    static BenchBus& shared() {
        static BenchBus world;
        return world;
    }
    bool ready() const { return !address_.empty() && serviceUp_; }
    const std::string& address() const { return address_; }

    ~BenchBus() {
        for (pid_t pid : {service_, daemon_}) {
            if (pid > 0) {
                ::kill(pid, SIGTERM);
                waitFor(pid);
            }
        }
        std::filesystem::remove_all(folder_);
    }

private:
    BenchBus() {
        char pattern[] = "/tmp/query-bench-XXXXXX";
        if (!::mkdtemp(pattern)) return;
        folder_ = pattern;
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
        daemon_ = start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, {}, pipeFds[1]);
        ::close(pipeFds[1]);
        std::string line;
        char c = 0;
        pollfd pfd{pipeFds[0], POLLIN, 0};
        while (daemon_ > 0 && ::poll(&pfd, 1, 10000) > 0 && ::read(pipeFds[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(pipeFds[0]);
        if (line.empty()) return;
        address_ = line;
        service_ = start({QUERY_BENCH_SERVICE, folder_}, {"DBUS_SESSION_BUS_ADDRESS=" + address_});
        serviceUp_ = service_ > 0 && waitForName();
    }
    bool waitForName() {
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0) return false;
        bool owned = false;
        if (sd_bus_set_address(bus, address_.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
            sd_bus_start(bus) >= 0) {
            auto deadline = Clock::now() + std::chrono::seconds(20);
            while (!owned && Clock::now() < deadline) {
                owned =
                    sd_bus_call_method(bus, "org.cadensor.Cadensor", "/org/cadensor/Cadensor",
                                       "org.cadensor.Cadensor.Intents", "DarkModeEnabled", nullptr, nullptr, "") >= 0;
                if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        sd_bus_flush_close_unref(bus);
        return owned;
    }

    std::string folder_;
    std::string address_;
    pid_t daemon_ = -1;
    pid_t service_ = -1;
    bool serviceUp_ = false;
};

std::string applicationClient() {
    const char* chosen = std::getenv("CADENSOR_QUERY_CLIENT");
    return chosen && *chosen ? chosen : QUERY_BENCH_APP_CLIENT;
}

// One question by each client; the seconds it took, or absent on failure.
std::optional<double> askWithQuery(const BenchBus& world, const std::string& client) {
    auto started = Clock::now();
    pid_t pid = start({client, "query", "dark-mode"}, {"DBUS_SESSION_BUS_ADDRESS=" + world.address()});
    if (pid < 0 || waitFor(pid) != 0) return std::nullopt;
    return std::chrono::duration<double>(Clock::now() - started).count();
}
std::optional<double> askWithBusctl(const BenchBus& world) {
    auto started = Clock::now();
    pid_t pid = start({"busctl", "--address=" + world.address(), "call", "org.cadensor.Cadensor",
                       "/org/cadensor/Cadensor", "org.cadensor.Cadensor.Intents", "DarkModeEnabled"},
                      {});
    if (pid < 0 || waitFor(pid) != 0) return std::nullopt;
    return std::chrono::duration<double>(Clock::now() - started).count();
}

void BM_QueryBesideBusctl(benchmark::State& state) {
    BenchBus& world = BenchBus::shared();
    if (!world.ready()) {
        state.SkipWithError("no private bus or service (dbus-daemon, busctl)");
        return;
    }
    const std::string app = applicationClient();
    double query = 0, appQuery = 0, busctl = 0;
    for (auto _ : state) {
        // In turns, so all meet the same machine.
        auto q = askWithQuery(world, QUERY_BENCH_CLIENT);
        auto a = askWithQuery(world, app);
        auto b = askWithBusctl(world);
        if (!q || !a || !b) {
            state.SkipWithError(!b ? "busctl failed" : "the query failed");
            return;
        }
        query += *q;
        appQuery += *a;
        busctl += *b;
        state.SetIterationTime(*q);
    }
    const double n = double(state.iterations());
    state.counters["query_ms"] = 1000 * query / n;
    state.counters["app_query_ms"] = 1000 * appQuery / n;
    state.counters["busctl_ms"] = 1000 * busctl / n;
    state.counters["x_query_over_busctl"] = query / busctl;
    state.counters["x_app_query_over_busctl"] = appQuery / busctl;
}
BENCHMARK(BM_QueryBesideBusctl)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
