// The cadensor program with triggers of these kinds, started as the
// autostart entry or a user would start it, on folders of its own and
// without any message bus or session manager.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AgentProcess.h"
#include "CadensorData.h"
#include "CodabeHelper.h"
#include "FakeLogind.h"
#include "PrivateBus.h"
#include "RequiredTool.h"
#include "ShortcutData.h"
#include "TempDir.h"
#include "URL.h"

namespace {

using SD = ShortcutData;
using Clock = std::chrono::steady_clock;

class Agent : public AgentProcess {
public:
    Agent(const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
        : AgentProcess(CADENSOR_PROGRAM, environment, arguments) {}
};

class AgentEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir.file("home"));
        std::filesystem::create_directories(dataFolder);
        // Each shortcut appends its input and a line break to its own file.
        for (const char* name : {"Note", "Login", "Logout"}) {
            std::string script = dir.write("Shortcuts/" + std::string(name) + ".sh",
                                           "#!/bin/sh\ncat >> '" + output(name) + "'\necho >> '" + output(name) + "'\n");
            std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        }
        const std::vector<std::pair<std::string, std::string>> own{
            {"HOME", dir.file("home")},
            {"XDG_DATA_HOME", dir.file("data")},
            {"XDG_CONFIG_HOME", dir.file("config")},
            {"CADENSOR_SHORTCUTS_DIR", dir.file("Shortcuts")},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.file("no-session-bus")},
            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.file("no-system-bus")},
            {"SESSION_MANAGER", ""},
        };
        environment = environmentWith(own);
    }

    std::string output(const std::string& name) const { return dir.file(name + ".out"); }

    void writeData(const std::vector<ShortcutData>& shortcuts) {
        CadensorData data;
        data.shortcuts = shortcuts;
        auto bytes = JSONHelper::encode(data);
        std::ofstream(dataFile, std::ios::binary) << std::string(bytes->begin(), bytes->end());
    }
    std::optional<CadensorData> readData() const {
        std::string text = TempDir::read(dataFile);
        return JSONHelper::decode<CadensorData>(Data(text.begin(), text.end()));
    }

    // Waits in real time, bounded, for `name`'s shortcut to have written.
    std::string waitForOutput(const std::string& name, std::chrono::seconds patience) {
        auto deadline = Clock::now() + patience;
        while (Clock::now() < deadline) {
            std::string text = std::filesystem::exists(output(name)) ? TempDir::read(output(name)) : "";
            if (!text.empty() && text.back() == '\n') return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "";
    }

    static ShortcutData make(const std::string& id, const std::string& shortcut, ShortcutType type) {
        return ShortcutData{.id = id,
                            .name = id,
                            .shortcutID = shortcut + ".sh",
                            .lastRun = {},
                            .enabled = true,
                            .type = std::move(type),
                            .runWhenLocked = {}};
    }

    TempDir dir;
    std::string dataFolder = dir.file("data/Cadensor");
    std::string dataFile = dataFolder + "/data.cadn";
    std::vector<std::string> environment;
};

}  // namespace

// An every-minute trigger runs within the minute (plus the start-up's
// half second), with "minute" as its input, and the run is recorded.
TEST_F(AgentEndToEndTest, AnEveryMinuteTriggerRunsAndRecordsItsRun) {
    writeData({make("tick", "Note", SD::Timed{.fireDate = Date(789296400), .type = SD::Timed::RepeatType::minute})});
    const double started = double(std::time(nullptr)) - Date::timeIntervalBetween1970AndReferenceDate;
    Agent agent({}, environment);
    EXPECT_EQ(waitForOutput("Note", std::chrono::seconds(70)), "minute\n") << agent.errorOutput();

    ASSERT_EQ(::kill(agent.pid(), SIGTERM), 0);
    auto status = agent.waitForExit();
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << agent.errorOutput();
    auto data = readData();
    ASSERT_TRUE(data);
    ASSERT_EQ(data->shortcuts.size(), 1u);
    ASSERT_TRUE(data->shortcuts[0].lastRun);
    const double lastRun = data->shortcuts[0].lastRun->timeIntervalSinceReferenceDate();
    EXPECT_GE(lastRun, started);
    EXPECT_LE(lastRun, started + 70);
    EXPECT_EQ(std::fmod(lastRun, 60.0) < 5.0, true) << "a run right after the minute began";
}

// Started as the autostart entry starts it, the login triggers run once;
// the user's own quit ends the agent at once, without the logout triggers.
TEST_F(AgentEndToEndTest, ALoginStartRunsTheLoginTriggersAndAQuitSignalEndsAtOnce) {
    writeData({make("in", "Login", SD::LoginState{.event = SD::LoginState::Event::login}),
               make("out", "Logout", SD::LoginState{.event = SD::LoginState::Event::logoff})});
    Agent agent({"--login"}, environment);
    EXPECT_EQ(waitForOutput("Login", std::chrono::seconds(20)), "login\n") << agent.errorOutput();

    auto asked = Clock::now();
    ASSERT_EQ(::kill(agent.pid(), SIGTERM), 0);
    auto status = agent.waitForExit();
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << agent.errorOutput();
    EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(1500));  // no 2 s wait for a logout
    EXPECT_FALSE(std::filesystem::exists(output("Logout")));
    EXPECT_EQ(TempDir::read(output("Login")), "login\n");
}

// A backup that runs for a while at login must not keep the logout
// shortcut from running: at logind's shutdown announcement the logout
// shortcut starts at once, beside the backup, and the agent still quits
// about 2 s later, holding logind's shutdown delay until then.
TEST_F(AgentEndToEndTest, AShutdownRunsTheLogoutShortcutBesideALongLoginShortcutAndQuits) {
    CADENSOR_REQUIRE_TOOL(PrivateBus::available(), "dbus-daemon");
    PrivateBus* bus = PrivateBus::shared();
    ASSERT_NE(bus, nullptr);
    FakeLogind logind(bus->address());
    ASSERT_TRUE(logind.started());
    for (auto& variable : environment) {
        if (variable.rfind("DBUS_SYSTEM_BUS_ADDRESS=", 0) == 0) variable = "DBUS_SYSTEM_BUS_ADDRESS=" + bus->address();
    }
    // The backup notes its start, then waits for the test to open its gate
    // (bounded, so a failed assertion cannot leave it behind for long).
    const std::string gate = dir.file("gate"), backupStarted = dir.file("backup-started");
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    std::string backup = dir.write("Shortcuts/Backup.sh", "#!/bin/sh\n: > '" + backupStarted + "'\ntimeout 120 cat '" +
                                                              gate + "' > /dev/null\n");
    std::filesystem::permissions(backup, std::filesystem::perms::owner_all);
    writeData({make("in", "Backup", SD::LoginState{.event = SD::LoginState::Event::login}),
               make("out", "Logout", SD::LoginState{.event = SD::LoginState::Event::logoff})});
    struct OpenGate {
        ~OpenGate() {
            // The backup's reader is there while it runs; without one there is nothing to open.
            int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
        std::string path;
    } openGate{gate};

    Agent agent({"--login"}, environment);
    auto waitFor = [&](const std::function<bool()>& done) {
        auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!done() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(backupStarted); })) << agent.errorOutput();
    // The agent asks logind to wait for it once it has logout triggers.
    auto shutdownDelay = [&]() -> std::optional<std::size_t> {
        auto inhibitors = logind.inhibitors();
        for (std::size_t i = 0; i < inhibitors.size(); ++i) {
            if (inhibitors[i].what == "shutdown" && logind.isHeld(i)) return i;
        }
        return std::nullopt;
    };
    ASSERT_TRUE(waitFor([&] { return shutdownDelay().has_value(); })) << agent.errorOutput();
    const std::size_t delay = *shutdownDelay();

    logind.prepareForShutdown(true);
    EXPECT_EQ(waitForOutput("Logout", std::chrono::seconds(30)), "logoff\n") << agent.errorOutput();
    auto status = agent.waitForExit();
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << agent.errorOutput();
    EXPECT_FALSE(logind.isHeld(delay, 5.0));
    // The backup still runs: the logout shortcut did not wait for it.
    int fd = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0) << "the backup's reader is gone";
    if (fd >= 0) ::close(fd);
}

// Triggers whose shortcut is gone (never there, renamed away) still record
// their run, and the agent says which shortcut of which trigger could not
// be started and why, on standard error and, with debug logging on, in the
// day log: once per trigger and reason, however many events a storm brings.
TEST_F(AgentEndToEndTest, AShortcutThatIsGoneIsToldOncePerTriggerAndItsRunsAreStillRecorded) {
    dir.write("config/Cadensor/defaults.json", "{\"enableDebugLogging\": true}\n");
    const std::string folder = dir.file("Watched"), logs = dataFolder + "/logs";
    std::filesystem::create_directories(folder);
    writeData({make("in", "Gone", SD::LoginState{.event = SD::LoginState::Event::login}),
               make("watch", "Renamed", SD::Folder{.bookmarkData = URL::fileURLWithPath(folder).bookmarkData()})});
    auto logText = [&] {
        std::string text;
        if (!std::filesystem::exists(logs)) return text;
        for (const auto& entry : std::filesystem::directory_iterator(logs)) text += TempDir::read(entry.path());
        return text;
    };
    auto count = [](const std::string& text, const std::string& part) {
        std::size_t found = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
        return found;
    };
    const std::string gone = "could not start the shortcut \"Gone.sh\" of the trigger \"in\": no such file";
    const std::string renamed = "could not start the shortcut \"Renamed.sh\" of the trigger \"watch\": no such file";

    Agent agent({"--login"}, environment);
    EXPECT_NE(agent.errorOutputContaining(gone).find("cadensor: " + gone), std::string::npos);
    // A storm in the watched folder until the day log shows several runs
    // of the folder trigger (the folder is watched from the first hand-out
    // of triggers, half a second after the start).
    auto deadline = Clock::now() + std::chrono::seconds(30);
    for (int n = 0; count(logText(), "run: folder(") < 5 && Clock::now() < deadline && !agent.hasExited(); ++n) {
        for (int i = 0; i < 20; ++i) std::ofstream(folder + "/file-" + std::to_string(n * 20 + i)) << "x";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(count(logText(), "run: folder("), 5u);
    std::string told = agent.errorOutputContaining(renamed);

    ASSERT_EQ(::kill(agent.pid(), SIGTERM), 0);
    auto status = agent.waitForExit();
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << told;
    told += agent.errorOutput();
    EXPECT_EQ(count(told, "cadensor: " + gone + "\n"), 1u) << told;
    EXPECT_EQ(count(told, "cadensor: " + renamed + "\n"), 1u) << told;
    const std::string logged = logText();
    EXPECT_EQ(count(logged, ": " + gone + "\n"), 1u) << logged;
    EXPECT_EQ(count(logged, ": " + renamed + "\n"), 1u) << logged;
    auto data = readData();
    ASSERT_TRUE(data);
    ASSERT_EQ(data->shortcuts.size(), 2u);
    for (const auto& shortcut : data->shortcuts) EXPECT_TRUE(shortcut.lastRun) << shortcut.id;
}
