// The observers on their real Linux sources: fakes of the desktop portal,
// UPower and logind on a private bus, a session manager of the test's own
// and a folder standing in for /sys/class/power_supply.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AppearanceObserver.h"
#include "BusTest.h"
#include "FakeLogind.h"
#include "FakeServices.h"
#include "FileSystemSockets.h"
#include "LoginStateObserver.h"
#include "LogindSession.h"
#include "LogindShutdown.h"
#include "LogindWorkspace.h"
#include "ObserverTestSupport.h"
#include "PortalAppearance.h"
#include "PowerStatusObserver.h"
#include "ScreenLockObserver.h"
#include "ShortcutDaemon.h"
#include "ShortcutsLibrary.h"
#include "SilentSocket.h"
#include "SimulatedShortcutsEvents.h"
#include "SysfsPowerSources.h"
#include "UPowerPowerSources.h"
#include "WorkspaceObserver.h"
#include "XSMPSession.h"

using namespace sessiontest;

namespace {

using Look = SD::Appearance::Event;
using Power = SD::PowerStatus::Event;
using Login = SD::LoginState::Event;

// Records what an observer fires.
struct Recorder {
    template <typename T>
    std::shared_ptr<T> make() {
        auto observer = std::make_shared<T>();
        observer->setTriggerHandler([this](const ShortcutData& s) { fired.push_back(s.id); });
        return observer;
    }
    std::vector<std::string> take() { return std::exchange(fired, {}); }
    std::vector<std::string> fired;
};

// Waits for an event that must come; the bound only ends a failing wait.
constexpr double kMustCome = 30;

// A named pipe a script reads to wait for the test.
class Gate {
public:
    explicit Gate(std::string path) : path_(std::move(path)) { created_ = ::mkfifo(path_.c_str(), 0600) == 0; }
    bool created() const { return created_; }
    // Shell lines that wait at the gate, two minutes at most, so a failed
    // assertion cannot leave the script behind for long.
    std::string waitLine() const { return "timeout 120 cat '" + path_ + "' > /dev/null\n"; }
    // Lets the scripts waiting at the gate now go on; false when none does.
    bool openIfWaitedAt() const {
        int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    }

private:
    std::string path_;
    bool created_ = false;
};

// A shortcut of `dir`'s library ("library/Home/<name>") that runs `body`.
void writeScript(const TempDir& dir, const std::string& name, const std::string& body) {
    std::string path = dir.write("library/Home/" + name, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

std::shared_ptr<ShortcutsLibrary> libraryOf(const TempDir& dir) {
    return std::make_shared<ShortcutsLibrary>(dir.file("library"), dir.path());
}

// The lines a file holds, without their line breaks.
std::vector<std::string> linesOf(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class RealSourceTest : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        if (IsSkipped()) return;
        bus = connect();
        ASSERT_TRUE(bus);
    }

    // Follows the portal on `bus` once it has answered, with an observer of
    // a dark and a light trigger whose firings `recorder` keeps.
    struct FollowedPortal {
        std::shared_ptr<PortalAppearance> source;
        std::unique_ptr<ScopedAppearanceBackend> scope;
        std::shared_ptr<AppearanceObserver> observer;
    };
    FollowedPortal followPortal() {
        FollowedPortal followed;
        followed.source = PortalAppearance::connect(bus);
        EXPECT_TRUE(followed.source);
        if (!followed.source) return followed;
        followed.scope = std::make_unique<ScopedAppearanceBackend>(followed.source);
        EXPECT_TRUE(loop->runUntil([&] { return followed.source->hasAnswered(); }));
        followed.observer = recorder.make<AppearanceObserver>();
        followed.observer->setTriggers({trigger("dark", SD::Appearance{.event = SD::Appearance::Event::dark}),
                                        trigger("light", SD::Appearance{.event = SD::Appearance::Event::light})});
        return followed;
    }

    // Sleep, wake and the lock from the logind on `bus`, installed as the
    // agent installs them, once the session has answered.
    struct LogindSources {
        std::shared_ptr<LogindWorkspace> workspace;
        std::shared_ptr<LogindSession> session;
        std::unique_ptr<ScopedWorkspaceBackend> scopedWorkspace;
        std::unique_ptr<ScopedCGSessionBackend> scopedSession;
    };
    std::unique_ptr<LogindSources> followLogind() {
        auto sources = std::make_unique<LogindSources>();
        sources->workspace = LogindWorkspace::connect(bus);
        sources->session = LogindSession::connect(bus);
        EXPECT_TRUE(sources->workspace && sources->session);
        if (!sources->workspace || !sources->session) return nullptr;
        sources->scopedWorkspace = std::make_unique<ScopedWorkspaceBackend>(sources->workspace);
        sources->scopedSession = std::make_unique<ScopedCGSessionBackend>(sources->session);
        EXPECT_TRUE(loop->runUntil([&] { return sources->session->copyCurrentDictionary().has_value(); }));
        return sources;
    }

    std::shared_ptr<dbus::Bus> bus;
    Recorder recorder;
    ScopedDistributedNotificationBackend scopedNotifications{std::make_shared<SimulatedDistributedNotifications>()};
};

}  // namespace

// --- Appearance from the desktop portal

TEST_F(RealSourceTest, ThePortalsColorSchemeIsReadAtStartAndFollowed) {
    for (bool firstVersion : {false, true}) {
        SCOPED_TRACE(firstVersion ? "Read only" : "ReadOne");
        FakePortal portal(address(), firstVersion);
        ASSERT_TRUE(portal.started());
        portal.setColorScheme(1);
        std::string error;
        auto source = PortalAppearance::connect(bus, PortalAppearance::portalName, &error);
        ASSERT_TRUE(source) << error;
        ScopedAppearanceBackend scope(source);
        ASSERT_TRUE(loop->runUntil([&] { return source->hasAnswered(); }));
        EXPECT_TRUE(AppearanceObserver::isDarkMode());

        auto observer = recorder.make<AppearanceObserver>();
        observer->setTriggers({trigger("dark", SD::Appearance{.event = Look::dark}),
                               trigger("light", SD::Appearance{.event = Look::light})});
        portal.setColorScheme(2);
        ASSERT_TRUE(loop->runUntil([&] { return !recorder.fired.empty(); }));
        EXPECT_EQ(recorder.take(), std::vector<std::string>{"light"});
        portal.setColorScheme(0);  // no preference: still light
        portal.setColorScheme(1);
        ASSERT_TRUE(loop->runUntil([&] { return !recorder.fired.empty(); }));
        EXPECT_EQ(recorder.take(), std::vector<std::string>{"dark"});
    }
}

// A portal that starts anew may come with another scheme and announce
// nothing: it is read again, and the difference fires like a switch.
TEST_F(RealSourceTest, APortalThatRestartsIsReadAgain) {
    auto portal = std::make_unique<FakePortal>(address());
    ASSERT_TRUE(portal->started());
    portal->setColorScheme(2);
    FollowedPortal followed = followPortal();
    ASSERT_TRUE(followed.observer);

    portal.reset();
    FakePortal restarted(address(), false, PortalAppearance::portalName, 1);
    ASSERT_TRUE(restarted.started());
    ASSERT_TRUE(loop->runUntil([&] { return !recorder.fired.empty(); }));
    EXPECT_EQ(recorder.take(), std::vector<std::string>{"dark"});
    EXPECT_TRUE(AppearanceObserver::isDarkMode());
}

// A storm of switches is told as the scheme it ended in, once a turn of the
// loop, instead of firing a trigger (and saving) per switch.
TEST_F(RealSourceTest, AStormOfSwitchesIsToldAsTheSchemeItEndedIn) {
    auto portal = connect();
    ASSERT_TRUE(portal->requestName(PortalAppearance::portalName));
    FollowedPortal followed = followPortal();  // a portal that cannot be read: light
    ASSERT_TRUE(followed.observer);

    constexpr std::uint32_t kSwitches = 2001;  // dark, light, ..., dark
    for (std::uint32_t n = 0; n < kSwitches; ++n) {
        dbus::Message m = portal->newSignal(PortalAppearance::portalPath, PortalAppearance::settingsInterface,
                                            "SettingChanged");
        ASSERT_TRUE(m.appendAll(std::string(PortalAppearance::appearanceNamespace),
                                std::string(PortalAppearance::colorSchemeKey)));
        ASSERT_GE(sd_bus_message_append(m.get(), "v", "u", n % 2 == 0 ? 1u : 2u), 0);
        ASSERT_TRUE(portal->send(m));
    }
    // Each blocking question is answered after what its asker sent before:
    // the storm waits queued inside the followed connection.
    ASSERT_TRUE(portal->nameOwner(bus->uniqueName()));
    ASSERT_TRUE(bus->nameOwner(portal->uniqueName()));
    loop->runPending();

    EXPECT_TRUE(AppearanceObserver::isDarkMode());
    // Every full turn ends on the same scheme, the last one on dark: one
    // firing, where each switch fired before.
    EXPECT_EQ(recorder.take(), std::vector<std::string>{"dark"});
}

TEST_F(RealSourceTest, AFakedSettingChangedIsIgnored) {
    FakePortal portal(address());
    ASSERT_TRUE(portal.started());
    portal.setColorScheme(0);
    auto source = PortalAppearance::connect(bus);
    ASSERT_TRUE(source);
    ScopedAppearanceBackend scope(source);
    auto spoofer = connect();
    BusTest::sendBothWays(*spoofer, *bus, [&] {
        dbus::Message m = spoofer->newSignal(PortalAppearance::portalPath, PortalAppearance::settingsInterface,
                                             "SettingChanged");
        m.appendAll(std::string("org.freedesktop.appearance"), std::string("color-scheme"));
        sd_bus_message_append(m.get(), "v", "u", 1u);
        return m;
    });
    drain(*spoofer, *bus);
    EXPECT_FALSE(AppearanceObserver::isDarkMode());
}

TEST_F(RealSourceTest, WithoutAPortalThereIsNoSourceAndWithoutTheSettingItIsLight) {
    auto none = PortalAppearance::connect(bus, "org.cadensor.test.NoPortal");
    ASSERT_TRUE(none);
    ASSERT_TRUE(loop->runUntil([&] { return !none->readError().empty(); }));
    EXPECT_NE(none->readError().find("ServiceUnknown"), std::string::npos) << none->readError();
    EXPECT_EQ(none->effectiveAppearance().name(), NSAppearanceNameAqua);

    FakePortal portal(address());  // knows no colour scheme
    ASSERT_TRUE(portal.started());
    std::string error;
    auto source = PortalAppearance::connect(bus, PortalAppearance::portalName, &error);
    ASSERT_TRUE(source) << error;
    ASSERT_TRUE(loop->runUntil([&] { return source->hasAnswered(); }));
    EXPECT_EQ(source->effectiveAppearance().name(), NSAppearanceNameAqua);
}

// --- Power from UPower

TEST_F(RealSourceTest, UPowerGoingOnBatteryFiresAtTheNextCheck) {
    FakeUPower upower(address(), {.onBattery = false, .percentage = 42.4, .isPresent = true});
    ASSERT_TRUE(upower.started());
    std::string error;
    auto source = UPowerPowerSources::connect(bus, UPowerPowerSources::busName, &error);
    ASSERT_TRUE(source) << error;
    ScopedPowerSourcesBackend scope(source);
    ASSERT_TRUE(loop->runUntil([&] { return source->hasAnswered(); }));
    auto state = PowerStatusObserver::readPowerState();
    EXPECT_TRUE(state.known);
    EXPECT_FALSE(state.onBattery);
    EXPECT_EQ(state.capacity, 42);
    EXPECT_TRUE(state.hasBattery);

    auto observer = recorder.make<PowerStatusObserver>();
    observer->setTriggers({trigger("unplugged", SD::PowerStatus{.event = Power::acAdapterDisconnected, .percentage = 0}),
                           trigger("low", SD::PowerStatus{.event = Power::batteryBelow, .percentage = 20})});
    observer->startPolling();
    EXPECT_TRUE(recorder.fired.empty());
    // UPower announces its changes; the snapshot follows them.
    upower.setState({.onBattery = true, .percentage = 19.6, .isPresent = true});
    ASSERT_TRUE(loop->runUntil([&] { return PowerStatusObserver::readPowerState().onBattery; }));
    loop->advance(PowerStatusObserver::pollInterval);
    EXPECT_EQ(recorder.take(), std::vector<std::string>{"unplugged"});  // 19.6 is 20
    upower.setState({.onBattery = true, .percentage = 19.4, .isPresent = true});
    ASSERT_TRUE(loop->runUntil([&] { return PowerStatusObserver::readPowerState().capacity == 19; }));
    loop->advance(PowerStatusObserver::pollInterval);
    EXPECT_EQ(recorder.take(), std::vector<std::string>{"low"});

    // A display device that is not present is no battery.
    upower.setState({.onBattery = false, .percentage = 0, .isPresent = false});
    EXPECT_TRUE(loop->runUntil([&] { return !PowerStatusObserver::readPowerState().hasBattery; }));
}

// A UPower that takes calls and answers late: no poll waits for it, no
// edge comes from its silence, the calls do not pile up, and its late
// answer is used.
TEST_F(RealSourceTest, ASilentUPowerHoldsNoPollUpAndGetsNoPileOfCalls) {
    FakeUPower upower(address(), {.onBattery = true, .percentage = 50, .isPresent = true});
    ASSERT_TRUE(upower.started());
    auto source = UPowerPowerSources::connect(bus);
    ASSERT_TRUE(source);
    ScopedPowerSourcesBackend scope(source);
    ASSERT_TRUE(loop->runUntil([&] { return source->hasAnswered(); }));
    auto observer = recorder.make<PowerStatusObserver>();
    observer->setTriggers(
        {trigger("plugged", SD::PowerStatus{.event = Power::acAdapterConnected, .percentage = 0}),
         trigger("unplugged", SD::PowerStatus{.event = Power::acAdapterDisconnected, .percentage = 0})});
    observer->startPolling();
    loop->runUntil([] { return false; }, 0.2);  // the first poll's reading
    int reads = upower.reads();

    upower.setSilent(true);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) loop->advance(PowerStatusObserver::pollInterval);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
    EXPECT_TRUE(recorder.fired.empty());

    upower.setSilent(false);
    ASSERT_TRUE(loop->runUntil([&] { return upower.reads() > reads; }));
    loop->runUntil([] { return false; }, 0.3);
    // The one reading under way, and one more for the looks meanwhile.
    EXPECT_LE(upower.reads(), reads + 2);
    EXPECT_TRUE(recorder.fired.empty());
}

TEST_F(RealSourceTest, WithoutUPowerTheFallbackAnswers) {
    auto fallback = std::make_shared<SimulatedPowerSources>();
    fallback->setBattery(true, 33);
    auto source = UPowerPowerSources::connect(bus, "org.cadensor.test.NoUPower", nullptr, fallback);
    ASSERT_TRUE(source);
    ASSERT_TRUE(loop->runUntil([&] { return source->hasAnswered(); }));
    EXPECT_NE(source->lastError().find("ServiceUnknown"), std::string::npos) << source->lastError();
    ScopedPowerSourcesBackend scope(source);
    EXPECT_EQ(PowerStatusObserver::readPowerState().capacity, 33);
}

// --- Shutdown from logind

namespace {

class LogindShutdownTest : public RealSourceTest {
protected:
    void SetUp() override {
        RealSourceTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(logind.started());
        std::string error;
        source = LogindShutdown::connect(bus, dbus::login1::busName, &error);
        ASSERT_TRUE(source) << error;
        scope = std::make_unique<ScopedLoginSessionBackend>(source);
        LoginSession::shared().setShouldTerminateHandler([this] { return observer->determineTerminateReply(); });
        LoginSession::shared().setTerminationHandler([this] { terminated = true; });
    }
    void TearDown() override {
        observer.reset();
        scope.reset();
    }
    // Logind's answer to a lock asked for comes on the loop.
    void handOver(std::vector<ShortcutData> list) {
        observer->setTriggers(std::move(list));
        observer->fireLoginNotifications();
        settle(*bus);
        loop->runUntil([&] { return source->holdsShutdownDelay(); }, 1.0);
    }

    FakeLogind logind{PrivateBus::available() && PrivateBus::shared() ? PrivateBus::shared()->address() : ""};
    std::shared_ptr<LogindShutdown> source;
    std::unique_ptr<ScopedLoginSessionBackend> scope;
    std::shared_ptr<LoginStateObserver> observer = recorder.make<LoginStateObserver>();
    bool terminated = false;
};

}  // namespace

TEST_F(LogindShutdownTest, PrepareForShutdownRunsTheLogoutTriggersAndLetsGoAfterTwoSeconds) {
    EXPECT_TRUE(logind.inhibitors().empty());
    handOver({trigger("in", SD::LoginState{.event = Login::login}), trigger("out", SD::LoginState{.event = Login::logoff})});
    ASSERT_EQ(logind.inhibitors().size(), 1u);
    EXPECT_EQ(logind.inhibitors()[0].what, "shutdown");
    EXPECT_EQ(logind.inhibitors()[0].mode, "delay");
    EXPECT_EQ(logind.inhibitors()[0].who, "Cadensor");

    logind.prepareForShutdown(true);
    ASSERT_TRUE(loop->runUntil([&] { return !recorder.fired.empty(); }));
    EXPECT_EQ(recorder.take(), std::vector<std::string>{"out"});
    EXPECT_TRUE(logind.isHeld(0));
    loop->advance(1.9);
    EXPECT_FALSE(terminated);
    EXPECT_TRUE(logind.isHeld(0));
    loop->advance(0.1);
    EXPECT_TRUE(terminated);
    EXPECT_FALSE(logind.isHeld(0, 5.0));
}

TEST_F(LogindShutdownTest, WithoutLogoutTriggersTheShutdownEndsTheAgentAtOnce) {
    handOver({trigger("out", SD::LoginState{.event = Login::logoff})});
    handOver({trigger("in", SD::LoginState{.event = Login::login})});
    ASSERT_EQ(logind.inhibitors().size(), 1u);
    EXPECT_FALSE(logind.isHeld(0, 5.0));  // let go with the last logout trigger
    handOver({});
    logind.prepareForShutdown(true);
    ASSERT_TRUE(loop->runUntil([&] { return terminated; }));
    EXPECT_TRUE(recorder.fired.empty());
}

TEST_F(RealSourceTest, WithoutLogindTheShutdownSourceSaysSo) {
    testing::internal::CaptureStderr();
    std::string error;
    auto source = LogindShutdown::connect(bus, "org.cadensor.test.NoLogind", &error);
    EXPECT_TRUE(source) << error;
    settle(*bus);
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("no shutdown from logind"), std::string::npos) << logged;
}

TEST_F(RealSourceTest, ABusThatNeverAnswersDoesNotHoldUpTheShutdownSource) {
    SilentSocket silent;
    ASSERT_TRUE(silent.bound());
    std::string error;
    auto quiet = dbus::Bus::openAddress(silent.address(), &error);
    ASSERT_TRUE(quiet) << error;
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(LogindShutdown::connect(quiet, dbus::login1::busName, &error)) << error;
    // Far below the wait for a hello the bus never sends.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.5);
}

TEST_F(LogindShutdownTest, AFakedPrepareForShutdownIsIgnored) {
    handOver({trigger("out", SD::LoginState{.event = Login::logoff})});
    auto spoofer = connect();
    BusTest::sendBothWays(*spoofer, *bus, [&] {
        dbus::Message m = spoofer->newSignal(dbus::login1::managerPath, dbus::login1::managerInterface,
                                             "PrepareForShutdown");
        m.append(true);
        return m;
    });
    drain(*spoofer, *bus);
    EXPECT_TRUE(recorder.fired.empty());
    EXPECT_FALSE(LoginSession::shared().isReplyPending());
}

// --- Sleep, wake and the lock from logind, through the observers

TEST_F(RealSourceTest, LogindSleepAndLockReachTheirObservers) {
    FakeLogind logind(address());
    ASSERT_TRUE(logind.started());
    auto sources = followLogind();
    ASSERT_TRUE(sources);

    auto sleeper = recorder.make<WorkspaceObserver>();
    sleeper->setTriggers({trigger("sleep", SD::Workspace{.event = SD::Workspace::Event::sleep}),
                          trigger("wake", SD::Workspace{.event = SD::Workspace::Event::wake})});
    bool delayHeldAtSleepTrigger = false;
    sleeper->setTriggerHandler([&](const ShortcutData& s) {
        recorder.fired.push_back(s.id);
        if (s.id == "sleep") delayHeldAtSleepTrigger = logind.isHeld(0);
    });
    logind.prepareForSleep(true);
    ASSERT_TRUE(loop->runUntil([&] { return !recorder.fired.empty(); }));
    EXPECT_TRUE(delayHeldAtSleepTrigger);
    EXPECT_FALSE(logind.isHeld(0, 5.0));  // handed over: the machine may sleep
    logind.prepareForSleep(false);
    ASSERT_TRUE(loop->runUntil([&] { return recorder.fired.size() == 2; }));
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"sleep", "wake"}));

    auto lock = recorder.make<ScreenLockObserver>();
    lock->setTriggers({trigger("locked", SD::ScreenLockStatus{.locked = true}),
                       trigger("unlocked", SD::ScreenLockStatus{.locked = false})});
    lock->startObserving();
    logind.setLocked(true);
    ASSERT_TRUE(loop->runUntil([&] { return !recorder.fired.empty(); }));
    logind.setLocked(false);
    ASSERT_TRUE(loop->runUntil([&] { return recorder.fired.size() == 2; }));
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"locked", "unlocked"}));
}

// A sleep shortcut that pauses the music or syncs a folder must finish
// before the machine goes down, also while a long shortcut (a backup) runs
// and other runs wait behind it: the sleep shortcut starts at once, beside
// the backup, and the delay lock is held until its script has exited, at
// most logind's own delay limit less a margin.
TEST_F(RealSourceTest, TheSleepShortcutStartsBesideALongShortcutAndHoldsTheDelayUntilItExitsAtMostLogindsLimit) {
    FakeLogind::Options options;
    options.inhibitDelayMaxUSec = 3000000;
    FakeLogind logind(address(), options);
    ASSERT_TRUE(logind.started());
    auto workspace = LogindWorkspace::connect(bus);
    ASSERT_TRUE(workspace);
    ScopedWorkspaceBackend scopedWorkspace(workspace);
    ASSERT_TRUE(loop->runUntil([&] { return workspace->holdsSleepDelay(); }));
    ASSERT_TRUE(loop->runUntil([&] { return workspace->sleepDelayLimit() < 2.5; }));
    EXPECT_DOUBLE_EQ(workspace->sleepDelayLimit(), 2.4);

    // Each script notes its start, then waits at its gate for the test.
    TempDir dir;
    Gate backupGate(dir.file("backup-gate")), sleepGate(dir.file("sleep-gate"));
    ASSERT_TRUE(backupGate.created() && sleepGate.created());
    const std::string backupStarted = dir.file("backup-started"), sleepStarted = dir.file("sleep-started");
    writeScript(dir, "Backup", ": > '" + backupStarted + "'\n" + backupGate.waitLine());
    writeScript(dir, "Music", ": > '" + sleepStarted + "'\n" + sleepGate.waitLine());
    writeScript(dir, "Lamp", ":\n");
    auto model = std::make_shared<ShortcutModel>(URL::fileURLWithPath(dir.file("data"), true));
    auto daemon = ShortcutDaemon::make(model, libraryOf(dir));
    model->data.shortcuts = {trigger("sleep", SD::Workspace{.event = SD::Workspace::Event::sleep}, "Home/Music")};
    daemon->distributeTriggers();
    auto started = [](const std::string& path) { return [path] { return std::filesystem::exists(path); }; };
    auto openSleepGate = [&] {
        ASSERT_TRUE(loop->runUntil([&] { return sleepGate.openIfWaitedAt(); }, kMustCome));
        std::filesystem::remove(sleepStarted);
    };
    struct OpenAtEnd {
        ~OpenAtEnd() {
            backup.openIfWaitedAt();
            music.openIfWaitedAt();
        }
        const Gate& backup;
        const Gate& music;
    } openAtEnd{backupGate, sleepGate};

    daemon->shortcutRunner->run(ShortcutRunner::Action{"Home/Backup", std::nullopt});
    daemon->shortcutRunner->run(ShortcutRunner::Action{"Home/Lamp", std::nullopt});  // waits its turn
    ASSERT_TRUE(loop->runUntil(started(backupStarted), kMustCome));

    logind.prepareForSleep(true);
    ASSERT_TRUE(loop->runUntil(started(sleepStarted), kMustCome));
    loop->runPending();
    EXPECT_TRUE(logind.isHeld(0));  // the script runs: the machine stays up
    EXPECT_TRUE(workspace->holdsSleepDelay());
    openSleepGate();
    ASSERT_TRUE(loop->runUntil([&] { return !workspace->holdsSleepDelay(); }, kMustCome));
    EXPECT_FALSE(logind.isHeld(0, 5.0));
    EXPECT_EQ(daemon->shortcutRunner->waitingRunCount(), 1u);  // the backup still holds the queue

    logind.prepareForSleep(false);
    ASSERT_TRUE(loop->runUntil([&] { return workspace->holdsSleepDelay(); }));
    logind.prepareForSleep(true);
    ASSERT_TRUE(loop->runUntil(started(sleepStarted), kMustCome));
    loop->advance(workspace->sleepDelayLimit() - 0.1);
    EXPECT_TRUE(logind.isHeld(1));
    loop->advance(0.1);
    EXPECT_FALSE(logind.isHeld(1, 5.0));  // a script that runs on does not keep the machine up for ever
    openSleepGate();
    ASSERT_TRUE(loop->runUntil([&] { return backupGate.openIfWaitedAt(); }, kMustCome));
    daemon.reset();  // waits for the runs under way
}

// A lid that flaps while the sleep shortcut runs: 23 signals from logind
// (12 sleeps, 11 wakes) start the shortcut once, and the sleeps that come
// while it runs join one run that waits for it, never a second run beside
// it. The last sleep's delay lock is held until that waiting run has ended.
TEST_F(RealSourceTest, SleepsWhileTheSleepShortcutRunsJoinOneRunThatWaitsForItNeverOneBesideIt) {
    FakeLogind logind(address());
    ASSERT_TRUE(logind.started());
    auto sources = followLogind();
    ASSERT_TRUE(sources);
    ASSERT_TRUE(loop->runUntil([&] { return sources->workspace->holdsSleepDelay(); }));

    // The script notes its start and end; a run that finds another one of
    // it under way notes "beside" and ends.
    TempDir dir;
    Gate gate(dir.file("gate"));
    ASSERT_TRUE(gate.created());
    const std::string order = dir.file("order"), busy = dir.file("busy");
    writeScript(dir, "Music",
                "if ! mkdir '" + busy + "' 2>/dev/null; then echo beside >> '" + order + "'; exit 0; fi\n" +
                    "echo S >> '" + order + "'\n" + gate.waitLine() + "echo E >> '" + order + "'\nrmdir '" + busy +
                    "'\n");
    struct OpenAtEnd {
        ~OpenAtEnd() { gate.openIfWaitedAt(); }
        const Gate& gate;
    } openAtEnd{gate};
    auto model = std::make_shared<ShortcutModel>(URL::fileURLWithPath(dir.file("data"), true));
    auto daemon = ShortcutDaemon::make(model, libraryOf(dir));
    model->data.shortcuts = {trigger("sleep", SD::Workspace{.event = SD::Workspace::Event::sleep}, "Home/Music")};
    daemon->distributeTriggers();
    // After the observer's own: once counted, the signal has fired.
    int heard = 0;
    auto& center = NSWorkspace::shared().notificationCenter();
    auto sleepToken = center.addObserver(NSWorkspaceWillSleepNotification, [&](const Notification&) { ++heard; });
    auto wakeToken = center.addObserver(NSWorkspaceDidWakeNotification, [&](const Notification&) { ++heard; });
    auto starts = [&] {
        const auto lines = linesOf(order);
        return std::count(lines.begin(), lines.end(), "S");
    };

    for (int i = 0; i < 23; ++i) logind.prepareForSleep(i % 2 == 0);
    ASSERT_TRUE(loop->runUntil([&] { return heard == 23; }, kMustCome));
    EXPECT_EQ(daemon->shortcutRunner->waitingRunCount(), 1u);
    ASSERT_TRUE(loop->runUntil([&] { return starts() == 1; }, kMustCome));
    ASSERT_TRUE(loop->runUntil([&] { return gate.openIfWaitedAt(); }, kMustCome));

    // The waiting run starts once the first has ended, and the machine
    // stays up for it, within logind's limit.
    ASSERT_TRUE(loop->runUntil([&] { return starts() == 2; }, kMustCome)) << TempDir::read(order);
    loop->advance(sources->workspace->sleepDelayLimit() - 0.1);
    EXPECT_TRUE(sources->workspace->holdsSleepDelay());
    const std::size_t lastLock = logind.inhibitors().size() - 1;
    EXPECT_TRUE(logind.isHeld(lastLock));
    ASSERT_TRUE(loop->runUntil([&] { return gate.openIfWaitedAt(); }, kMustCome));
    ASSERT_TRUE(loop->runUntil([&] { return !sources->workspace->holdsSleepDelay(); }, kMustCome));
    EXPECT_FALSE(logind.isHeld(lastLock, 5.0));
    center.removeObserver(sleepToken);
    center.removeObserver(wakeToken);
    daemon.reset();  // waits for a run under way
    EXPECT_EQ(linesOf(order), (std::vector<std::string>{"S", "E", "S", "E"}));
}

// Lock changes while another shortcut runs wait behind it, one run per
// trigger, in the order of their latest changes: whatever the changes were,
// the last run is the one of the state the screen ended in.
TEST_F(RealSourceTest, LockChangesWhileAShortcutRunsEndOnTheRunOfTheLastState) {
    FakeLogind logind(address());
    ASSERT_TRUE(logind.started());
    auto sources = followLogind();
    ASSERT_TRUE(sources);
    int heard = 0;
    auto& center = DistributedNotificationCenter::defaultCenter();
    struct Case {
        std::vector<bool> changes;
        std::vector<std::string> runs;
    };
    const std::vector<Case> cases{
        {{true, false, true}, {"unlocked", "locked"}},
        {{true, false, true, false}, {"locked", "unlocked"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.runs.back());
        TempDir dir;
        Gate gate(dir.file("gate"));
        ASSERT_TRUE(gate.created());
        const std::string order = dir.file("order"), busyStarted = dir.file("busy-started");
        writeScript(dir, "Busy", ": > '" + busyStarted + "'\n" + gate.waitLine());
        writeScript(dir, "Lock", "{ cat; echo; } >> '" + order + "'\n");
        auto model = std::make_shared<ShortcutModel>(URL::fileURLWithPath(dir.file("data"), true));
        auto daemon = ShortcutDaemon::make(model, libraryOf(dir));
        model->data.shortcuts = {trigger("locked", SD::ScreenLockStatus{.locked = true}, "Home/Lock"),
                                 trigger("unlocked", SD::ScreenLockStatus{.locked = false}, "Home/Lock")};
        daemon->distributeTriggers();
        // After the observer's own: once counted, the change has fired.
        heard = 0;
        auto count = [&](const Notification&) { ++heard; };
        auto lockToken = center.addObserver(ScreenLockObserver::screenIsLocked, count);
        auto unlockToken = center.addObserver(ScreenLockObserver::screenIsUnlocked, count);

        daemon->shortcutRunner->run(ShortcutRunner::Action{"Home/Busy", std::nullopt});
        ASSERT_TRUE(loop->runUntil([&] { return std::filesystem::exists(busyStarted); }, kMustCome));
        for (bool locked : c.changes) logind.setLocked(locked);
        ASSERT_TRUE(loop->runUntil([&] { return heard == int(c.changes.size()); }, kMustCome));
        EXPECT_EQ(daemon->shortcutRunner->waitingRunCount(), 2u);
        ASSERT_TRUE(loop->runUntil([&] { return gate.openIfWaitedAt(); }, kMustCome));
        ASSERT_TRUE(loop->runUntil([&] { return linesOf(order).size() >= c.runs.size(); }, kMustCome));
        daemon.reset();  // waits for a run under way
        EXPECT_EQ(linesOf(order), c.runs);

        center.removeObserver(lockToken);
        center.removeObserver(unlockToken);
        // Unlocked again for the next case.
        if (c.changes.back()) {
            heard = 0;
            lockToken = center.addObserver(ScreenLockObserver::screenIsUnlocked, count);
            logind.setLocked(false);
            ASSERT_TRUE(loop->runUntil([&] { return heard == 1; }, kMustCome));
            center.removeObserver(lockToken);
        }
    }
}

// A hundred lock changes from logind, each firing a trigger whose
// shortcut is a real script, then a sleep and a folder event: the sleep
// shortcut starts at once, the folder's waits for a few runs at most, not
// for the whole storm, and the last lock run is the one of the state the
// storm ended in (unlocked, whose run was the first to wait). The first
// lock run is held until the sleep and the folder runs were asked for, so
// the storm meets runs still waiting, as on a machine too busy to start
// them, and the order does not hang on timing.
TEST_F(RealSourceTest, AStormOfLockChangesKeepsNeitherTheSleepNorTheFolderShortcutWaiting) {
    FakeLogind logind(address());
    ASSERT_TRUE(logind.started());
    auto sources = followLogind();
    ASSERT_TRUE(sources);
    ASSERT_TRUE(loop->runUntil([&] { return sources->workspace->holdsSleepDelay(); }));

    // Every script notes its start in one file, where the test marks the
    // sleep's arrival before the engine hears of it: "L" and "U" for the
    // lock triggers' runs.
    TempDir dir;
    const std::string order = dir.file("order");
    const std::string first = dir.file("first");
    Gate gate(dir.file("gate"));
    ASSERT_TRUE(gate.created());
    writeScript(dir, "Lock",
                "if [ \"$(cat)\" = locked ]; then echo L; else echo U; fi >> '" + order + "'\n" +
                    "if mkdir '" + first + "' 2>/dev/null; then " + gate.waitLine() + "fi\n");
    writeScript(dir, "Sleep", "echo S >> '" + order + "'\n");
    writeScript(dir, "Folder", "echo F >> '" + order + "'\n");
    auto note = [&](const char* mark) { std::ofstream(order, std::ios::app) << mark << "\n"; };
    int willSleep = 0;
    auto token = NSWorkspace::shared().notificationCenter().addObserver(NSWorkspaceWillSleepNotification,
                                                                        [&](const Notification&) {
                                                                            note("|");
                                                                            ++willSleep;
                                                                        });
    auto model = std::make_shared<ShortcutModel>(URL::fileURLWithPath(dir.file("data"), true));
    auto daemon = ShortcutDaemon::make(model, libraryOf(dir));
    ShortcutData folder = trigger("folder", SD::Folder{.bookmarkData = Data{1}}, "Home/Folder");
    model->data.shortcuts = {trigger("locked", SD::ScreenLockStatus{.locked = true}, "Home/Lock"),
                             trigger("unlocked", SD::ScreenLockStatus{.locked = false}, "Home/Lock"),
                             trigger("sleep", SD::Workspace{.event = SD::Workspace::Event::sleep}, "Home/Sleep"),
                             folder};
    daemon->distributeTriggers();

    for (int i = 0; i < 50; ++i) {
        logind.setLocked(true);
        logind.setLocked(false);
    }
    logind.prepareForSleep(true);
    ASSERT_TRUE(loop->runUntil([&] { return willSleep == 1; }, 60));
    ASSERT_TRUE(daemon->folderObserver->triggerHandler());
    daemon->folderObserver->triggerHandler()(folder);
    // The held run (when a lock change was heard before the sleep) lets
    // go only now that the sleep's and the folder's runs were asked for.
    ASSERT_TRUE(loop->runUntil([&] { return gate.openIfWaitedAt(); }, 60));
    auto marks = [&] {
        std::string text = TempDir::read(order);
        std::erase(text, '\n');
        return text;
    };
    ASSERT_TRUE(loop->runUntil([&] { return marks().find('F') != std::string::npos; }, 60)) << marks();
    NSWorkspace::shared().notificationCenter().removeObserver(token);
    daemon.reset();  // waits for a run under way

    const std::string all = marks();
    ASSERT_NE(all.find('|'), std::string::npos) << all;
    ASSERT_LT(all.find('|'), all.find('S')) << all;
    std::string runs = all;
    std::erase(runs, '|');
    // At most the held run was under way when the sleep came (and its
    // script may note its start after the sleep's): the sleep's is next.
    EXPECT_LE(runs.find('S'), 1u) << all;
    // Between the held run and the folder's at most one run of each lock
    // trigger, the two that waited however many changes came.
    const auto heldAt = runs.find_first_of("LU"), folderAt = runs.find('F');
    ASSERT_LT(heldAt, folderAt) << all;
    ASSERT_LT(runs.find('S'), folderAt) << all;
    EXPECT_LE(std::count_if(runs.begin() + std::ptrdiff_t(heldAt) + 1, runs.begin() + std::ptrdiff_t(folderAt),
                            [](char mark) { return mark == 'L' || mark == 'U'; }),
              2)
        << all;
    // The storm ended unlocked: the last lock run is the unlocked one's.
    EXPECT_EQ(runs[runs.find_last_of("LU")], 'U') << all;
}

// --- Power from the kernel's power-supply folder

namespace {

class SysfsPowerTest : public ObserverTest {
protected:
    void supply(const std::string& name, std::vector<std::pair<std::string, std::string>> attributes) {
        for (const auto& [attribute, value] : attributes) root.write(name + "/" + attribute, value + "\n");
    }
    TempDir root;
    std::shared_ptr<SysfsPowerSources> sources = std::make_shared<SysfsPowerSources>(root.path());
    ScopedPowerSourcesBackend scope{sources};
};

}  // namespace

TEST_F(SysfsPowerTest, BatteriesAndAdaptersAreReadFromTheFolder) {
    EXPECT_FALSE(PowerStatusObserver::readPowerState().hasBattery);  // an empty folder: a desktop
    supply("AC", {{"type", "Mains"}, {"online", "1"}});
    supply("hidpp_battery_0", {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "5"}});
    EXPECT_FALSE(PowerStatusObserver::readPowerState().hasBattery);  // a mouse is no power source
    supply("BAT0", {{"type", "Battery"}, {"present", "1"}, {"status", "Charging"}, {"capacity", "55"}});
    auto state = PowerStatusObserver::readPowerState();
    EXPECT_FALSE(state.onBattery);
    EXPECT_EQ(state.capacity, 55);

    auto observer = make<PowerStatusObserver>();
    observer->setTriggers({trigger("unplugged", SD::PowerStatus{.event = Power::acAdapterDisconnected, .percentage = 0}),
                           trigger("low", SD::PowerStatus{.event = Power::batteryBelow, .percentage = 50})});
    observer->startPolling();
    supply("AC", {{"online", "0"}});
    supply("BAT0", {{"status", "Discharging"}, {"capacity", "49"}});
    loop->advance(PowerStatusObserver::pollInterval);
    EXPECT_EQ(takeFired(), (std::vector<std::string>{"unplugged", "low"}));

    // An adapter whose state cannot be read is no reading, not "offline".
    supply("AC", {{"online", "garbled"}});
    EXPECT_EQ(sources->copyPowerSourcesInfo(), nullptr);
    supply("AC", {{"online", "1"}});
    loop->advance(PowerStatusObserver::pollInterval);
    supply("AC", {{"online", "garbled"}});
    loop->advance(PowerStatusObserver::pollInterval);
    EXPECT_TRUE(takeFired().empty());
}

TEST_F(SysfsPowerTest, WithoutCapacityTheChargeIsWorkedOutAndWithoutAdapterTheStatusDecides) {
    supply("BAT1", {{"type", "Battery"}, {"status", "Discharging"}, {"energy_now", "30000000"},
                    {"energy_full", "40000000"}});
    auto state = PowerStatusObserver::readPowerState();
    EXPECT_TRUE(state.onBattery);
    EXPECT_EQ(state.capacity, 75);

    supply("BAT1", {{"status", "Full"}, {"capacity", "not a number"}});
    EXPECT_FALSE(PowerStatusObserver::readPowerState().onBattery);
    EXPECT_EQ(PowerStatusObserver::readPowerState().capacity, 75);

    supply("BAT1", {{"present", "0"}});
    EXPECT_FALSE(PowerStatusObserver::readPowerState().hasBattery);

    // A folder that cannot be read gives no snapshot at all.
    auto missing = std::make_shared<SysfsPowerSources>(root.file("missing"));
    EXPECT_EQ(missing->copyPowerSourcesInfo(), nullptr);
}

// --- Logout from the desktop's session manager (XSMP)

namespace {

class XSMPTest : public ObserverTest {
protected:
    void SetUp() override {
        ObserverTest::SetUp();
        ASSERT_TRUE(manager.running());
        auto line = manager.readLine(10.0);
        ASSERT_TRUE(line && line->rfind("address ", 0) == 0) << line.value_or("(nothing)");
        std::string error;
        source = XSMPSession::connect(line->substr(8), &error);
        ASSERT_TRUE(source) << error;
        ASSERT_TRUE(waitFor("registered"));
        // Connected on a thread of its own; the loop takes the connection over.
        ASSERT_TRUE(loop->runUntil([&] { return source->isConnected(); }));
        scope = std::make_unique<ScopedLoginSessionBackend>(source);
        observer->setTriggers({trigger("out", SD::LoginState{.event = Login::logoff})});
        LoginSession::shared().setShouldTerminateHandler([this] { return observer->determineTerminateReply(); });
        LoginSession::shared().setTerminationHandler([this] { terminated = true; });
    }
    void TearDown() override {
        scope.reset();
        source.reset();
        ObserverTest::TearDown();
    }
    // Reads the manager's lines until one starts with `prefix`; the others
    // are kept.
    bool waitFor(const std::string& prefix, double seconds = 10.0) {
        while (auto line = manager.readLine(seconds)) {
            seen.push_back(*line);
            if (line->rfind(prefix, 0) == 0) return true;
        }
        return false;
    }
    // The same while the client keeps handling what the manager sends.
    bool turnUntil(const std::string& prefix) {
        return loop->runUntil([&] {
            auto line = manager.readLine(0.01);
            if (!line) return false;
            seen.push_back(*line);
            return line->rfind(prefix, 0) == 0;
        });
    }
    void signal(int number) {
        ASSERT_EQ(::kill(manager.pid(), number), 0);
        ASSERT_TRUE(waitFor("sent " + std::to_string(number)));
    }

    ChildProcess manager{{FAKE_SESSION_MANAGER}};
    std::shared_ptr<XSMPSession> source;
    std::unique_ptr<ScopedLoginSessionBackend> scope;
    std::shared_ptr<LoginStateObserver> observer = make<LoginStateObserver>();
    std::vector<std::string> seen;
    bool terminated = false;
};

}  // namespace

namespace {

// A TCP port on the loopback that is bound but not listening: connections
// to it are refused, which libICE answers by trying again for seconds.
class RefusingPort {
public:
    RefusingPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~RefusingPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// SESSION_MANAGER may name an address that refuses, which costs libICE
// seconds of retries: the program neither starts nor ends later for it, and
// learns of the failure on the loop.
TEST_F(ObserverTest, ASessionManagerThatRefusesHoldsNothingUp) {
    RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    auto start = std::chrono::steady_clock::now();
    std::string error;
    auto source = XSMPSession::connect("tcp/127.0.0.1:" + std::to_string(refusing.port()), &error);
    ASSERT_TRUE(source) << error;
    EXPECT_LT(secondsSince(start), 1.0);  // seconds when it waited
    EXPECT_FALSE(source->isConnected());
    EXPECT_FALSE(source->attemptEnded());

    // Waited for here only so no attempt is left to the next test.
    ASSERT_TRUE(loop->runUntil([&] { return source->attemptEnded(); }, 60.0));
    EXPECT_FALSE(source->isConnected());
}

// The test's session manager is reached on the abstract socket only: a
// socket in the file system would need /tmp/.ICE-unix, which outlives it.
TEST_F(XSMPTest, TheClientReachesTheManagerWithoutASocketInTheFileSystem) {
    EXPECT_TRUE(source->isConnected());
    EXPECT_EQ(fileSystemSocketsOf(manager.pid()), std::vector<std::string>{});
}

TEST_F(XSMPTest, TheClientAsksNeverToBeRestarted) {
    ASSERT_TRUE(waitFor("property RestartStyleHint"));
    EXPECT_EQ(seen.back(), "property RestartStyleHint 3");
    EXPECT_FALSE(source->clientID().empty());
}

TEST_F(XSMPTest, ALogoutRunsTheLogoutTriggersAndTheManagerHearsBackAfterTwoSeconds) {
    signal(SIGUSR1);
    ASSERT_TRUE(loop->runUntil([&] { return !fired.empty(); }));
    EXPECT_EQ(takeFired(), std::vector<std::string>{"out"});
    EXPECT_EQ(messages("LoginStateObserver.determineTerminateReply"), std::vector<std::string>{"Logout"});
    EXPECT_FALSE(waitFor("save-yourself-done", 0.3));
    loop->advance(2);
    EXPECT_TRUE(terminated);
    EXPECT_TRUE(waitFor("save-yourself-done"));
    EXPECT_EQ(seen.back(), "save-yourself-done 1");
}

TEST_F(XSMPTest, ASaveWithoutShutdownIsAnsweredAtOnceAndDieEndsTheAgent) {
    signal(SIGHUP);
    ASSERT_TRUE(turnUntil("save-yourself-done"));
    EXPECT_EQ(seen.back(), "save-yourself-done 1");
    EXPECT_FALSE(terminated);
    EXPECT_TRUE(fired.empty());

    signal(SIGUSR2);
    ASSERT_TRUE(loop->runUntil([&] { return terminated; }));
    EXPECT_TRUE(fired.empty());
    loop->runPending();
    EXPECT_FALSE(source->isConnected());
    EXPECT_TRUE(waitFor("closed"));
}
