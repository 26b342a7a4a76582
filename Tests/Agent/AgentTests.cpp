// The cadensor program itself, started as a user would start it, on a data
// folder of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sysexits.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "AgentProcess.h"
#include "CadensorData.h"
#include "CodabeHelper.h"
#include "FakeService.h"
#include "FakeWatcher.h"
#include "FileManager.h"
#include "PidsCgroup.h"
#include "PrivateBus.h"
#include "RequiredTool.h"
#include "ShellHolder.h"
#include "ShortcutData.h"
#include "SilentSocket.h"
#include "TempDir.h"
#include "XvfbServer.h"

namespace {

using SD = ShortcutData;
using Clock = std::chrono::steady_clock;

// Waiting for another process has to be in real time; every wait is bounded.
constexpr auto kPatience = std::chrono::seconds(30);
constexpr auto kPollInterval = std::chrono::milliseconds(10);
// The main thread's work in a start, in processor seconds. A correct start
// spends 0.12 to 0.2 optimised and 0.7 to 1.0 under the sanitizers, on
// cores shared with a load of 20 (busy cores make processor time grow too);
// decoding the data file of ALargeDataFileIsReadBesideTheStart on the main
// loop instead spends 2.1 to 2.8 optimised and over 30 under the
// sanitizers. Each bound lies a few times from both.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kStartWork = 3.0;
#else
constexpr double kStartWork = 0.7;
#endif

std::string encode(const CadensorData& data, JSONEncoder::OutputFormatting formatting) {
    JSONEncoder encoder;
    encoder.outputFormatting = formatting;
    Data bytes = encoder.encode(data);
    return std::string(bytes.begin(), bytes.end());
}

// A busy folder (downloads coming in): a file every 0.1 to 0.2 s until it
// stops.
class BusyFolder {
public:
    BusyFolder(std::string folder, unsigned seed)
        : thread_([this, folder = std::move(folder), seed] {
              std::mt19937 random(seed);
              std::uniform_int_distribution<int> pause(100, 200);
              for (int files = 0; busy_; ++files) {
                  std::ofstream(folder + "/part-" + std::to_string(files)) << "x";
                  std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
              }
          }) {}
    ~BusyFolder() { stop(); }
    BusyFolder(const BusyFolder&) = delete;
    BusyFolder& operator=(const BusyFolder&) = delete;
    void stop() {
        busy_ = false;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> busy_{true};
    std::thread thread_;
};

class Agent : public AgentProcess {
public:
    explicit Agent(const std::vector<std::string>& environment, const std::vector<std::string>& arguments = {})
        : AgentProcess(CADENSOR_PROGRAM, environment, arguments) {}
};

class AgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(dataFolder);
        // Our own folders, and no message bus: the agent falls back to its
        // in-process stand-ins and never reaches the machine's services.
        const std::vector<std::pair<std::string, std::string>> own{
            {"HOME", home},
            {"XDG_DATA_HOME", dir.file("data")},
            {"XDG_CONFIG_HOME", dir.file("config")},
            {"CADENSOR_SHORTCUTS_DIR", dir.file("Shortcuts")},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.file("no-session-bus")},
            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.file("no-system-bus")},
            // Nor the desktop's display, session manager or sound server.
            {"DISPLAY", ""},
            {"SESSION_MANAGER", ""},
            {"PULSE_SERVER", "unix:" + dir.file("no-sound-server")},
        };
        environment = environmentWith(own);
    }

    // Up means holding the instance lock: by then the quit signals wait for
    // the main loop and the data file has been read.
    bool waitUntilUp(Agent& agent) {
        auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline && !agent.hasExited()) {
            int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
            if (fd >= 0) {
                bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
                ::close(fd);
                if (held) return true;
            }
            std::this_thread::sleep_for(kPollInterval);
        }
        return false;
    }

    static std::string read(const std::string& path) { return TempDir::read(path); }

    // The agent shows its windows on `display` instead of none.
    void useDisplay(const std::string& display) {
        for (auto& variable : environment) {
            if (variable.rfind("DISPLAY=", 0) == 0) variable = "DISPLAY=" + display;
        }
    }
    // The agent talks to these buses instead of none.
    void useBuses(const std::string& session, const std::string& system) {
        for (auto& variable : environment) {
            if (variable.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0) variable = "DBUS_SESSION_BUS_ADDRESS=" + session;
            if (variable.rfind("DBUS_SYSTEM_BUS_ADDRESS=", 0) == 0) variable = "DBUS_SYSTEM_BUS_ADDRESS=" + system;
        }
    }
    // A time `agent`'s main thread spent since `from`, as `measured` (its
    // seconds; none where the kernel does not tell), is below `bound`.
    static void expectTimeLessThan(Agent& agent, const AgentProcess::Moment& from, std::optional<double> measured,
                                   double bound, const std::string& what, const char* spent) {
        ASSERT_TRUE(measured) << "the kernel does not tell how a thread was scheduled (/proc/<pid>/schedstat)";
        if (std::getenv("CADENSOR_TEST_TIMES"))
            std::fprintf(stderr, "%s: %s %.3f s of %.3f s\n", what.c_str(), spent, *measured,
                         std::chrono::duration<double>(Clock::now() - from.at).count());
        EXPECT_LT(*measured, bound) << what << " " << spent << " for " << *measured << " s\n" << agent.errorOutput();
    }
    // How long `agent` was held up since `from` (AgentProcess::heldUpSince)
    // is below `bound` seconds.
    static void expectHeldUpLessThan(Agent& agent, const AgentProcess::Moment& from, double bound,
                                     const std::string& what) {
        expectTimeLessThan(agent, from, agent.heldUpSince(from), bound, what, "was held up");
    }
    // How long `agent`'s main thread ran since `from` (AgentProcess::
    // runningSince) is below `bound` seconds: work a busy machine stretches
    // in real time only, which the held-up time does not count.
    static void expectWorkedLessThan(Agent& agent, const AgentProcess::Moment& from, double bound,
                                     const std::string& what) {
        expectTimeLessThan(agent, from, agent.runningSince(from), bound, what, "worked on its main thread");
    }
    // The start, up to the line that tells how to quit (waited for last):
    // held up briefly, whatever the services it asks do, and little work on
    // the main thread, where a large data file decoded at start would be
    // seconds of it.
    static void expectStartedPromptly(Agent& agent) {
        expectHeldUpLessThan(agent, agent.started(), 4.0, "the start");
        expectWorkedLessThan(agent, agent.started(), kStartWork, "the start");
    }
    // SIGTERM: the agent quits, cleanly, without waiting for anybody. A
    // call left to time out would hold it up for 5 s; the answer within a
    // second holds it up for a few hundredths optimised, and for up to
    // 0.7 s under the sanitizers on a busy machine (the leak check at the
    // end waits for a thread of its own). How long a busy machine makes it
    // wait for a processor is bounded only by the test's patience.
    static void expectQuitHeldUpLessThan(Agent& agent) {
        constexpr double bound = 2.0;
        const auto asked = agent.now();
        ASSERT_EQ(::kill(agent.pid(), SIGTERM), 0);
        ASSERT_TRUE(agent.waitUntilEnded(kPatience)) << "the agent did not quit";
        expectHeldUpLessThan(agent, asked, bound, "the quit");
        auto status = agent.waitForExit();
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status)) << *status;
    }

    // Writes the shortcut `file` into the library, a script that runs the
    // shell command `command`; returns its identifier.
    std::string writeShortcut(const std::string& file, const std::string& command) {
        const std::string script = dir.write("Shortcuts/" + file, "#!/bin/sh\n" + command + "\n");
        EXPECT_EQ(::chmod(script.c_str(), 0755), 0);
        return file;
    }
    // A folder trigger on `folder` (made here) that runs `shortcutID`.
    static ShortcutData folderTriggerRunning(const std::string& id, const std::string& name, const std::string& folder,
                                             const std::string& shortcutID, bool enabled = true) {
        std::filesystem::create_directories(folder);
        return ShortcutData{.id = id,
                            .name = name,
                            .shortcutID = shortcutID,
                            .lastRun = {},
                            .enabled = enabled,
                            .type = SD::Folder{.bookmarkData = URL::fileURLWithPath(folder).bookmarkData()},
                            .runWhenLocked = {}};
    }
    // A folder trigger `id` on `folder` whose shortcut runs the shell
    // command `command`.
    ShortcutData makeFolderTrigger(const std::string& id, const std::string& folder, const std::string& command,
                                   bool enabled = true) {
        return folderTriggerRunning(id, id, folder, writeShortcut(id + ".sh", command), enabled);
    }
    // The data file holds one folder trigger on `watched`, named `name`,
    // whose shortcut adds a line to `runLog` at each run.
    void writeFolderTrigger(const std::string& name, const std::string& shortcutID) {
        CadensorData data;
        data.shortcuts = {
            folderTriggerRunning("F1", name, watched, writeShortcut(shortcutID, "echo run >> '" + runLog + "'"))};
        std::ofstream(dataFile, std::ios::binary) << encode(data, JSONEncoder::OutputFormatting::compact);
    }
    // Writes the shortcut "<id>.sh", which adds a line to "runs-<id>" at
    // each run; returns its identifier.
    std::string countingShortcut(const std::string& id) {
        return writeShortcut(id + ".sh", "echo run >> '" + dir.file("runs-" + id) + "'");
    }
    // How often the folder trigger's shortcut ran.
    long runs() const {
        std::string text = read(runLog);
        return std::count(text.begin(), text.end(), '\n');
    }
    void touch() { std::ofstream(watched + "/file-" + std::to_string(files_++)) << "x"; }
    // Files keep coming into the watched folder until the shortcut has run
    // `count` times in all.
    bool fireUntilRun(Agent& agent, long count) {
        auto deadline = Clock::now() + kPatience;
        while (runs() < count && Clock::now() < deadline && !agent.hasExited()) {
            touch();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return runs() >= count;
    }

    TempDir dir;
    std::string home = dir.file("home");
    std::string dataFolder = dir.file("data/Cadensor");
    std::string dataFile = dataFolder + "/data.cadn";
    std::string lockFile = dataFolder + "/cadensor.lock";
    std::string watched = dir.file("Watched");
    std::string runLog = dir.file("runs");
    std::vector<std::string> environment;

private:
    int files_ = 0;
};

CadensorData sampleData() {
    CadensorData data;
    data.preventSleep = false;
    data.showMenuBar = true;
    data.shortcuts = {
        ShortcutData{.id = "A1",
                     .name = "Lamp",
                     .shortcutID = "Home/Lamp",
                     .lastRun = Date(789296400.5),
                     .enabled = true,
                     .type = SD::WiFiConnection{.event = SD::WiFiConnection::Event::connected, .ssid = "Café"},
                     .runWhenLocked = false},
        ShortcutData{.id = "B2",
                     .name = "Morning",
                     .shortcutID = "Coffee",
                     .lastRun = {},
                     .enabled = false,
                     .type = SD::Timed{.fireDate = Date(789278400),
                                       .type = SD::Timed::RepeatType::day,
                                       .weekdays = std::set<std::int64_t>{2, 3, 4}},
                     .runWhenLocked = {}},
        ShortcutData{.id = "C3",
                     .name = "Folder",
                     .shortcutID = "Sort",
                     .lastRun = {},
                     .enabled = true,
                     .type = SD::Folder{.bookmarkData = Data{0, 1, 2, 255}},
                     .runWhenLocked = true},
    };
    return data;
}

}  // namespace

// What the start and quit tests bound: the time a program waits on
// something, not the time it waits for a processor. A shell that sleeps is
// held up; one that only counts, on a processor another program keeps busy,
// is not, though it takes longer. (Measured up to the test's last look
// before the end, which a busy machine may make late: a 2 s sleep counts
// from a second on.)
TEST(HeldUpMeasureTest, CountsASleepAndNotAProcessorSharedWithABusyProgram) {
    CADENSOR_REQUIRE_TOOL(std::filesystem::exists("/usr/bin/taskset"), "taskset");
    const std::string processor = std::to_string(::sched_getcpu());
    AgentProcess busy("/usr/bin/taskset", environmentWith({}),
                      {"-c", processor, "/bin/sh", "-c", "while :; do :; done"});
    struct Case {
        const char* what;
        std::string script;
        double least, most;
    };
    const Case cases[] = {
        {"a sleep", "sleep 2; echo up >&2", 1.0, 3.0},
        {"counting beside the busy program", "i=0; while [ $i -lt 200000 ]; do i=$((i+1)); done; echo up >&2", 0.0,
         0.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AgentProcess measured("/usr/bin/taskset", environmentWith({}), {"-c", processor, "/bin/sh", "-c", c.script});
        ASSERT_NE(measured.errorOutputContaining("up").find("up"), std::string::npos);
        const auto heldUp = measured.heldUpSince(measured.started());
        ASSERT_TRUE(heldUp) << "the kernel does not tell how a thread was scheduled (/proc/<pid>/schedstat)";
        EXPECT_GE(*heldUp, c.least) << "held up " << *heldUp << " s";
        EXPECT_LE(*heldUp, c.most) << "held up " << *heldUp << " s";
        EXPECT_TRUE(measured.waitForExit().has_value());
    }
}

TEST_F(AgentTest, QuitsOnItsSignalsAndSavesTheDataFileFirst) {
    const CadensorData data = sampleData();
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        // Written pretty-printed: the agent's own save writes it compactly.
        std::ofstream(dataFile, std::ios::binary | std::ios::trunc)
            << encode(data, JSONEncoder::OutputFormatting::prettyPrinted);

        Agent agent(environment);
        ASSERT_TRUE(waitUntilUp(agent)) << agent.errorOutput();
        ASSERT_EQ(::kill(agent.pid(), signal), 0);
        auto status = agent.waitForExit();
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status)) << *status;
        EXPECT_EQ(WEXITSTATUS(*status), 0) << agent.errorOutput();

        std::string saved = read(dataFile);
        EXPECT_EQ(saved, encode(data, JSONEncoder::OutputFormatting::compact));
        EXPECT_EQ(JSONHelper::decode<CadensorData>(Data(saved.begin(), saved.end())), data);
    }
}

// Started with a low soft limit on descriptors (a desktop session's usual
// 1024 or less), the agent raises it to the hard limit before it reads or
// writes anything.
TEST_F(AgentTest, RaisesItsDescriptorLimitToTheHardLimitAtStart) {
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max <= 64) GTEST_SKIP() << "the hard descriptor limit (" << own.rlim_max << ") leaves nothing to raise";
    rlimit lowered = own;
    lowered.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::optional<Agent> agent;
    agent.emplace(environment);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
    ASSERT_TRUE(waitUntilUp(*agent)) << agent->errorOutput();

    std::string soft;
    std::string hard;
    std::istringstream limits(read("/proc/" + std::to_string(agent->pid()) + "/limits"));
    for (std::string line; std::getline(limits, line);) {
        if (line.rfind("Max open files", 0) != 0) continue;
        std::istringstream fields(line.substr(std::strlen("Max open files")));
        fields >> soft >> hard;
    }
    EXPECT_EQ(soft, hard);
    EXPECT_EQ(hard, own.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(own.rlim_max));
}

TEST_F(AgentTest, AnUnreadableDataFileRepairedWhileItRunsIsLoadedAndKeptAtQuit) {
    // Saves cut short by kill -9 left their temporary files; the user's own
    // files beside them stay.
    const std::vector<std::string> abandoned = {".data.cadn.Ab3xYz", ".data.cadn.unreadable-20260105-090000.q1W2e3"};
    const std::vector<std::string> users = {".data.cadn.Ab3xY", "notes.txt"};
    for (const auto& name : abandoned) std::ofstream(dataFolder + "/" + name) << "{\"shortcuts\":[";
    for (const auto& name : users) std::ofstream(dataFolder + "/" + name) << "mine";
    const std::string broken = R"({"shortcuts":[{"id":"A1"}],"autoStart":false})";
    std::ofstream(dataFile, std::ios::binary) << broken;

    Agent agent(environment);
    // Given the time a writer would have, then set aside; told without
    // debug logging, with the copy's name.
    std::string told = agent.errorOutputContaining("the data file " + dataFile + " cannot be used");
    auto line = told.find("cadensor: the data file " + dataFile);
    ASSERT_NE(line, std::string::npos) << told;
    EXPECT_NE(told.find(dataFolder + "/data.cadn.unreadable-", line), std::string::npos) << told;
    for (const auto& name : abandoned) EXPECT_FALSE(std::filesystem::exists(dataFolder + "/" + name)) << name;
    for (const auto& name : users) EXPECT_EQ(read(dataFolder + "/" + name), "mine") << name;

    // The user repairs the file, saved the way editors save.
    const CadensorData repaired = sampleData();
    std::ofstream(dataFile + ".swp", std::ios::binary)
        << encode(repaired, JSONEncoder::OutputFormatting::prettyPrinted);
    std::filesystem::rename(dataFile + ".swp", dataFile);
    // Found changed on disk, or, when it came while the agent's first save
    // set the unreadable file aside (a busy machine's timing), found in
    // place of what that save wrote: loaded either way.
    told = agent.errorOutputContaining("; loaded it (3 triggers)");
    EXPECT_NE(told.find("; loaded it (3 triggers)"), std::string::npos) << told;

    ASSERT_EQ(::kill(agent.pid(), SIGTERM), 0);
    auto status = agent.waitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(WEXITSTATUS(*status), 0) << agent.errorOutput();
    std::string saved = read(dataFile);
    EXPECT_EQ(JSONHelper::decode<CadensorData>(Data(saved.begin(), saved.end())), repaired) << saved;
    bool keptAside = false;
    for (const auto& entry : std::filesystem::directory_iterator(dataFolder)) {
        if (entry.path().filename().string().rfind("data.cadn.unreadable-", 0) == 0) {
            keptAside |= read(entry.path().string()) == broken;
        }
    }
    EXPECT_TRUE(keptAside);
}

TEST_F(AgentTest, QuitsAtOnceWhileAnotherClientKeepsChangingTheWindowList) {
    CADENSOR_REQUIRE_TOOL(XvfbServer::available(), "Xvfb");
    XvfbServer* server = XvfbServer::shared();
    ASSERT_NE(server, nullptr) << "Xvfb did not start";
    TestClient client(server->display());
    ASSERT_TRUE(client.connected());
    std::vector<xcb_window_t> first = client.createWindows(8192, "Many", 100000);
    std::vector<xcb_window_t> second = client.createWindows(8192, "Other", 200000);

    useDisplay(server->display());
    // As at login, with the window hidden: what is timed is the reading of
    // the window list, not the first drawing of the window.
    Agent agent(environment, {"--login"});
    ASSERT_TRUE(waitUntilUp(agent)) << agent.errorOutput();

    std::atomic<bool> flooding{true};
    std::atomic<int> flips{0};
    std::thread flooder([&] {
        while (flooding) client.setClientList(++flips % 2 ? second : first);
    });
    while (flips < 40) std::this_thread::sleep_for(kPollInterval);
    const auto asked = agent.now();
    ASSERT_EQ(::kill(agent.pid(), SIGTERM), 0);
    const bool ended = agent.waitUntilEnded(kPatience);
    flooding = false;
    flooder.join();
    client.deleteRootProperty("_NET_CLIENT_LIST");
    ASSERT_TRUE(ended) << "the quit signal waited for the window list";
    // Before, each change was read window by window while the signal
    // waited: seconds of work. The work is measured, which a busy machine
    // stretches in real time only (the waits for the flooded server it
    // stretches too); a quit does about a quarter of a second of it
    // optimised, about a second under the sanitizers.
    expectWorkedLessThan(agent, asked, 3.0, "the quit");
    auto status = agent.waitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << agent.errorOutput();
}

TEST_F(AgentTest, ASecondInstanceSaysSoAndLeavesTheFirstAlone) {
    const std::string original = encode(sampleData(), JSONEncoder::OutputFormatting::prettyPrinted);
    std::ofstream(dataFile, std::ios::binary) << original;

    Agent first(environment);
    ASSERT_TRUE(waitUntilUp(first)) << first.errorOutput();

    Agent second(environment);
    auto status = second.waitForExit();
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_NE(WEXITSTATUS(*status), 0);
    EXPECT_EQ(second.errorOutput(), "cadensor: another instance is already running\n");
    EXPECT_EQ(read(dataFile), original);  // the second one never wrote
    EXPECT_FALSE(first.hasExited());

    ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
    auto firstStatus = first.waitForExit();
    ASSERT_TRUE(firstStatus.has_value());
    EXPECT_TRUE(WIFEXITED(*firstStatus) && WEXITSTATUS(*firstStatus) == 0);

    // The lock goes with the process: the next start is the only one again.
    Agent third(environment);
    EXPECT_TRUE(waitUntilUp(third)) << third.errorOutput();
    ::kill(third.pid(), SIGTERM);
    EXPECT_TRUE(third.waitForExit().has_value());
}

TEST_F(AgentTest, SaysAtStartWhereItLooksWhatItListensToAndHowToQuit) {
    Agent agent(environment);
    std::string output = agent.errorOutputContaining("Quit with");
    EXPECT_NE(output.find("Data file: " + dataFile), std::string::npos) << output;
    EXPECT_NE(output.find("shortcuts library: " + dir.file("Shortcuts")), std::string::npos) << output;
    // No buses here: those sources are simulations, and the line says so.
    EXPECT_NE(output.find("real sources: "), std::string::npos) << output;
    EXPECT_NE(output.find("simulated (nothing fires by itself): "), std::string::npos) << output;
    EXPECT_NE(output.find("screen lock (no logind)"), std::string::npos) << output;
    EXPECT_NE(output.find("kill " + std::to_string(agent.pid())), std::string::npos) << output;
    ::kill(agent.pid(), SIGTERM);
    EXPECT_TRUE(agent.waitForExit().has_value());
}

// Started where the session gives no runtime folder (a console login or su
// without XDG_RUNTIME_DIR) and no sound server answers, the agent leaves no
// folder behind: libpulse, asked for its default server there, makes one in
// the temporary folder and a link to it in ~/.config/pulse.
TEST_F(AgentTest, StartedWithoutARuntimeFolderItLeavesNothingInTheTemporaryFolder) {
    const std::string temporary = dir.file("tmp");
    std::filesystem::create_directories(temporary);
    std::vector<std::string> headless;
    for (const auto& variable : environment) {
        const std::string name = variable.substr(0, variable.find('='));
        if (name != "XDG_RUNTIME_DIR" && name != "PULSE_RUNTIME_PATH" && name != "PULSE_SERVER" && name != "TMPDIR")
            headless.push_back(variable);
    }
    headless.push_back("TMPDIR=" + temporary);
    Agent agent(headless);
    const std::string output = agent.errorOutputContaining("Quit with");
    EXPECT_NE(output.find("audio output (no PulseAudio server"), std::string::npos) << output;
    ASSERT_EQ(::kill(agent.pid(), SIGTERM), 0);
    EXPECT_TRUE(agent.waitForExit().has_value());
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(temporary)) left.push_back(entry.path().string());
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(dir.file("config/pulse")));
}

// The start line names only the ways to quit there are: the tray menu's
// Quit while the status item is shown and a tray (its StatusNotifierWatcher)
// is there to show it.
TEST_F(AgentTest, TheStartLineOffersTheTrayMenusQuitOnlyWhenATrayShowsIt) {
    CADENSOR_REQUIRE_TOOL(PrivateBus::available(), "dbus-daemon");
    PrivateBus* bus = PrivateBus::shared();
    ASSERT_NE(bus, nullptr);
    struct Case {
        const char* name;
        bool sessionBus;
        bool tray;
        bool showMenuBar;
        bool offered;
    };
    const Case cases[] = {
        {"no session bus", false, false, true, false},
        {"a session bus without a tray", true, false, true, false},
        {"a tray", true, true, true, true},
        {"a tray, the menu-bar icon switched off", true, true, false, false},
    };
    const std::vector<std::string> withoutBuses = environment;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        environment = withoutBuses;
        if (c.sessionBus) useBuses(bus->address(), "unix:path=" + dir.file("no-system-bus"));
        std::unique_ptr<FakeWatcher> watcher;
        if (c.tray) {
            watcher = std::make_unique<FakeWatcher>(bus->address());
            ASSERT_TRUE(watcher->started());
        }
        CadensorData data = sampleData();
        data.showMenuBar = c.showMenuBar;
        std::ofstream(dataFile, std::ios::binary) << encode(data, JSONEncoder::OutputFormatting::prettyPrinted);

        Agent agent(environment);
        const std::string output = agent.errorOutputContaining("Quit with");
        const std::size_t quit = output.find("Quit with");
        ASSERT_NE(quit, std::string::npos) << output;
        const std::string line = output.substr(quit, output.find('\n', quit) - quit);
        EXPECT_NE(line.find("kill " + std::to_string(agent.pid())), std::string::npos) << line;
        EXPECT_EQ(line.find("tray") != std::string::npos, c.offered) << line;
        ASSERT_EQ(::kill(agent.pid(), SIGTERM), 0);
        auto status = agent.waitForExit();
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << agent.errorOutput();
    }
}

// On a bus where logind, UPower, the desktop portal, NetworkManager and the
// notification server own their names and never answer, the agent starts
// without waiting for them and quits at once when asked.
TEST_F(AgentTest, SilentServicesHoldUpNeitherTheStartNorTheQuit) {
    CADENSOR_REQUIRE_TOOL(PrivateBus::available(), "dbus-daemon");
    PrivateBus* bus = PrivateBus::shared();
    ASSERT_NE(bus, nullptr);
    std::vector<std::unique_ptr<SilentService>> services;
    for (const char* name : {"org.freedesktop.login1", "org.freedesktop.UPower", "org.freedesktop.portal.Desktop",
                             "org.freedesktop.NetworkManager", "org.freedesktop.Notifications"}) {
        services.push_back(std::make_unique<SilentService>(bus->address(), name));
        ASSERT_TRUE(services.back()->started()) << name;
    }
    useBuses(bus->address(), bus->address());

    Agent agent(environment);
    std::string output = agent.errorOutputContaining("Quit with");
    ASSERT_NE(output.find("Quit with"), std::string::npos) << output;
    // Each unanswered call used to hold the agent up for D-Bus's call
    // timeout (5 s): that is what is measured, not the time a busy machine
    // adds while the agent waits for a processor. What holds it up now
    // (the bus daemon's answers, the disk) stays under 2.5 s under the
    // sanitizers on two cores at a load of 20.
    expectStartedPromptly(agent);
    EXPECT_NE(output.find("screen lock (logind)"), std::string::npos) << output;
    expectQuitHeldUpLessThan(agent);
}

// Buses that accept the connection and never answer, not even its hello:
// the start waits for them only briefly, and the quit not at all.
TEST_F(AgentTest, BusesThatNeverAnswerHoldUpNeitherTheStartNorTheQuit) {
    SilentSocket session, system;
    ASSERT_TRUE(session.bound() && system.bound());
    useBuses(session.address(), system.address());

    Agent agent(environment);
    std::string output = agent.errorOutputContaining("Quit with");
    ASSERT_NE(output.find("Quit with"), std::string::npos) << output;
    // Each bus's hello is waited for a second at most, once; the missing
    // hello used to cost minutes.
    expectStartedPromptly(agent);
    expectQuitHeldUpLessThan(agent);
}

// A data file larger than what is read on the main loop, as this program
// writes it: read and decoded beside the start, never in it, and kept as
// it is at the quit.
TEST_F(AgentTest, ALargeDataFileIsReadBesideTheStart) {
    // Made as this program writes it without encoding all of it (seconds
    // under the sanitizers): one trigger's text, copied under other ids.
    CadensorData data = sampleData();
    data.shortcuts.push_back(data.shortcuts[1]);
    data.shortcuts.back().id = "L0";
    const std::string whole = encode(data, JSONEncoder::OutputFormatting::compact);
    const Data encoded = JSONEncoder().encode(data.shortcuts.back());
    const std::string one(encoded.begin(), encoded.end());
    const std::size_t at = whole.find(one), id = one.find("\"L0\"");
    ASSERT_TRUE(at != std::string::npos && id != std::string::npos) << whole;
    std::string bytes = whole.substr(0, at + one.size());
    for (std::uint64_t n = 1; bytes.size() <= FileManager::maximumReadSize; ++n)
        bytes += "," + one.substr(0, id) + "\"L" + std::to_string(n) + "\"" + one.substr(id + 4);
    bytes += whole.substr(at + one.size());
    std::ofstream(dataFile, std::ios::binary) << bytes;

    Agent agent(environment);
    std::string output = agent.errorOutputContaining("Quit with");
    ASSERT_NE(output.find("Quit with"), std::string::npos) << output;
    expectStartedPromptly(agent);
    ASSERT_EQ(::kill(agent.pid(), SIGTERM), 0);
    auto status = agent.waitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << agent.errorOutput();
    EXPECT_TRUE(read(dataFile) == bytes) << "the data file changed";
}

TEST_F(AgentTest, AnswersHelpAndVersionAndRefusesUnknownOptionsWithoutStarting) {
    struct Case {
        std::vector<std::string> arguments;
        int exitStatus;
        std::string errorText;
    };
    const Case cases[] = {
        {{"--help"}, 0, ""},
        {{"--version"}, 0, ""},
        {{"--bogus"}, 2, "cadensor: unknown option '--bogus'"},
        {{"--login", "extra"}, 2, "cadensor: unknown option 'extra'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        Agent agent(environment, c.arguments);
        auto status = agent.waitForExit();
        ASSERT_TRUE(status.has_value());
        ASSERT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), c.exitStatus);
        std::string output = agent.errorOutput();
        if (c.errorText.empty()) {
            EXPECT_EQ(output, "");
        } else {
            EXPECT_EQ(output.rfind(c.errorText, 0), 0u) << output;
        }
        // None of them started the agent: no data folder content was made.
        EXPECT_FALSE(std::filesystem::exists(lockFile));
    }
}

// A calendar trigger on a calendar in the vdir layout under the default
// calendars folder: the agent runs the trigger's shortcut when the event
// starts, handing it the edge and the event's title, and records the run.
TEST_F(AgentTest, RunsACalendarTriggerWhenItsEventStarts) {
    const std::string marker = dir.file("ran");
    std::string script = dir.write("Shortcuts/Mark.sh", "#!/bin/sh\ncat > '" + marker + "'\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);

    auto icsTime = [](std::chrono::system_clock::time_point at) {
        std::time_t seconds = std::chrono::system_clock::to_time_t(at);
        std::tm parts{};
        gmtime_r(&seconds, &parts);
        char text[32];
        std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
        return std::string(text);
    };

    CadensorData data;
    data.shortcuts = {ShortcutData{.id = "CAL",
                                   .name = "Party lights",
                                   .shortcutID = "Mark.sh",
                                   .lastRun = {},
                                   .enabled = true,
                                   .type = SD::Calendar{.title = "party",
                                                        .calendarID = "home/family",
                                                        .startOffset = 0,
                                                        .endOffset = 0,
                                                        .useTitleAsInput = true},
                                   .runWhenLocked = {}}};

    // The event starts a few seconds after the agent has started and handed
    // out its triggers (half a second after its start line). A busy machine
    // may take longer than that to start it: then the event is set further
    // out, after as long again as the start took, and the agent started anew.
    std::optional<Agent> agent;
    std::chrono::system_clock::time_point startsAt;
    auto gap = std::chrono::seconds(8);
    for (int start = 1;; ++start) {
        std::ofstream(dataFile, std::ios::binary | std::ios::trunc)
            << encode(data, JSONEncoder::OutputFormatting::compact);
        std::filesystem::remove(marker);
        const auto began = std::chrono::system_clock::now();
        startsAt = std::chrono::system_clock::from_time_t(std::chrono::system_clock::to_time_t(began + gap));
        dir.write("data/Cadensor/Calendars/home/family/party.ics",
                  "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example//Test//EN\r\nBEGIN:VEVENT\r\nUID:party\r\n"
                  "DTSTAMP:20260101T000000Z\r\nDTSTART:" +
                      icsTime(startsAt) + "\r\nDTEND:" + icsTime(startsAt + std::chrono::minutes(30)) +
                      "\r\nSUMMARY:Garden party\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
        agent.emplace(environment);
        ASSERT_NE(agent->errorOutputContaining("Quit with").find("Quit with"), std::string::npos)
            << agent->errorOutput();
        const auto up = std::chrono::system_clock::now();
        if (up + std::chrono::seconds(3) < startsAt) break;
        ASSERT_LT(start, 3) << "the agent took " << std::chrono::duration<double>(up - began).count()
                            << " s to start, too long to set the event after it";
        gap = std::chrono::duration_cast<std::chrono::seconds>(2 * (up - began)) + std::chrono::seconds(8);
        agent.reset();
    }
    auto deadline = std::chrono::system_clock::now() + kPatience + (startsAt - std::chrono::system_clock::now());
    while (std::chrono::system_clock::now() < deadline && read(marker) != "started\nGarden party" &&
           !agent->hasExited()) {
        std::this_thread::sleep_for(kPollInterval);
    }
    auto ranAt = std::chrono::system_clock::now();
    EXPECT_EQ(read(marker), "started\nGarden party") << agent->errorOutput();
    EXPECT_GE(ranAt, startsAt);  // not before the event began

    ASSERT_EQ(::kill(agent->pid(), SIGTERM), 0);
    auto status = agent->waitForExit();
    ASSERT_TRUE(status.has_value());
    std::string saved = read(dataFile);
    auto stored = JSONHelper::decode<CadensorData>(Data(saved.begin(), saved.end()));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->shortcuts.size(), 1u);
    EXPECT_TRUE(stored->shortcuts[0].lastRun.has_value());
    const auto* calendar = stored->shortcuts[0].type.as<SD::Calendar>();
    ASSERT_TRUE(calendar);
    EXPECT_EQ(calendar->currentEvent, SD::Calendar::Event::started);
    EXPECT_EQ(calendar->currentTitle, "Garden party");
}

namespace {

// Asks the agent to quit as the session does, and whether it ended well.
::testing::AssertionResult quitsCleanly(Agent& agent) {
    if (::kill(agent.pid(), SIGTERM) != 0) return ::testing::AssertionFailure() << "cannot signal the agent";
    auto status = agent.waitForExit();
    if (!status) return ::testing::AssertionFailure() << "the agent did not end\n" << agent.errorOutput();
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        return ::testing::AssertionFailure() << "the agent ended with status " << *status << "\n" << agent.errorOutput();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST_F(AgentTest, AFolderTriggerRunsItsShortcutWhenAFileIsCreatedThere) {
    writeFolderTrigger("Watch", "Note.sh");

    Agent agent(environment);
    ASSERT_TRUE(waitUntilUp(agent)) << agent.errorOutput();
    // The folder is watched from the first hand-out of triggers, half a
    // second after the start; files keep coming until the shortcut ran.
    EXPECT_TRUE(fireUntilRun(agent, 1)) << agent.errorOutput();

    ASSERT_TRUE(quitsCleanly(agent));
    std::string saved = read(dataFile);
    auto stored = JSONHelper::decode<CadensorData>(Data(saved.begin(), saved.end()));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->shortcuts.size(), 1u);
    EXPECT_TRUE(stored->shortcuts[0].lastRun.has_value()) << "the run was recorded";
}

// Another program's window taken off the screen and shown again every
// 0.1 s (a build or a test run opening windows, a storm of notifications),
// in the window list openbox keeps: an application that starts meanwhile
// runs its launch trigger while that window still comes and goes, not once
// it stops (before, 8 to 30 s late).
TEST_F(AgentTest, ALaunchRunsItsTriggerWhileAnotherProgramsWindowComesAndGoes) {
    CADENSOR_REQUIRE_TOOL(ManagedXvfbServer::available(), "Xvfb or openbox");
    std::string failure;
    ManagedXvfbServer* server = ManagedXvfbServer::shared(&failure);
    ASSERT_NE(server, nullptr) << failure;
    TestClient client(server->display());
    ASSERT_TRUE(client.connected());
    // The list as the window manager settled it after the clients before.
    ASSERT_TRUE(client.syncWindowManager());

    // Launch triggers, each with a shortcut that adds a line to a file of
    // its own.
    auto launchTrigger = [&](const std::string& id, const std::string& bundleID) {
        return ShortcutData{.id = id,
                            .name = id,
                            .shortcutID = countingShortcut(id),
                            .lastRun = {},
                            .enabled = true,
                            .type = SD::App{.event = SD::App::Event::launched, .bundleID = bundleID, .name = bundleID},
                            .runWhenLocked = {}};
    };
    CadensorData data;
    data.shortcuts = {launchTrigger("Probe", "ProbeWindow"), launchTrigger("Editor", "SampleEditor")};
    std::ofstream(dataFile, std::ios::binary) << encode(data, JSONEncoder::OutputFormatting::compact);
    auto ran = [&](const std::string& id) { return !read(dir.file("runs-" + id)).empty(); };

    useDisplay(server->display());
    // As at login: no window of the agent's own in the list.
    Agent agent(environment, {"--login"});
    ASSERT_TRUE(waitUntilUp(agent)) << agent.errorOutput();
    // Until `id` ran, the agent ended or `patience` passed.
    auto waitForRun = [&](const std::string& id, std::chrono::milliseconds patience) {
        const auto deadline = Clock::now() + patience;
        while (!ran(id) && Clock::now() < deadline && !agent.hasExited()) std::this_thread::sleep_for(kPollInterval);
        return ran(id);
    };
    // The applications are watched once the engine has handed out the
    // triggers: a probe's window comes and goes until its trigger ran, each
    // time long enough to be seen come and go.
    const auto probing = Clock::now() + kPatience;
    while (!ran("Probe") && Clock::now() < probing && !agent.hasExited()) {
        const xcb_window_t probe = client.createWindow("probe", "ProbeWindow", 0);
        waitForRun("Probe", std::chrono::seconds(2));
        client.destroyWindow(probe);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(ran("Probe")) << agent.errorOutput();

    // The other program, on a connection of its own.
    std::atomic<bool> flapping{true};
    std::atomic<int> flaps{0};
    std::thread other([&] {
        TestClient program(server->display());
        const xcb_window_t window = program.createWindow("flapper", "FlapperWindow", 0);
        for (bool shown = true; flapping; shown = !shown) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (shown) {
                program.withdrawWindow(window);
            } else {
                program.mapWindow(window);
            }
            ++flaps;
        }
        program.destroyWindow(window);
    });
    while (flaps < 20) std::this_thread::sleep_for(kPollInterval);
    const auto launched = Clock::now();
    const xcb_window_t editor = client.createWindow("editor", "SampleEditor", 0);
    const bool ranWhileFlapping = waitForRun("Editor", kPatience);
    const double after = std::chrono::duration<double>(Clock::now() - launched).count();
    const int flapsMeanwhile = flaps;
    flapping = false;
    other.join();
    client.destroyWindow(editor);
    ASSERT_TRUE(ranWhileFlapping) << "no run in " << after << " s while the other window came and went "
                                  << flapsMeanwhile << " times\n"
                                  << agent.errorOutput();
    // The observer's 0.2 s, the reading of the list and the start of the
    // shortcut, with room for a busy machine.
    EXPECT_LT(after, 5.0) << agent.errorOutput();
    ASSERT_TRUE(quitsCleanly(agent));
}

// Every run of a folder trigger changes its time, and half a second later
// the agent watches the folder again. A file that comes right then (made by
// a hook preloaded into the agent the moment it adds the new watch, so the
// moment is not left to chance) runs the shortcut, once: five such files,
// each made by the rebuild after the run of the one before.
TEST_F(AgentTest, AFileThatComesWhileAFolderIsWatchedAgainAfterARunRunsTheShortcutOnce) {
    namespace fs = std::filesystem;
    constexpr int kAgain = 5;
    fs::create_directories(watched);
    const std::string folder = fs::canonical(watched).string();
    // Each run notes how many of the hook's files the folder holds.
    CadensorData data;
    data.shortcuts = {makeFolderTrigger("Again", folder, "ls '" + folder + "' | grep -c '^again-' >> '" + runLog + "'")};
    std::ofstream(dataFile, std::ios::binary) << encode(data, JSONEncoder::OutputFormatting::compact);
    std::vector<std::pair<std::string, std::string>> hook{
        {"LD_PRELOAD", CADENSOR_WATCH_AGAIN_HOOK},
        {"CADENSOR_TEST_WATCH_AGAIN_FOLDER", folder},
        {"CADENSOR_TEST_WATCH_AGAIN_FILES", std::to_string(kAgain)},
    };
#if defined(__SANITIZE_ADDRESS__)
    // The hook comes before the sanitizer's runtime in the agent.
    const char* options = std::getenv("ASAN_OPTIONS");
    hook.emplace_back("ASAN_OPTIONS", std::string(options ? options : "") + ":verify_asan_link_order=0");
#endif
    for (const auto& [name, value] : hook) {
        std::erase_if(environment, [&](const std::string& entry) { return entry.rfind(name + "=", 0) == 0; });
        environment.push_back(name + "=" + value);
    }
    // What the runs saw, leaving out those before the hook's first file.
    auto seen = [&] {
        std::vector<int> counts;
        std::istringstream lines(read(runLog));
        for (std::string line; std::getline(lines, line);) {
            if (line != "0") counts.push_back(std::atoi(line.c_str()));
        }
        return counts;
    };
    auto waitUntilSeen = [&](std::size_t count) {
        const auto deadline = Clock::now() + kPatience;
        while (seen().size() < count && Clock::now() < deadline) std::this_thread::sleep_for(kPollInterval);
        return seen().size() >= count;
    };

    Agent agent(environment);
    ASSERT_TRUE(waitUntilUp(agent)) << agent.errorOutput();
    ASSERT_TRUE(fireUntilRun(agent, 1)) << agent.errorOutput();
    EXPECT_TRUE(waitUntilSeen(kAgain)) << "a file made while the folder was watched again was lost\n"
                                      << agent.errorOutput();
    // One file more, by hand: its run comes after every run of the hook's.
    std::ofstream(folder + "/last") << "x";
    EXPECT_TRUE(waitUntilSeen(kAgain + 1)) << agent.errorOutput();
    EXPECT_EQ(seen(), (std::vector<int>{1, 2, 3, 4, 5, 5}));
    ASSERT_TRUE(quitsCleanly(agent));
}

// While a folder trigger fires every 0.1-0.2 s (a busy download folder),
// another program adds a folder trigger, switches one on and points one at
// another folder: each is in force within moments, and the re-pointed one
// no longer fires for its old folder. Each of those runs asks the model to
// tell its listeners again; the telling must not wait for a quiet moment
// that a busy folder never gives.
TEST_F(AgentTest, ChangesFromAnotherProgramTakeEffectWhileATriggerFiresSeveralTimesASecond) {
    namespace fs = std::filesystem;
    // Each trigger on a folder of its own, with a shortcut that counts its
    // runs in a file of its own.
    auto folderTrigger = [&](const std::string& id, const std::string& folder, bool enabled) {
        return makeFolderTrigger(id, dir.file(folder), "echo run >> '" + dir.file("runs-" + id) + "'", enabled);
    };
    auto runsOf = [&](const std::string& id) {
        const std::string text = read(dir.file("runs-" + id));
        return long(std::count(text.begin(), text.end(), '\n'));
    };
    int touched = 0;
    auto touchIn = [&](const std::string& folder) {
        std::ofstream(dir.file(folder) + "/file-" + std::to_string(touched++)) << "x";
    };
    CadensorData data;
    data.shortcuts = {folderTrigger("Busy", "Downloads", true), folderTrigger("Off", "Inbox", false),
                      folderTrigger("Moved", "Old", true)};
    fs::create_directories(dataFolder);
    std::ofstream(dataFile, std::ios::binary) << encode(data, JSONEncoder::OutputFormatting::compact);

    Agent agent(environment);
    ASSERT_TRUE(waitUntilUp(agent)) << agent.errorOutput();
    // The busy folder: a file every 0.1 to 0.2 s from now on.
    BusyFolder downloads(dir.file("Downloads"), 3);
    auto waitForRuns = [&](const std::string& id, long count) {
        const auto deadline = Clock::now() + kPatience;
        while (runsOf(id) < count && Clock::now() < deadline && !agent.hasExited()) {
            std::this_thread::sleep_for(kPollInterval);
        }
        return runsOf(id) >= count;
    };
    ASSERT_TRUE(waitForRuns("Busy", 3)) << agent.errorOutput();

    // Another program's version, renamed in: the file as it is now, with a
    // trigger added, one switched on and one pointed at another folder.
    const std::string current = read(dataFile);
    CadensorData theirs =
        JSONHelper::decode<CadensorData>(Data(current.begin(), current.end())).value_or(CadensorData{});
    ASSERT_EQ(theirs.shortcuts.size(), 3u) << current;
    theirs.shortcuts.push_back(folderTrigger("Added", "Music", true));
    fs::create_directories(dir.file("New"));
    for (auto& trigger : theirs.shortcuts) {
        if (trigger.id == "Off") trigger.enabled = true;
        if (trigger.id == "Moved") {
            trigger.type = SD::Folder{.bookmarkData = URL::fileURLWithPath(dir.file("New")).bookmarkData()};
        }
    }
    const std::string beside = dataFolder + "/other-program.tmp";
    std::ofstream(beside, std::ios::binary) << encode(theirs, JSONEncoder::OutputFormatting::compact);
    const long movedBefore = runsOf("Moved");
    fs::rename(beside, dataFile);
    const auto written = Clock::now();

    // Each change in force: files keep coming into its folder until its
    // shortcut ran. Within 2 s from outside; the bound here holds on a
    // loaded machine under the sanitizers, far below "never", which is how
    // long a busy folder held them back.
    for (const auto& [id, folder, before] : std::vector<std::tuple<std::string, std::string, long>>{
             {"Added", "Music", 0}, {"Off", "Inbox", 0}, {"Moved", "New", movedBefore}}) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (runsOf(id) <= before && Clock::now() < deadline && !agent.hasExited()) {
            touchIn(folder);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const double after = std::chrono::duration<double>(Clock::now() - written).count();
        EXPECT_GT(runsOf(id), before) << id << " was not in force " << after << " s after the write\n"
                                      << agent.errorOutput();
        if (std::getenv("CADENSOR_TEST_TIMES") && runsOf(id) > before) {
            std::fprintf(stderr, "%s in force after %.2f s\n", id.c_str(), after);
        }
    }
    // The old folder no longer counts: a file there, and the busy trigger
    // running twice after it, leave the re-pointed trigger's runs as they
    // were. Runs go in the order of their events: once the busy trigger ran
    // twice more, a run of a file the loop above made in the new folder
    // after the first that ran is over too, and counts before the old
    // folder is touched.
    ASSERT_TRUE(waitForRuns("Busy", runsOf("Busy") + 2)) << agent.errorOutput();
    const long moved = runsOf("Moved");
    touchIn("Old");
    ASSERT_TRUE(waitForRuns("Busy", runsOf("Busy") + 2)) << agent.errorOutput();
    EXPECT_EQ(runsOf("Moved"), moved) << "the re-pointed trigger still fires for its old folder";
    EXPECT_GT(runsOf("Busy"), 3) << "the busy trigger kept firing throughout";
}

// While a folder trigger fires every 0.1-0.2 s, a tool renames in a version
// of the data file every 0.05 s, each pointing another trigger at one of
// two folders (its state written in bursts). Its values replace its own
// earlier ones; nothing of the user's is at stake: a copy or two at most,
// and data.cadn ends with the tool's last folder.
TEST_F(AgentTest, AFloodOfAnotherProgramsVersionsMakesNoFloodOfCopies) {
    namespace fs = std::filesystem;
    CadensorData data;
    data.shortcuts = {makeFolderTrigger("Busy", dir.file("Downloads"), "echo run >> '" + runLog + "'"),
                      makeFolderTrigger("Tool", dir.file("First"), "echo run >> '" + runLog + "'")};
    fs::create_directories(dir.file("Second"));
    std::ofstream(dataFile, std::ios::binary) << encode(data, JSONEncoder::OutputFormatting::compact);
    const Data folders[] = {URL::fileURLWithPath(dir.file("First")).bookmarkData(),
                            URL::fileURLWithPath(dir.file("Second")).bookmarkData()};

    Agent agent(environment);
    ASSERT_TRUE(waitUntilUp(agent)) << agent.errorOutput();
    BusyFolder downloads(dir.file("Downloads"), 5);

    // The tool: reads the file, points its trigger at the other folder,
    // renames its version in; 240 versions.
    const std::string beside = dataFolder + "/tool.tmp";
    int versions = 0;
    std::size_t last = 0;
    for (int i = 0; i < 240 && !agent.hasExited(); ++i) {
        const std::string current = read(dataFile);
        auto theirs = JSONHelper::decode<CadensorData>(Data(current.begin(), current.end()));
        if (theirs) {
            last = std::size_t(i % 2);
            for (auto& trigger : theirs->shortcuts) {
                if (trigger.id == "Tool") trigger.type = SD::Folder{.bookmarkData = folders[last]};
            }
            std::ofstream(beside, std::ios::binary | std::ios::trunc)
                << encode(*theirs, JSONEncoder::OutputFormatting::compact);
            fs::rename(beside, dataFile);
            ++versions;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GT(versions, 200);
    // The tool's last version in force in data.cadn, the busy trigger still
    // running beside it.
    const long ran = runs();
    auto pointedAtLast = [&] {
        const std::string current = read(dataFile);
        auto now = JSONHelper::decode<CadensorData>(Data(current.begin(), current.end()));
        if (!now) return false;
        for (const auto& trigger : now->shortcuts) {
            const auto* folder = trigger.type.as<SD::Folder>();
            if (trigger.id == "Tool" && folder) return URL::bookmarkedPath(folder->bookmarkData) ==
                                                       URL::bookmarkedPath(folders[last]);
        }
        return false;
    };
    const auto deadline = Clock::now() + kPatience;
    while ((runs() < ran + 3 || !pointedAtLast()) && Clock::now() < deadline && !agent.hasExited()) {
        std::this_thread::sleep_for(kPollInterval);
    }
    EXPECT_TRUE(pointedAtLast()) << read(dataFile) << "\n" << agent.errorOutput();
    downloads.stop();
    int copies = 0;
    for (const auto& entry : fs::directory_iterator(dataFolder)) {
        if (entry.path().filename().string().rfind("data.cadn.conflict-", 0) == 0) ++copies;
    }
    EXPECT_LE(copies, 2) << copies << " copies from " << versions << " versions\n" << agent.errorOutput();
    expectQuitHeldUpLessThan(agent);
}

namespace {

// The copy a text names as keeping the agent's data ("… are kept in
// <path>"), and what that copy holds.
struct ToldCopy {
    std::string path;
    std::optional<CadensorData> data;
};
std::optional<ToldCopy> toldCopy(const std::string& told) {
    const std::string mark = "are kept in ";
    const auto at = told.find(mark);
    if (at == std::string::npos) return std::nullopt;
    const auto from = at + mark.size();
    ToldCopy copy{.path = told.substr(from, told.find_first_of(" \n", from) - from), .data = {}};
    const std::string kept = TempDir::read(copy.path);
    copy.data = JSONHelper::decode<CadensorData>(Data(kept.begin(), kept.end()));
    return copy;
}

// The start after one that kept the data only in `copy` finds the data
// file `dataFile` still empty: it names the copy and how to bring it back,
// in one line, and restores nothing itself.
void expectTheNextStartNames(const std::vector<std::string>& environment, const std::string& dataFile,
                             const std::string& copy) {
    Agent next(environment);
    const std::string output = next.errorOutputContaining("Quit with");
    std::string line;
    for (std::istringstream lines(output); std::getline(lines, line);) {
        if (line.find(copy) != std::string::npos) break;
        line.clear();
    }
    EXPECT_EQ(line.rfind("cadensor: the data file " + dataFile + " ", 0), 0u) << output;
    EXPECT_NE(line.find("; to bring it back, quit Cadensor, then copy it over " + dataFile), std::string::npos)
        << output;
    EXPECT_TRUE(quitsCleanly(next));
    const std::string saved = TempDir::read(dataFile);
    const auto stored = JSONHelper::decode<CadensorData>(Data(saved.begin(), saved.end()));
    EXPECT_TRUE(!stored || stored->shortcuts.empty()) << "restored without the user: " << saved;
}

}  // namespace

// A shell holds the intact data file open for writing when the agent
// starts: the agent loads it and runs its triggers all the same, and quits
// without a copy (the file holds its data). A generator that has emptied
// the file holds it when the session ends: the agent keeps its data in a
// copy it names, and so does the next start, which finds the file empty.
TEST_F(AgentTest, AFileHeldOpenAtStartIsRunAndAnEmptiedOneAtQuitLeavesTheDataInACopyTheNextStartNames) {
    writeFolderTrigger("Held", "Held.sh");
    const std::string written = read(dataFile);
    std::optional<ToldCopy> copy;
    {
        ShellHolder holder(dataFile);
        ASSERT_TRUE(holder.held());
        Agent agent(environment);
        ASSERT_TRUE(waitUntilUp(agent)) << agent.errorOutput();
        EXPECT_TRUE(fireUntilRun(agent, 1)) << agent.errorOutput();
        ASSERT_TRUE(quitsCleanly(agent));
        EXPECT_EQ(read(dataFile), written) << agent.errorOutput();
        EXPECT_EQ(agent.errorOutput().find("kept in"), std::string::npos) << agent.errorOutput();
    }
    {
        Agent agent(environment);
        ASSERT_TRUE(waitUntilUp(agent)) << agent.errorOutput();
        EXPECT_TRUE(fireUntilRun(agent, 2)) << agent.errorOutput();
        // `{ sleep; cat new; } > data.cadn`, ended with the session.
        std::ofstream(dataFile, std::ios::binary | std::ios::trunc).flush();
        ShellHolder generator(dataFile);
        ASSERT_TRUE(generator.held());
        ASSERT_EQ(::kill(agent.pid(), SIGTERM), 0);
        auto status = agent.waitForExit();
        ASSERT_TRUE(status.has_value());
        const std::string told = agent.errorOutput();
        EXPECT_EQ(read(dataFile), "");
        copy = toldCopy(told);
        ASSERT_TRUE(copy) << told;
        ASSERT_TRUE(copy->data) << copy->path << "\n" << told;
        ASSERT_EQ(copy->data->shortcuts.size(), 1u);
        EXPECT_EQ(copy->data->shortcuts[0].name, "Held");
        EXPECT_TRUE(copy->data->shortcuts[0].lastRun.has_value());
    }
    expectTheNextStartNames(environment, dataFile, copy->path);
}

// data.cadn replaced while the agent runs by a link to the user's notes (a
// dotfiles tool's slip): the agent sets the link aside and says where, and
// keeps its data in a regular data.cadn; the notes keep their bytes and
// their mode.
TEST_F(AgentTest, ALinkToTheUsersNotesPutInPlaceIsSetAsideAndTheNotesLeftAlone) {
    const CadensorData data = sampleData();
    std::ofstream(dataFile, std::ios::binary) << encode(data, JSONEncoder::OutputFormatting::compact);
    const std::string notes = home + "/notes.txt";
    std::ofstream(notes) << "my notes\n";
    ASSERT_EQ(::chmod(notes.c_str(), 0644), 0);
    Agent agent(environment);
    // The start line comes once the data file is loaded.
    ASSERT_NE(agent.errorOutputContaining("Quit with").find("Quit with"), std::string::npos) << agent.errorOutput();
    std::filesystem::create_symlink(notes, dataFolder + "/new-link");
    std::filesystem::rename(dataFolder + "/new-link", dataFile);
    const std::string told = agent.errorOutputContaining("the link is moved to ");
    const auto at = told.find("the link is moved to ");
    ASSERT_NE(at, std::string::npos) << told;
    const std::string aside = told.substr(at + 21, told.find_first_of(" ,;\n", at + 21) - at - 21);
    EXPECT_EQ(aside.rfind(dataFolder + "/data.cadn.unreadable-", 0), 0u) << told;
    ASSERT_TRUE(quitsCleanly(agent));
    EXPECT_TRUE(std::filesystem::is_symlink(aside)) << aside;
    EXPECT_EQ(std::filesystem::read_symlink(aside), notes);
    EXPECT_EQ(read(notes), "my notes\n");
    struct stat st {};
    ASSERT_EQ(::stat(notes.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dataFile)));
    const std::string saved = read(dataFile);
    EXPECT_EQ(JSONHelper::decode<CadensorData>(Data(saved.begin(), saved.end())), data) << saved << "\n" << told;
}

// The agent's own files as links to files of the user's when it starts on
// a display: defaults.json to an empty notes file (a dotfiles tool's slip),
// the record of its own versions to the user's notes. The window's frame
// and the record of the data file saved at the quit go into files of the
// agent's own; the settings link is set aside as a link and told, naming
// where it led; both notes keep their bytes and their mode.
TEST_F(AgentTest, ItsOwnFilesAsLinksToTheUsersFilesAreNeverWrittenOrTightenedThroughThem) {
    CADENSOR_REQUIRE_TOOL(XvfbServer::available(), "Xvfb");
    XvfbServer* server = XvfbServer::shared();
    ASSERT_NE(server, nullptr) << "Xvfb did not start";
    useDisplay(server->display());
    std::ofstream(dataFile, std::ios::binary) << encode(sampleData(), JSONEncoder::OutputFormatting::compact);
    const std::string emptyNotes = dir.write("home/notes-empty.txt", "");
    const std::string notes = dir.write("home/notes.txt", "my notes\n");
    std::filesystem::create_directories(dir.file("config/Cadensor"));
    const std::string settings = dir.file("config/Cadensor/defaults.json");
    const std::string record = dataFolder + "/.data.cadn.written";
    std::filesystem::create_symlink(emptyNotes, settings);
    std::filesystem::create_symlink(notes, record);
    for (const std::string& path : {emptyNotes, notes}) ASSERT_EQ(::chmod(path.c_str(), 0644), 0);

    Agent agent(environment);
    const std::string told = agent.errorOutputContaining("Quit with");
    ASSERT_TRUE(quitsCleanly(agent));

    for (const auto& [path, contents] :
         {std::pair{emptyNotes, std::string()}, std::pair{notes, std::string("my notes\n")}}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(read(path), contents);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
    for (const std::string& path : {settings, record}) {
        SCOPED_TRACE(path);
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    EXPECT_NE(read(settings).find("\"NSWindow Frame CadensorMain\""), std::string::npos) << read(settings);
    const std::string saved = read(dataFile);
    EXPECT_EQ(read(record).rfind(std::to_string(saved.size()) + " ", 0), 0u) << read(record);

    const std::string mark = "the link is moved to ";
    const auto at = told.find(mark);
    ASSERT_NE(at, std::string::npos) << told;
    const std::string aside =
        told.substr(at + mark.size(), told.find_first_of(" ,;\n", at + mark.size()) - at - mark.size());
    EXPECT_EQ(aside.rfind(settings + ".unreadable-", 0), 0u) << told;
    EXPECT_NE(told.find("cannot read the settings file " + settings), std::string::npos) << told;
    EXPECT_NE(told.find("it is a link to " + emptyNotes + ", which is left as it is"), std::string::npos) << told;
    EXPECT_TRUE(std::filesystem::is_symlink(aside)) << aside;
    EXPECT_EQ(std::filesystem::read_symlink(aside), emptyNotes);
}

// At the process limit (a pids cgroup with no room left, as a user's
// `ulimit -u` or a session's TasksMax makes it) a folder trigger that fires
// cannot start its shortcut, nor any thread: the agent says so once, keeps
// running, runs the shortcut and watches the folder again once there is
// room, and keeps the run's time.
TEST_F(AgentTest, AtTheProcessLimitAFiringFolderTriggerIsToldOnceAndRunOnceThereIsRoom) {
    std::string whyNot;
    std::unique_ptr<PidsCgroup> cgroup = PidsCgroup::make(whyNot);
    if (!cgroup) GTEST_SKIP() << "no pids cgroup can be made here: " << whyNot;
    writeFolderTrigger("hot", "fold.sh");

    Agent agent(environment);
    ASSERT_TRUE(waitUntilUp(agent)) << agent.errorOutput();
    ASSERT_TRUE(fireUntilRun(agent, 1)) << agent.errorOutput();
    // No room for any thread or process more, whichever of its threads
    // ends meanwhile: the limit is below what it has.
    ASSERT_TRUE(cgroup->add(agent.pid()));
    ASSERT_TRUE(cgroup->limit(1)) << cgroup->path();
    const Date limitedAt = Date::now();
    const std::string told = "cadensor: could not start the shortcut \"fold.sh\" of the trigger \"hot\"";
    touch();
    std::string output = agent.errorOutputContaining(told);
    ASSERT_NE(output.find(told), std::string::npos) << output;
    EXPECT_NE(output.find("Resource temporarily unavailable"), std::string::npos) << output;
    // The run's time goes out to the observers, and the folder's new watch
    // needs a thread too.
    const std::string watchTold =
        "cadensor: cannot start a thread for watching the folders of folder triggers now: Resource temporarily "
        "unavailable";
    output = agent.errorOutputContaining(watchTold);
    ASSERT_NE(output.find(watchTold), std::string::npos) << output;
    auto storedLastRun = [&]() -> std::optional<Date> {
        std::string saved = read(dataFile);
        auto stored = JSONHelper::decode<CadensorData>(Data(saved.begin(), saved.end()));
        if (!stored || stored->shortcuts.size() != 1) return std::nullopt;
        return stored->shortcuts[0].lastRun;
    };
    auto deadline = Clock::now() + kPatience;
    while (!(storedLastRun() >= limitedAt) && Clock::now() < deadline && !agent.hasExited()) {
        std::this_thread::sleep_for(kPollInterval);
    }
    EXPECT_GE(storedLastRun(), limitedAt) << "the run's time is saved at the limit";
    // It keeps trying (the run, the watch), and says nothing more.
    const int refused = cgroup->refusals();
    deadline = Clock::now() + kPatience;
    while (cgroup->refusals() < refused + 2 && Clock::now() < deadline && !agent.hasExited()) {
        std::this_thread::sleep_for(kPollInterval);
    }
    EXPECT_GE(cgroup->refusals(), refused + 2);
    output += agent.errorOutput();
    ASSERT_FALSE(agent.hasExited()) << output;
    EXPECT_EQ(runs(), 1) << "no run at the limit";

    // Room again: the run that could not start runs, and the folder is
    // watched again.
    ASSERT_TRUE(cgroup->limit(std::nullopt));
    deadline = Clock::now() + kPatience;
    while (runs() < 2 && Clock::now() < deadline && !agent.hasExited()) {
        std::this_thread::sleep_for(kPollInterval);
    }
    EXPECT_GE(runs(), 2) << "the run is tried again";
    const long before = runs();
    EXPECT_TRUE(fireUntilRun(agent, before + 1)) << "the folder is watched again";

    ASSERT_EQ(::kill(agent.pid(), SIGTERM), 0);
    auto status = agent.waitForExit();
    ASSERT_TRUE(status.has_value());
    output += agent.errorOutput();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << output;
    EXPECT_GE(storedLastRun(), limitedAt) << "the run times are kept";
    std::size_t toldTimes = 0;
    for (auto at = output.find(told); at != std::string::npos; at = output.find(told, at + 1)) ++toldTimes;
    EXPECT_EQ(toldTimes, 1u) << output;
    EXPECT_EQ(output.find(watchTold), output.rfind(watchTold)) << output;
    EXPECT_EQ(output.find("terminate called"), std::string::npos) << output;
}

// At the process limit a folder trigger handed over (here: added to the
// data file by hand) gets no watch at first; a file that comes into its
// folder then is not lost: once there is room the watch starts, finds the
// folder changed since, and the shortcut runs, once.
TEST_F(AgentTest, AtTheProcessLimitAFileThatComesBeforeTheWatchStartsRunsTheTriggerOnceThereIsRoom) {
    std::string whyNot;
    std::unique_ptr<PidsCgroup> cgroup = PidsCgroup::make(whyNot);
    if (!cgroup) GTEST_SKIP() << "no pids cgroup can be made here: " << whyNot;
    Agent agent(environment);
    std::string output = agent.errorOutputContaining("Quit with");
    ASSERT_NE(output.find("Quit with"), std::string::npos) << output;
    // No room for any thread or process more, whichever of its threads
    // ends meanwhile: the limit is below what it has.
    ASSERT_TRUE(cgroup->add(agent.pid()));
    ASSERT_TRUE(cgroup->limit(1)) << cgroup->path();
    writeFolderTrigger("hot", "fold.sh");
    const std::string watchTold =
        "cadensor: cannot start a thread for watching the folders of folder triggers now: Resource temporarily "
        "unavailable";
    output += agent.errorOutputContaining(watchTold);
    ASSERT_NE(output.find(watchTold), std::string::npos) << output;
    touch();

    ASSERT_TRUE(cgroup->limit(std::nullopt));
    auto deadline = Clock::now() + kPatience;
    while (runs() < 1 && Clock::now() < deadline && !agent.hasExited()) {
        std::this_thread::sleep_for(kPollInterval);
    }
    EXPECT_EQ(runs(), 1) << "the file that came before the watch was missed\n" << output << agent.errorOutput();
    EXPECT_TRUE(fireUntilRun(agent, 2)) << "the folder is watched";
    ASSERT_EQ(::kill(agent.pid(), SIGTERM), 0);
    EXPECT_TRUE(agent.waitForExit().has_value());
}

// Started at the limit on processes and threads (a pids cgroup with no or
// little room, as a session's TasksMax leaves it at a busy login), the
// agent cannot have the threads its libraries start for themselves (GLib's
// worker, the settings' reader, the font matching): it says so in a line of
// its own and ends with the status that asks to try again later, never
// with a trap.
TEST_F(AgentTest, StartedAtTheProcessLimitItSaysSoAndEndsAskingToBeTriedAgain) {
    for (int room : {0, 1, 2}) {
        SCOPED_TRACE("room for " + std::to_string(room));
        std::string whyNot;
        std::unique_ptr<PidsCgroup> cgroup = PidsCgroup::make(whyNot);
        if (!cgroup) GTEST_SKIP() << "no pids cgroup can be made here: " << whyNot;
        auto agent = startInside(*cgroup, room, dir.path(), CADENSOR_PROGRAM, environment, {}, whyNot);
        ASSERT_TRUE(agent) << whyNot;
        const auto status = agent->waitForExit(kPatience);
        const std::string output = agent->errorOutputContaining("\n");
        ASSERT_TRUE(status.has_value()) << "it started without room\n" << output;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == EX_TEMPFAIL) << *status << "\n" << output;
        std::string told;
        for (std::istringstream lines(output); std::getline(lines, told);) {
            if (told.rfind("cadensor: cannot start: ", 0) == 0) break;
            told.clear();
        }
        EXPECT_NE(told.find("Resource temporarily unavailable"), std::string::npos) << output;
        EXPECT_EQ(output.find("GLib-ERROR"), std::string::npos) << output;
    }
}

// At the limit on processes and threads a running agent cannot have a
// thread a library starts for itself: here the font matching's, which the
// window a second start asks for needs ('[pango] FcInit'). It ends, saying
// so, but its data is kept first: a generator holds the data file it
// emptied, so the data goes to a copy it names, and the next start names
// that copy.
TEST_F(AgentTest, AtTheProcessLimitAThreadRefusedWhileItRunsEndsItWithItsDataKept) {
    CADENSOR_REQUIRE_TOOL(XvfbServer::available(), "Xvfb");
    CADENSOR_REQUIRE_TOOL(PrivateBus::available(), "dbus-daemon");
    std::string whyNot;
    std::unique_ptr<PidsCgroup> cgroup = PidsCgroup::make(whyNot);
    if (!cgroup) {
        GTEST_SKIP() << "no pids cgroup can be made here: " << whyNot
                     << "; dispatch_tests' GLibThreadRefusalDeathTest (injected) ends through GLib's own words for "
                        "the refusal instead";
    }
    XvfbServer* server = XvfbServer::shared();
    ASSERT_NE(server, nullptr) << "Xvfb did not start";
    PrivateBus* bus = PrivateBus::shared();
    ASSERT_NE(bus, nullptr);
    useDisplay(server->display());
    useBuses(bus->address(), "unix:path=" + dir.file("no-system-bus"));
    writeFolderTrigger("Kept", "Kept.sh");

    // At login the window stays hidden: nothing is drawn yet.
    Agent agent(environment, {"--login"});
    std::string output = agent.errorOutputContaining("Quit with");
    ASSERT_NE(output.find("Quit with"), std::string::npos) << output;
    // A run's time, in memory only until the next save.
    ASSERT_TRUE(fireUntilRun(agent, 1)) << agent.errorOutput();
    ShellHolder generator(dataFile);
    ASSERT_TRUE(generator.held());
    std::filesystem::resize_file(dataFile, 0);
    ASSERT_TRUE(cgroup->add(agent.pid()));
    ASSERT_TRUE(cgroup->limit(1)) << cgroup->path();

    Agent second(environment);
    const auto secondStatus = second.waitForExit();
    ASSERT_TRUE(secondStatus.has_value());
    EXPECT_EQ(second.errorOutput(), "cadensor: already running; its window is shown\n");
    const auto status = agent.waitForExit();
    output += agent.errorOutput();
    ASSERT_TRUE(status.has_value()) << output;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == EX_TEMPFAIL) << *status << "\n" << output;
    EXPECT_NE(output.find("cadensor: cannot go on: the system gives no thread for '"), std::string::npos) << output;
    EXPECT_EQ(read(dataFile), "");
    const auto copy = toldCopy(output);
    ASSERT_TRUE(copy) << output;
    ASSERT_TRUE(copy->data) << copy->path << "\n" << output;
    ASSERT_EQ(copy->data->shortcuts.size(), 1u);
    EXPECT_EQ(copy->data->shortcuts[0].name, "Kept");
    EXPECT_TRUE(copy->data->shortcuts[0].lastRun.has_value()) << "the run's time is kept too";
    generator.end();
    expectTheNextStartNames(environment, dataFile, copy->path);
}

// A settings file broken by hand (one trailing comma) with debug logging
// meant on: the agent says so on standard error, keeps the file's bytes
// beside it and leaves yesterday's log alone.
TEST_F(AgentTest, ABrokenSettingsFileIsReportedKeptAsideAndDeletesNoLogs) {
    const std::string broken = "{\n  \"enableDebugLogging\": true,\n}\n";
    const std::string settings = dir.write("config/Cadensor/defaults.json", broken);
    // Yesterday's day file, so the start's pruning of week-old files keeps it.
    std::time_t yesterday = std::time(nullptr) - 86400;
    std::tm parts{};
    localtime_r(&yesterday, &parts);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &parts);
    const std::string oldLog = dir.write("data/Cadensor/logs/" + std::string(day) + ".log", "a line worth keeping\n");

    Agent agent(environment);
    std::string output = agent.errorOutputContaining("Quit with");
    ::kill(agent.pid(), SIGTERM);
    EXPECT_TRUE(agent.waitForExit().has_value());

    std::string line;
    for (std::istringstream lines(output); std::getline(lines, line);) {
        if (line.find(settings) != std::string::npos) break;
    }
    EXPECT_EQ(line.rfind("cadensor: ", 0), 0u) << output;
    EXPECT_NE(line.find(settings), std::string::npos) << output;
    EXPECT_EQ(read(oldLog), "a line worth keeping\n");
    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("config/Cadensor"))) {
        if (entry.path().filename().string().rfind("defaults.json.unreadable-", 0) == 0) {
            aside.push_back(entry.path().string());
        }
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read(aside[0]), broken);
}

// While an agent runs, its lock file is removed (a clean-up of the data
// folder, an `rsync --delete` restore) or replaced by another file (a sync
// tool), and the user starts Cadensor again, with and without a session
// bus. The second start hands over and ends; only the first runs triggers,
// once per event; the lock file is back, locked and holding the first's
// process id.
TEST_F(AgentTest, ASecondStartAfterTheLockFileWasRemovedOrReplacedHandsOverAndEnds) {
    namespace fs = std::filesystem;
    CADENSOR_REQUIRE_TOOL(PrivateBus::available(), "dbus-daemon");
    PrivateBus* bus = PrivateBus::shared();
    ASSERT_NE(bus, nullptr);
    enum class Change { removed, anotherPid, garbage, empty, writtenOver };
    struct Case {
        const char* name;
        Change change;
        bool sessionBus;
    };
    const Case cases[] = {
        {"removed, no session bus", Change::removed, false},
        {"removed, a session bus", Change::removed, true},
        {"replaced by another pid, no session bus", Change::anotherPid, false},
        {"replaced by another pid, a session bus", Change::anotherPid, true},
        {"replaced by garbage, no session bus", Change::garbage, false},
        {"replaced by garbage, a session bus", Change::garbage, true},
        {"replaced by an empty file, no session bus", Change::empty, false},
        {"replaced by an empty file, a session bus", Change::empty, true},
        {"written over in place, no session bus", Change::writtenOver, false},
        {"written over in place, a session bus", Change::writtenOver, true},
    };
    // Two folder triggers handed out together: the first shows the agent
    // watches, the second is counted. Each run logs the agent that ran it.
    const std::string armed = dir.file("Armed"), counted = dir.file("Counted");
    const std::string armedLog = dir.file("armed-runs"), countedLog = dir.file("counted-runs");
    auto trigger = [&](const std::string& id, const std::string& folder, const std::string& log) {
        return makeFolderTrigger(id, folder, "echo $PPID >> '" + log + "'");
    };
    auto lines = [](const std::string& log) {
        std::vector<std::string> result;
        std::istringstream in(TempDir::read(log));
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    };
    const std::vector<std::string> withoutBuses = environment;
    constexpr std::size_t kEvents = 5;
    constexpr auto kUnheardEvent = std::chrono::seconds(5);
    int files = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        environment = withoutBuses;
        if (c.sessionBus) useBuses(bus->address(), "unix:path=" + dir.file("no-system-bus"));
        fs::remove(armedLog);
        fs::remove(countedLog);
        fs::remove(lockFile);
        CadensorData data;
        data.shortcuts = {trigger("Armed", armed, armedLog), trigger("Counted", counted, countedLog)};
        std::ofstream(dataFile, std::ios::binary | std::ios::trunc)
            << encode(data, JSONEncoder::OutputFormatting::compact);

        Agent first(environment);
        ASSERT_TRUE(waitUntilUp(first)) << first.errorOutput();
        auto deadline = Clock::now() + kPatience;
        while (lines(armedLog).empty() && Clock::now() < deadline && !first.hasExited()) {
            std::ofstream(armed + "/file-" + std::to_string(files++)) << "x";
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_FALSE(lines(armedLog).empty()) << "the first agent never watched\n" << first.errorOutput();

        const std::string firstPid = std::to_string(first.pid());
        switch (c.change) {
            case Change::removed:
                ASSERT_TRUE(fs::remove(lockFile));
                break;
            case Change::anotherPid:
            case Change::garbage:
            case Change::empty: {
                const std::string bytes = c.change == Change::anotherPid ? std::to_string(::getpid()) + "\n"
                                          : c.change == Change::garbage  ? std::string("\x01not a pid\xff", 11)
                                                                         : std::string();
                const std::string other = dir.write("other.lock", bytes);
                ASSERT_EQ(::rename(other.c_str(), lockFile.c_str()), 0);
                break;
            }
            case Change::writtenOver:
                std::ofstream(lockFile, std::ios::binary | std::ios::trunc) << "1\n";
                break;
        }

        Agent second(environment);
        const auto status = second.waitForExit(kPatience);
        ASSERT_TRUE(status.has_value()) << "the second start runs beside the first\n" << second.errorOutput();
        ASSERT_TRUE(WIFEXITED(*status)) << *status;
        if (c.sessionBus) {
            // It asks the first to show its window, as a second start does.
            EXPECT_EQ(WEXITSTATUS(*status), 0);
            EXPECT_EQ(second.errorOutput(), "cadensor: already running; its window is shown\n");
        } else {
            EXPECT_EQ(WEXITSTATUS(*status), 1);
            EXPECT_EQ(second.errorOutput(), "cadensor: another instance is already running\n");
        }
        EXPECT_FALSE(first.hasExited()) << first.errorOutput();

        // The lock file comes back: locked, and holding the first's id.
        deadline = Clock::now() + kPatience;
        while (read(lockFile) != firstPid + "\n" && Clock::now() < deadline) std::this_thread::sleep_for(kPollInterval);
        EXPECT_EQ(read(lockFile), firstPid + "\n");
        EXPECT_TRUE(waitUntilUp(first));

        // N events, N runs, all by the first agent. A run rebuilds the
        // folder watches half a second later, and a file made in that
        // instant is not heard: a file not run for within a few seconds is
        // made again, far longer than a run takes.
        const std::size_t before = lines(countedLog).size();
        for (std::size_t event = 1; event <= kEvents; ++event) {
            deadline = Clock::now() + kPatience;
            while (lines(countedLog).size() < before + event && Clock::now() < deadline && !first.hasExited()) {
                std::ofstream(counted + "/file-" + std::to_string(files++)) << "x";
                const auto unheard = Clock::now() + kUnheardEvent;
                while (lines(countedLog).size() < before + event && Clock::now() < unheard) {
                    std::this_thread::sleep_for(kPollInterval);
                }
            }
            ASSERT_GE(lines(countedLog).size(), before + event) << "event " << event << "\n" << first.errorOutput();
        }
        ASSERT_TRUE(quitsCleanly(first));
        const std::vector<std::string> runs = lines(countedLog);
        EXPECT_EQ(runs.size(), before + kEvents);
        for (const std::string& runBy : runs) EXPECT_EQ(runBy, firstPid);
        // Told once, in its own words.
        const std::string output = first.errorOutput();
        const char* told = c.change == Change::removed       ? "was removed while the agent runs; made again"
                           : c.change == Change::writtenOver ? "was written over while the agent runs; it holds process"
                                                             : "was replaced by another file while the agent runs; made again";
        EXPECT_NE(output.find(told), std::string::npos) << output;
        // The data file saved at every run, beside it, made it do nothing.
        std::size_t tellings = 0;
        for (auto at = output.find("while the agent runs"); at != std::string::npos;
             at = output.find("while the agent runs", at + 1)) {
            ++tellings;
        }
        EXPECT_EQ(tellings, 1u) << output;
    }
}

// Another agent of ours owns the application's name on the session bus (one
// on another data folder, which the folder's claim cannot see): a start
// hands over to it and ends, as one on the same folder does, and writes
// nothing of its own.
TEST_F(AgentTest, AStartThatFindsOurAgentOnTheSessionBusHandsOverAndEnds) {
    CADENSOR_REQUIRE_TOOL(PrivateBus::available(), "dbus-daemon");
    PrivateBus* bus = PrivateBus::shared();
    ASSERT_NE(bus, nullptr);
    useBuses(bus->address(), "unix:path=" + dir.file("no-system-bus"));
    Agent first(environment);
    ASSERT_NE(first.errorOutputContaining("Quit with").find("Quit with"), std::string::npos);

    const std::string otherData = dir.file("other-data");
    std::vector<std::string> elsewhere = environment;
    for (auto& variable : elsewhere) {
        if (variable.rfind("XDG_DATA_HOME=", 0) == 0) variable = "XDG_DATA_HOME=" + otherData;
    }
    for (const bool login : {false, true}) {
        SCOPED_TRACE(login ? "a login start" : "a start by hand");
        Agent second(elsewhere, login ? std::vector<std::string>{"--login"} : std::vector<std::string>{});
        const auto status = second.waitForExit(kPatience);
        ASSERT_TRUE(status.has_value()) << "the second start runs beside the first\n" << second.errorOutput();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        EXPECT_EQ(second.errorOutput(),
                  login ? "cadensor: already running\n" : "cadensor: already running; its window is shown\n");
        EXPECT_FALSE(std::filesystem::exists(otherData + "/Cadensor/data.cadn"));
    }
    EXPECT_FALSE(first.hasExited());
    EXPECT_TRUE(quitsCleanly(first));
}

// The first agent stopped (a debugger, a frozen session) cannot make its
// lock file again when a clean-up removes it: a second start still finds it
// by its claim that no clean-up removes, hands over and ends. Going on, the
// first makes its lock file again.
TEST_F(AgentTest, ASecondStartFindsAStoppedFirstWhoseLockFileIsGone) {
    Agent first(environment);
    ASSERT_TRUE(waitUntilUp(first)) << first.errorOutput();
    ASSERT_EQ(::kill(first.pid(), SIGSTOP), 0);
    ASSERT_TRUE(std::filesystem::remove(lockFile));

    Agent second(environment);
    const auto status = second.waitForExit(kPatience);
    ::kill(first.pid(), SIGCONT);
    ASSERT_TRUE(status.has_value()) << "the second start runs beside the first\n" << second.errorOutput();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
    EXPECT_EQ(second.errorOutput(), "cadensor: another instance is already running\n");

    const std::string firstPid = std::to_string(first.pid()) + "\n";
    const auto deadline = Clock::now() + kPatience;
    while (read(lockFile) != firstPid && Clock::now() < deadline) std::this_thread::sleep_for(kPollInterval);
    EXPECT_EQ(read(lockFile), firstPid);
    EXPECT_TRUE(quitsCleanly(first));
}
