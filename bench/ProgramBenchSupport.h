// What the benchmarks that start the cadensor program share: a data file of
// many triggers in a folder of its own, a private environment (own HOME and
// XDG folders, no buses) and the resident memory of a process.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "CadensorData.h"
#include "CodabeHelper.h"
#include "ShortcutData.h"

extern char** environ;

namespace benchsupport {

// `count` enabled triggers spread over all sixteen kinds.
inline CadensorData manyTriggers(std::size_t count) {
    using SD = ShortcutData;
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
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string path;
};

// A home for one start of the program in `folder`: its data file holds
// `data`; returns the program's data folder (where its lock file goes).
inline std::string writeProgramHome(const TempFolder& folder, const CadensorData& data) {
    std::string dataFolder = folder.path + "/data/Cadensor";
    std::filesystem::create_directories(dataFolder);
    std::filesystem::create_directories(folder.path + "/home");
    auto bytes = JSONHelper::encode(data);
    std::ofstream(dataFolder + "/data.cadn", std::ios::binary) << std::string(bytes->begin(), bytes->end());
    return dataFolder;
}

// This process's environment with the program's folders in `folder` and no
// session or system bus; `replaced` names further variables to leave out
// (`extra` may set them).
inline std::vector<std::string> privateEnvironment(const TempFolder& folder,
                                                   const std::vector<std::string>& replaced = {},
                                                   const std::vector<std::string>& extra = {}) {
    std::vector<std::string> names{"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "DBUS_SESSION_BUS_ADDRESS",
                                   "DBUS_SYSTEM_BUS_ADDRESS"};
    names.insert(names.end(), replaced.begin(), replaced.end());
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        std::string name = text.substr(0, text.find('='));
        bool drop = false;
        for (const auto& other : names) drop = drop || other == name;
        if (!drop) environment.push_back(text);
    }
    environment.push_back("HOME=" + folder.path + "/home");
    environment.push_back("XDG_DATA_HOME=" + folder.path + "/data");
    environment.push_back("XDG_CONFIG_HOME=" + folder.path + "/config");
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + folder.path + "/no-bus");
    environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + folder.path + "/no-bus");
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
}

// Starts `arguments` (the program found on PATH unless a path) with exactly
// `environment`, its output and errors on /dev/null; -1 when it cannot start.
inline pid_t spawnQuietly(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    std::vector<char*> argv, envp;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// VmRSS of `pid` in KiB; -1 when it cannot be read.
inline long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// Whether a running program holds its instance lock: it has started.
inline bool lockHeld(const std::string& lockFile) {
    int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace benchsupport
