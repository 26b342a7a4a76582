/*
 * Exercises five session observers (sleep and wake, login and logout, screen lock, appearance and
 * power) against simulated system sources on a test run loop whose clock only moves when a test
 * advances it. Each fixture derives from ObserverTest, builds its observer with make<>, hands it a
 * trigger list made by the helpers below, then drives the simulated source and reads the fired
 * trigger ids through takeFired() and the observer's log lines through messages(). takeFired()
 * empties the fired list, so a later fired.empty() check covers only what came after it. Most
 * groups end by resetting the observer and checking that later events reach nothing.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AppearanceObserver.h"
#include "IOPMAssertion.h"
#include "LoginStateObserver.h"
#include "ObserverTestSupport.h"
#include "PowerStatusObserver.h"
#include "ScreenLockObserver.h"
#include "ShortcutDaemon.h"
#include "SimulatedShortcutsEvents.h"
#include "WorkspaceObserver.h"

using namespace sessiontest;

namespace {

// Each helper wraps one trigger of a single kind under the given id, so the tests can compare
// fired ids in list order.
ShortcutData workspaceTrigger(const std::string& id, SD::Workspace::Event event) {
    return trigger(id, SD::Workspace{.event = event});
}
ShortcutData loginTrigger(const std::string& id, SD::LoginState::Event event) {
    return trigger(id, SD::LoginState{.event = event});
}
ShortcutData lockTrigger(const std::string& id, bool locked) { return trigger(id, SD::ScreenLockStatus{.locked = locked}); }
ShortcutData appearanceTrigger(const std::string& id, SD::Appearance::Event event) {
    return trigger(id, SD::Appearance{.event = event});
}
// The percentage defaults to 0 because the adapter events carry no threshold; only the battery
// level events read it.
ShortcutData powerTrigger(const std::string& id, SD::PowerStatus::Event event, std::int64_t percentage = 0) {
    return trigger(id, SD::PowerStatus{.event = event, .percentage = percentage});
}

using Sleep = SD::Workspace::Event;
using Login = SD::LoginState::Event;
using Look = SD::Appearance::Event;
using Power = SD::PowerStatus::Event;
using Reply = LoginSession::TerminateReply;

// --- Sleep and wake

class WorkspaceObserverTest : public ObserverTest {
protected:
    // Counts the power assertions the simulated backend holds right now; an observer that keeps
    // the machine awake shows up here as 1.
    std::size_t assertionsHeld() const { return assertions->heldAssertions().size(); }

    // Members initialise in declaration order: the simulated backend is created first, the scoped
    // backend then installs it, and only then is the observer made. Destruction runs in reverse,
    // so the observer goes before the backend is removed.
    std::shared_ptr<SimulatedPowerAssertions> assertions = std::make_shared<SimulatedPowerAssertions>();
    ScopedPowerAssertionBackend scopedAssertions{assertions};
    std::shared_ptr<WorkspaceObserver> observer = make<WorkspaceObserver>();
};

}  // namespace

// With an empty list, a sleep announcement takes no assertion and schedules no delayed action, and
// neither notification writes a log line.
TEST_F(WorkspaceObserverTest, WithoutTriggersSleepAndWakeDoNothing) {
    workspace->post(NSWorkspaceWillSleepNotification);
    EXPECT_EQ(assertionsHeld(), 0u);
    EXPECT_FALSE(observer->delayedAction());
    workspace->post(NSWorkspaceDidWakeNotification);
    EXPECT_TRUE(messages("WorkspaceObserver.willStartSleeping").empty());
    EXPECT_TRUE(messages("WorkspaceObserver.didWakeFromSleep").empty());
}

// The handler records the held count at each firing: the sleep trigger runs while the assertion is
// held (1), and the wake at 3 s lets it go before the wake trigger runs (0).
TEST_F(WorkspaceObserverTest, SleepTriggersRunAwakeAndWakeTriggersAfterTheRelease) {
    observer->setTriggers({workspaceTrigger("s", Sleep::sleep), workspaceTrigger("w", Sleep::wake)});
    std::vector<std::size_t> heldWhenFired;
    observer->setTriggerHandler([&](const ShortcutData& s) {
        fired.push_back(s);
        heldWhenFired.push_back(assertionsHeld());
    });

    workspace->post(NSWorkspaceWillSleepNotification);
    EXPECT_EQ(takeFired(), std::vector<std::string>{"s"});
    // heldAssertions() is a map, so begin()->second is the single held assertion and its name is
    // checked.
    EXPECT_EQ(assertions->heldAssertions().begin()->second.name, "Trigger Scheduled Shortcuts");
    loop->advance(3);  // the wake comes before the 10 s release
    workspace->post(NSWorkspaceDidWakeNotification);
    EXPECT_EQ(takeFired(), std::vector<std::string>{"w"});
    EXPECT_EQ(heldWhenFired, (std::vector<std::size_t>{1, 0}));
    EXPECT_EQ(messages("WorkspaceObserver.willStartSleeping"), std::vector<std::string>{"2"});
    EXPECT_EQ(messages("WorkspaceObserver.didWakeFromSleep"), std::vector<std::string>{"2"});
}

// The assertion is taken even though no sleep trigger exists, and it is let go at exactly 10 s:
// still held at 9.9 s, gone at 10.0 s.
TEST_F(WorkspaceObserverTest, AWakeOnlyListStillKeepsTheMachineAwakeForTenSeconds) {
    observer->setTriggers({workspaceTrigger("w", Sleep::wake)});
    workspace->post(NSWorkspaceWillSleepNotification);
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(assertionsHeld(), 1u);
    loop->advance(9.9);
    EXPECT_EQ(assertionsHeld(), 1u);
    loop->advance(0.1);
    EXPECT_EQ(assertionsHeld(), 0u);
}

// The second announcement at 6 s starts a new 10 s wait, so the release moves from 10 s to 16 s:
// still held at 11 s, gone at 16 s. Both announcements fire the sleep trigger.
TEST_F(WorkspaceObserverTest, ASecondAnnouncementCancelsTheFirstRelease) {
    observer->setTriggers({workspaceTrigger("s", Sleep::sleep)});
    workspace->post(NSWorkspaceWillSleepNotification);
    loop->advance(6);
    workspace->post(NSWorkspaceWillSleepNotification);
    loop->advance(5);  // the first release would have come at 10 s
    EXPECT_EQ(assertionsHeld(), 1u);
    loop->advance(5);
    EXPECT_EQ(assertionsHeld(), 0u);
    EXPECT_EQ(takeFired(), (std::vector<std::string>{"s", "s"}));
}

// Resetting the observer lets the assertion go at once, and a later full simulated sleep cycle
// fires nothing.
TEST_F(WorkspaceObserverTest, AGoneObserverIsNeverCalledBack) {
    observer->setTriggers({workspaceTrigger("s", Sleep::sleep)});
    workspace->post(NSWorkspaceWillSleepNotification);
    takeFired();
    observer.reset();
    EXPECT_EQ(assertionsHeld(), 0u);  // its helper let go
    loop->advance(20);
    workspace->sleep(60);
    EXPECT_TRUE(fired.empty());
}

// --- Login and logout

namespace {

// Both session handlers are set for every test: the should-terminate handler asks the current
// observer for its reply, and the termination handler records the loop uptime at which the session
// ended.
class LoginStateObserverTest : public ObserverTest {
protected:
    void SetUp() override {
        ObserverTest::SetUp();
        LoginSession::shared().setShouldTerminateHandler([this] { return observer->determineTerminateReply(); });
        LoginSession::shared().setTerminationHandler([this] { terminatedAt.push_back(loop->uptimeNow()); });
    }
    // What the engine does with a changed list.
    void handOver(std::vector<ShortcutData> list) {
        // The list must be set before fireLoginNotifications, which reads it together with the
        // started-by-helper flag.
        observer->setTriggers(std::move(list));
        observer->fireLoginNotifications();
    }

    std::shared_ptr<LoginStateObserver> observer = make<LoginStateObserver>();
    // Uptimes of each termination; tests compare the count, or the exact time against the moment
    // the quit was asked.
    std::vector<double> terminatedAt;
};

}  // namespace

TEST_F(LoginStateObserverTest, LoginTriggersFireOnceAfterALoginStart) {
    // Each case sets the flag, hands over a first list, and expects the ids it fires and the flag
    // it leaves.
    struct Case {
        const char* name;
        bool loginStart;
        std::vector<ShortcutData> first;
        std::vector<std::string> firedFirst;
        bool flagAfterFirst;
    };
    // In the third case an empty list keeps the flag, so the later list still fires "later"; in
    // the second, a list with only logout triggers clears it though nothing fires.
    const std::vector<Case> cases{
        {"login start", true, {loginTrigger("in", Login::login), loginTrigger("out", Login::logoff)}, {"in"}, false},
        {"only logout triggers clear the flag", true, {loginTrigger("out", Login::logoff)}, {}, false},
        {"no triggers keep it", true, {}, {}, true},
        {"a normal start never fires", false, {loginTrigger("in", Login::login)}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh observer per case, so no flag or list carries over from the previous case.
        observer = make<LoginStateObserver>();
        observer->setWasStartedByHelper(c.loginStart);  // before any list: fires nothing
        EXPECT_TRUE(fired.empty());
        handOver(c.first);
        EXPECT_EQ(takeFired(), c.firedFirst);
        EXPECT_EQ(observer->wasStartedByHelper(), c.flagAfterFirst);
        // The next list fires login triggers only while the flag still holds.
        handOver({loginTrigger("later", Login::login)});
        EXPECT_EQ(takeFired(), c.flagAfterFirst ? std::vector<std::string>{"later"} : std::vector<std::string>{});
        EXPECT_FALSE(observer->wasStartedByHelper());
    }
    // The first log line comes from the first case: the flag was true and its list had two
    // triggers.
    EXPECT_EQ(messages("LoginStateObserver.fireLoginNotifications").front(), "wasStartedByHelper: true triggers: 2");
}

TEST_F(LoginStateObserverTest, TheQuitReasonDecidesTheReply) {
    struct Case {
        std::optional<OSType> reason;
        std::string logged;
        Reply reply;
    };
    // Logout, restart and shutdown codes, in their plain and dialog forms, get terminateLater; no
    // Apple event, a zero code and an unlisted four-character code get terminateNow.
    const std::vector<Case> cases{
        {std::nullopt, "Cmd-Q, Quit menu item, ...", Reply::terminateNow},
        {kAELogOut, "Logout", Reply::terminateLater},
        {kAEReallyLogOut, "Logout", Reply::terminateLater},
        {kAERestart, "Restart", Reply::terminateLater},
        {kAEShowRestartDialog, "Restart", Reply::terminateLater},
        {kAEShutDown, "Shutdown", Reply::terminateLater},
        {kAEShowShutdownDialog, "Shutdown", Reply::terminateLater},
        {0, "We don't know", Reply::terminateNow},
        {fourCharCode("quia"), "Cmd-Q, Quit menu item, ...", Reply::terminateNow},
    };
    // One logout trigger is in place, so a terminateLater reply also fires it while a terminateNow
    // reply fires nothing.
    handOver({loginTrigger("out", Login::logoff)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        auto& events = NSAppleEventManager::shared();
        // The reply is read, then the request withdrawn so the next can come.
        std::optional<Reply> reply;
        // The handler is replaced per case so it can capture the reply and check that an Apple
        // event is current while the observer decides.
        LoginSession::shared().setShouldTerminateHandler([&] {
            EXPECT_TRUE(events.currentAppleEvent());
            reply = observer->determineTerminateReply();
            return Reply::terminateCancel;
        });
        loginSession->requestQuit(c.reason);
        EXPECT_EQ(reply, c.reply);
        EXPECT_EQ(messages("LoginStateObserver.determineTerminateReply").back(), c.logged);
        EXPECT_EQ(takeFired().size(), c.reply == Reply::terminateLater ? 1u : 0u);
        EXPECT_FALSE(events.currentAppleEvent());  // only while deciding
    }
}

// Only the logoff triggers fire, in list order. The session then stays pending, and a second
// logout request while pending fires nothing more.
TEST_F(LoginStateObserverTest, ALogoutRunsTheLogoutTriggersAndQuitsTwoSecondsLater) {
    handOver({loginTrigger("in", Login::login), loginTrigger("out", Login::logoff), loginTrigger("bye", Login::logoff)});
    const double asked = loop->uptimeNow();
    loginSession->requestQuit(kAELogOut);
    EXPECT_EQ(takeFired(), (std::vector<std::string>{"out", "bye"}));
    EXPECT_TRUE(LoginSession::shared().isReplyPending());
    loginSession->requestQuit(kAELogOut);  // asked again while waiting: ignored
    EXPECT_TRUE(fired.empty());

    // The confirmation comes exactly 2.0 s after the request: nothing at 1.99 s, one termination
    // at 2.0 s.
    loop->advance(1.99);
    EXPECT_TRUE(terminatedAt.empty());
    loop->advance(0.01);
    EXPECT_EQ(terminatedAt, std::vector<double>{asked + 2.0});
    // One reply is sent, and it lets the session end.
    EXPECT_EQ(loginSession->replies(), std::vector<bool>{true});
    EXPECT_EQ(messages("LoginStateObserver.fireShutdownNotifications"), std::vector<std::string>{"Delayed Logout Done"});
}

// A shutdown with no logoff triggers fires nothing, yet still delays the end by the same 2 s.
TEST_F(LoginStateObserverTest, ALogoutWithOnlyLoginTriggersStillWaits) {
    handOver({loginTrigger("in", Login::login)});
    loginSession->requestQuit(kAEShutDown);
    EXPECT_TRUE(fired.empty());
    EXPECT_TRUE(terminatedAt.empty());
    loop->advance(2);
    EXPECT_EQ(terminatedAt.size(), 1u);
}

// A quit with no reason ends the session at once and skips the logoff triggers.
TEST_F(LoginStateObserverTest, TheUsersOwnQuitEndsAtOnce) {
    handOver({loginTrigger("out", Login::logoff)});
    loginSession->requestQuit();
    EXPECT_EQ(terminatedAt.size(), 1u);
    EXPECT_TRUE(fired.empty());

    // Without triggers nothing is logged either.
    LoginSession::shared().reset();
    // The handler is installed again after the shared session's reset so the next quit still asks
    // the observer.
    LoginSession::shared().setShouldTerminateHandler([this] { return observer->determineTerminateReply(); });
    handOver({});
    std::size_t logged = messages("LoginStateObserver.determineTerminateReply").size();
    loginSession->requestQuit(kAELogOut);
    EXPECT_TRUE(LoginSession::shared().isTerminated());
    // With an empty list a logout ends the session at once and adds no log line.
    EXPECT_EQ(messages("LoginStateObserver.determineTerminateReply").size(), logged);
}

// Sudden termination is disabled exactly while the list holds a logoff trigger, and dropping the
// observer enables it again.
TEST_F(LoginStateObserverTest, LogoutTriggersAskTheSessionToWait) {
    EXPECT_FALSE(loginSession->suddenTerminationDisabled());
    handOver({loginTrigger("in", Login::login)});
    EXPECT_FALSE(loginSession->suddenTerminationDisabled());
    handOver({loginTrigger("in", Login::login), loginTrigger("out", Login::logoff)});
    EXPECT_TRUE(loginSession->suddenTerminationDisabled());
    handOver({loginTrigger("out", Login::logoff)});
    EXPECT_TRUE(loginSession->suddenTerminationDisabled());
    handOver({});
    EXPECT_FALSE(loginSession->suddenTerminationDisabled());
    handOver({loginTrigger("out", Login::logoff)});
    observer.reset();
    EXPECT_FALSE(loginSession->suddenTerminationDisabled());
}

// The delayed confirmation is still delivered after the observer is gone, so the session is not
// left waiting.
TEST_F(LoginStateObserverTest, TheConfirmationComesAlsoWhenTheObserverWentMeanwhile) {
    handOver({loginTrigger("out", Login::logoff)});
    loginSession->requestQuit(kAELogOut);
    observer.reset();
    loop->advance(2);
    EXPECT_EQ(terminatedAt.size(), 1u);
}

// Through the engine: the first hand-out after a login start runs the
// login triggers' shortcuts with their input text, once.
TEST_F(ObserverTest, ALoginStartRunsTheLoginTriggersOnceThroughTheEngine) {
    // The engine is built from a model stored in the test directory and simulated Shortcuts events
    // that know one shortcut; the started-by-helper flag is set before the model publishes its
    // list.
    auto events = std::make_shared<SimulatedShortcutsEvents>(
        std::vector<ShortcutsEventsShortcut>{{"Home/Lamp", "Lamp", "", "Home"}});
    auto model = std::make_shared<ShortcutModel>(URL::fileURLWithPath(dir.file("data"), true));
    auto daemon = ShortcutDaemon::make(model, events);
    daemon->loginStateObserver->setWasStartedByHelper(true);
    model->data.shortcuts = {loginTrigger("in", Login::login), loginTrigger("out", Login::logoff)};
    model->notifyDataUpdated();
    loop->advance(ShortcutModel::notificationDelay);
    // After one notification delay the engine hands the list out; the login trigger runs once with
    // the input "login".
    ASSERT_TRUE(loop->runUntil([&] { return events->runCalls().size() == 1; }));
    EXPECT_EQ(events->runCalls()[0].input, "login");
    // The run changed lastRun, so the list is handed out again: no second run.
    loop->advance(ShortcutModel::notificationDelay);
    // The wait is capped at 0.2 s and its result ignored, since the expected outcome is that no
    // second run ever arrives.
    loop->runUntil([&] { return events->runCalls().size() > 1; }, 0.2);
    EXPECT_EQ(events->runCalls().size(), 1u);
}

// --- Screen lock

namespace {

class ScreenLockObserverTest : public ObserverTest {
protected:
    // Posting locally only queues delivery on the loop, so the pending work is run before the test
    // checks what fired.
    void post(const char* name) {
        DistributedNotificationCenter::defaultCenter().postLocally(name);
        loop->runPending();
    }
    std::shared_ptr<ScreenLockObserver> observer = make<ScreenLockObserver>();
};

}  // namespace

TEST_F(ScreenLockObserverTest, EachLockAndUnlockFiresItsTriggers) {
    const std::size_t before = DistributedNotificationCenter::defaultCenter().observerCount();
    observer->setTriggers({lockTrigger("l", true), lockTrigger("u", false), lockTrigger("l2", true)});
    post(ScreenLockObserver::screenIsLocked);
    // Setting triggers alone registers nothing; observation begins only with startObserving.
    EXPECT_TRUE(fired.empty());  // not observing before the engine restarts it

    observer->startObserving();
    observer->startObserving();  // a restart leaves one registration per name
    // Two registrations, one for the locked name and one for the unlocked name, even after
    // starting twice.
    EXPECT_EQ(DistributedNotificationCenter::defaultCenter().observerCount(), before + 2);
    // The simulated session's lock goes through the same notification path as a direct post.
    session->setScreenLocked(true);
    loop->runPending();
    EXPECT_EQ(takeFired(), (std::vector<std::string>{"l", "l2"}));
    post(ScreenLockObserver::screenIsLocked);  // no memory of the state: fires again
    EXPECT_EQ(takeFired(), (std::vector<std::string>{"l", "l2"}));
    session->setScreenLocked(false);
    loop->runPending();
    EXPECT_EQ(takeFired(), std::vector<std::string>{"u"});
    // Each check logs the new state and the number of triggers in the list, once per notification.
    EXPECT_EQ(messages("ScreenLockObserver.checkTriggers"),
              (std::vector<std::string>{"true 3", "true 3", "false 3"}));

    observer->setTriggers({});
    // Restarting with an empty list removes both registrations, bringing the count back to where
    // it began.
    observer->startObserving();
    EXPECT_EQ(DistributedNotificationCenter::defaultCenter().observerCount(), before);
    post(ScreenLockObserver::screenIsUnlocked);
    EXPECT_TRUE(fired.empty());
}

TEST_F(ScreenLockObserverTest, AGoneObserverIsNeverCalledBack) {
    const std::size_t before = DistributedNotificationCenter::defaultCenter().observerCount();
    observer->setTriggers({lockTrigger("l", true)});
    observer->startObserving();
    // Dropping the observer removes its registrations, so the count returns to its starting value.
    observer.reset();
    EXPECT_EQ(DistributedNotificationCenter::defaultCenter().observerCount(), before);
    post(ScreenLockObserver::screenIsLocked);
    EXPECT_TRUE(fired.empty());
}

// --- Appearance

namespace {

class AppearanceObserverTest : public ObserverTest {
protected:
    std::shared_ptr<AppearanceObserver> observer = make<AppearanceObserver>();
};

}  // namespace

TEST_F(AppearanceObserverTest, ASwitchFiresTheTriggersOfTheNewState) {
    appearance->setDark(true);
    // Setting the list takes the current appearance, dark, as the baseline without firing.
    observer->setTriggers({appearanceTrigger("d", Look::dark), appearanceTrigger("l", Look::light),
                           appearanceTrigger("d2", Look::dark)});
    EXPECT_TRUE(fired.empty());  // the first trigger does not fire for the state of now

    appearance->setDark(false);
    EXPECT_EQ(takeFired(), std::vector<std::string>{"l"});
    // Another light appearance name is no switch between dark and light, so nothing fires.
    appearance->setAppearanceName("NSAppearanceNameVibrantLight");  // another light one
    EXPECT_TRUE(fired.empty());
    appearance->setDark(true);
    EXPECT_EQ(takeFired(), (std::vector<std::string>{"d", "d2"}));
    // A log line is written only for the two real switches, each with the list's three triggers.
    EXPECT_EQ(messages("AppearanceObserver.appearanceChanged"), (std::vector<std::string>{"3", "3"}));

    observer->appearanceChanged();  // the engine's re-check without a switch
    EXPECT_TRUE(fired.empty());
}

// An empty list stops observing. A switch made while idle is not remembered: the next list takes
// dark as its baseline, so the re-check fires nothing until the switch back to light.
TEST_F(AppearanceObserverTest, ASwitchWhileIdleIsNotTakenForANewOne) {
    observer->setTriggers({appearanceTrigger("d", Look::dark)});
    observer->setTriggers({});
    EXPECT_FALSE(observer->isObserving());
    appearance->setDark(true);  // while idle
    observer->setTriggers({appearanceTrigger("d", Look::dark), appearanceTrigger("l", Look::light)});
    observer->appearanceChanged();  // the engine's re-check after a wake
    EXPECT_TRUE(fired.empty());
    appearance->setDark(false);
    EXPECT_EQ(takeFired(), std::vector<std::string>{"l"});
}

TEST_F(AppearanceObserverTest, AGoneObserverIsNeverCalledBack) {
    observer->setTriggers({appearanceTrigger("d", Look::dark)});
    observer.reset();
    appearance->setDark(true);
    EXPECT_TRUE(fired.empty());
}

// --- Power

namespace {

class PowerStatusObserverTest : public ObserverTest {
protected:
    // Polling starts after the list is set, so the first reading compares against triggers that
    // already exist.
    void start(std::vector<ShortcutData> list) {
        observer->setTriggers(std::move(list));
        observer->startPolling();
    }
    // The battery reads `capacity` at the next 30 s check.
    std::vector<std::string> check(bool onBattery, std::int64_t capacity) {
        // Sets the simulated battery, moves the clock one poll interval, and returns the ids fired
        // by that single check.
        power->setBattery(onBattery, capacity);
        loop->advance(PowerStatusObserver::pollInterval);
        return takeFired();
    }
    std::shared_ptr<PowerStatusObserver> observer = make<PowerStatusObserver>();
};

using Fires = std::vector<std::string>;

}  // namespace

TEST_F(PowerStatusObserverTest, BatteryLevelsFireWhenTheyCrossTheThreshold) {
    struct Case {
        const char* name;
        Power event;
        std::int64_t threshold;
        std::int64_t start;
        std::vector<std::int64_t> readings;
        std::vector<bool> fires;
    };
    // A level fires only on the check that crosses it, and only strictly: above 80 from 78 fires
    // at 81, not at 80 or at 82; below 20 fires at 19. A drop from 25 to 15 crosses in one step.
    // At 50, going to 51 fires, 50 rearms, and 51 fires again.
    const std::vector<Case> cases{
        {"above 80", Power::batteryAbove, 80, 78, {79, 80, 81, 82}, {false, false, true, false}},
        {"below 20", Power::batteryBelow, 20, 22, {21, 20, 19}, {false, false, true}},
        {"a drop across in one step", Power::batteryBelow, 20, 25, {15, 14}, {true, false}},
        {"back and forth", Power::batteryAbove, 50, 50, {51, 50, 51}, {true, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh observer per case, with the battery set before polling starts so the start value
        // is the baseline.
        observer = make<PowerStatusObserver>();
        power->setBattery(true, c.start);
        start({powerTrigger("t", c.event, c.threshold)});
        for (std::size_t i = 0; i < c.readings.size(); ++i) {
            SCOPED_TRACE(c.readings[i]);
            EXPECT_EQ(check(true, c.readings[i]), c.fires[i] ? Fires{"t"} : Fires{});
        }
    }
}

TEST_F(PowerStatusObserverTest, TheAdapterFiresOnItsEdgesAtTheNextCheck) {
    power->setBattery(false, 90);
    start({powerTrigger("plugged", Power::acAdapterConnected), powerTrigger("unplugged", Power::acAdapterDisconnected)});
    EXPECT_TRUE(fired.empty());
    // Unplugging is seen only at the next poll: nothing after 29 s, "unplugged" at 30 s. A later
    // level change alone fires no adapter trigger.
    power->setBattery(true, 90);
    loop->advance(29);
    EXPECT_TRUE(fired.empty());
    loop->advance(1);
    EXPECT_EQ(takeFired(), Fires{"unplugged"});
    EXPECT_EQ(check(true, 89), Fires{});
    // A re-check after wake or unlock comes before the next poll.
    power->setBattery(false, 89);
    // updateBatteryState checks at once, without waiting for the poll, and fires the edge it sees.
    observer->updateBatteryState();
    EXPECT_EQ(takeFired(), Fires{"plugged"});
}

TEST_F(PowerStatusObserverTest, TheStartingStateIsTakenWhenPollingStarts) {
    // At 50 % with "above 40" and "below 60": nothing has crossed yet.
    power->setBattery(true, 50);
    std::vector<ShortcutData> list{powerTrigger("above", Power::batteryAbove, 40),
                                   powerTrigger("below", Power::batteryBelow, 60),
                                   powerTrigger("above80", Power::batteryAbove, 80),
                                   powerTrigger("unplugged", Power::acAdapterDisconnected)};
    start(list);
    EXPECT_TRUE(fired.empty());

    // Idle while the battery charges past 80 and the adapter goes.
    observer->setTriggers({});
    observer->startPolling();
    EXPECT_FALSE(observer->isPolling());
    power->setBattery(true, 90);
    loop->advance(60);
    // Polling restarted at 90 takes 90 as its baseline, so "above80" does not fire.
    start(list);
    EXPECT_TRUE(fired.empty());

    // A restart while polling keeps comparing with the last check.
    power->setBattery(true, 70);
    list.push_back(powerTrigger("below75", Power::batteryBelow, 75));
    // A start while already polling reads at once and compares with the last check: 90 to 70
    // crosses below 75 but not below 60.
    start(list);
    EXPECT_EQ(takeFired(), Fires{"below75"});
}

TEST_F(PowerStatusObserverTest, WithoutABatteryTheLevelTriggersNeverFire) {
    // The above -1 trigger would pass any reading, yet it does not fire: level triggers need a
    // battery.
    std::vector<ShortcutData> list{powerTrigger("below", Power::batteryBelow, 20),
                                   powerTrigger("above", Power::batteryAbove, -1),
                                   powerTrigger("unplugged", Power::acAdapterDisconnected)};
    start(list);
    loop->advance(90);
    power->setInfoAvailable(false);  // not even a snapshot
    loop->advance(30);
    EXPECT_TRUE(fired.empty());
    // With no power information the reported capacity is 0.
    EXPECT_EQ(observer->currentBatteryCapacity(), 0);

    // A battery that appears is the starting point, not an edge.
    power->setInfoAvailable(true);
    // The battery that appears at 10 is taken as the starting point, so "below" does not fire; the
    // adapter edge still does.
    EXPECT_EQ(check(true, 10), Fires{"unplugged"});
    EXPECT_EQ(check(true, 10), Fires{});
}

TEST_F(PowerStatusObserverTest, AFailedReadingIsNoEdgeAndTheNextReadingComparesWithTheLastKnown) {
    power->setBattery(true, 25);
    start({powerTrigger("plugged", Power::acAdapterConnected), powerTrigger("unplugged", Power::acAdapterDisconnected),
           powerTrigger("below", Power::batteryBelow, 20)});
    // A failed reading fires nothing and keeps the last known state: on battery at 25.
    power->setInfoAvailable(false);  // the source fails to answer
    loop->advance(PowerStatusObserver::pollInterval);
    EXPECT_EQ(takeFired(), Fires{});
    EXPECT_TRUE(observer->currentIsOnBatteryState());
    EXPECT_EQ(observer->currentBatteryCapacity(), 25);

    power->setInfoAvailable(true);
    // The next good reading compares with that kept state, so 25 to 15 crosses below 20.
    EXPECT_EQ(check(true, 15), Fires{"below"});
    EXPECT_EQ(check(true, 15), Fires{});

    // Polling that starts on a failed reading takes the first answer as its
    // starting point.
    observer = make<PowerStatusObserver>();
    power->setInfoAvailable(false);
    start({powerTrigger("plugged", Power::acAdapterConnected)});
    power->setInfoAvailable(true);
    // The first good reading after a failed start is the baseline; only the later move to the
    // adapter fires "plugged".
    EXPECT_EQ(check(true, 50), Fires{});
    EXPECT_EQ(check(false, 50), Fires{"plugged"});
}

TEST_F(PowerStatusObserverTest, SourcesWithoutStateOrChargeArePassedOver) {
    // Three sources are passed over: one lacking a state, one whose capacity is text, one marked
    // absent. The fourth, on the adapter at 140, is kept with its capacity capped at 100.
    IOPSDescription noState = SimulatedPowerSources::battery(true, 5);
    noState.erase(kIOPSPowerSourceStateKey);
    IOPSDescription textCapacity = SimulatedPowerSources::battery(true, 5);
    textCapacity[kIOPSCurrentCapacityKey] = std::string("5");
    IOPSDescription absent = SimulatedPowerSources::battery(true, 5);
    absent[kIOPSIsPresentKey] = false;
    IOPSDescription over = SimulatedPowerSources::battery(false, 140);
    power->setSources({noState, textCapacity, absent, over});
    auto state = PowerStatusObserver::readPowerState();
    EXPECT_FALSE(state.onBattery);
    EXPECT_EQ(state.capacity, 100);
    EXPECT_TRUE(state.hasBattery);

    // With only sources that are passed over, no battery is reported and the capacity reads 0.
    power->setSources({noState, textCapacity, absent});
    state = PowerStatusObserver::readPowerState();
    EXPECT_FALSE(state.hasBattery);
    EXPECT_EQ(state.capacity, 0);
}

TEST_F(PowerStatusObserverTest, AGoneObserverIsNeverCalledBack) {
    power->setBattery(false, 50);
    start({powerTrigger("unplugged", Power::acAdapterDisconnected)});
    // After the reset, unplugging and four poll intervals fire nothing.
    observer.reset();
    power->setBattery(true, 50);
    loop->advance(120);
    EXPECT_TRUE(fired.empty());
}
