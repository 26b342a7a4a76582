/*
 * Tests the workspace sleep and wake notifications over a simulated workspace and over
 * LogindWorkspace. LogindWorkspace turns logind's PrepareForSleep signal into will-sleep and
 * did-wake notifications while holding a sleep delay lock. The file also checks that programs
 * opened through xdgOpen start in the session's state. SleepRecorder collects the notifications as
 * they are delivered. The logind tests run the bus loop so that logind's answers and signals can
 * arrive.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BusTest.h"
#include "ChildStart.h"
#include "FakeLogind.h"
#include "LogindWorkspace.h"
#include "NSWorkspace.h"
#include "TempDir.h"

namespace {

// Records the workspace's sleep and wake notifications with the wall and
// uptime clocks at delivery.
class SleepRecorder {
public:
    // One delivered notification: its name, both clocks at delivery, and whether its object was
    // the shared workspace.
    struct Entry {
        std::string name;
        double wall, uptime;
        bool fromWorkspace;
    };
    SleepRecorder() {
        auto& center = NSWorkspace::shared().notificationCenter();
        for (const char* name : {NSWorkspaceWillSleepNotification, NSWorkspaceDidWakeNotification}) {
            tokens_.push_back(center.addObserver(name, [this](const Notification& n) {
                // any_cast on a pointer gives null when the object holds no NSWorkspace pointer,
                // so such notifications record false.
                auto* object = std::any_cast<NSWorkspace*>(&n.object);
                entries.push_back(Entry{n.name, RunLoop::main().wallNow(), RunLoop::main().uptimeNow(),
                                        object && *object == &NSWorkspace::shared()});
                // The hook runs after the entry is stored, so it sees that entry counted in
                // entries.
                if (onEntry) onEntry();
            }));
        }
    }
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& e : entries) result.push_back(e.name);
        return result;
    }
    std::vector<Entry> entries;
    std::function<void()> onEntry;

private:
    std::vector<NotificationCenter::ObserverToken> tokens_;
};

const std::vector<std::string> kSleepThenWake{NSWorkspaceWillSleepNotification, NSWorkspaceDidWakeNotification};

}  // namespace

TEST(NSWorkspaceTest, NotificationNamesAreTheirOwnConstantNames) {
    EXPECT_STREQ(NSWorkspaceWillSleepNotification, "NSWorkspaceWillSleepNotification");
    EXPECT_STREQ(NSWorkspaceDidWakeNotification, "NSWorkspaceDidWakeNotification");
    EXPECT_STREQ(NSWorkspaceSessionDidResignActiveNotification, "NSWorkspaceSessionDidResignActiveNotification");
    EXPECT_STREQ(NSWorkspaceDidDeactivateApplicationNotification, "NSWorkspaceDidDeactivateApplicationNotification");
    // The workspace has its own notification center, separate from the default one.
    EXPECT_NE(&NSWorkspace::shared().notificationCenter(), &NotificationCenter::defaultCenter());
}

TEST(NSWorkspaceTest, ASimulatedSleepPostsBothNotificationsAroundTheSleep) {
    TestRunLoop loop;
    auto workspace = std::make_shared<SimulatedWorkspace>();
    ScopedWorkspaceBackend scope(workspace);
    EXPECT_EQ(NSWorkspace::shared().backend(), workspace);
    SleepRecorder recorder;

    // A simulated sleep of 3600 seconds posts both notifications. The wall clock moves by 3600 and
    // uptime does not move at all, as on a machine that slept.
    workspace->sleep(3600);
    ASSERT_EQ(recorder.names(), kSleepThenWake);
    EXPECT_TRUE(recorder.entries[0].fromWorkspace);
    EXPECT_DOUBLE_EQ(recorder.entries[1].wall - recorder.entries[0].wall, 3600);
    EXPECT_DOUBLE_EQ(recorder.entries[1].uptime, recorder.entries[0].uptime);

    workspace->post(NSWorkspaceScreensDidSleepNotification);  // not recorded: another name
    EXPECT_EQ(recorder.entries.size(), 2u);
}

namespace {

class LogindWorkspaceTest : public BusTest {};

}  // namespace

TEST_F(LogindWorkspaceTest, PrepareForSleepBecomesWillSleepAndDidWakeUnderADelayLock) {
    FakeLogind logind(address());
    ASSERT_TRUE(logind.started());
    auto bus = connect();
    std::string error;
    auto workspace = LogindWorkspace::connect(bus, dbus::login1::busName, &error);
    ASSERT_TRUE(workspace) << error;
    ScopedWorkspaceBackend scope(workspace);
    SleepRecorder recorder;
    std::vector<bool> delayHeldAtDelivery;
    // For each delivered notification, records whether the inhibitor at that position is held. The
    // first delivery checks inhibitor 0 and the second checks inhibitor 1.
    recorder.onEntry = [&] { delayHeldAtDelivery.push_back(logind.isHeld(delayHeldAtDelivery.size())); };

    // Asked for without waiting; logind's answer comes on the loop.
    ASSERT_TRUE(loop->runUntil([&] { return workspace->holdsSleepDelay(); }));
    // The one inhibitor is the sleep delay lock.
    ASSERT_EQ(logind.inhibitors().size(), 1u);
    EXPECT_EQ(logind.inhibitors()[0].what, "sleep");
    EXPECT_EQ(logind.inhibitors()[0].who, "Cadensor");
    EXPECT_EQ(logind.inhibitors()[0].mode, "delay");
    EXPECT_TRUE(workspace->holdsSleepDelay());

    logind.prepareForSleep(true);
    ASSERT_TRUE(loop->runUntil([&] { return recorder.entries.size() == 1; }));
    // The sleep waits for the observers, then may go ahead.
    EXPECT_FALSE(logind.isHeld(0, 10.0));
    EXPECT_FALSE(workspace->holdsSleepDelay());

    logind.prepareForSleep(false);
    ASSERT_TRUE(loop->runUntil([&] { return recorder.entries.size() == 2; }));
    EXPECT_EQ(recorder.names(), kSleepThenWake);
    EXPECT_TRUE(recorder.entries[1].fromWorkspace);
    // A fresh delay lock is asked for at the wake, without holding it up.
    ASSERT_TRUE(loop->runUntil([&] { return workspace->holdsSleepDelay(); }));
    // The wake adds a second inhibitor rather than reusing the released one.
    ASSERT_EQ(logind.inhibitors().size(), 2u);
    // At the will-sleep delivery, the first lock was still held.
    EXPECT_EQ(delayHeldAtDelivery.front(), true);
    EXPECT_TRUE(logind.isHeld(1));
}

TEST_F(LogindWorkspaceTest, AFakedPrepareForSleepIsIgnored) {
    FakeLogind::Options options;
    options.busName = "org.cadensor.test.login1";
    FakeLogind logind(address(), options);
    ASSERT_TRUE(logind.started());
    auto bus = connect();
    auto spoofer = connect();
    auto workspace = LogindWorkspace::connect(bus, options.busName);
    ASSERT_TRUE(workspace);
    // The delay lock is asked for without waiting.
    ASSERT_TRUE(loop->runUntil([&] { return workspace->holdsSleepDelay(); }));
    ScopedWorkspaceBackend scope(workspace);
    SleepRecorder recorder;

    // The forged PrepareForSleep comes from a connection that does not own the logind name used
    // here.
    BusTest::sendBothWays(*spoofer, *bus, [&] {
        dbus::Message m = spoofer->newSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                             "PrepareForSleep");
        m.append(true);
        return m;
    });
    drain(*spoofer, *bus);
    EXPECT_TRUE(recorder.entries.empty());
    // No notification came, and the delay lock was not released for a sleep that never happened.
    EXPECT_TRUE(workspace->holdsSleepDelay());
}

TEST_F(LogindWorkspaceTest, WithoutADelayLockSleepAndWakeStillArrive) {
    FakeLogind logind(address());
    ASSERT_TRUE(logind.started());
    // Every inhibit request is refused from the start, so no delay lock is held.
    logind.setInhibitFails(true);
    auto bus = connect();
    auto workspace = LogindWorkspace::connect(bus);
    ASSERT_TRUE(workspace);
    EXPECT_FALSE(workspace->holdsSleepDelay());
    ScopedWorkspaceBackend scope(workspace);
    SleepRecorder recorder;

    logind.prepareForSleep(true);
    logind.prepareForSleep(false);
    // Both notifications arrive in order, with no lock to release.
    ASSERT_TRUE(loop->runUntil([&] { return recorder.entries.size() == 2; }));
    EXPECT_EQ(recorder.names(), kSleepThenWake);
}

// A logind that restarts has forgotten every lock it gave out: the next
// sleep would not wait for the sleep triggers unless a new one is taken at
// once from the new logind, with its own delay limit.
TEST_F(LogindWorkspaceTest, ANewDelayLockIsTakenFromALogindThatRestarted) {
    auto logind = std::make_unique<FakeLogind>(address());
    ASSERT_TRUE(logind->started());
    auto bus = connect();
    auto workspace = LogindWorkspace::connect(bus);
    ASSERT_TRUE(workspace);
    ASSERT_TRUE(loop->runUntil([&] { return workspace->holdsSleepDelay(); }));
    // With the default fake logind, the limit is 4.0.
    EXPECT_DOUBLE_EQ(workspace->sleepDelayLimit(), 4.0);

    logind.reset();
    FakeLogind::Options options;
    // 20,000,000 microseconds is 20 seconds. The limit read from the new logind below is 19.0, one
    // second under it.
    options.inhibitDelayMaxUSec = 20000000;
    FakeLogind restarted(address(), options);
    ASSERT_TRUE(restarted.started());
    // The new lock is taken without any sleep signal, as soon as the new logind is up.
    ASSERT_TRUE(loop->runUntil([&] { return restarted.inhibitors().size() == 1; }));
    EXPECT_EQ(restarted.inhibitors()[0].mode, "delay");
    ASSERT_TRUE(loop->runUntil([&] { return workspace->holdsSleepDelay(); }));
    EXPECT_TRUE(restarted.isHeld(0));
    ASSERT_TRUE(loop->runUntil([&] { return workspace->sleepDelayLimit() > 4.0; }));
    EXPECT_DOUBLE_EQ(workspace->sleepDelayLimit(), 19.0);
}

// A program opened through xdg-open starts as the session would start it,
// whatever limit, signal handling and descriptors this program gave itself.
TEST(XdgOpenTest, TheOpenerStartsWithTheSessionsLimitSignalsAndNoneOfOurDescriptors) {
    TestRunLoop loop;
    TempDir dir;
    const std::string report = dir.file("report");
    // The fake opener writes its report to a .part file and renames it when done, so the test
    // never reads a half-written report.
    std::string opener = dir.write("bin/xdg-open", "#!/bin/sh\nexec > '" + report + ".part'\n" +
                                                       RaisedProgramState::reportingScript() + "mv '" + report +
                                                       ".part' '" + report + "'\n");
    ::chmod(opener.c_str(), 0755);
    const char* path = std::getenv("PATH");
    // The fake opener's directory goes first in PATH, so it is found before any installed one.
    ScopedEnv searched("PATH", dir.file("bin") + ":" + (path ? path : "/usr/bin:/bin"));
    ScopedEnv mark("CHILD_START_MARK", "inherited");
    RaisedProgramState raised;

    ASSERT_TRUE(xdgOpen(URL::fileURLWithPath(dir.path(), true)));
    ASSERT_TRUE(loop->runUntil([&] { return std::filesystem::exists(report); }, 30));
    // The report must match what a program started by the session reports.
    EXPECT_EQ(TempDir::read(report), RaisedProgramState::sessionReport() + "\n");
}
