/*
 * Tests the ShortcutDaemon engine with a simulated session, workspace, notification centre and
 * shortcut runner. They cover how the engine hands each observer the enabled triggers of its kind
 * after the model's notification delay, restarts only observers whose lists changed, records runs
 * on the stored record and saves them in batches, keeps at most one waiting run per trigger and
 * input, holds runs while the screen is locked and replays them at unlock, and drops fires of
 * stale triggers. Loop time moves only when a test advances the TestRunLoop, while the runner's
 * queue works on its own thread, so tests wait for runs with waitForRuns. The fixture logs into a
 * temporary folder and reads the lines back to check what the engine wrote.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CGSession.h"
#include "DaemonTestSupport.h"
#include "DistributedNotificationCenter.h"
#include "FileSystemSource.h"
#include "FileWriteCounter.h"
#include "NSWorkspace.h"
#include "RunLoop.h"
#include "ShortcutDaemon.h"
#include "ShortcutFilters.h"
#include "SimulatedShortcutsEvents.h"
#include "TempDir.h"

using namespace daemontest;

namespace {

class ShortcutDaemonTest : public ::testing::Test {
protected:
    // Logging is pointed at the temporary folder before the engine is made, so messages() sees
    // every line it writes. The engine gets the recording observers, so calls fills as it restarts
    // them.
    void SetUp() override {
        FileErrorLogger::setLogDirectory(URL::fileURLWithPath(logs, true));
        FileErrorLogger::setIsEnabled(true);
        daemon = ShortcutDaemon::make(model, events, recordingObservers(calls));
    }
    void TearDown() override {
        events->releaseRuns();  // a failed test may leave one held
        daemon.reset();         // waits for a run under way
        // Logging is switched off and its folder cleared, so later tests do not write into this
        // test's folder.
        FileErrorLogger::setLogDirectoryValue(std::nullopt);
        FileErrorLogger::setIsEnabled(false);
    }

    // Puts triggers in the model and lets the engine hand them out.
    void distribute(std::vector<ShortcutData> shortcuts) {
        model->data.shortcuts = std::move(shortcuts);
        notifyAndWait();
    }
    // Advances exactly the model's notification delay, the point at which the first test shows the
    // lists handed out; advancing 0.01 s less leaves every list empty.
    void notifyAndWait() {
        model->notifyDataUpdated();
        loop->advance(ShortcutModel::notificationDelay);
    }
    // Calls the handler the engine set on the observer, as the observer would on its event. A
    // failing ASSERT inside a void helper ends only the helper, not the test.
    void fire(const std::shared_ptr<ObserverBase>& observer, const ShortcutData& shortcut) {
        ASSERT_TRUE(observer->triggerHandler());
        observer->triggerHandler()(shortcut);
    }
    // `realTimeoutSeconds`: the runner's queue works on a thread of its own,
    // slower under the sanitizers when the runs come by the thousand.
    bool waitForRuns(std::size_t count, double realTimeoutSeconds = 10.0) {
        // True only for exactly count runs: runUntil waits until at least count have arrived, and
        // the second check fails if extra runs came too.
        return loop->runUntil([&] { return events->runCalls().size() >= count; }, realTimeoutSeconds) &&
               events->runCalls().size() == count;
    }
    // Formats each run as "<shortcut id> <input>", with "-" when there is no input, for example
    // "Home/Lamp <connected>" or "Home/Lamp <->".
    std::vector<std::string> runIDs() const {
        std::vector<std::string> ids;
        for (const auto& call : events->runCalls()) ids.push_back(call.id + " <" + call.input.value_or("-") + ">");
        return ids;
    }
    // Points into model->data.shortcuts, so it is valid only until that list next changes; nullptr
    // when no record has the id.
    const ShortcutData* stored(const std::string& id) const {
        for (const auto& s : model->data.shortcuts) {
            if (s.id == id) return &s;
        }
        return nullptr;
    }
    std::vector<std::string> messages(const std::string& source) const {
        std::vector<std::string> out;
        for (const auto& line : logLines(logs)) {
            if (line.source == source) out.push_back(line.message);
        }
        return out;
    }
    // The file the model saves under the "data" folder it was given.
    std::string dataFile() const { return dir.file("data/data.cadn"); }
    // Pairs each kind with the engine's observer for it. This order is only the order of the
    // checks; the first test shows the engine restarts them in another order.
    std::vector<std::pair<ShortcutType::Kind, std::shared_ptr<ObserverBase>>> observersByKind() const {
        using K = ShortcutType::Kind;
        return {{K::app, daemon->appObserver},
                {K::loginState, daemon->loginStateObserver},
                {K::timed, daemon->timeObserver},
                {K::workspace, daemon->workspaceObserver},
                {K::hotkey, daemon->hotkeyObserver},
                {K::appearance, daemon->appearanceObserver},
                {K::power, daemon->powerStatusObserver},
                {K::focus, daemon->focusModeObserver},
                {K::screenLock, daemon->screenLockObserver},
                {K::device, daemon->deviceConnectionObserver},
                {K::monitor, daemon->monitorConnectionObserver},
                {K::wifi, daemon->wifiObserver},
                {K::sun, daemon->sunObserver},
                {K::folder, daemon->folderObserver},
                {K::calendar, daemon->calendarObserver},
                {K::camera, daemon->cameraObserver}};
    }
    // nullptr for a kind with no entry in the list above.
    std::shared_ptr<ObserverBase> observerOf(ShortcutType::Kind kind) const {
        for (const auto& [k, observer] : observersByKind()) {
            if (k == kind) return observer;
        }
        return nullptr;
    }

    TestRunLoop loop;
    TempDir dir;
    std::string logs = dir.file("logs");
    // Declared before scopedSession, which is built from it; the same holds for workspace and
    // scopedWorkspace.
    std::shared_ptr<SimulatedCGSession> session = std::make_shared<SimulatedCGSession>();
    ScopedCGSessionBackend scopedSession{session};
    std::shared_ptr<SimulatedWorkspace> workspace = std::make_shared<SimulatedWorkspace>();
    ScopedWorkspaceBackend scopedWorkspace{workspace};
    ScopedDistributedNotificationBackend scopedNotifications{std::make_shared<SimulatedDistributedNotifications>()};
    // Two shortcuts are offered, so a test can hold runs of Home/Fan with holdRuns while runs of
    // Home/Lamp still go through.
    std::shared_ptr<SimulatedShortcutsEvents> events = std::make_shared<SimulatedShortcutsEvents>(
        std::vector<ShortcutsEventsShortcut>{{"Home/Lamp", "Lamp", "", "Home"}, {"Home/Fan", "Fan", "", "Home"}});
    Calls calls = std::make_shared<CallLog>();
    // The model's folder lies inside dir, the folder that dataFile() points into.
    std::shared_ptr<ShortcutModel> model =
        std::make_shared<ShortcutModel>(URL::fileURLWithPath(dir.file("data"), true));
    std::shared_ptr<ShortcutDaemon> daemon;
};

}  // namespace

// Each kind gets a disabled record before an enabled one, plus a second Wi-Fi trigger at the end,
// so the check covers filtering by enabled state and by kind and keeping the stored order within
// one kind.
TEST_F(ShortcutDaemonTest, HandsEveryObserverTheEnabledTriggersOfItsKindAfterTheDelay) {
    std::vector<ShortcutData> shortcuts;
    int n = 0;
    for (const auto& payload : onePayloadPerKind()) {
        ShortcutData enabled = trigger("on-" + std::to_string(n), payload);
        ShortcutData disabled = trigger("off-" + std::to_string(n), payload);
        disabled.enabled = false;
        shortcuts.push_back(disabled);
        shortcuts.push_back(enabled);
        ++n;
    }
    shortcuts.push_back(wifiTrigger("second-wifi"));
    model->data.shortcuts = shortcuts;
    model->notifyDataUpdated();

    // Just short of the delay, nothing has been handed out and no observer has restarted; the
    // remaining 0.01 s completes the delay.
    loop->advance(ShortcutModel::notificationDelay - 0.01);
    for (const auto& [kind, observer] : observersByKind()) EXPECT_TRUE(observer->triggers().empty());
    EXPECT_TRUE(calls->calls.empty());

    loop->advance(0.01);
    for (const auto& [kind, observer] : observersByKind()) {
        SCOPED_TRACE(caseName(kind));
        std::vector<ShortcutData> want;
        for (const auto& s : shortcuts) {
            if (s.enabled && s.type.kind() == kind) want.push_back(s);
        }
        EXPECT_EQ(observer->triggers(), want);
    }
    // Both enabled Wi-Fi records reach the Wi-Fi observer, the sample one before second-wifi as
    // stored.
    EXPECT_EQ(daemon->wifiObserver->triggers().size(), 2u);

    // Each observer restarted once, in the engine's order; the sleep and
    // wake observer reads its list at each event and has nothing to restart.
    // The calendar observer plans once its access answer comes back on the
    // main queue, after the engine's turn.
    EXPECT_EQ(calls->take(), (std::vector<std::string>{
                                 "app.startObserving", "hotkey.registerHotKeys", "loginState.fireLoginNotifications",
                                 "timed.updateTimers", "appearance.observeAppearance", "power.startPolling",
                                 "focus.startTimer", "screenLock.startObserving", "device.scheduleUpdate",
                                 "monitor.startObserving", "wifi.updateObservers", "sun.updateLocation",
                                 "folder.updateWatchers", "camera.startListening", "calendar.observeEvents"}));
}

TEST_F(ShortcutDaemonTest, OnlyObserversWhoseListChangedAreRestarted) {
    notifyAndWait();  // a first start without triggers: empty lists everywhere
    EXPECT_TRUE(calls->take().empty());

    std::vector<ShortcutData> shortcuts;
    int n = 0;
    // Ids follow the payload index, so t<n> is of the kind at position n: t0 timed, t2 workspace,
    // t4 hotkey, t9 device, t10 monitor, t11 wifi, t12 sun, t14 calendar, t15 camera.
    for (const auto& payload : onePayloadPerKind()) shortcuts.push_back(trigger("t" + std::to_string(n++), payload));
    // Same payload as t1, but disabled, so no observer gets it and editing it must restart
    // nothing.
    ShortcutData disabledApp = trigger("disabled-app", shortcuts[1].type);
    disabledApp.enabled = false;
    shortcuts.push_back(disabledApp);
    distribute(shortcuts);
    // Clears the restarts from the first distribution, so each case sees only its own.
    calls->take();

    // Edits the stored record in place; the engine sees the edit only at the next notifyAndWait.
    auto edit = [&](const std::string& id, auto change) {
        for (auto& s : model->data.shortcuts) {
            if (s.id == id) change(s);
        }
    };
    auto remove = [&](const std::string& id) {
        std::erase_if(model->data.shortcuts, [&](const ShortcutData& s) { return s.id == id; });
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> restarted;
    };
    // The cases run in order on one model, so each case sees the edits of the ones before. Editing
    // the workspace trigger t2 restarts nothing because that observer does not record, and
    // removing the last camera trigger restarts nothing because the camera observer keeps its
    // listeners.
    const std::vector<Case> cases{
        {"nothing changed", [] {}, {}},
        {"a disabled trigger changed", [&] { edit("disabled-app", [](ShortcutData& s) { s.name = "Renamed"; }); }, {}},
        {"a trigger was renamed",
         [&] { edit("t10", [](ShortcutData& s) { s.name = "Renamed"; }); },
         {"monitor.startObserving"}},
        {"a sleep trigger changed", [&] { edit("t2", [](ShortcutData& s) { s.name = "Renamed"; }); }, {}},
        {"a run recorded lastRun",
         [&] { edit("t4", [](ShortcutData& s) { s.lastRun = Date(789296400); }); },
         {"hotkey.registerHotKeys"}},
        {"runWhenLocked was set",
         [&] { edit("t9", [](ShortcutData& s) { s.runWhenLocked = false; }); },
         {"device.scheduleUpdate"}},
        {"a trigger was disabled",
         [&] { edit("t11", [](ShortcutData& s) { s.enabled = false; }); },
         {"wifi.updateObservers"}},
        {"the last calendar trigger went", [&] { remove("t14"); }, {"calendar.stopTimers"}},
        {"the last camera trigger went", [&] { remove("t15"); }, {}},
        {"two kinds changed",
         [&] {
             // Both edits come before one notification, so the two observers restart in the
             // engine's order, timed before sun.
             edit("t0", [](ShortcutData& s) { s.shortcutID = "Home/Fan"; });
             edit("t12", [](ShortcutData& s) { s.type.as<SD::SunState>()->offset = 0.0; });
         },
         {"timed.updateTimers", "sun.updateLocation"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        // Each case notifies once, so its change is compared with the lists handed out by the case
        // before.
        notifyAndWait();
        EXPECT_EQ(calls->take(), c.restarted);
    }
}

TEST_F(ShortcutDaemonTest, AFiredTriggerRunsItsShortcutRecordsTheRunAndWritesTheDataFile) {
    ShortcutData lamp = wifiTrigger("lamp");
    lamp.name = "Lamp on";
    // A timed trigger on Home/Fan shares the model, to show that a run of the Wi-Fi trigger leaves
    // the other record unchanged and in front.
    ShortcutData timed = trigger("timed", onePayloadPerKind()[0], "Home/Fan");
    distribute({lamp, timed});
    calls->take();
    // Handing out triggers writes nothing, so no data file exists yet.
    EXPECT_FALSE(std::filesystem::exists(dataFile()));

    // lastRun is expected to equal this value exactly, so nothing advances the loop between here
    // and the fire.
    Date firedAt = Date::now();
    fire(daemon->wifiObserver, lamp);

    // The run is recorded at once: lastRun set, the record moved to the end;
    // the shortcut runs on the runner's queue.
    ASSERT_EQ(model->data.shortcuts.size(), 2u);
    EXPECT_EQ(model->data.shortcuts[0], timed);
    ShortcutData expected = lamp;
    expected.lastRun = firedAt;
    EXPECT_EQ(model->data.shortcuts[1], expected);
    // The write is only scheduled; the file is written once saveDelay has passed.
    EXPECT_TRUE(model->isSaveScheduled());
    ASSERT_TRUE(waitForRuns(1));
    EXPECT_EQ(runIDs(), std::vector<std::string>{"Home/Lamp <connected>"});

    // The run line shows the trigger's kind and payload, then the trigger's name after " > ".
    EXPECT_EQ(messages("ShortcutDaemon.run"),
              std::vector<std::string>{"run: wifi(ShortcutData.WiFiConnection(event: 0, ssid: \"*\")) > Lamp on"});

    // Its observer gets the new record after the model's delay and restarts.
    loop->advance(ShortcutModel::notificationDelay);
    EXPECT_EQ(daemon->wifiObserver->triggers(), std::vector<ShortcutData>{expected});
    EXPECT_EQ(calls->take(), std::vector<std::string>{"wifi.updateObservers"});
    // The model's delayed save writes both.
    loop->advance(ShortcutModel::saveDelay - ShortcutModel::notificationDelay);
    EXPECT_EQ(readDataFile(dataFile()), model->data);
}

// A storm of events (appearance signals by the hundred thousand) must not
// hold the loop with a synchronous, flushed write per run: the runs of a
// second reach the file in one or two writes, and a quit writes the last.
TEST_F(ShortcutDaemonTest, RunsWithinASecondAreSavedInOneOrTwoWritesAndAQuitWritesTheLast) {
    ShortcutData lamp = wifiTrigger("lamp");
    distribute({lamp});
    calls->take();
    // The data folder must exist before the counter watches it for writes to data.cadn.
    std::filesystem::create_directories(std::filesystem::path(dataFile()).parent_path());
    FileWriteCounter counter(dir.file("data"), "data.cadn");
    // 1000 fires 1 ms apart span one second of loop time, and their saves must fold into one or
    // two writes.
    for (int i = 0; i < 1000; ++i) {
        fire(daemon->wifiObserver, lamp);
        loop->advance(0.001);
    }
    // After a further saveDelay every save scheduled by the storm has run.
    loop->advance(ShortcutModel::saveDelay);
    EXPECT_GE(counter.writes(), 1);
    EXPECT_LE(counter.writes(), 2);
    EXPECT_EQ(readDataFile(dataFile()), model->data);

    // One more fire leaves a save pending; saving at Moment::last must write it at once, adding
    // exactly one write.
    fire(daemon->wifiObserver, lamp);
    const CadensorData last = model->data;
    const int before = counter.writes();
    EXPECT_TRUE(model->save(ShortcutModel::Moment::last));
    EXPECT_EQ(readDataFile(dataFile()), last);
    EXPECT_EQ(counter.writes(), before + 1);
    // A firing while the trigger's run still waits adds no second one.
    daemon->shortcutRunner->operationQueue().waitUntilAllOperationsAreFinished();
    // 1001 fires in all; the count depends on how many found the trigger's run still waiting on
    // the runner's thread.
    EXPECT_GE(events->runCalls().size(), 1u);
    EXPECT_LE(events->runCalls().size(), 1001u);
}

// A storm of screen-lock changes fires its triggers thousands of times
// while one run holds the queue: each trigger waits with one run at most,
// in the order of the latest changes, so a folder trigger fired next starts
// after a handful of runs, the last lock run is the last state's, and the
// sleep and logout runs, which a delay lock waits for, start at once; a
// sleep while the sleep shortcut still runs waits for that run.
TEST_F(ShortcutDaemonTest, AStormQueuesOneWaitingRunPerTriggerInTheOrderOfItsLastEventsAndSleepAndLogoutRunAtOnce) {
    using Lock = SD::ScreenLockStatus;
    ShortcutData locked = trigger("locked", Lock{.locked = true}, "Home/Fan");
    ShortcutData unlocked = trigger("unlocked", Lock{.locked = false}, "Home/Fan");
    ShortcutData folder = trigger("folder", SD::Folder{.bookmarkData = Data{1}});
    ShortcutData sleep = trigger("sleep", SD::Workspace{.event = SD::Workspace::Event::sleep}, "Home/Fan");
    ShortcutData logout = trigger("logout", SD::LoginState{.event = SD::LoginState::Event::logoff});
    distribute({locked, unlocked, folder, sleep, logout});
    // Every run of Home/Fan now blocks until releaseRuns, so the first locked run occupies the
    // runner's queue.
    events->holdRuns("Home/Fan");
    fire(daemon->screenLockObserver, locked);
    // Waits until that run is really blocked before the storm starts.
    ASSERT_TRUE(loop->runUntil([&] { return events->heldRunCount() == 1; }));

    // Ends unlocked: the unlocked run was the first to wait.
    for (int i = 0; i < 1000; ++i) {
        fire(daemon->screenLockObserver, unlocked);
        fire(daemon->screenLockObserver, locked);
    }
    fire(daemon->screenLockObserver, unlocked);
    // Two waiting runs, one for unlocked and one for locked, however often each trigger fired; the
    // locked run under way is not counted.
    EXPECT_EQ(daemon->shortcutRunner->waitingRunCount(), 2u);
    fire(daemon->folderObserver, folder);
    fire(daemon->workspaceObserver, sleep);
    fire(daemon->loginStateObserver, logout);
    fire(daemon->workspaceObserver, sleep);  // waits for the sleep run under way
    fire(daemon->workspaceObserver, sleep);  // and joins that waiting run
    // Four waiting: locked, unlocked, folder and the second sleep, which the third sleep fire
    // joins. The first sleep and the logout started beside the held run.
    EXPECT_EQ(daemon->shortcutRunner->waitingRunCount(), 4u);
    // The held locked run, the first sleep and the logout make three calls while the queue is
    // still blocked.
    ASSERT_TRUE(waitForRuns(3));
    // The first sleep run uses Home/Fan, so it is held as well, giving two held runs.
    ASSERT_TRUE(loop->runUntil([&] { return events->heldRunCount() == 2; }));  // beside the run under way
    events->releaseRuns();
    ASSERT_TRUE(waitForRuns(7));
    std::vector<std::string> ids = runIDs();
    // The sleep and logout runs started together, so their order is not fixed; positions 1 and 2
    // are sorted before comparing, which puts "Home/Fan <sleep>" before "Home/Lamp <logoff>".
    std::sort(ids.begin() + 1, ids.begin() + 3);
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 3),
              (std::vector<std::string>{"Home/Fan <locked>", "Home/Fan <sleep>", "Home/Lamp <logoff>"}));
    // The sleep's second run goes on its own thread, beside the queue's.
    std::vector<std::string> rest(ids.begin() + 3, ids.end());
    // The second sleep run may land anywhere among the rest, so it is taken out first, and it must
    // appear exactly once.
    EXPECT_EQ(std::erase(rest, "Home/Fan <sleep>"), 1u);
    // The queue ran locked, then unlocked, then folder, in the order of each trigger's last fire:
    // the last locked fire came just before the final unlocked one. The folder run has no input,
    // hence "<->".
    EXPECT_EQ(rest, (std::vector<std::string>{"Home/Fan <locked>", "Home/Fan <unlocked>", "Home/Lamp <->"}));
    // Every firing still counts as the trigger's latest run.
    EXPECT_TRUE(stored("locked")->lastRun);
    EXPECT_TRUE(stored("folder")->lastRun);

    // Once started, a run no longer stands for the next firing.
    fire(daemon->folderObserver, folder);
    ASSERT_TRUE(waitForRuns(8));
}

// A sleep run whose process cannot be made (a process limit) is told on
// standard error, without debug logging, and in the log: once per trigger
// and reason however often it fails, and again after the shortcut has
// started once more. Each run still counts as the trigger's run.
TEST_F(ShortcutDaemonTest, ARunThatCannotStartIsToldOncePerTriggerAndReasonUntilItStartsAgain) {
    ShortcutData sleep = trigger("sleep", SD::Workspace{.event = SD::Workspace::Event::sleep});
    // A line break in the name, which the expected message shows escaped as \n.
    sleep.name = "Pause\nmusic";
    distribute({sleep});
    // A result with no value and an error text, which the test expects to be reported as a start
    // that failed.
    const ShortcutRunResult refused{std::nullopt, std::string("could not start: Resource temporarily unavailable")};
    const std::string told =
        "could not start the shortcut \"Home/Lamp\" of the trigger \"Pause\\nmusic\": Resource temporarily unavailable";
    auto toldInLog = [&] {
        std::size_t count = 0;
        for (const auto& line : daemontest::logLines(logs)) count += line.message == told;
        return count;
    };
    ::testing::internal::CaptureStderr();
    FileErrorLogger::setIsEnabled(false);
    events->setResult("Home/Lamp", refused);
    std::size_t runs = 0;
    // Five refused runs while logging is off are expected to be told only once.
    for (int i = 0; i < 5; ++i) {
        fire(daemon->workspaceObserver, sleep);
        EXPECT_TRUE(waitForRuns(++runs));
    }
    // A run that starts clears the once-per-reason rule for this trigger.
    events->setResult("Home/Lamp", ShortcutRunResult{});
    fire(daemon->workspaceObserver, sleep);
    EXPECT_TRUE(waitForRuns(++runs));
    FileErrorLogger::setIsEnabled(true);
    // With logging back on, the next refusal is told again, both on standard error and in the log.
    events->setResult("Home/Lamp", refused);
    fire(daemon->workspaceObserver, sleep);
    EXPECT_TRUE(waitForRuns(++runs));
    // Only this last refusal was made with file logging on, so exactly one matching line must
    // reach the log.
    EXPECT_TRUE(loop->runUntil([&] { return toldInLog() == 1; }));
    const std::string output = ::testing::internal::GetCapturedStderr();

    std::size_t lines = 0;
    // Counts whole prefixed lines of the message; two are expected, one for the first refusal and
    // one for the refusal after the successful start.
    for (auto at = output.find("cadensor: " + told + "\n"); at != std::string::npos;
         at = output.find("cadensor: " + told + "\n", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 2u) << output;
    // Refused runs still set lastRun.
    EXPECT_TRUE(stored("sleep")->lastRun);
}

// Only a sleep or logout happening now, which a delay lock waits for, runs
// beside the run under way; the same trigger run by hand, or replayed after
// an unlock, waits its turn.
TEST_F(ShortcutDaemonTest, OnlyASleepOrLogoutHappeningNowRunsBesideTheRunUnderWay) {
    ShortcutData sleep = trigger("sleep", SD::Workspace{.event = SD::Workspace::Event::sleep});
    ShortcutData logout = trigger("logout", SD::LoginState{.event = SD::LoginState::Event::logoff});
    // Neither trigger may run while locked, which lets the replay case hold the sleep until the
    // unlock.
    sleep.runWhenLocked = logout.runWhenLocked = false;
    distribute({sleep, logout});
    struct Case {
        const char* name;
        std::function<void()> ask;
        bool atOnce;
    };
    const std::vector<Case> cases{
        {"the sleep", [&] { fire(daemon->workspaceObserver, sleep); }, true},
        {"the logout", [&] { fire(daemon->loginStateObserver, logout); }, true},
        {"a sleep trigger run by hand", [&] { daemon->run(sleep); }, false},
        {"a logout trigger run by hand", [&] { daemon->run(logout); }, false},
        {"a sleep replayed after the unlock",
         [&] {
             session->setScreenLocked(true);
             loop->runPending();
             fire(daemon->workspaceObserver, sleep);
             session->setScreenLocked(false);
             loop->runPending();
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events->holdRuns("Home/Fan");
        // A busy run of Home/Fan, held, occupies the runner's queue for each case.
        daemon->shortcutRunner->run(ShortcutRunner::Action{"Home/Fan", "busy"});
        ASSERT_TRUE(loop->runUntil([&] { return events->heldRunCount() == 1; }));
        const std::size_t before = events->runCalls().size();
        c.ask();
        if (c.atOnce) {
            // Ran beside the held run, leaving nothing waiting.
            ASSERT_TRUE(waitForRuns(before + 1));
            EXPECT_EQ(daemon->shortcutRunner->waitingRunCount(), 0u);
        } else {
            // Queued behind the held run instead.
            EXPECT_EQ(daemon->shortcutRunner->waitingRunCount(), 1u);
        }
        events->releaseRuns();
        // The busy run is already counted in before, so after the release each case adds exactly
        // one call, whichever way its run went.
        ASSERT_TRUE(waitForRuns(before + 1));
        // Drains the queue so the next case starts with it idle.
        daemon->shortcutRunner->operationQueue().waitUntilAllOperationsAreFinished();
    }
}

// A name is the user's (or an imported file's) text: a line break in it
// cannot make a line of the debug log that looks like the engine's own.
TEST_F(ShortcutDaemonTest, ALineBreakInATriggerNameStaysOnItsRunLine) {
    ShortcutData lamp = wifiTrigger("lamp");
    // The name holds a line break, a line imitating the log's own prefix and a carriage return;
    // the expected message shows both control characters escaped, so it stays one log line.
    lamp.name = "Lamp\n2026-01-05 09:00:00 +0000: ShortcutDaemon.run:1: run: forged\r";
    distribute({lamp});
    fire(daemon->wifiObserver, lamp);
    ASSERT_TRUE(waitForRuns(1));
    EXPECT_EQ(messages("ShortcutDaemon.run"),
              std::vector<std::string>{"run: wifi(ShortcutData.WiFiConnection(event: 0, ssid: \"*\")) > "
                                       "Lamp\\n2026-01-05 09:00:00 +0000: ShortcutDaemon.run:1: run: forged\\r"});
}

TEST_F(ShortcutDaemonTest, TriggersThatMustWaitAreHeldWhileLockedAndReplayedAtUnlock) {
    // The three settings of runWhenLocked: false waits, while absent and true run at once.
    ShortcutData waits = wifiTrigger("waits", false);
    ShortcutData absent = wifiTrigger("absent", std::nullopt);
    ShortcutData always = wifiTrigger("always", true);
    absent.shortcutID = always.shortcutID = "Home/Fan";
    distribute({waits, absent, always});
    // The lock change reaches the engine once the loop runs.
    session->setScreenLocked(true);
    loop->runPending();

    fire(daemon->wifiObserver, waits);
    fire(daemon->wifiObserver, absent);
    // waits is fired a second time, yet only one held entry is expected for it.
    fire(daemon->wifiObserver, waits);
    fire(daemon->wifiObserver, always);

    ASSERT_TRUE(waitForRuns(2));
    EXPECT_EQ(runIDs(), (std::vector<std::string>{"Home/Fan <connected>", "Home/Fan <connected>"}));
    // Held as the waiting runs are kept: one per trigger and input.
    EXPECT_EQ(daemon->pendingTriggers(), (std::vector<ShortcutData>{waits}));
    // A held trigger's run is not recorded until it is replayed.
    EXPECT_EQ(stored("waits")->lastRun, std::nullopt);
    loop->advance(ShortcutModel::saveDelay);
    ASSERT_TRUE(readDataFile(dataFile()));
    // The runs that went ahead saved the file; the held record is in it unchanged, still first and
    // without lastRun.
    EXPECT_EQ(readDataFile(dataFile())->shortcuts.front(), waits);  // written by the other runs, unchanged

    // A minute passes, so the replay's lastRun can be told apart from the time of the lock.
    loop->advance(60);
    Date unlockedAt = Date::now();
    events->holdRuns("Home/Fan");
    // The busy run holds the queue, so the replayed run must wait behind it.
    daemon->shortcutRunner->run(ShortcutRunner::Action{"Home/Fan", "busy"});
    ASSERT_TRUE(loop->runUntil([&] { return events->heldRunCount() == 1; }));
    session->setScreenLocked(false);  // the unlock notification arrives on the loop
    loop->runPending();
    events->releaseRuns();

    ASSERT_TRUE(waitForRuns(4));
    EXPECT_EQ(runIDs().back(), "Home/Lamp <connected>");
    EXPECT_TRUE(daemon->pendingTriggers().empty());
    // lastRun is the unlock time, not the time of the fire, and the record has moved to the end.
    EXPECT_EQ(stored("waits")->lastRun, unlockedAt);
    EXPECT_EQ(model->data.shortcuts.back().id, "waits");
    loop->advance(ShortcutModel::saveDelay);
    EXPECT_EQ(readDataFile(dataFile()), model->data);

    const std::string kind = "wifi(ShortcutData.WiFiConnection(event: 0, ssid: \"*\"))";
    EXPECT_EQ(messages("ShortcutDaemon.run"), (std::vector<std::string>{
                                                  "delaying run: " + kind + " > Trigger waits (reason: screen lock)",
                                                  "run: " + kind + " > Trigger absent",
                                                  "delaying run: " + kind + " > Trigger waits (reason: screen lock)",
                                                  "run: " + kind + " > Trigger always",
                                                  "run: " + kind + " > Trigger waits",
                                              }));
    // The unlock replays the one pending trigger and then refreshes the observers.
    EXPECT_EQ(messages("ShortcutDaemon.refresh"),
              (std::vector<std::string>{"calling all pending triggers: 1", "refreshing all observers"}));
}

// A folder that changes every 5 ms for a minute while the screen is locked
// fires its trigger 12,000 times through its real observer: the held runs
// are kept as the waiting ones are, one per trigger and input, in the order
// of their latest events, so the unlock replays two runs, not one per change.
TEST_F(ShortcutDaemonTest, AFolderChurningForAMinuteWhileLockedLeavesOneHeldRunPerTrigger) {
    // Replaces the file-system event source, so the test posts the folder's events itself.
    auto sources = std::make_shared<SimulatedFileSystemSources>();
    ScopedFileSystemSourceBackend scopedSources(sources);
    const std::string inbox = dir.file("inbox");
    std::filesystem::create_directories(inbox);
    auto ownModel = std::make_shared<ShortcutModel>(URL::fileURLWithPath(dir.file("own"), true));
    // No observers are passed, so this engine has the default observers and the folder observer is
    // a working one, unlike the recording ones.
    auto engine = ShortcutDaemon::make(ownModel, events);
    ShortcutData folder = trigger(
        "folder",
        SD::Folder{.bookmarkData = URL::fileURLWithPath(inbox).bookmarkData(URL::BookmarkCreationOptions::withSecurityScope)});
    folder.runWhenLocked = false;
    ShortcutData wifi = wifiTrigger("wifi", false);
    ownModel->data.shortcuts = {folder, wifi};
    // Hands out the triggers without waiting for a model notification; one watcher must exist
    // before events are posted.
    engine->distributeTriggers();
    ASSERT_EQ(engine->folderObserver->watchers().size(), 1u);
    session->setScreenLocked(true);
    loop->runPending();

    fire(engine->wifiObserver, wifi);
    std::size_t held = 0;
    constexpr int kChanges = 12000;
    for (int change = 0; change < kChanges; ++change) {
        // Each write event reaches exactly one source, the watcher of the inbox.
        ASSERT_EQ(sources->post(inbox, DispatchSource::FileSystemEvent::write), 1u);
        loop->advance(0.005);
        // Tracks the largest number of held runs at any moment, expected to stay at two across all
        // 12,000 changes.
        held = std::max(held, engine->pendingTriggers().size());
        // The Wi-Fi's last event comes between the folder's first and last.
        if (change == kChanges / 2) fire(engine->wifiObserver, wifi);
    }
    EXPECT_EQ(held, 2u);
    std::vector<std::string> order;
    for (const auto& entry : engine->pendingTriggers()) order.push_back(entry.id);
    EXPECT_EQ(order, (std::vector<std::string>{"wifi", "folder"}));
    // One run line per folder change plus the two Wi-Fi fires: every fire is logged even though
    // held runs fold together.
    EXPECT_EQ(messages("ShortcutDaemon.run").size(), std::size_t(kChanges + 2));  // every change was heard

    session->setScreenLocked(false);
    loop->runPending();
    ASSERT_TRUE(waitForRuns(2));
    engine->shortcutRunner->operationQueue().waitUntilAllOperationsAreFinished();
    // The Wi-Fi run comes first and the folder run, which has no input, last.
    EXPECT_EQ(runIDs(), (std::vector<std::string>{"Home/Lamp <connected>", "Home/Lamp <->"}));
    EXPECT_TRUE(engine->pendingTriggers().empty());
}

// A trigger held with two inputs (a calendar event's start and its end)
// keeps one run for each; whatever fires again moves behind what fired
// since, so the replay follows the latest firings.
TEST_F(ShortcutDaemonTest, HeldRunsAreKeptPerInputInTheOrderOfTheirLatestFirings) {
    // Index 14 is the calendar payload.
    ShortcutData meeting = trigger("meeting", onePayloadPerKind()[14]);
    meeting.runWhenLocked = false;
    ShortcutData wifi = wifiTrigger("wifi", false);
    distribute({meeting, wifi});
    // A copy of meeting as the calendar observer would fire it at the event's start or end.
    auto edge = [&](SD::Calendar::Event event) {
        ShortcutData fired = meeting;
        fired.type.as<SD::Calendar>()->currentEvent = event;
        return fired;
    };
    session->setScreenLocked(true);
    loop->runPending();
    fire(daemon->calendarObserver, edge(SD::Calendar::Event::started));
    fire(daemon->wifiObserver, wifi);
    fire(daemon->calendarObserver, edge(SD::Calendar::Event::ended));
    fire(daemon->calendarObserver, edge(SD::Calendar::Event::started));
    fire(daemon->calendarObserver, edge(SD::Calendar::Event::ended));
    fire(daemon->calendarObserver, edge(SD::Calendar::Event::started));
    // Three held: the Wi-Fi run plus one per calendar edge. By latest fire the order is wifi
    // (second fire), ended (fifth) and started (sixth).
    EXPECT_EQ(daemon->pendingTriggers().size(), 3u);

    session->setScreenLocked(false);
    loop->runPending();
    ASSERT_TRUE(waitForRuns(3));
    daemon->shortcutRunner->operationQueue().waitUntilAllOperationsAreFinished();
    EXPECT_EQ(runIDs(), (std::vector<std::string>{"Home/Lamp <connected>", "Home/Lamp <ended>", "Home/Lamp <started>"}));
}

TEST_F(ShortcutDaemonTest, AWakeOnTheLockScreenKeepsTheRunsForTheWakeAfterTheUnlock) {
    ShortcutData waits = wifiTrigger("waits", false);
    distribute({waits});
    // Locked through the session's dictionary alone, with no lock notification.
    session->setDictionary(CGSessionDictionary{{kCGSSessionScreenIsLockedKey, std::int64_t(1)}});
    fire(daemon->wifiObserver, waits);

    // A wake while still locked skips the replay and keeps the held run.
    workspace->post(NSWorkspaceDidWakeNotification);
    EXPECT_EQ(daemon->pendingTriggers().size(), 1u);
    EXPECT_EQ(messages("ShortcutDaemon.refresh"), std::vector<std::string>{"skipped (reason: screen lock)"});

    // Unlocked without a notification of its own: the next wake replays.
    session->setDictionary(CGSessionDictionary{{kCGSSessionScreenIsLockedKey, std::int64_t(0)}});
    workspace->post(NSWorkspaceDidWakeNotification);
    ASSERT_TRUE(waitForRuns(1));
    EXPECT_TRUE(daemon->pendingTriggers().empty());
    // The run replayed on the wake is recorded.
    EXPECT_TRUE(stored("waits")->lastRun.has_value());
}

TEST_F(ShortcutDaemonTest, ARunHeldAgainDuringTheReplayStaysPending) {
    ShortcutData first = wifiTrigger("first", false);
    ShortcutData second = wifiTrigger("second", false);
    distribute({first, second});
    {
        // A one-answer script reports locked to every query in this scope, so both fires are held.
        ScopedCGSessionBackend locked(std::make_shared<ScriptedSession>(std::deque<bool>{true}));
        fire(daemon->wifiObserver, first);
        fire(daemon->wifiObserver, second);
    }
    ASSERT_EQ(daemon->pendingTriggers().size(), 2u);

    // Unlocked for the refresh and the first replay, locked again for the second.
    ScopedCGSessionBackend flaky(std::make_shared<ScriptedSession>(std::deque<bool>{false, false, true}));
    daemon->refresh();
    ASSERT_TRUE(waitForRuns(1));
    // first ran and was recorded; second was held again and stays pending without lastRun.
    EXPECT_EQ(daemon->pendingTriggers(), std::vector<ShortcutData>{second});
    EXPECT_TRUE(stored("first")->lastRun.has_value());
    EXPECT_FALSE(stored("second")->lastRun.has_value());
}

TEST_F(ShortcutDaemonTest, FiresOfRemovedOrDisabledTriggersAreDroppedManualRunsAreNot) {
    ShortcutData kept = wifiTrigger("kept");
    ShortcutData stale = wifiTrigger("stale");
    distribute({kept, stale});
    // The fired copy keeps the original record, while each case changes or removes the stored one.
    const ShortcutData fired = stale;  // the copy the observer holds

    struct Case {
        const char* name;
        std::function<void(ShortcutData&)> edit;  // on the stored record; null removes it
    };
    const std::vector<Case> cases{
        {"removed", nullptr},
        {"disabled", [](ShortcutData& s) { s.enabled = false; }},
        {"now another kind", [](ShortcutData& s) { s.type = SD::Camera{.event = SD::Camera::Event::on}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from both records, then edits or removes stale.
        model->data.shortcuts = {kept, stale};
        if (c.edit) {
            c.edit(model->data.shortcuts[1]);
        } else {
            model->data.shortcuts.pop_back();
        }
        const CadensorData before = model->data;
        fire(daemon->wifiObserver, fired);
        // A dropped fire changes nothing in the model and saves nothing.
        EXPECT_EQ(model->data, before);
        EXPECT_FALSE(std::filesystem::exists(dataFile()));
    }
    // One "dropped" line per case; the first line's check shows the kind is still written after
    // the word.
    EXPECT_EQ(messages("ShortcutDaemon.run").size(), cases.size());
    EXPECT_EQ(messages("ShortcutDaemon.run").front().rfind("dropped: wifi(", 0), 0u);

    // The window and the status menu run a disabled trigger when asked.
    model->data.shortcuts[1].enabled = false;
    // A manual run of a disabled record still runs and records lastRun, but leaves the record
    // disabled.
    daemon->run(model->data.shortcuts[1]);
    ASSERT_TRUE(waitForRuns(1));
    EXPECT_TRUE(stored("stale")->lastRun.has_value());
    EXPECT_FALSE(stored("stale")->enabled);
}

TEST_F(ShortcutDaemonTest, AHeldRunOfATriggerDeletedMeanwhileIsDropped) {
    ShortcutData waits = wifiTrigger("waits", false);
    distribute({waits});
    session->setScreenLocked(true);
    fire(daemon->wifiObserver, waits);
    daemon->run(waits);  // a manual run held back as well
    // Both the fired run and the manual one are held.
    ASSERT_EQ(daemon->pendingTriggers().size(), 2u);

    // The record goes before the unlock, so the replay has nothing left to run.
    model->data.shortcuts.clear();
    session->setScreenLocked(false);
    loop->runPending();

    EXPECT_TRUE(daemon->pendingTriggers().empty());
    // Recording a run must not add the deleted record back.
    EXPECT_TRUE(model->data.shortcuts.empty());  // not brought back by recording a run
    daemon->shortcutRunner->operationQueue().waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(events->runCalls().empty());
}

// A fired copy may be older than the stored record (edited meanwhile): the
// run is recorded on the stored record, with only what the observer learnt.
TEST_F(ShortcutDaemonTest, FiredCopiesBringOnlyTheFieldsTheirObserverSets) {
    struct Case {
        const char* name;
        ShortcutType storedType;
        ShortcutType firedType;
        ShortcutType expectedType;
    };
    auto startedWithTitle = [](std::string title) {
        return SD::Calendar{.title = "",
                            .calendarID = "CAL",
                            .startOffset = 0,
                            .endOffset = 0,
                            .useTitleAsInput = true,
                            .currentEvent = SD::Calendar::Event::started,
                            .currentTitle = std::move(title)};
    };
    // Each case gives the stored type, an older fired copy and what the stored record must become:
    // the stored settings stay, and only what the observer fills in comes from the copy. For the
    // sun, event and offset stay sunset and -600 while the coordinates become 52.5 and 13.4.
    const std::vector<Case> cases{
        {"sun: the coordinate used",
         SD::SunState{.event = SD::SunState::Event::sunset, .offset = -600.0, .latitude = 1.0, .longitude = 2.0},
         SD::SunState{.event = SD::SunState::Event::sunrise, .offset = 0.0, .latitude = 52.5, .longitude = 13.4},
         SD::SunState{.event = SD::SunState::Event::sunset, .offset = -600.0, .latitude = 52.5, .longitude = 13.4}},
        {"folder: the renewed bookmark", SD::Folder{.bookmarkData = Data{1, 2}, .triggerOnSizeChange = true},
         SD::Folder{.bookmarkData = Data{9, 9, 9}, .triggerOnSizeChange = false},
         SD::Folder{.bookmarkData = Data{9, 9, 9}, .triggerOnSizeChange = true}},
        {"calendar: the edge and the event's title",
         SD::Calendar{
             .title = "Team", .calendarID = "CAL-2", .startOffset = -300, .endOffset = 60, .useTitleAsInput = true},
         SD::Calendar{.title = "Old",
                      .calendarID = "CAL-1",
                      .startOffset = 0,
                      .endOffset = 0,
                      .useTitleAsInput = false,
                      .currentEvent = SD::Calendar::Event::ended,
                      .currentTitle = "Weekly TEAM sync"},
         SD::Calendar{.title = "Team",
                      .calendarID = "CAL-2",
                      .startOffset = -300,
                      .endOffset = 60,
                      .useTitleAsInput = true,
                      .currentEvent = SD::Calendar::Event::ended,
                      .currentTitle = "Weekly TEAM sync"}},
        {"calendar: a title from outside, kept within its bound",
         SD::Calendar{.title = "", .calendarID = "CAL", .startOffset = 0, .endOffset = 0, .useTitleAsInput = true},
         startedWithTitle(std::string(maximumOutsideTextSize - 1, 'x') + "\u00E9 and more"),
         startedWithTitle(std::string(maximumOutsideTextSize - 1, 'x'))},
    };
    std::size_t runs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both share id "x", so the fire is matched to the stored record by id, whatever the name
        // and type of the copy.
        ShortcutData storedRecord = trigger("x", c.storedType);
        storedRecord.name = "Edited";
        ShortcutData firedCopy = trigger("x", c.firedType);
        firedCopy.name = "Before the edit";
        model->data.shortcuts = {storedRecord};
        // Fired through the observer of the stored kind.
        fire(observerOf(c.storedType.kind()), firedCopy);

        ASSERT_EQ(model->data.shortcuts.size(), 1u);
        ShortcutData expected = storedRecord;
        expected.type = c.expectedType;
        // Compared exactly, so no loop time passes between the fire and this check.
        expected.lastRun = Date::now();
        EXPECT_EQ(model->data.shortcuts[0], expected);
        loop->advance(ShortcutModel::saveDelay);
        EXPECT_EQ(readDataFile(dataFile()), model->data);
        ASSERT_TRUE(waitForRuns(++runs));
        // The input the shortcut received is the input text of the expected type, not of the fired
        // copy.
        EXPECT_EQ(events->runCalls().back().input, c.expectedType.inputText());
    }
}

TEST_F(ShortcutDaemonTest, RefreshReChecksOnlyTheStatefulObserversThatHaveTriggers) {
    auto payloads = onePayloadPerKind();
    using K = ShortcutType::Kind;
    std::vector<ShortcutData> shortcuts;
    // Six kinds; timed and app are among them but are absent from the expected refresh calls.
    for (K kind : {K::appearance, K::focus, K::wifi, K::calendar, K::timed, K::app}) {
        // Works only because onePayloadPerKind follows the order of ShortcutType::Kind.
        shortcuts.push_back(trigger(caseName(kind), payloads[std::size_t(kind)]));
    }
    distribute(shortcuts);
    calls->take();

    daemon->refresh();
    EXPECT_EQ(calls->take(), (std::vector<std::string>{"appearance.appearanceChanged", "focus.checkFocusMode",
                                                       "wifi.checkSSID", "calendar.observeEvents"}));
    EXPECT_EQ(messages("ShortcutDaemon.refresh"),
              (std::vector<std::string>{"calling all pending triggers: 0", "refreshing all observers"}));

    // Replaces the list with power, device and monitor only, so the earlier kinds now have no
    // triggers and the refresh calls only these three.
    distribute({trigger("p", payloads[std::size_t(K::power)]), trigger("d", payloads[std::size_t(K::device)]),
                trigger("m", payloads[std::size_t(K::monitor)])});
    calls->take();
    daemon->refresh();
    EXPECT_EQ(calls->take(), (std::vector<std::string>{"power.updateBatteryState", "device.scheduleUpdate",
                                                       "monitor.updateScreenState"}));
}

TEST_F(ShortcutDaemonTest, FiresFromOtherThreadsRunOnTheMainLoop) {
    ShortcutData lamp = wifiTrigger("lamp");
    ShortcutData fan = wifiTrigger("fan");
    distribute({lamp, fan});
    auto handler = daemon->wifiObserver->triggerHandler();

    // Fires from other threads; nothing is recorded until the main loop runs what they handed it.
    std::thread([&] { handler(lamp); }).join();
    std::thread([&] { daemon->run(fan); }).join();
    EXPECT_FALSE(stored("lamp")->lastRun.has_value());  // nothing touched off the main thread
    EXPECT_FALSE(stored("fan")->lastRun.has_value());

    loop->runPending();
    ASSERT_TRUE(waitForRuns(2));
    EXPECT_TRUE(stored("lamp")->lastRun.has_value());
    EXPECT_TRUE(stored("fan")->lastRun.has_value());
}

TEST_F(ShortcutDaemonTest, AGoneEngineIsNeverCalledBack) {
    auto& workspaceCenter = NSWorkspace::shared().notificationCenter();
    auto& distributed = DistributedNotificationCenter::defaultCenter();
    ShortcutData waits = wifiTrigger("waits", false);
    distribute({waits});
    // Copied before the engine goes, to be called afterwards.
    auto handler = daemon->wifiObserver->triggerHandler();
    // Observers kept alive here keep their own registrations: what goes is
    // the engine's.
    std::vector<std::shared_ptr<ObserverBase>> observers;
    // Keeping the observers alive means any registration that goes at the reset can only be the
    // engine's own.
    for (const auto& [kind, observer] : observersByKind()) observers.push_back(observer);
    std::size_t workspaceWith = workspaceCenter.observerCount();
    std::size_t distributedWith = distributed.observerCount();

    daemon.reset();
    // Destroying the engine removes one registration from each notification centre.
    EXPECT_EQ(workspaceCenter.observerCount(), workspaceWith - 1);
    EXPECT_EQ(distributed.observerCount(), distributedWith - 1);

    // Tries each way back into the engine: a direct fire, a fire from another thread, a wake, a
    // lock change and a model notification.
    handler(waits);
    std::thread([&] { handler(waits); }).join();
    workspace->post(NSWorkspaceDidWakeNotification);
    session->setScreenLocked(true);
    session->setScreenLocked(false);
    model->data.shortcuts.push_back(wifiTrigger("new"));
    notifyAndWait();
    // The model has no listener left, so its notification reaches no one.
    EXPECT_TRUE(model->listenerCount() == 0);
    EXPECT_EQ(model->data.shortcuts.size(), 2u);
    EXPECT_FALSE(model->data.shortcuts[0].lastRun.has_value());
    EXPECT_TRUE(events->runCalls().empty());
}

TEST_F(ShortcutDaemonTest, AFailedSaveIsLoggedAndTheRunStaysRecorded) {
    // A file where the data folder should be: nothing can be written there.
    std::string blocked = dir.write("blocked", "not a folder");
    auto blockedModel = std::make_shared<ShortcutModel>(URL::fileURLWithPath(blocked, true));
    auto engine = ShortcutDaemon::make(blockedModel, events);
    ShortcutData lamp = wifiTrigger("lamp");
    blockedModel->data.shortcuts = {lamp};

    // A manual run records lastRun in memory even though the save will fail.
    engine->run(lamp);
    EXPECT_TRUE(blockedModel->data.shortcuts[0].lastRun.has_value());
    ASSERT_TRUE(waitForRuns(1));
    loop->advance(ShortcutModel::saveDelay);
    // The save after saveDelay logs exactly one failure line.
    auto lines = messages("DataFileStore.writeDataFile");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Saving the data file failed", 0), 0u);
    // The blocking file is left as it was.
    EXPECT_EQ(readFile(blocked), "not a folder");
}

TEST(ScreenLock, ReadsTheSessionsLockEntry) {
    struct Case {
        const char* name;
        std::optional<CGSessionDictionary> session;
        bool locked;
    };
    const std::string key = kCGSSessionScreenIsLockedKey;
    // Only an integer 1, true or 1.0 count as locked; 2, 1.5, the text "1", a session without the
    // entry, and no session at all read as unlocked.
    const std::vector<Case> cases{
        {"no session", std::nullopt, false},
        {"no entry", CGSessionDictionary{{"kCGSSessionOnConsoleKey", std::int64_t(1)}}, false},
        {"1", CGSessionDictionary{{key, std::int64_t(1)}}, true},
        {"0", CGSessionDictionary{{key, std::int64_t(0)}}, false},
        {"2", CGSessionDictionary{{key, std::int64_t(2)}}, false},
        {"true", CGSessionDictionary{{key, true}}, true},
        {"false", CGSessionDictionary{{key, false}}, false},
        {"1.0", CGSessionDictionary{{key, 1.0}}, true},
        {"1.5", CGSessionDictionary{{key, 1.5}}, false},
        {"text", CGSessionDictionary{{key, std::string("1")}}, false},
    };
    auto session = std::make_shared<SimulatedCGSession>();
    ScopedCGSessionBackend scoped(session);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session->setDictionary(c.session);
        EXPECT_EQ(isScreenLocked(), c.locked);
    }
}
