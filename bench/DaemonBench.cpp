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

#include "CodabeHelper.h"
#include "RunLoop.h"
#include "ShortcutDaemon.h"
#include "SimulatedShortcutsEvents.h"

extern char** environ;

namespace {

using SD = ShortcutData;

// `count` enabled triggers spread over all sixteen kinds.
CadensorData manyTriggers(std::size_t count) {
    const std::vector<ShortcutType> payloads{
        SD::Timed{.fireDate = Date(789296400), .type = SD::Timed::RepeatType::day},
        SD::App{.event = SD::App::Event::launched, .bundleID = "org.example.Editor", .name = "Editor"},
        SD::Workspace{.event = SD::Workspace::Event::wake},
        SD::LoginState{.event = SD::LoginState::Event::login},
        SD::Hotkey{.hotkey = 49, .modifier = 768},
        SD::Appearance{.event = SD::Appearance::Event::dark},
        SD::PowerStatus{.event = SD::PowerStatus::Event::batteryBelow, .percentage = 20},
        SD::FocusStatus{.isOn = true, .anyFocusChange = true},
        SD::ScreenLockStatus{.locked = true},
        SD::DeviceConnection{.deviceID = "1234-5678", .deviceName = "Keyboard", .onConnected = true},
        SD::MonitorConnection{.event = SD::MonitorConnection::Event::connected, .monitorDescription = "Desk"},
        SD::WiFiConnection{.event = SD::WiFiConnection::Event::connected, .ssid = "Home network"},
        SD::SunState{.event = SD::SunState::Event::sunset, .offset = -600.0, .latitude = 52.5, .longitude = 13.4},
        SD::Folder{.bookmarkData = Data(64, 7)},
        SD::Calendar{.title = "Stand-up", .calendarID = "CAL-1", .startOffset = -300, .endOffset = 0},
        SD::Camera{.event = SD::Camera::Event::on},
    };
    CadensorData data;
    for (std::size_t i = 0; i < count; ++i) {
        data.shortcuts.push_back(ShortcutData{.id = "8F0C6C1E-5C2B-4D7A-9E41-" + std::to_string(100000000000 + i),
                                              .name = "Trigger number " + std::to_string(i),
                                              .shortcutID = "Home/Shortcut " + std::to_string(i % 50),
                                              .lastRun = Date(789296400.0 + double(i)),
                                              .enabled = true,
                                              .type = payloads[i % payloads.size()],
                                              .runWhenLocked = false});
    }
    return data;
}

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

struct TempFolder {
    TempFolder() {
        char pattern[] = "/tmp/cadensor-bench-XXXXXX";
        if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

bool lockHeld(const std::string& lockFile) {
    int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// Starts the agent on a data file with `count` triggers, lets it hand them
// out, reads its VmRSS and asks it to quit.
long agentResidentKiB(std::size_t count) {
    TempFolder folder;
    std::string dataFolder = folder.path + "/data/Cadensor";
    std::filesystem::create_directories(dataFolder);
    std::filesystem::create_directories(folder.path + "/home");
    auto bytes = JSONHelper::encode(manyTriggers(count));
    std::ofstream(dataFolder + "/data.cadn", std::ios::binary) << std::string(bytes->begin(), bytes->end());

    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        std::string name = text.substr(0, text.find('='));
        if (name != "HOME" && name != "XDG_DATA_HOME" && name != "XDG_CONFIG_HOME" &&
            name != "DBUS_SESSION_BUS_ADDRESS" && name != "DBUS_SYSTEM_BUS_ADDRESS") {
            environment.push_back(text);
        }
    }
    environment.push_back("HOME=" + folder.path + "/home");
    environment.push_back("XDG_DATA_HOME=" + folder.path + "/data");
    environment.push_back("XDG_CONFIG_HOME=" + folder.path + "/config");
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + folder.path + "/no-bus");
    environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + folder.path + "/no-bus");
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(CADENSOR_PROGRAM), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, CADENSOR_PROGRAM, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!lockHeld(dataFolder + "/cadensor.lock") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The first hand-out follows the model's delay of 0.5 s.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    long kib = residentKiB(pid);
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
