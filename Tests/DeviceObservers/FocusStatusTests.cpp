/*
 * Tests the focus sources: NotificationsFocusStatus, which follows the Inhibited property of a
 * notification server, and GSettingsFocusStatus, which reads GNOME's show-banners setting. The
 * notification tests run on a private D-Bus bus set up by BusTest, served by FakeNotifications. A
 * look at NotificationsFocusStatus does not wait on the bus; it returns the value last read and
 * starts a new read, so freshFocus looks twice around a run of the loop. When there is no server
 * or no Inhibited property, a fallback source answers and the status reports itself absent.
 * makeSystemFocusStatusBackend is checked to prefer the notification server and fall back on the
 * GNOME setting.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "BusTest.h"
#include "FakeService.h"
#include "FocusModeObserver.h"
#include "FocusStatus.h"
#include "GSettingsFocusStatus.h"
#include "NotificationsFocusStatus.h"
#include "ObserverTestSupport.h"
#include "RequiredTool.h"

using namespace observertest;

namespace {

// Tests never read or change the user's desktop settings.
const bool kMemorySettings = [] {
    // Runs during static initialisation, before any test creates a settings object, so settings
    // reads and writes in this binary go to memory.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    return true;
}();

class NotificationsFocusStatusTest : public BusTest {};

// A look answers with the value last read and starts the next reading;
// what that reading found once it has ended.
std::optional<bool> freshFocus(TestRunLoop& loop, NotificationsFocusStatus& status) {
    // The first look only starts a read; its stale value is discarded.
    status.isFocused();
    EXPECT_TRUE(loop->runUntil([&] { return !status.isReading(); }));
    return status.isFocused();
}

TEST_F(NotificationsFocusStatusTest, FollowsTheServersInhibitedProperty) {
    FakeNotifications server(address());
    ASSERT_TRUE(server.started());
    auto bus = connect();
    std::string error;
    auto status = NotificationsFocusStatus::connect(bus, NotificationsFocusStatus::busName, &error);
    ASSERT_TRUE(status) << error;
    EXPECT_EQ(freshFocus(loop, *status), false);
    server.setInhibited(true);
    EXPECT_EQ(freshFocus(loop, *status), true);

    // Another thread gets the value last read; the bus is the main thread's.
    std::optional<bool> elsewhere;
    std::thread([&] { elsewhere = status->isFocused(); }).join();
    EXPECT_EQ(elsewhere, true);
}

TEST_F(NotificationsFocusStatusTest, WithoutARunningServerOrItsPropertyTheFallbackAnswers) {
    auto bus = connect();
    auto fallback = std::make_shared<SimulatedFocusStatus>();
    fallback->setFocused(true);
    // No error string is asked for. Connecting succeeds even with no server running, and the
    // fallback answers.
    auto none = NotificationsFocusStatus::connect(bus, NotificationsFocusStatus::busName, nullptr, fallback);
    ASSERT_TRUE(none);
    EXPECT_EQ(freshFocus(loop, *none), true);
    EXPECT_TRUE(none->isAbsent());
    // Without a fallback, the answer is nullopt (unknown) rather than false.
    auto alone = NotificationsFocusStatus::connect(bus);
    EXPECT_EQ(freshFocus(loop, *alone), std::nullopt);

    // A server without the Inhibited property is handled like no server.
    FakeNotifications older(address(), {.offersInhibited = false});
    ASSERT_TRUE(older.started());
    auto status = NotificationsFocusStatus::connect(bus, NotificationsFocusStatus::busName, nullptr, fallback);
    EXPECT_EQ(freshFocus(loop, *status), true);
    EXPECT_TRUE(status->isAbsent());
}

// A server that takes calls and answers late: no look waits for it, the
// calls do not pile up, and its late answer is used.
TEST_F(NotificationsFocusStatusTest, ASilentServerHoldsNoLookUp) {
    FakeNotifications server(address());
    ASSERT_TRUE(server.started());
    auto bus = connect();
    auto status = NotificationsFocusStatus::connect(bus);
    EXPECT_EQ(freshFocus(loop, *status), false);
    server.setSilent(true);
    auto start = std::chrono::steady_clock::now();
    // Five looks while the server is silent must each return the last value and together take
    // under a second, so none waits on a call.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(status->isFocused(), false);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
    server.setInhibited(true);
    server.setSilent(false);
    // The value changes only once the late answer is handled on the loop.
    EXPECT_TRUE(loop->runUntil([&] { return status->isFocused() == true; }));
}

TEST_F(NotificationsFocusStatusTest, TheServerGoingAwayReadsAsNoFocus) {
    auto server = std::make_unique<FakeNotifications>(address(), FakeNotifications::Options{.inhibited = true});
    auto bus = connect();
    auto status = NotificationsFocusStatus::connect(bus);
    ASSERT_TRUE(status);
    EXPECT_EQ(freshFocus(loop, *status), true);
    server.reset();
    // Losing the server may read as false or as unknown; value_or(false) accepts both as no focus.
    EXPECT_EQ(INFocusStatus{freshFocus(loop, *status)}.isFocused.value_or(false), false);
}

TEST_F(NotificationsFocusStatusTest, InhibitedNotificationsFireTheFocusTriggerAtTheNextPoll) {
    FakeNotifications server(address());
    auto bus = connect();
    auto status = NotificationsFocusStatus::connect(bus);
    ASSERT_TRUE(status);
    EXPECT_EQ(freshFocus(loop, *status), false);
    ScopedFocusStatusBackend backend(status);
    Firings firings;
    auto observer = std::make_shared<FocusModeObserver>();
    firings.attach(*observer);
    observer->setTriggers({trigger("on", SD::FocusStatus{.isOn = true, .anyFocusChange = true})});

    // The server announces the change; the value follows it before the poll.
    server.setInhibited(true);
    // The property change reaches the cached value through the loop first, so the poll that
    // follows sees focus on.
    ASSERT_TRUE(loop->runUntil([&] { return status->isFocused() == true; }));
    loop->advance(FocusModeObserver::pollInterval);
    EXPECT_EQ(firings.take(), Ids{"on"});
}

TEST_F(NotificationsFocusStatusTest, TheProgramPrefersTheNotificationServerThenGnomeSettings) {
    ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", address());
    // Whether the GNOME schema is installed decides both the expected label and the fallback's
    // answer.
    bool hasSettings = GSettingsFocusStatus::make() != nullptr;
    std::string expected = hasSettings ? "focus: notification server (Inhibited), else GNOME show-banners"
                                       : "focus: notification server (Inhibited)";
    {
        FakeNotifications server(address(), {.inhibited = true});
        std::string label;
        auto chosen = std::dynamic_pointer_cast<NotificationsFocusStatus>(makeSystemFocusStatusBackend(&label));
        ASSERT_TRUE(chosen) << label;
        EXPECT_EQ(label, expected);
        EXPECT_EQ(freshFocus(loop, *chosen), true);
    }
    // With the fake server gone, the chosen source is still the notification one but absent,
    // answering from GNOME settings or with nullopt.
    std::string label;
    auto chosen = std::dynamic_pointer_cast<NotificationsFocusStatus>(makeSystemFocusStatusBackend(&label));
    ASSERT_TRUE(chosen) << label;
    auto answer = freshFocus(loop, *chosen);
    EXPECT_TRUE(chosen->isAbsent());
    if (hasSettings) {
        EXPECT_EQ(answer, GSettingsFocusStatus::make()->isFocused());
    } else {
        EXPECT_EQ(answer, std::nullopt);
    }
}

TEST(GSettingsFocusStatusTest, BannersOffIsAFocus) {
    // Checks that the memory backend was selected before any settings object is made.
    ASSERT_TRUE(kMemorySettings);
    std::string error;
    auto status = GSettingsFocusStatus::make(&error);
    CADENSOR_REQUIRE_TOOL(status != nullptr, "GNOME's notification settings schema (" + error + ")");

    // A second handle on the same schema writes the key the status reads; the in-memory backend
    // shares one store within the process.
    GSettings* settings = g_settings_new(GSettingsFocusStatus::schemaID);
    g_settings_set_boolean(settings, GSettingsFocusStatus::bannersKey, TRUE);
    EXPECT_EQ(status->isFocused(), false);
    g_settings_set_boolean(settings, GSettingsFocusStatus::bannersKey, FALSE);
    EXPECT_EQ(status->isFocused(), true);
    // Restores the key to its default and releases the handle.
    g_settings_reset(settings, GSettingsFocusStatus::bannersKey);
    g_object_unref(settings);
}

}  // namespace
