// The application's start, life and quit, on a world of its own with
// simulated services and recording stand-ins for the machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppDelegate.h"
#include "AppKit.h"
#include "CGSession.h"
#include "DaemonTestSupport.h"
#include "DistributedNotificationCenter.h"
#include "FileManager.h"
#include "IOPMAssertion.h"
#include "LoginSession.h"
#include "NSScreen.h"
#include "NSWorkspace.h"
#include "PreferencesForm.h"
#include "RunLoop.h"
#include "ServiceManagement.h"
#include "SimulatedShortcutsEvents.h"
#include "StatusItem.h"
#include "StringExtensions.h"
#include "TempDir.h"
#include "UserDefaults.h"
#include "World.h"

using namespace daemontest;
namespace fs = std::filesystem;

namespace {

// Posts go into the test's one call log, so their order against the other
// steps shows.
class RecordingNotifications : public DistributedNotificationBackend {
public:
    // The log is the fixture's shared call log, so a post lands in the same ordered list as the
    // world, login-item and stop entries; a post without an object is written with "-" in its
    // place.
    explicit RecordingNotifications(Calls log) : log_(std::move(log)) {}
    void post(const std::string& name, const std::optional<std::string>& object) override {
        log_->add("post " + name + " " + object.value_or("-"));
    }

private:
    Calls log_;
};

// Each test gets a temporary home with its config, data and state folders inside it, plus
// simulated session, workspace, notification, power and status-item backends. These are installed
// for the fixture's lifetime, while the world and delegate stay empty until launch() builds them.
class AppDelegateTest : public ::testing::Test {
protected:
    // The standard defaults and the shared application live for the whole process, so they are
    // wiped before each test; tests that loop over cases call TearDown and SetUp by hand to get
    // the same fresh start.
    void SetUp() override {
        UserDefaults::resetStandard();
        NSApplication::shared().reset();
    }
    void TearDown() override {
        // Pending renders of dropped forms run and let go of them.
        loop->advance(1);
        // The application and status bar are reset before the delegate and world are dropped, and
        // the defaults are wiped last, so nothing a test stored carries into the next.
        NSApplication::shared().reset();
        NSStatusBar::system().reset();
        delegate.reset();
        world.reset();
        UserDefaults::resetStandard();
    }

    // Writes to data.cadn in the folder the world is given as its data directory; call it before
    // launch() so the model reads it at start.
    void writeData(const CadensorData& data) { writeDataFile(dataFolder + "/data.cadn", data); }

    // A start as the platform runs it; `launcher`: the launcher started us.
    void launch(bool launcher) {
        // Each hook logs into the call log, so a test can check the order in which the start asks
        // for things.
        AppDelegate::Environment environment;
        // The world is built on the first request only, logged as "world" that one time, and kept
        // by the fixture so tests can reach the model and daemon after launch.
        environment.world = [this]() -> World& {
            if (!world) {
                log->add("world");
                ShortcutDaemon::Observers observers = recordingObservers(log);
                // A real login-state observer stands in for the recording one, so tests can ask it
                // wasStartedByHelper().
                observers.loginStateObserver = std::make_shared<LoginStateObserver>();
                world = std::make_unique<World>(World::Configuration{
                    .dataDirectory = URL::fileURLWithPath(dataFolder, true),
                    .shortcutsEvents = shortcuts,
                    .observers = observers,
                });
            }
            return *world;
        };
        // `launcher` is captured by value, so every ask during this start gets the same answer.
        environment.isLauncherRunning = [this, launcher] {
            log->add("isLauncherRunning");
            return launcher;
        };
        // The fake login item records the identifier and on/off, keeps the state in loginItemOn
        // and always reports success; isLoginItemEnabled reads that state back.
        environment.setLoginItemEnabled = [this](const std::string& identifier, bool enabled) {
            log->add("loginItem " + identifier + (enabled ? " on" : " off"));
            loginItemOn = enabled;
            return true;
        };
        environment.isLoginItemEnabled = [this](const std::string&) { return loginItemOn; };
        // With systemLoginItems set, the program's own login-item functions replace the fakes, so
        // they act on whatever login-item backend is installed; a switched-off check is added too,
        // which the fake path leaves unset.
        if (systemLoginItems) {
            environment.setLoginItemEnabled = SMLoginItemSetEnabled;
            environment.isLoginItemEnabled = SMLoginItemIsEnabled;
            environment.isLoginItemSwitchedOff = SMLoginItemIsSwitchedOffBySession;
        }
        // Stopping only logs "stop", so quit tests see the loop would end while the test's own
        // loop keeps running.
        environment.stopRunLoop = [this] { log->add("stop"); };
        delegate = AppDelegate::make(std::move(environment));
        // The delegate is set before finishLaunching(), so it hears the launch as it would on the
        // platform.
        NSApplication::shared().setDelegate(delegate);
        NSApplication::shared().finishLaunching();
    }

    // The calls of one kind, in order.
    std::vector<std::string> callsStartingWith(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& call : log->calls)
            if (call.rfind(prefix, 0) == 0) out.push_back(call);
        return out;
    }
    std::size_t indexOf(const std::string& call) const {
        auto it = std::find(log->calls.begin(), log->calls.end(), call);
        // A call that is not in the log gives calls.size(), since the search then stops at end().
        return std::size_t(it - log->calls.begin());
    }

    std::string fileText(const std::string& path) const { return readFile(path); }

    TestRunLoop loop;
    TempDir dir;
    // These members are initialised in declaration order, so dir already exists when HOME and the
    // XDG folders are pointed inside it; autostart entries and kept copies therefore land in the
    // temp dir.
    ScopedEnv home{"HOME", dir.path()};
    ScopedEnv configHome{"XDG_CONFIG_HOME", dir.file("config")};
    ScopedEnv dataHome{"XDG_DATA_HOME", dir.file("share")};
    ScopedEnv stateHome{"XDG_STATE_HOME", dir.file("state")};
    std::string dataFolder = dir.file("data");
    Calls log = std::make_shared<CallLog>();
    ScopedCGSessionBackend session{std::make_shared<SimulatedCGSession>()};
    ScopedWorkspaceBackend workspace{std::make_shared<SimulatedWorkspace>()};
    // The notification backend shares the log, so posts interleave with the other recorded calls.
    ScopedDistributedNotificationBackend notifications{std::make_shared<RecordingNotifications>(log)};
    ScopedPowerAssertionBackend power{std::make_shared<SimulatedPowerAssertions>()};
    // Kept as its own pointer so tests can count status items, read their content and choose menu
    // entries.
    std::shared_ptr<SimulatedStatusItems> tray = std::make_shared<SimulatedStatusItems>();
    ScopedStatusItemBackend statusItems{tray};
    // The one shortcut the simulated events offer; loginTrigger() runs it by its id "Home/Hello".
    std::shared_ptr<SimulatedShortcutsEvents> shortcuts = std::make_shared<SimulatedShortcutsEvents>(
        std::vector<ShortcutsEventsShortcut>{{.id = "Home/Hello", .name = "Hello", .subtitle = "", .folder = "Home"}});
    std::unique_ptr<World> world;
    std::shared_ptr<AppDelegate> delegate;
    // State of the fake login item; it starts off, and launch() does not reset it between starts.
    bool loginItemOn = false;
    // The login item through the functions the program calls, on the
    // installed backend.
    bool systemLoginItems = false;
};

ShortcutData loginTrigger() {
    // A trigger with id "login" that fires on the login event and runs "Home/Hello"; it is named
    // "Hello" so renames made by the tests show in the data file.
    ShortcutData shortcut = trigger("login", SD::LoginState{.event = SD::LoginState::Event::login}, "Home/Hello");
    shortcut.name = "Hello";
    return shortcut;
}

TEST_F(AppDelegateTest, ANormalStartShowsTheWindowAndNeverFiresLoginTriggers) {
    writeData(CadensorData{.shortcuts = {loginTrigger()}});
    launch(false);

    // A normal start shows the window as key and active even under the accessory policy, posts no
    // killLauncher notice, and leaves the helper flag false.
    EXPECT_TRUE(delegate->window()->isVisible());
    EXPECT_TRUE(delegate->window()->isKeyWindow());
    EXPECT_TRUE(NSApplication::shared().isActive());
    EXPECT_EQ(NSApplication::shared().activationPolicy(), NSApplication::ActivationPolicy::accessory);
    EXPECT_TRUE(callsStartingWith("post ").empty());
    EXPECT_FALSE(world->shortcutDaemon()->loginStateObserver->wasStartedByHelper());

    // One tick past notificationDelay, the triggers have reached the engine; without a launcher
    // start the login trigger still must not run.
    loop->advance(ShortcutModel::notificationDelay + 1);
    EXPECT_TRUE(shortcuts->runCalls().empty());
}

TEST_F(AppDelegateTest, ALaunchByTheLauncherHidesTheWindowTellsTheLauncherAndFiresLoginTriggersOnce) {
    writeData(CadensorData{.shortcuts = {loginTrigger()}});
    // A launcher start hides the window and tells the launcher to quit at once, before the model
    // hands triggers to the engine.
    launch(true);

    EXPECT_FALSE(delegate->window()->isVisible());
    EXPECT_EQ(callsStartingWith("post "),
              std::vector<std::string>{"post killLauncher org.cadensor.Cadensor"});
    EXPECT_TRUE(shortcuts->runCalls().empty()) << "the engine has no triggers yet";

    loop->advance(ShortcutModel::notificationDelay);
    // The run may take more turns than the delay alone, so the test waits on the run itself.
    ASSERT_TRUE(loop->runUntil([&] { return !shortcuts->runCalls().empty(); }));
    EXPECT_EQ(shortcuts->runCalls().front().id, "Home/Hello");
    // Once the triggers have gone out, the helper flag reads false; in
    // TheStartRunsItsStepsInOrder, checked before any advance, it reads true.
    EXPECT_FALSE(world->shortcutDaemon()->loginStateObserver->wasStartedByHelper());

    // Later changes hand the triggers out again: no second run.
    world->model()->notifyDataUpdated();
    loop->advance(ShortcutModel::notificationDelay + 1);
    // The predicate never holds, so this just runs the loop for 0.2 s, giving a wrongful second
    // run time to appear.
    loop->runUntil([] { return false; }, 0.2);
    EXPECT_EQ(shortcuts->runCalls().size(), 1u);
    // The status item is all there is to see.
    EXPECT_EQ(tray->count(), 1u);
}

TEST_F(AppDelegateTest, TheStartRunsItsStepsInOrder) {
    writeData(CadensorData{.autoStart = true});
    launch(true);
    // The log is filtered to these four entries only, so other calls in between don't matter, but
    // each must appear exactly once and in this order: launcher check, world, login item, kill
    // notice.
    const std::vector<std::string> expected = {
        "isLauncherRunning", "world", "loginItem org.cadensor.Cadensor.Launcher on",
        "post killLauncher org.cadensor.Cadensor"};
    std::vector<std::string> steps;
    for (const auto& call : log->calls)
        if (std::find(expected.begin(), expected.end(), call) != expected.end()) steps.push_back(call);
    EXPECT_EQ(steps, expected);

    // Toolbar and window, as the later steps leave them.
    EXPECT_EQ(delegate->toolbar()->displayMode(), NSToolbar::DisplayMode::iconAndLabel);
    EXPECT_EQ(delegate->toolbar()->delegate(), delegate->toolbarController());
    EXPECT_EQ(delegate->toolbar()->selectedItemIdentifier(), std::optional<std::string>("trigger"));
    EXPECT_EQ(delegate->window()->title(), localized("AppTitle"));
    EXPECT_EQ(delegate->window()->subtitle(), localized("AppSubTitle"));
    EXPECT_NE(delegate->window()->subtitle(), "AppSubTitle") << "the text is missing";
    EXPECT_EQ(delegate->window()->toolbar(), delegate->toolbar());
    EXPECT_EQ(delegate->window()->contentViewController(), delegate->mainScreen());
    EXPECT_EQ(delegate->window()->frameAutosaveName(), "CadensorMain");
    // Checked before the loop turns: right after a launcher start the helper flag is still set.
    EXPECT_TRUE(world->shortcutDaemon()->loginStateObserver->wasStartedByHelper());
}

TEST_F(AppDelegateTest, EveryStartPutsTheLoginItemInStepWithTheStoredSetting) {
    for (bool autoStart : {true, false}) {
        SCOPED_TRACE(autoStart);
        // Each stored setting gets its own start: fixture reset, log emptied and world dropped, so
        // launch() builds a new world that reads the newly written file.
        TearDown();
        SetUp();
        log->take();
        world.reset();
        writeData(CadensorData{.autoStart = autoStart});
        launch(false);
        // Exactly one login-item call per start, and it matches the stored autoStart: on for true,
        // off for false.
        EXPECT_EQ(callsStartingWith("loginItem "),
                  std::vector<std::string>{std::string("loginItem org.cadensor.Cadensor.Launcher ") +
                                           (autoStart ? "on" : "off")});
    }
}

TEST_F(AppDelegateTest, AfterAModelChangeTheEngineTheListAndThenTheMenuFollow) {
    // The world is only made inside launch(), so before it there are no model listeners.
    const std::size_t before = 0;
    launch(false);
    // The engine's listener came with the world, the list's with the
    // window's view, the menu's last.
    EXPECT_EQ(world->model()->listenerCount(), before + 3);

    ShortcutData ran = loginTrigger();
    ran.lastRun = Date::now();
    // lastRun set to now makes the trigger recent, which is what brings it into the status menu's
    // run entries.
    world->model()->update(ran);
    loop->advance(ShortcutModel::notificationDelay);

    const auto& rows = delegate->mainScreen()->shortcutListViewController()->tableData();
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const auto& row) { return row.id == "login"; }));
    auto content = tray->content(0);
    ASSERT_TRUE(content);
    bool inMenu = false;
    for (const auto& item : delegate->statusItem()->menu()->items()) {
        // Run entries carry the trigger id as their represented object; std::any_cast throws if it
        // is not a std::string, and that fails the test.
        if (item->tag() == runTag && std::any_cast<std::string>(item->representedObject()) == "login") inMenu = true;
    }
    EXPECT_TRUE(inMenu);
}

TEST_F(AppDelegateTest, ResigningActiveWritesTheDataFileAndQuittingWritesItAgainThenStops) {
    launch(false);
    const std::string file = dataFolder + "/data.cadn";
    world->model()->update(loginTrigger());
    // Resigning active writes the file at once: it is read back with no loop advance.
    delegate->applicationDidResignActive(NSApplication::shared());
    ASSERT_TRUE(readDataFile(file));
    EXPECT_EQ(readDataFile(file)->shortcuts.size(), 1u);

    ShortcutData renamed = loginTrigger();
    renamed.name = "Renamed";
    world->model()->update(renamed);
    // The log is emptied so that only calls made after choosing quit remain.
    log->take();
    // The status menu's quit: the session is asked, then the file is
    // written and the loop ends.
    ASSERT_TRUE(tray->choose(0, {localized("MenuBarQuit")}));
    // Waits up to 1 s for anything to be logged; the file then already holds the rename, and
    // "stop" alone means the quit posted nothing and touched no login item.
    loop->runUntil([&] { return !log->calls.empty(); }, 1);
    EXPECT_EQ(readDataFile(file)->shortcuts.front().name, "Renamed");
    EXPECT_EQ(log->calls, std::vector<std::string>{"stop"});
}

// Done in a form, a delete or a duplicate in the list: the list shows it at
// once, and a kill a second later (the window still in front) keeps it.
TEST_F(AppDelegateTest, ChangesInTheWindowReachTheDataFileWithinASecondWhileItKeepsFocus) {
    writeData(CadensorData{.shortcuts = {loginTrigger()}});
    launch(false);
    loop->advance(ShortcutModel::notificationDelay);
    const std::string file = dataFolder + "/data.cadn";
    struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> names;
    };
    // The cases build on each other: the duplicate copies the renamed trigger, making "Renamed
    // Copy", and the delete removes the original "login", so their order matters.
    const std::vector<Case> cases = {
        {"Done in a form",
         [&] {
             ShortcutData renamed = loginTrigger();
             renamed.name = "Renamed";
             world->model()->update(renamed);
         },
         {"Renamed"}},
        {"duplicate", [&] { delegate->mainScreen()->duplicateShortcut("login"); }, {"Renamed", "Renamed Copy"}},
        {"delete", [&] { delegate->mainScreen()->deleteShortcut("login"); }, {"Renamed Copy"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        // The window never resigns active here, so only the timed save, within saveDelay, can have
        // written the file.
        loop->advance(ShortcutModel::saveDelay);
        auto stored = readDataFile(file);
        ASSERT_TRUE(stored);
        std::vector<std::string> names;
        for (const auto& shortcut : stored->shortcuts) names.push_back(shortcut.name);
        EXPECT_EQ(names, c.names);
    }
}

TEST_F(AppDelegateTest, ADataFileUnreadableAtStartIsSetAsideAndNeverOverwritten) {
    fs::create_directories(dataFolder);
    {
        std::ofstream(dataFolder + "/data.cadn") << "{ not json";
    }
    launch(false);
    // A resign right after start must leave the unreadable text as it was.
    delegate->applicationDidResignActive(NSApplication::shared());  // nothing written over it meanwhile
    EXPECT_EQ(fileText(dataFolder + "/data.cadn"), "{ not json");
    loop->advance(ShortcutModel::settleTime);  // its writer's time, then set aside
    delegate->applicationDidResignActive(NSApplication::shared());
    std::optional<std::string> asideText;
    for (const auto& entry : fs::directory_iterator(dataFolder)) {
        // The name after the prefix is not known in advance, so any entry starting with it counts;
        // if there were several, the last one read wins.
        if (entry.path().filename().string().rfind("data.cadn.unreadable-", 0) == 0) asideText = fileText(entry.path());
    }
    ASSERT_TRUE(asideText);
    EXPECT_EQ(*asideText, "{ not json");
}

// A frame waits a moment before it is written (a drag changes it at every
// pixel); whatever ends the program writes it at once.
TEST_F(AppDelegateTest, EveryWayOfQuittingWritesAFrameChangedAMomentBefore) {
    // The window shows on a screen: its frame is a place worth keeping.
    auto screens = std::make_shared<SimulatedScreens>();
    // With one screen the window is placed on it, so its frame is stored under the autosave name.
    screens->setScreenList({NSScreen("Built-in")});
    ScopedScreensBackend screensScope(screens);
    struct Case {
        const char* name;
        std::function<void()> quit;
    };
    const std::vector<Case> cases{
        {"the status menu's quit", [this] { ASSERT_TRUE(tray->choose(0, {localized("MenuBarQuit")})); }},
        {"a quit signal", [] { LoginSession::shared().requestTermination(); }},
        {"the session logging out",
         [] {
             // dynamic_pointer_cast gives null unless the session backend is the simulated one; an
             // ASSERT inside the lambda only leaves the lambda, but the failure is still recorded.
             auto session = std::dynamic_pointer_cast<SimulatedLoginSession>(LoginSession::shared().backend());
             ASSERT_TRUE(session);
             session->requestQuit(kAELogOut);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A quit leaves the session and application quitting, so both are reset before the next
        // case launches.
        LoginSession::shared().reset();
        NSApplication::shared().reset();
        launch(false);
        loop->advance(2);
        delegate->window()->setFrame(CGRect(130, 170, 910, 640));
        // If 0.2 s already reached past the frame's wait, the frame would be stored before the
        // quit and the check could not tell whether the quit wrote it.
        loop->advance(0.2);
        c.quit();
        loop->runPending();
        // The key is "NSWindow Frame " plus the autosave name set at start, and the frame is
        // stored as "x y width height": 130 170 910 640.
        EXPECT_EQ(UserDefaults::standard().stringForKey("NSWindow Frame CadensorMain"),
                  std::optional<std::string>("130 170 910 640"));
        delegate.reset();
        world.reset();
        UserDefaults::resetStandard();
    }
    LoginSession::shared().reset();
}

// At quit there is no later save: when the data file cannot be written,
// the changes go beside it, or to the state folder when its folder takes
// nothing, and the user is told where.
TEST_F(AppDelegateTest, AQuitThatCannotWriteTheDataFileKeepsTheChangesAndSaysWhere) {
    struct Case {
        const char* what;
        std::function<void()> before;  // before the start
        std::function<void()> fault;   // after the change, before the quit
        std::string keptIn;
    };
    // The target of a link, kept outside the data folder so it can be removed on its own.
    const std::string synced = dir.file("Synced");
    const std::vector<Case> cases = {
        {"a link into a synced folder that went away",
         [&] {
             writeDataFile(synced + "/data.cadn", CadensorData{.shortcuts = {loginTrigger()}});
             fs::create_directories(dataFolder);
             // data.cadn in the data folder is only a link to the real file in the synced folder.
             fs::create_symlink(synced + "/data.cadn", dataFolder + "/data.cadn");
         },
         [&] { fs::remove_all(synced); }, dataFolder},
        {"a data folder turned read-only", [&] { writeData(CadensorData{.shortcuts = {loginTrigger()}}); },
         [&] {
             // Any write under the data folder fails with EROFS. The trailing "/" keeps a sibling
             // such as ".../data-old" from matching ".../data"; the copy is then expected in the
             // state folder under XDG_STATE_HOME.
             FileManager::setStepHook([folder = dataFolder + "/"](FileManager::Step step, const std::string& path, int) {
                 if (step == FileManager::Step::writing && path.rfind(folder, 0) == 0) {
                     throw FileError("write \"" + path + "\": Read-only file system", EROFS);
                 }
             });
         },
         dir.file("state/Cadensor")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoginSession::shared().reset();
        NSApplication::shared().reset();
        c.before();
        launch(false);
        loop->advance(ShortcutModel::notificationDelay);
        ShortcutData renamed = loginTrigger();
        renamed.name = "Renamed before quitting";
        world->model()->update(renamed);
        c.fault();
        ::testing::internal::CaptureStderr();
        LoginSession::shared().requestTermination();
        loop->runPending();
        std::string told = ::testing::internal::GetCapturedStderr();
        // The hook is cleared before any ASSERT can leave the loop early, so the cleanup and later
        // cases write freely.
        FileManager::setStepHook({});

        std::vector<std::string> copies;
        // When no copy was made the folder may not exist, and directory_iterator would throw on
        // it.
        if (fs::exists(c.keptIn)) {
            for (const auto& entry : fs::directory_iterator(c.keptIn)) {
                if (entry.path().filename().string().rfind("data.cadn.conflict-", 0) == 0) copies.push_back(entry.path());
            }
        }
        // Exactly one conflict copy; on failure, the captured message is printed to show what the
        // user was told.
        ASSERT_EQ(copies.size(), 1u) << told;
        auto kept = readDataFile(copies[0]);
        ASSERT_TRUE(kept);
        ASSERT_EQ(kept->shortcuts.size(), 1u);
        EXPECT_EQ(kept->shortcuts[0].name, "Renamed before quitting");
        // The message names the copy by its full path.
        EXPECT_NE(told.find(copies[0]), std::string::npos) << told;

        delegate.reset();
        world.reset();
        UserDefaults::resetStandard();
        // Both folders go, so the next case starts with no data and nothing kept from this one;
        // its own `before` recreates the data.
        fs::remove_all(dataFolder);
        fs::remove_all(dir.file("state"));
    }
    LoginSession::shared().reset();
}

TEST_F(AppDelegateTest, ReopenShowsAndActivatesEvenWithAVisibleWindow) {
    launch(true);
    EXPECT_FALSE(delegate->window()->isVisible());
    // With no visible window, reopen shows the window, makes it key and activates the application.
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(NSApplication::shared(), false));
    EXPECT_TRUE(delegate->window()->isVisible());
    EXPECT_TRUE(delegate->window()->isKeyWindow());
    EXPECT_TRUE(NSApplication::shared().isActive());

    delegate->window()->resignKey();
    // Even with a window visible, reopen makes it key again after it lost the focus.
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(NSApplication::shared(), true));
    EXPECT_TRUE(delegate->window()->isKeyWindow());
    EXPECT_FALSE(delegate->applicationSupportsSecureRestorableState(NSApplication::shared()));
}

TEST_F(AppDelegateTest, TheStatusMenuShowsTheHiddenWindowAndRunsARecentTrigger) {
    ShortcutData ran = loginTrigger();
    ran.lastRun = Date::now();
    writeData(CadensorData{.shortcuts = {ran}});
    launch(true);
    loop->advance(ShortcutModel::notificationDelay);
    // A launcher start fires login triggers, so runs may exist already; runsBefore counts them so
    // that only the menu's own run is measured.
    loop->runUntil([&] { return !shortcuts->runCalls().empty(); }, 1);
    const std::size_t runsBefore = shortcuts->runCalls().size();

    ASSERT_TRUE(tray->choose(0, {localized("MenuBarShow")}));
    EXPECT_TRUE(delegate->window()->isVisible());

    std::string entry;
    for (const auto& item : delegate->statusItem()->menu()->items())
        if (item->tag() == runTag) entry = item->title();
    ASSERT_FALSE(entry.empty());
    ASSERT_TRUE(tray->choose(0, {entry}));
    ASSERT_TRUE(loop->runUntil([&] { return shortcuts->runCalls().size() > runsBefore; }, 30.0));
    EXPECT_EQ(shortcuts->runCalls().back().id, "Home/Hello");
}

TEST_F(AppDelegateTest, TheMenuBarSwitchRemovesAndBringsBackTheStatusItem) {
    launch(false);
    ASSERT_EQ(tray->count(), 1u);
    world->model()->data.showMenuBar = false;
    delegate->updateStatusItem();
    // A direct switch-off with updateStatusItem() removes the item at once and leaves the delegate
    // without one.
    EXPECT_EQ(tray->count(), 0u);
    EXPECT_EQ(delegate->statusItem(), nullptr);
    world->model()->data.showMenuBar = true;
    // Switching back only notifies the model, so it is the delegate's listener, after
    // notificationDelay, that brings the item back.
    world->model()->notifyDataUpdated();
    loop->advance(ShortcutModel::notificationDelay);
    EXPECT_EQ(tray->count(), 1u);
}

TEST_F(AppDelegateTest, TheToolbarSwitchesScreensAndMarksTheShownOne) {
    launch(false);
    delegate->preferencesClicked();
    EXPECT_EQ(delegate->toolbar()->selectedItemIdentifier(), std::optional<std::string>("preferences"));
    auto host = std::dynamic_pointer_cast<FormViewController>(delegate->mainScreen()->rightItem()->viewController());
    ASSERT_TRUE(host);
    auto preferences = std::dynamic_pointer_cast<PreferencesForm>(host->form());
    ASSERT_TRUE(preferences);

    // The start-at-login switch reaches the login item at once.
    log->take();
    auto box = preferences->autoStartElement();
    box->setValue(true);
    // The handler's presence is asserted first, so a missing one fails the test instead of calling
    // an empty function; setting the value and calling the handler together stand in for a click.
    ASSERT_TRUE(box->valueChanged());
    box->valueChanged()(*box);
    EXPECT_EQ(callsStartingWith("loginItem "), std::vector<std::string>{"loginItem org.cadensor.Cadensor.Launcher on"});

    // Leaving the preferences marks the trigger tool and shows the empty selection.
    delegate->showPreferences(false);
    EXPECT_EQ(delegate->toolbar()->selectedItemIdentifier(), std::optional<std::string>("trigger"));
    EXPECT_TRUE(std::dynamic_pointer_cast<EmptySelectionViewController>(
        delegate->mainScreen()->rightItem()->viewController()));
}

// Start at login as the program keeps it: the autostart entry in the
// test's configuration folder. An entry the desktop's session switched
// off, in any form its reader takes, stays off at every start and the
// preferences say so; one it cannot read as the desktop would stays as it
// was.
TEST_F(AppDelegateTest, StartAtLoginSwitchedOffByTheSessionStaysOffAndThePreferencesSaySo) {
    // Installs the autostart-entry backend with the launcher path and name that a rewritten entry
    // is expected to carry.
    ScopedLoginItemBackend entries{
        std::make_shared<XDGAutostartLoginItems>("/opt/cadensor/cadensor-launcher", "Cadensor")};
    const std::string path = XDGAutostartLoginItems::entryPath(cadensor::launcherBundleIdentifier);
    const std::string head = "[Desktop Entry]\nType=Application\nName=Cadensor\nExec=/old/launcher\n";
    std::string large = head;
    while (large.size() <= 64 * 1024) large += "# a long comment line that makes the entry larger than most\n";
    struct Case {
        const char* what;
        std::string entry;
        // Left exactly as it was.
        bool untouched = false;
    };
    const Case cases[] = {
        {"Hidden=1", head + "Hidden=1\n"},
        {"CRLF line ends", "[Desktop Entry]\r\nType=Application\r\nExec=/old/launcher\r\nHidden=true\r\n"},
        {"larger than 64 KiB", large + "Hidden=true\n"},
        {"the session's switch at 0", head + "X-GNOME-Autostart-enabled=0\n"},
        {"a line the desktop cannot read", head + "Hidden=true\nnot a key\n", true},
    };
    // The data file lies in the temp dir, which TearDown leaves alone, so this one write with
    // autoStart on serves every case.
    writeData(CadensorData{.autoStart = true});
    systemLoginItems = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A start of its own for each.
        TearDown();
        SetUp();
        dir.write("config/autostart/" + std::string(cadensor::launcherBundleIdentifier) + ".desktop", c.entry);
        launch(false);

        const std::string after = fileText(path);
        if (c.untouched) {
            EXPECT_EQ(after, c.entry);
        } else {
            // A switched-off entry is rewritten to point at the installed launcher, yet gets no
            // line turning the session's switch back on.
            EXPECT_NE(after.find("Exec=/opt/cadensor/cadensor-launcher"), std::string::npos) << after;
            EXPECT_EQ(after.find("X-GNOME-Autostart-enabled=true"), std::string::npos) << after;
        }
        delegate->preferencesClicked();
        auto host =
            std::dynamic_pointer_cast<FormViewController>(delegate->mainScreen()->rightItem()->viewController());
        ASSERT_TRUE(host);
        auto preferences = std::dynamic_pointer_cast<PreferencesForm>(host->form());
        ASSERT_TRUE(preferences);
        // The start-at-login switch comes first and shows on, as stored; the element after it is a
        // hint that carries the switched-off note only for the entries read as switched off.
        ASSERT_EQ(preferences->elements().at(0), preferences->autoStartElement());
        EXPECT_TRUE(preferences->autoStartElement()->value());
        auto hint = std::dynamic_pointer_cast<FormElementHintText>(preferences->elements().at(1));
        ASSERT_TRUE(hint);
        const std::string note = localized("PreferencesStartAtLoginSwitchedOff");
        EXPECT_EQ(hint->value().find(note) != std::string::npos, !c.untouched) << hint->value();
    }
}

TEST_F(AppDelegateTest, HandlersHeldByTheMenuAndTheListenersDoNothingOnceTheDelegateIsGone) {
    launch(false);
    ASSERT_EQ(tray->count(), 1u);
    // Number of menu changes on item 0 so far; any listener rebuild after the delegate is gone
    // would raise it.
    const int menuChanges = tray->changeCount(0, StatusItemBackend::Change::menu);
    NSApplication::shared().setDelegate({});
    // The application forgets the delegate and then the test's reference goes, so the menu and the
    // model's listeners outlive it.
    delegate.reset();
    log->take();
    // A data update would normally rebuild the menu after notificationDelay.
    world->model()->notifyDataUpdated();
    loop->advance(ShortcutModel::notificationDelay);
    // The tray may still hold the old menu for a moment; choosing from it
    // reaches nobody, and no listener rebuilt it.
    if (tray->count() == 1) {
        EXPECT_EQ(tray->changeCount(0, StatusItemBackend::Change::menu), menuChanges);
        tray->choose(0, {localized("MenuBarQuit")});
        // Three seconds give any delayed quit work time to run.
        loop->advance(3);
    }
    // Nothing at all was logged: no stop, no post and no login-item call reached the environment.
    EXPECT_EQ(log->calls, std::vector<std::string>{});
}

}  // namespace
