/*
 * Tests how a World built over a temporary home, settings and shortcuts folder ties together the
 * data file, the settings file, the file logger, the power assertion and the shortcut daemon. Each
 * test writes files into the TempDir, builds a World with recording observers, then moves the test
 * run loop's clock forward by the model's delays. It then checks the triggers handed to observers,
 * the recorded calls, the stored data file and the log lines. The fixture resets the standard
 * UserDefaults and the FileErrorLogger around every test because the World reads them when it is
 * built and they outlive any one world.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CGSession.h"
#include "DaemonTestSupport.h"
#include "DistributedNotificationCenter.h"
#include "FileSystemSource.h"
#include "FolderObserver.h"
#include "IOPMAssertion.h"
#include "NSLog.h"
#include "NSWorkspace.h"
#include "PidsCgroup.h"
#include "RefusalsHeard.h"
#include "RunLoop.h"
#include "TempDir.h"
#include "ThreadStart.h"
#include "UserDefaults.h"
#include "World.h"

using namespace daemontest;
namespace fs = std::filesystem;

namespace {

// Members are built in declaration order, so the loop, the temporary folder and the environment
// overrides all exist before the simulated backends and any world.
class WorldTest : public ::testing::Test {
protected:
    void SetUp() override { UserDefaults::resetStandard(); }
    // The world is reset first, so it goes away while the defaults and logger settings it started
    // with are still in place.
    void TearDown() override {
        world.reset();
        UserDefaults::resetStandard();
        FileErrorLogger::setLogDirectoryValue(std::nullopt);
        FileErrorLogger::setIsEnabled(false);
    }

    // Each call replaces any earlier world. The recording observers append what the daemon asks of
    // them to calls.
    void build(const std::string& dataFolder) {
        world = std::make_unique<World>(World::Configuration{
            .dataDirectory = URL::fileURLWithPath(dataFolder, true),
            .shortcutsEvents = nullptr,  // the shortcuts library of CADENSOR_SHORTCUTS_DIR
            .observers = recordingObservers(calls),
        });
    }

    TestRunLoop loop;
    TempDir dir;
    // These point the home, settings and shortcuts folders into the temporary folder. Settings
    // therefore land under config/Cadensor, and a shortcut path such as "Home/Note.sh" resolves
    // under Shortcuts.
    ScopedEnv home{"HOME", dir.path()};
    ScopedEnv configHome{"XDG_CONFIG_HOME", dir.file("config")};
    ScopedEnv library{"CADENSOR_SHORTCUTS_DIR", dir.file("Shortcuts")};
    SimulatedWorldBackends backends;
    // Shares the backends' assertion record, so tests can see which power assertions the world
    // holds.
    std::shared_ptr<SimulatedPowerAssertions> assertions = backends.assertions;
    // Tests call take() to check the calls made since the previous take, and also just to drain
    // them.
    Calls calls = std::make_shared<CallLog>();
    std::unique_ptr<World> world;
};

}  // namespace

TEST_F(WorldTest, AFiredTriggerRunsARealShortcutWithItsInputAndTheRunIsStored) {
    // The shortcut writes what it receives on standard input to a file.
    const std::string received = dir.file("received.txt");
    // The script writes to a ".part" file and then renames it, so the existence check below never
    // sees a half-written file.
    std::string script = dir.write("Shortcuts/Home/Note.sh", "#!/bin/sh\ncat > '" + received + ".part' && mv '" +
                                                                 received + ".part' '" + received + "'\n");
    ::chmod(script.c_str(), 0755);
    // Debug logging is turned on so that the run leaves a line in the logs folder, which is
    // checked at the end.
    UserDefaults::standard().set(true, "enableDebugLogging");

    ShortcutData locked = trigger("lock", SD::ScreenLockStatus{.locked = true}, "Home/Note.sh");
    locked.name = "Locked";
    ShortcutData other = wifiTrigger("wifi");
    const std::string dataFolder = dir.file("data");
    writeDataFile(dataFolder + "/data.cadn", CadensorData{.shortcuts = {locked, other}});
    build(dataFolder);

    EXPECT_EQ(world->model()->data.shortcuts, (std::vector<ShortcutData>{locked, other}));
    EXPECT_TRUE(world->shortcutDaemon()->screenLockObserver->triggers().empty());
    // Triggers reach the observers only after the model's notification delay; until then the
    // screen lock observer has none.
    loop->advance(ShortcutModel::notificationDelay);
    ASSERT_EQ(world->shortcutDaemon()->screenLockObserver->triggers(), std::vector<ShortcutData>{locked});

    // Calling the handler directly stands in for the screen actually locking.
    world->shortcutDaemon()->screenLockObserver->triggerHandler()(locked);
    ASSERT_TRUE(loop->runUntil([&] { return fs::exists(received); }));
    // The shortcut's standard input is the trigger's state, here the word "locked".
    EXPECT_EQ(readFile(received), "locked");

    // After a run, the shortcut carries its run time and appears last in the model's list.
    ShortcutData ran = locked;
    ran.lastRun = Date::now();
    EXPECT_EQ(world->model()->data.shortcuts, (std::vector<ShortcutData>{other, ran}));
    // The run reaches the file with the model's delayed save.
    loop->advance(ShortcutModel::saveDelay);
    EXPECT_EQ(readDataFile(dataFolder + "/data.cadn"), world->model()->data);

    bool logged = false;
    for (const auto& line : logLines(dataFolder + "/logs")) {
        logged |= line.source == "ShortcutDaemon.run" &&
                  line.message == "run: screenLock(ShortcutData.ScreenLockStatus(locked: true)) > Locked";
    }
    EXPECT_TRUE(logged);
}

TEST_F(WorldTest, StartsFromWhatTheDataFileHolds) {
    ShortcutData lamp = wifiTrigger("lamp");
    // Each case gives the data file's contents (none on first start), how many triggers should
    // load, whether a sleep assertion should be held and whether the file should be moved aside.
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::size_t triggers;
        bool assertionHeld;
        bool keptAside;
    };
    auto encoded = [](const CadensorData& data) {
        auto bytes = JSONHelper::encode(data);
        return std::string(bytes->begin(), bytes->end());
    };
    // The last case has a type the decoder does not know. Even though it asks for preventSleep, it
    // loads no trigger, holds no assertion and is kept aside under a "data.cadn.unreadable-" name.
    const std::vector<Case> cases{
        {"first start", std::nullopt, 0, false, false},
        {"prevent sleep on", encoded(CadensorData{.shortcuts = {lamp}, .preventSleep = true}), 1, true, false},
        {"prevent sleep off", encoded(CadensorData{.shortcuts = {lamp}, .preventSleep = false}), 1, false, false},
        {"prevent sleep absent", encoded(CadensorData{.shortcuts = {lamp}}), 1, false, false},
        {"a trigger of no known kind",
         R"({"shortcuts":[{"id":"x","name":"x","shortcutID":"x","enabled":true,"type":{"teleport":{"_0":{}}}}],)"
         R"("autoStart":false,"preventSleep":true})",
         0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dataFolder = dir.file(std::string("data-") + c.name);
        if (c.file) dir.write(std::string("data-") + c.name + "/data.cadn", *c.file);
        build(dataFolder);
        // A file that does not decode is given its writer's time first.
        if (c.keptAside) loop->advance(ShortcutModel::settleTime);

        EXPECT_EQ(world->model()->data.shortcuts.size(), c.triggers);
        // The held assertion count and a nonzero assertion ID must agree with each other.
        EXPECT_EQ(assertions->heldAssertions().size(), c.assertionHeld ? 1u : 0u);
        EXPECT_EQ(world->preventSleepHelper()->assertionID() != 0, c.assertionHeld);
        bool aside = false;
        if (fs::exists(dataFolder)) {
            for (const auto& entry : fs::directory_iterator(dataFolder)) {
                aside |= entry.path().filename().string().rfind("data.cadn.unreadable-", 0) == 0;
            }
        }
        EXPECT_EQ(aside, c.keptAside);

        loop->advance(ShortcutModel::notificationDelay);
        EXPECT_EQ(world->shortcutDaemon()->wifiObserver->triggers().size(), c.triggers);
        // The wifi observers are only updated when there are triggers to hand out.
        EXPECT_EQ(calls->take(),
                  c.triggers ? std::vector<std::string>{"wifi.updateObservers"} : std::vector<std::string>{});

        // Each case builds its own world in its own folder; dropping the world must also release
        // its assertion.
        world.reset();
        EXPECT_TRUE(assertions->heldAssertions().empty());  // a world that goes lets the machine sleep
    }
}

TEST_F(WorldTest, WithoutDebugLoggingNoLogFileSurvivesTheStart) {
    const std::string dataFolder = dir.file("data");
    dir.write("data/logs/2026-01-04.log", "old line\n");
    // The logger ages files by the file system's real clock.
    double realNow = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Subtracting the interval converts Unix seconds to the Date reference-date seconds. The extra
    // second puts the loop just after the moment the old log file was written.
    loop->setWallTime(realNow - Date::timeIntervalBetween1970AndReferenceDate + 1);
    build(dataFolder);
    // With no settings file, logging is off and the old day file is removed at start.
    EXPECT_FALSE(FileErrorLogger::isEnabled());
    EXPECT_TRUE(fs::is_empty(dataFolder + "/logs"));
}

// Only a readable "off" removes the day files: a settings file the user
// broke (one trailing comma) says nothing about the choice, is kept aside
// and is reported on standard error even with debug logging off.
TEST_F(WorldTest, OnlyARecordedOffRemovesTheLogsAndABrokenSettingsFileIsReported) {
    struct Case {
        const char* name;
        std::optional<std::string> settings;
        bool logsKept;
        bool enabled;
        bool reported;
    };
    // A broken file leaves the logs and logging as they are, whatever value it holds. Logging
    // stays off and the file is reported.
    const std::vector<Case> cases{
        {"no settings file", std::nullopt, false, false, false},
        {"off", R"({"enableDebugLogging": false})", false, false, false},
        {"on", R"({"enableDebugLogging": true})", true, true, false},
        {"on, with a trailing comma", "{\n  \"enableDebugLogging\": true,\n}\n", true, false, true},
        {"off, with a trailing comma", "{\"enableDebugLogging\": false,}", true, false, true},
    };
    // The logger ages files by the file system's real clock.
    double realNow = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    loop->setWallTime(realNow - Date::timeIntervalBetween1970AndReferenceDate + 1);
    const std::string settingsFolder = dir.file("config/Cadensor");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // Clearing the settings folder stops a file kept aside by an earlier case from being
        // counted here.
        fs::remove_all(settingsFolder, ignored);
        if (c.settings) dir.write("config/Cadensor/defaults.json", *c.settings);
        const std::string dataFolder = dir.file(std::string("data-") + c.name);
        const std::string oldLog = dir.write(std::string("data-") + c.name + "/logs/2026-01-04.log", "old line\n");
        // Resetting makes the defaults reread the file just written.
        UserDefaults::resetStandard();
        std::vector<std::string> reported;
        // The handler captures a local vector, so it is cleared right after build; only messages
        // from the start are collected.
        NSLogSetHandler([&](std::string_view message) { reported.emplace_back(message); });
        build(dataFolder);
        NSLogSetHandler(nullptr);

        EXPECT_EQ(fs::exists(oldLog), c.logsKept);
        EXPECT_EQ(FileErrorLogger::isEnabled(), c.enabled);
        std::vector<std::string> aside;
        if (fs::exists(settingsFolder)) {
            for (const auto& entry : fs::directory_iterator(settingsFolder)) {
                std::string name = entry.path().filename().string();
                if (name.rfind("defaults.json.unreadable-", 0) == 0) aside.push_back(entry.path().string());
            }
        }
        // ASSERT rather than EXPECT, so the indexing below runs only when both lists have exactly
        // one entry.
        ASSERT_EQ(aside.size(), c.reported ? 1u : 0u);
        ASSERT_EQ(reported.size(), c.reported ? 1u : 0u);
        if (c.reported) {
            // The file kept aside holds the user's bytes unchanged.
            EXPECT_EQ(readFile(aside[0]), *c.settings);
            EXPECT_EQ(reported[0].rfind("cadensor: ", 0), 0u) << reported[0];
            EXPECT_NE(reported[0].find(settingsFolder + "/defaults.json"), std::string::npos) << reported[0];
        }
        world.reset();
        // The logger switch is process-wide, so it is turned off before the next case starts.
        FileErrorLogger::setIsEnabled(false);
    }
}

TEST_F(WorldTest, TheEngineIsTheFirstListenerAndAnEarlyEditJoinsTheFirstHandOut) {
    const std::string dataFolder = dir.file("data");
    ShortcutData first = wifiTrigger("first");
    writeDataFile(dataFolder + "/data.cadn", CadensorData{.shortcuts = {first}});
    build(dataFolder);
    std::vector<std::size_t> seenByLaterListener;
    // This listener is added after the world has registered the engine, so it runs after the
    // engine has seen the update.
    auto token = world->model()->addListener(
        [&] { seenByLaterListener.push_back(world->shortcutDaemon()->wifiObserver->triggers().size()); });

    // Worked timing: the start asks for a hand-out due at 0.5 s. The edit comes at 0.3 s, nothing
    // has happened by 0.49 s, and at 0.50 s both triggers go out in one updateObservers call. The
    // later listener then sees 2 triggers.
    loop->advance(0.3);
    ShortcutData second = wifiTrigger("second");
    world->model()->update(second);
    // The hand-out is due half a second after the start's request; the
    // edit does not push it back.
    loop->advance(0.19);
    EXPECT_TRUE(world->shortcutDaemon()->wifiObserver->triggers().empty());
    EXPECT_TRUE(seenByLaterListener.empty());

    loop->advance(0.01);
    EXPECT_EQ(world->shortcutDaemon()->wifiObserver->triggers(), (std::vector<ShortcutData>{first, second}));
    EXPECT_EQ(calls->take(), std::vector<std::string>{"wifi.updateObservers"});
    EXPECT_EQ(seenByLaterListener, std::vector<std::size_t>{2});
}

TEST_F(WorldTest, ADataFileChangedWhileItRunsGivesTheEngineTheNewTriggers) {
    const std::string dataFolder = dir.file("data");
    ShortcutData first = wifiTrigger("first");
    writeDataFile(dataFolder + "/data.cadn", CadensorData{.shortcuts = {first}});
    build(dataFolder);
    loop->advance(ShortcutModel::notificationDelay);
    ASSERT_EQ(world->shortcutDaemon()->wifiObserver->triggers(), std::vector<ShortcutData>{first});
    // Drains the start's updateObservers call, so the check below sees only the reload.
    calls->take();

    // Another program (a sync tool, the user's editor) writes the file.
    ShortcutData second = wifiTrigger("second");
    // Writing beside the file and renaming it over the original replaces the file in one step. The
    // model picks up the change from the file system, not from an in-process call.
    writeDataFile(dataFolder + "/data.cadn.part", CadensorData{.shortcuts = {first, second}});
    fs::rename(dataFolder + "/data.cadn.part", dataFolder + "/data.cadn");
    ASSERT_TRUE(loop->runUntil([&] { return world->model()->data.shortcuts.size() == 2; }));
    loop->advance(ShortcutModel::notificationDelay);
    EXPECT_EQ(world->shortcutDaemon()->wifiObserver->triggers(), (std::vector<ShortcutData>{first, second}));
    EXPECT_EQ(calls->take(), std::vector<std::string>{"wifi.updateObservers"});
}

namespace {

// Runs the limit test once for each way of reaching the process limit.
class WorldAtTheLimit : public WorldTest, public ::testing::WithParamInterface<ProcessAtLimit::Kind> {};

}  // namespace

// A folder trigger that fires at the limit on processes and threads (a pids
// cgroup with no room left, or the same refusal injected where the machine
// allows no cgroup): its shortcut cannot start, nor can the new watch of its
// folder when the run's time goes out to the observers. Each is said once;
// the run's time is saved; once there is room the shortcut runs and the
// folder is watched again.
TEST_P(WorldAtTheLimit, AFolderTriggerFiringAtTheLimitRunsAndIsWatchedAgainOnceThereIsRoom) {
    std::string error;
    // Real inotify sources are installed for this test, so the FolderObserver sees actual file
    // creation.
    auto inotify = InotifyFileSystemSources::make(&error);
    ASSERT_TRUE(inotify) << error;
    ScopedFileSystemSourceBackend sources(inotify);
    const std::string folder = dir.file("Watched");
    fs::create_directories(folder);
    const std::string marker = dir.file("ran");
    ::chmod(dir.write("Shortcuts/fold.sh", "#!/bin/sh\necho run >> '" + marker + "'\n").c_str(), 0755);
    ShortcutData hot =
        trigger("F1", SD::Folder{.bookmarkData = URL::fileURLWithPath(folder).bookmarkData()}, "fold.sh");
    hot.name = "hot";
    const std::string dataFolder = dir.file("data");
    writeDataFile(dataFolder + "/data.cadn", CadensorData{.shortcuts = {hot}});
    UserDefaults::standard().set(true, "enableDebugLogging");
    ShortcutDaemon::Observers observers = recordingObservers(calls);
    // A real FolderObserver replaces the recording one, so creating a file fires the trigger.
    observers.folderObserver = std::make_shared<FolderObserver>();
    world = std::make_unique<World>(World::Configuration{
        .dataDirectory = URL::fileURLWithPath(dataFolder, true), .shortcutsEvents = nullptr, .observers = observers});
    // Collects the refusals reported while the test runs; the end of the test checks that each was
    // said once.
    RefusalsHeard heard;
    auto runs = [&] {
        std::string text = TempDir::read(marker);
        return std::count(text.begin(), text.end(), '\n');
    };
    int files = 0;
    // Each call creates a new file with a distinct name, so every call is a fresh change in the
    // folder.
    auto fireAndWaitFor = [&](auto condition) {
        std::ofstream(folder + "/file-" + std::to_string(files++)) << "x";
        return loop->runUntil(condition, 30);
    };
    auto& runner = *world->shortcutDaemon()->shortcutRunner;
    auto toldNotStarted = [&] {
        std::vector<std::string> told;
        for (const auto& line : logLines(dataFolder + "/logs")) {
            if (line.message.rfind("could not start the shortcut", 0) == 0) told.push_back(line.message);
        }
        return told;
    };
    // A first run with room sets the baseline of one run and a saved file.
    loop->advance(ShortcutModel::notificationDelay);
    ASSERT_TRUE(fireAndWaitFor([&] { return runs() == 1; }));
    loop->advance(ShortcutModel::saveDelay);

    {
        std::string whyNot;
        // The limit lives only inside this block; the checks after the block expect room again. If
        // this kind of limit cannot be set up here, the test is skipped.
        auto limit = ProcessAtLimit::make(GetParam(), whyNot);
        if (!limit) GTEST_SKIP() << whyNot;
        const Date firedAt = Date::now();
        ASSERT_TRUE(fireAndWaitFor([&] { return !toldNotStarted().empty(); }));
        // The run's time goes out to the observers and into the file.
        loop->advance(ShortcutModel::saveDelay);
        // The folder watch could not be restarted after the run's time went out to the observers.
        EXPECT_TRUE(world->shortcutDaemon()->folderObserver->watchers().empty());
        auto stored = readDataFile(dataFolder + "/data.cadn");
        ASSERT_TRUE(stored);
        ASSERT_EQ(stored->shortcuts.size(), 1u);
        EXPECT_GE(stored->shortcuts[0].lastRun, firedAt);
        // The retries find no room either.
        loop->advance(startRetryInterval);
        // Waits for the runner's background work, then runs what it posted to the loop, so the
        // retry's outcome can be observed.
        runner.operationQueue().waitUntilAllOperationsAreFinished();
        loop->runPending();
        EXPECT_EQ(runs(), 1);
        // The refused run stays queued for another retry rather than being dropped.
        EXPECT_EQ(runner.waitingRunCount(), 1u);
    }
    // With room again, the next retry runs the queued shortcut (two runs). A new file then proves
    // the folder is watched again (three runs).
    loop->advance(startRetryInterval);
    EXPECT_TRUE(loop->runUntil([&] { return runs() == 2; }, 30)) << "the run is tried again";
    EXPECT_TRUE(fireAndWaitFor([&] { return runs() == 3; })) << "the folder is watched again";

    EXPECT_EQ(heard.messages(),
              (std::vector<std::string>{RefusalsHeard::refusal("running shortcuts"),
                                        RefusalsHeard::refusal("watching the folders of folder triggers")}));
    // However many retries were refused, the failure to start is logged only once.
    EXPECT_EQ(toldNotStarted(),
              std::vector<std::string>{
                  "could not start the shortcut \"fold.sh\" of the trigger \"hot\": Resource temporarily unavailable"});
}

// Each instance is named from its kind, so the results show which limit was used.
INSTANTIATE_TEST_SUITE_P(Kinds, WorldAtTheLimit,
                         ::testing::Values(ProcessAtLimit::Kind::pidsCgroup, ProcessAtLimit::Kind::injected),
                         [](const auto& info) { return kindName(info.param); });
