// The launcher as the desktop session starts it at login, on a private
// session bus, with a stand-in application beside it that records how it
// was started; the test plays the application's side on the bus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sysexits.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AgentProcess.h"
#include "CadensorData.h"
#include "CodabeHelper.h"
#include "DBus.h"
#include "DBusDistributedNotifications.h"
#include "OtherUser.h"
#include "PidsCgroup.h"
#include "PrivateBus.h"
#include "RequiredTool.h"
#include "RunLoop.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kApplicationName = "org.cadensor.Cadensor";
constexpr auto kPatience = std::chrono::seconds(30);

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        CADENSOR_REQUIRE_TOOL(PrivateBus::available(), "dbus-daemon");
        bus = PrivateBus::shared();
        ASSERT_NE(bus, nullptr) << "dbus-daemon did not start";
        // The launcher finds the application beside itself.
        fs::create_directories(dir.file("bin"));
        fs::copy_file(CADENSOR_LAUNCHER, launcher);
        ::chmod(launcher.c_str(), 0755);
    }

    // The stand-in application: records its arguments, what its standard
    // input is, its process and session, then stays until killed. Runs
    // `prologue` first, which may end it.
    void installApplication(const std::string& prologue = "") {
        const std::string script = dir.write(
            "bin/cadensor", "#!/bin/sh\n" + prologue +
                                "{ printf '%s\\n' \"$@\"; readlink /proc/self/fd/0; echo $$; "
                                "cut -d' ' -f6 /proc/$$/stat; } > '" +
                                started + ".part' && mv '" + started + ".part' '" + started + "'\nexec sleep 120\n");
        ::chmod(script.c_str(), 0755);
    }

    std::unique_ptr<AgentProcess> startLauncher(const std::string& busAddress) {
        // Standard output is where the launcher reports a failed start.
        return std::make_unique<AgentProcess>("/bin/sh", launcherEnvironment(busAddress), launcherArguments());
    }
    std::vector<std::string> launcherEnvironment(const std::string& busAddress) {
        return environmentWith({{"DBUS_SESSION_BUS_ADDRESS", busAddress}, {"HOME", dir.path()}});
    }
    std::vector<std::string> launcherArguments() const { return {"-c", "exec \"$0\" 1>&2", launcher}; }
    // The launcher's line when a start finds no room, the first time.
    static std::string toldNoRoom(const std::string& why) {
        return "cadensor-launcher: Cadensor did not start: " + why +
               ": the system is at its limit on processes and threads; trying again every 2 s, 4 times at most\n";
    }

    // The application's side: a connection owning the application's name.
    std::shared_ptr<dbus::Bus> connectAsApplication(bool takeName) {
        std::string error;
        auto connection = dbus::Bus::openAddress(bus->address(), &error);
        EXPECT_TRUE(connection) << error;
        if (connection && takeName) {
            EXPECT_TRUE(connection->requestName(kApplicationName, &error)) << error;
        }
        return connection;
    }
    static void post(dbus::Bus& connection, const std::string& name, const std::string& object) {
        EXPECT_TRUE(connection.emitSignal(DBusDistributedNotifications::objectPath,
                                          DBusDistributedNotifications::interfaceName,
                                          DBusDistributedNotifications::memberName, name, object));
        connection.process();
    }

    bool waitForFile(const std::string& path) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!fs::exists(path)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // Once the lock is free, the process that held it has ended.
    bool waitForUnlock(const std::string& path) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0) return false;
            const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            ::close(fd);
            if (free) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::vector<std::string> startedLines() {
        std::vector<std::string> lines;
        std::string text = TempDir::read(started), line;
        for (char c : text) {
            if (c == '\n') lines.push_back(std::exchange(line, {}));
            else line += c;
        }
        return lines;
    }
    void stopApplication() {
        auto lines = startedLines();
        if (lines.size() >= 3) ::kill(std::stoi(lines[2]), SIGTERM);
    }

    TestRunLoop loop;
    TempDir dir;
    PrivateBus* bus = nullptr;
    std::string launcher = dir.file("bin/cadensor-launcher");
    std::string started = dir.file("started.txt");
};

TEST_F(LauncherTest, AtLoginItStartsTheApplicationHiddenAndDetachedAndQuitsOnlyWhenTheApplicationSaysSo) {
    installApplication();
    auto process = startLauncher(bus->address());
    ASSERT_TRUE(waitForFile(started));
    auto lines = startedLines();
    ASSERT_EQ(lines.size(), 4u) << TempDir::read(started);
    EXPECT_EQ(lines[0], "--login");
    EXPECT_EQ(lines[1], "/dev/null");
    EXPECT_EQ(lines[3], lines[2]) << "the application leads a session of its own";

    // Neither another object, nor another connection than the name's owner,
    // sends it away.
    auto stranger = connectAsApplication(false);
    post(*stranger, "killLauncher", kApplicationName);
    auto application = connectAsApplication(true);
    post(*application, "killLauncher", "org.example.Other");
    post(*application, "somethingElse", kApplicationName);
    // A round trip through the launcher's bus: whatever it got has arrived.
    EXPECT_FALSE(process->waitForExit(std::chrono::milliseconds(300)));

    post(*application, "killLauncher", kApplicationName);
    EXPECT_EQ(process->waitForExit(kPatience), std::optional<int>(0));
    // The application stays.
    EXPECT_EQ(::kill(std::stoi(lines[2]), 0), 0);
    stopApplication();
}

TEST_F(LauncherTest, WhileTheApplicationRunsItStartsNothingAndQuits) {
    installApplication();
    auto application = connectAsApplication(true);
    auto process = startLauncher(bus->address());
    EXPECT_EQ(process->waitForExit(kPatience), std::optional<int>(0));
    EXPECT_FALSE(fs::exists(started));
    EXPECT_EQ(process->errorOutput(), "");
}

// A start that failed is the launcher's failure too: the session that ran
// it, or a person who did, sees it in the exit status.
static bool failed(const std::optional<int>& status) { return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 1; }

TEST_F(LauncherTest, AFailedStartPrintsItsLineAndQuitsWithAFailure) {
    // No application beside the launcher, with a session bus and without.
    for (const std::string& address : {bus->address(), "unix:path=" + dir.file("no-bus")}) {
        SCOPED_TRACE(address);
        auto process = startLauncher(address);
        const auto status = process->waitForExit(kPatience);
        EXPECT_TRUE(failed(status)) << (status ? *status : -1);
        const std::string said = process->errorOutputContaining("Couldn't");
        EXPECT_NE(said.find("Couldn't start Cadensor, error: No such file or directory file://" +
                            dir.file("bin/cadensor") + "\n"),
                  std::string::npos)
            << said;
    }
}

TEST_F(LauncherTest, AnApplicationThatEndsAtOnceIsAFailedStartAndTheLauncherQuitsWithAFailure) {
    const std::string script = dir.write("bin/cadensor", "#!/bin/sh\nexit 3\n");
    ::chmod(script.c_str(), 0755);
    auto process = startLauncher(bus->address());
    const auto status = process->waitForExit(kPatience);
    ASSERT_TRUE(status.has_value()) << "it waited for an application that ended";
    EXPECT_TRUE(failed(status)) << *status;
    EXPECT_EQ(process->errorOutputContaining("\n"),
              "Couldn't start Cadensor, error: it ended at once with status 3 file://" + dir.file("bin/cadensor") + "\n");
}

// At the limit on processes and threads a start fails for a moment (a busy
// login reaches a session's TasksMax): the launcher says why on standard
// error and tries again, every 2 s, five tries in all, before it gives up
// with its failed start's line. The application tells such a failure by its
// status (it found no thread for its libraries). Each case says how often
// the stand-in application ends so before it stays.
TEST_F(LauncherTest, AStartThatFindsNoRoomIsToldAndTriedAgainAFewTimes) {
    struct Case {
        const char* what;
        int endsFirst;
        int tries;
        bool starts;
    };
    const Case cases[] = {
        {"room at the second try", 1, 2, true},
        {"never room", 99, 5, false},
    };
    const std::string tries = dir.file("tries");
    const std::string told = toldNoRoom("it ended at once with status 75");
    const std::string gaveUp =
        "cadensor-launcher: Cadensor did not start in 5 tries: it ended at once with status "
        "75\nCouldn't start Cadensor, error: it ended at once with status 75 file://" +
        dir.file("bin/cadensor") + "\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(tries);
        fs::remove(started);
        installApplication("echo try >> '" + tries + "'\n[ \"$(wc -l < '" + tries + "')\" -gt " +
                           std::to_string(c.endsFirst) + " ] || exit " + std::to_string(EX_TEMPFAIL) + "\n");
        auto process = startLauncher(bus->address());
        std::string output = process->errorOutputContaining(told);
        ASSERT_NE(output.find(told), std::string::npos) << output;
        if (c.starts) {
            ASSERT_TRUE(waitForFile(started)) << process->errorOutput();
            auto application = connectAsApplication(true);
            post(*application, "killLauncher", kApplicationName);
            EXPECT_EQ(process->waitForExit(kPatience), std::optional<int>(0));
            stopApplication();
        } else {
            const auto status = process->waitForExit(kPatience);
            EXPECT_TRUE(failed(status)) << (status ? *status : -1);
        }
        output += process->errorOutput();
        EXPECT_EQ(output.substr(output.find(told) + told.size()), c.starts ? "" : gaveUp) << output;
        std::string expectedTries;
        for (int i = 0; i < c.tries; ++i) expectedTries += "try\n";
        EXPECT_EQ(TempDir::read(tries), expectedTries);
    }
}

// At a real limit (a pids cgroup made by the test with no room beside the
// launcher's own thread) the launcher cannot start the application at all;
// once there is room its next try does.
TEST_F(LauncherTest, AtTheProcessLimitItSaysWhyAndStartsTheApplicationOnceThereIsRoom) {
    std::string whyNot;
    std::unique_ptr<PidsCgroup> cgroup = PidsCgroup::make(whyNot);
    if (!cgroup) GTEST_SKIP() << "no pids cgroup can be made here: " << whyNot;
    installApplication();
    auto process = startInside(*cgroup, 0, dir.path(), "/bin/sh", launcherEnvironment(bus->address()),
                               launcherArguments(), whyNot);
    ASSERT_TRUE(process) << whyNot;
    const std::string told = toldNoRoom("Resource temporarily unavailable");
    const std::string output = process->errorOutputContaining(told);
    ASSERT_NE(output.find(told), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(started));
    ASSERT_TRUE(cgroup->limit(std::nullopt));
    ASSERT_TRUE(waitForFile(started)) << process->errorOutput();
    EXPECT_EQ(startedLines().front(), "--login");
    auto application = connectAsApplication(true);
    post(*application, "killLauncher", kApplicationName);
    EXPECT_EQ(process->waitForExit(kPatience), std::optional<int>(0)) << process->errorOutput();
    stopApplication();
}

// On a bus other users share, anyone may own the application's name: a
// process of another user holding it is not the application, neither when
// the launcher checks whether the application runs nor when it says go.
TEST_F(LauncherTest, AnotherUsersHolderOfTheNameNeitherStopsTheStartNorSendsTheLauncherAway) {
    CADENSOR_REQUIRE_OTHER_USER();
    installApplication();
    AnyUserBus shared;
    ChildProcess squatter(asUser(kOtherUser, {NAME_SQUATTER}), {"DBUS_SESSION_BUS_ADDRESS=" + shared.address()});
    ASSERT_EQ(squatter.readLine(), std::optional<std::string>("owned"));
    auto process = startLauncher(shared.address());
    ASSERT_TRUE(waitForFile(started)) << "the launcher took the other user's process for the application";
    EXPECT_EQ(startedLines().front(), "--login");
    // The holder says go (it does on every call), as the application would.
    auto poke = shared.connect();
    ASSERT_TRUE(poke);
    dbus::Message call = poke->newMethodCall(kApplicationName, "/org/cadensor/Cadensor", "org.cadensor.Test", "Poke");
    EXPECT_TRUE(poke->call(call));
    EXPECT_FALSE(process->waitForExit(std::chrono::milliseconds(300)));
    stopApplication();
}

TEST_F(LauncherTest, WithoutASessionBusItStartsTheApplicationAndLeaves) {
    installApplication();
    auto process = startLauncher("unix:path=" + dir.file("no-bus"));
    EXPECT_EQ(process->waitForExit(kPatience), std::optional<int>(0));
    ASSERT_TRUE(waitForFile(started));
    EXPECT_EQ(startedLines().front(), "--login");
    stopApplication();
}

// The real pair: the launcher beside the application, as the build puts
// them, on a private session bus and with folders of the test's own.
class RealPairTest : public LauncherTest {
protected:
    // A login trigger whose shortcut leaves `marker`.
    void SetUp() override {
        LauncherTest::SetUp();
        const std::string script = dir.write("Shortcuts/Hello.sh", "#!/bin/sh\ntouch '" + marker + "'\n");
        ::chmod(script.c_str(), 0755);
        CadensorData data;
        data.shortcuts = {
            ShortcutData{.id = "L1",
                         .name = "Hello",
                         .shortcutID = "Hello.sh",
                         .enabled = true,
                         .type = ShortcutData::LoginState{.event = ShortcutData::LoginState::Event::login}}};
        Data bytes = JSONEncoder().encode(data);
        dir.write("data/Cadensor/data.cadn", std::string(bytes.begin(), bytes.end()));
    }
    std::vector<std::string> environment() {
        return environmentWith({{"HOME", dir.path()},
                                {"XDG_DATA_HOME", dir.file("data")},
                                {"XDG_CONFIG_HOME", dir.file("config")},
                                {"CADENSOR_SHORTCUTS_DIR", dir.file("Shortcuts")},
                                {"DBUS_SESSION_BUS_ADDRESS", bus->address()},
                                {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.file("no-system-bus")},
                                {"DISPLAY", ""},
                                {"PULSE_SERVER", "unix:" + dir.file("no-sound-server")}});
    }
    // The application runs on (its window hidden) until it is quit.
    void quitApplication() {
        ASSERT_TRUE(waitForFile(dataFolder + "/cadensor.lock"));
        const int pid = std::atoi(TempDir::read(dataFolder + "/cadensor.lock").c_str());
        ASSERT_GT(pid, 0);
        EXPECT_EQ(::kill(pid, 0), 0);
        ::kill(pid, SIGTERM);
        // It saves as it quits: gone (its lock let go) before the folder goes.
        EXPECT_TRUE(waitForUnlock(dataFolder + "/cadensor.lock")) << "the application did not quit";
    }

    const std::string dataFolder = dir.file("data/Cadensor");
    const std::string marker = dir.file("logged-in.txt");
};

TEST_F(RealPairTest, TheRealApplicationStartedAtLoginFiresItsLoginTriggersAndSendsTheLauncherAway) {
    AgentProcess process(CADENSOR_BUILT_LAUNCHER, environment());
    EXPECT_EQ(process.waitForExit(kPatience), std::optional<int>(0)) << "the application never sent it away";
    EXPECT_TRUE(waitForFile(marker)) << "the login trigger did not run";
    quitApplication();
}

// The application's lock file is removed while it runs (a clean-up of the
// data folder), and the session starts the launcher again: the launcher
// finds the application and starts nothing, and the lock file, back with
// the application's process id, still leads to it.
TEST_F(RealPairTest, AfterTheLockFileWasRemovedTheLauncherStillFindsTheApplicationAndTheLockLeadsToIt) {
    AgentProcess process(CADENSOR_BUILT_LAUNCHER, environment());
    ASSERT_EQ(process.waitForExit(kPatience), std::optional<int>(0)) << "the application never sent it away";
    ASSERT_TRUE(waitForFile(dataFolder + "/cadensor.lock"));
    const std::string pid = TempDir::read(dataFolder + "/cadensor.lock");
    ASSERT_TRUE(std::filesystem::remove(dataFolder + "/cadensor.lock"));

    AgentProcess again(CADENSOR_BUILT_LAUNCHER, environment());
    EXPECT_EQ(again.waitForExit(kPatience), std::optional<int>(0));
    EXPECT_EQ(again.errorOutput(), "");
    if (!waitForFile(dataFolder + "/cadensor.lock")) {
        ADD_FAILURE() << "the lock file did not come back";
        ::kill(std::atoi(pid.c_str()), SIGTERM);
        return;
    }
    // Made in place of the one removed, it holds the id once it is there.
    EXPECT_EQ(TempDir::read(dataFolder + "/cadensor.lock"), pid);
    quitApplication();
}

// At a busy login the pair finds the limit on processes and threads (a pids
// cgroup made by the test, with room for the launcher's watch of the
// application, the application and one thread of it): the application
// cannot have the threads its libraries start and says so; the launcher
// says it tries again, and once there is room the application starts,
// fires its login triggers and sends the launcher away.
TEST_F(RealPairTest, AtTheProcessLimitTheApplicationIsStartedAgainOnceThereIsRoom) {
    std::string whyNot;
    std::unique_ptr<PidsCgroup> cgroup = PidsCgroup::make(whyNot);
    if (!cgroup) GTEST_SKIP() << "no pids cgroup can be made here: " << whyNot;
    auto process = startInside(*cgroup, 3, dir.path(), CADENSOR_BUILT_LAUNCHER, environment(), {}, whyNot);
    ASSERT_TRUE(process) << whyNot;
    const std::string told = toldNoRoom("it ended at once with status 75");
    const std::string output = process->errorOutputContaining(told);
    ASSERT_NE(output.find(told), std::string::npos) << output;
    EXPECT_NE(output.find("\ncadensor: cannot start: "), std::string::npos) << output;
    ASSERT_TRUE(cgroup->limit(std::nullopt));
    EXPECT_EQ(process->waitForExit(kPatience), std::optional<int>(0)) << "the application never sent it away\n"
                                                                      << process->errorOutput();
    EXPECT_TRUE(waitForFile(marker)) << "the login trigger did not run";
    quitApplication();
}

}  // namespace
