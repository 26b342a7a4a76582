#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "RequiredTool.h"
#include "BusTest.h"
#include "FakeService.h"
#include "FocusModeObserver.h"
#include "FocusStatus.h"
#include "GSettingsFocusStatus.h"
#include "NotificationsFocusStatus.h"
#include "ObserverTestSupport.h"

using namespace observertest;

namespace {

// Tests never read or change the user's desktop settings.
const bool kMemorySettings = [] {
    setenv("GSETTINGS_BACKEND", "memory", 1);
    return true;
}();

class NotificationsFocusStatusTest : public BusTest {};

TEST_F(NotificationsFocusStatusTest, FollowsTheServersInhibitedProperty) {
    FakeNotifications server(address());
    ASSERT_TRUE(server.started());
    auto bus = connect();
    std::string error;
    auto status = NotificationsFocusStatus::connect(bus, NotificationsFocusStatus::busName, &error);
    ASSERT_TRUE(status) << error;
    EXPECT_EQ(status->isFocused(), false);
    server.setInhibited(true);
    EXPECT_EQ(status->isFocused(), true);

    // Another thread gets the value last read; the bus is the main thread's.
    std::optional<bool> elsewhere;
    std::thread([&] { elsewhere = status->isFocused(); }).join();
    EXPECT_EQ(elsewhere, true);
}

TEST_F(NotificationsFocusStatusTest, IsNotOfferedWithoutARunningServerOrItsProperty) {
    auto bus = connect();
    std::string error;
    EXPECT_FALSE(NotificationsFocusStatus::connect(bus, NotificationsFocusStatus::busName, &error));
    EXPECT_FALSE(error.empty());

    FakeNotifications older(address(), {.offersInhibited = false});
    ASSERT_TRUE(older.started());
    error.clear();
    EXPECT_FALSE(NotificationsFocusStatus::connect(bus, NotificationsFocusStatus::busName, &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(NotificationsFocusStatusTest, TheServerGoingAwayReadsAsNoFocus) {
    auto server = std::make_unique<FakeNotifications>(address(), FakeNotifications::Options{.inhibited = true});
    auto bus = connect();
    auto status = NotificationsFocusStatus::connect(bus);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->isFocused(), true);
    server.reset();
    EXPECT_EQ(INFocusStatus{status->isFocused()}.isFocused.value_or(false), false);
}

TEST_F(NotificationsFocusStatusTest, InhibitedNotificationsFireTheFocusTriggerAtTheNextPoll) {
    FakeNotifications server(address());
    auto bus = connect();
    auto status = NotificationsFocusStatus::connect(bus);
    ASSERT_TRUE(status);
    ScopedFocusStatusBackend backend(status);
    Firings firings;
    auto observer = std::make_shared<FocusModeObserver>();
    firings.attach(*observer);
    observer->setTriggers({trigger("on", SD::FocusStatus{.isOn = true, .anyFocusChange = true})});

    server.setInhibited(true);
    loop->advance(FocusModeObserver::pollInterval);
    EXPECT_EQ(firings.take(), Ids{"on"});
}

TEST_F(NotificationsFocusStatusTest, TheProgramPrefersTheNotificationServerThenGnomeSettings) {
    ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", address());
    {
        FakeNotifications server(address());
        std::string label;
        auto chosen = makeSystemFocusStatusBackend(&label);
        EXPECT_TRUE(std::dynamic_pointer_cast<NotificationsFocusStatus>(chosen)) << label;
        EXPECT_EQ(label, "focus: notification server (Inhibited)");
    }
    std::string label;
    auto chosen = makeSystemFocusStatusBackend(&label);
    if (!GSettingsFocusStatus::make()) {
        EXPECT_TRUE(std::dynamic_pointer_cast<SimulatedFocusStatus>(chosen)) << label;
    } else {
        EXPECT_TRUE(std::dynamic_pointer_cast<GSettingsFocusStatus>(chosen)) << label;
        EXPECT_EQ(label, "focus: GNOME show-banners");
    }
}

TEST(GSettingsFocusStatusTest, BannersOffIsAFocus) {
    ASSERT_TRUE(kMemorySettings);
    std::string error;
    auto status = GSettingsFocusStatus::make(&error);
    CADENSOR_REQUIRE_TOOL(status != nullptr, "GNOME's notification settings schema (" + error + ")");

    GSettings* settings = g_settings_new(GSettingsFocusStatus::schemaID);
    g_settings_set_boolean(settings, GSettingsFocusStatus::bannersKey, TRUE);
    EXPECT_EQ(status->isFocused(), false);
    g_settings_set_boolean(settings, GSettingsFocusStatus::bannersKey, FALSE);
    EXPECT_EQ(status->isFocused(), true);
    g_settings_reset(settings, GSettingsFocusStatus::bannersKey);
    g_object_unref(settings);
}

}  // namespace
