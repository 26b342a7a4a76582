/*
 * Tests of the Wi-Fi trigger observer, first against a simulated Wi-Fi system installed as its
 * backend and then against a fake NetworkManager on a test bus. The fixture tests set triggers and
 * call updateObservers through start(), report system changes from a short-lived thread that is
 * joined at once, and move the test clock with loop->advance to reach the observer's check delay.
 * Firings records each fired trigger id and whether any firing came off the main thread. The
 * NetworkManager tests read through freshSSID and freshInterfaceName, and they use waitAdvancing
 * where the fake's signals arrive in real time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BusTest.h"
#include "FakeService.h"
#include "FiringTimes.h"
#include "NetworkManagerWiFi.h"
#include "ObserverTestSupport.h"
#include "WiFi.h"
#include "WiFiObserver.h"

using namespace observertest;

namespace {

// Short names for the two events a Wi-Fi trigger can wait for.
constexpr auto connected = SD::WiFiConnection::Event::connected;
constexpr auto disconnected = SD::WiFiConnection::Event::disconnected;

// Builds a Wi-Fi trigger through trigger(); an ssid of "*" stands for any network, as the tests
// below show.
ShortcutData wifi(std::string id, SD::WiFiConnection::Event event, std::string ssid) {
    return trigger(std::move(id), SD::WiFiConnection{.event = event, .ssid = std::move(ssid)});
}

// Members are built in declaration order, so the simulated system is already the backend when the
// observer is made, and SetUp attaches Firings before any test sets triggers, so no firing is
// missed.
class WiFiObserverTest : public ::testing::Test {
protected:
    void SetUp() override { firings.attach(*observer); }
    // Monitoring is held by the shared client, which outlives the fixture; stopping it here keeps
    // one test's subscriptions from reaching the next.
    void TearDown() override { CWWiFiClient::sharedWiFiClient().stopMonitoringAllEventsAndReturnError(); }

    // A look starts a reading; what it found once it has ended.
    std::optional<std::string> freshSSID(NetworkManagerWiFi& wifi) {
        // This first call's result is thrown away: it only starts a reading, and the second call,
        // made once isReading is false, returns what that reading found.
        wifi.ssid();
        EXPECT_TRUE(loop->runUntil([&] { return !wifi.isReading(); }));
        return wifi.ssid();
    }
    std::optional<std::string> freshInterfaceName(NetworkManagerWiFi& wifi) {
        // As in freshSSID: the first call starts a reading and the second returns its result.
        wifi.interfaceName();
        EXPECT_TRUE(loop->runUntil([&] { return !wifi.isReading(); }));
        return wifi.interfaceName();
    }

    // Triggers are set before updateObservers, which acts on them; an empty list makes the
    // observer stop listening, as a test below checks.
    void start(std::vector<ShortcutData> triggers) {
        observer->setTriggers(std::move(triggers));
        observer->updateObservers();
    }
    // Reports come on the Wi-Fi system's own thread.
    template <typename Work>
    void onSystemThread(Work work) {
        // Joining at once keeps each report synchronous for the test while still delivering it on
        // a thread other than the main one, so the observer's handoff to the main thread is
        // exercised.
        std::thread(work).join();
    }
    void event(CWEventType type) {
        // Reports the event for interface wlan0 from a thread other than the main one.
        onSystemThread([type] { CWWiFiClient::sharedWiFiClient().eventOccurred(type, "wlan0"); });
    }

    TestRunLoop loop;
    std::shared_ptr<SimulatedWiFi> wifiSystem = std::make_shared<SimulatedWiFi>();
    ScopedWiFiBackend backend{wifiSystem};
    Firings firings;
    // Held by shared_ptr so a test can drop it and check through a weak_ptr that nothing else
    // keeps it alive.
    std::shared_ptr<WiFiObserver> observer = std::make_shared<WiFiObserver>();
};

// Timeline: the join at t = 0 brings a check at t = 0.5, and nothing fires at 0.4.
TEST_F(WiFiObserverTest, JoiningFiresOnceHalfASecondAfterTheLastEvent) {
    start({wifi("home", connected, "Home")});
    onSystemThread([&] { wifiSystem->join("Home"); });
    loop->advance(0.4);
    EXPECT_EQ(firings.take(), Ids{});
    loop->advance(0.1);
    EXPECT_EQ(firings.take(), Ids{"home"});
    // The join was reported on another thread, yet the trigger handler ran on the main thread.
    EXPECT_FALSE(firings.offMainThread());

    // These events bring another check, but it finds Home as before, and a connected trigger fires
    // only on a change.
    event(CWEventType::bssidDidChange);
    event(CWEventType::linkDidChange);
    loop->advance(1);
    EXPECT_EQ(firings.take(), Ids{}) << "still on Home";
}

// Each subscribed event brings a check half a second after it; an event
// in between joins that check.
TEST_F(WiFiObserverTest, EverySubscribedEventBringsACheckWithinTheDelay) {
    // The SSID alternates Home, none, Home over the three event types, so every check sees a
    // change and exactly one of the two triggers fires.
    start({wifi("home", connected, "Home"), wifi("home-off", disconnected, "Home")});
    bool on = false;
    for (CWEventType type : {CWEventType::powerDidChange, CWEventType::linkDidChange, CWEventType::bssidDidChange}) {
        on = !on;
        wifiSystem->setSSID(on ? std::optional<std::string>("Home") : std::nullopt);
        event(type);
        loop->advance(0.3);
        event(type);
        // Now 0.3 + 0.19 = 0.49 s after the first event: the second event at 0.3 has not pushed
        // the check later, and at 0.5 it runs.
        loop->advance(0.19);
        EXPECT_EQ(firings.take(), Ids{});
        loop->advance(0.01);
        EXPECT_EQ(firings.take(), Ids{on ? "home" : "home-off"});
        loop->advance(1);
        EXPECT_EQ(firings.take(), Ids{}) << "the joined event brings no check of its own";
    }
}

// A flaky link or an access point roaming reports an event every 0.1 to
// 0.45 s: a network joined or left in the middle is still checked at most
// 0.5 s after it happened, each check comparing with the one before.
TEST_F(WiFiObserverTest, AStormOfEventsHoldsNoCheckPastTheDelay) {
    // Every period tried is shorter than this delay, so a new event always arrives before the
    // delay since the last one has run out.
    constexpr double delay = WiFiObserver::checkDelay;
    for (double period : {0.1, 0.15, delay - 0.05}) {
        SCOPED_TRACE("every " + std::to_string(period) + " s");
        // Each round starts off the network, so the state start() records is the same every time.
        wifiSystem->setSSID(std::nullopt);
        // A fresh FiringTimes for each round records on the test clock when each trigger fired.
        FiringTimes timed;
        timed.attach(*observer, loop.loop());
        start({wifi("home-on", connected, "Home"), wifi("home-off", disconnected, "Home")});
        std::optional<double> joinedAt, leftAt;
        for (int step = 0; step < 60; ++step) {
            event(step % 2 ? CWEventType::linkDidChange : CWEventType::bssidDidChange);
            if (step == 10) {
                onSystemThread([&] { wifiSystem->join("Home"); });
                // The moment the network changed, taken right after the system state changed; the
                // limit below is measured from here.
                joinedAt = loop->uptimeNow();
            }
            if (step == 35) {
                onSystemThread([&] { wifiSystem->leave(); });
                leftAt = loop->uptimeNow();
            }
            loop->advance(period);
        }
        loop->advance(1);
        // Expects home-on within the delay of the join and home-off within the delay of the leave,
        // despite the steady stream of events.
        timed.expectEachWithin(delay, {{"home-on", *joinedAt}, {"home-off", *leftAt}});
    }
}

TEST_F(WiFiObserverTest, SwitchingNetworksFiresTheLeftAndTheJoinedInOneCheck) {
    wifiSystem->setSSID("Home");
    start({wifi("office-on", connected, "Office"), wifi("home-off", disconnected, "Home"),
           wifi("home-on", connected, "Home")});
    // The observer reads the network when it starts, so Home becomes the baseline and nothing
    // fires for it.
    EXPECT_EQ(observer->currentSSID(), "Home") << "the network at the start fires nothing";
    onSystemThread([&] { wifiSystem->join("Office"); });
    loop->advance(0.5);
    // A single check sees Home replaced by Office and fires both triggers, in the order the
    // triggers were set; home-on does not fire.
    EXPECT_EQ(firings.take(), (Ids{"office-on", "home-off"}));
}

TEST_F(WiFiObserverTest, AnyNetworkFiresAtEveryCheck) {
    // With "*", a trigger matches any network name.
    start({wifi("any-on", connected, "*"), wifi("any-off", disconnected, "*")});
    onSystemThread([&] { wifiSystem->join("Home"); });
    loop->advance(0.5);
    EXPECT_EQ(firings.take(), Ids{"any-on"});
    event(CWEventType::linkDidChange);
    loop->advance(0.5);
    // A "*" trigger fires on the state found at each check, not only on a change.
    EXPECT_EQ(firings.take(), Ids{"any-on"}) << "again, though nothing changed";
    // checkSSID checks at once, without waiting for the delay.
    observer->checkSSID();  // the engine's re-check after wake
    EXPECT_EQ(firings.take(), Ids{"any-on"});

    onSystemThread([&] { wifiSystem->leave(); });
    loop->advance(0.5);
    EXPECT_EQ(firings.take(), Ids{"any-off"});
    observer->checkSSID();
    EXPECT_EQ(firings.take(), Ids{"any-off"});
}

TEST_F(WiFiObserverTest, NamedTriggerCases) {
    struct Case {
        const char* what;
        std::optional<std::string> before, after;
        Ids fired;
    };
    // "*" triggers also fire by the state at every check.
    const Case cases[] = {
        {"names differ in case", std::nullopt, "Home", {"star-on"}},
        {"leaving a network literally named *", "*", "Home", {"star-off", "star-on"}},
        {"left", "home", std::nullopt, {"home-off", "star-off"}},
        {"joined", std::nullopt, "home", {"home-on", "star-on"}},
    };
    // Each case restarts the observer with the same four triggers, so before becomes its baseline;
    // checkSSID then compares it with after.
    for (const auto& c : cases) {
        wifiSystem->setSSID(c.before);
        start({wifi("home-on", connected, "home"), wifi("home-off", disconnected, "home"),
               wifi("star-off", disconnected, "*"), wifi("star-on", connected, "*")});
        wifiSystem->setSSID(c.after);
        observer->checkSSID();
        EXPECT_EQ(firings.take(), c.fired) << c.what;
    }
}

// The leave and the join are reported together, within one delay; the single check finds Home as
// before, so nothing changed and nothing fires.
TEST_F(WiFiObserverTest, LeavingAndRejoiningWithinTheDelayFiresNothing) {
    wifiSystem->setSSID("Home");
    start({wifi("home-on", connected, "Home"), wifi("home-off", disconnected, "Home")});
    onSystemThread([&] {
        wifiSystem->leave();
        wifiSystem->join("Home");
    });
    loop->advance(0.5);
    EXPECT_EQ(firings.take(), Ids{});
}

TEST_F(WiFiObserverTest, WithoutTriggersItStopsListeningAndKeepsTheLastName) {
    wifiSystem->setSSID("Home");
    start({wifi("any-on", connected, "*")});
    auto& client = CWWiFiClient::sharedWiFiClient();
    // While it has triggers, the observer itself is the client's event delegate.
    EXPECT_EQ(client.delegate().get(), static_cast<CWEventDelegate*>(observer.get()));
    EXPECT_TRUE(client.isMonitoring(CWEventType::linkDidChange));

    // With no triggers, the delegate is cleared and monitoring stops, but currentSSID keeps the
    // last network read.
    start({});
    EXPECT_EQ(client.delegate(), nullptr);
    EXPECT_FALSE(client.isMonitoring(CWEventType::bssidDidChange));
    EXPECT_EQ(observer->currentSSID(), "Home");
    onSystemThread([&] { wifiSystem->join("Office"); });
    loop->advance(1);
    EXPECT_EQ(firings.take(), Ids{});
}

TEST_F(WiFiObserverTest, AMonitoringFailureStopsAtTheFirstTypeThatFails) {
    // Subscriptions are tried in the order bssid, link, power; the refusal of link leaves bssid on
    // and power never tried.
    wifiSystem->refuseMonitoring(CWEventType::linkDidChange);
    start({wifi("any-on", connected, "*")});
    auto& client = CWWiFiClient::sharedWiFiClient();
    EXPECT_TRUE(client.isMonitoring(CWEventType::bssidDidChange));
    EXPECT_FALSE(client.isMonitoring(CWEventType::linkDidChange));
    EXPECT_FALSE(client.isMonitoring(CWEventType::powerDidChange)) << "not tried after the failure";
    wifiSystem->setSSID("Home");
    // An event type that is not monitored brings no check, even though the SSID changed.
    event(CWEventType::powerDidChange);
    loop->advance(1);
    EXPECT_EQ(firings.take(), Ids{});
    // A monitored type still brings a check, which finds Home.
    event(CWEventType::bssidDidChange);
    loop->advance(0.5);
    EXPECT_EQ(firings.take(), Ids{"any-on"});
}

TEST_F(WiFiObserverTest, NoWiFiInterfaceIsNoNetwork) {
    wifiSystem->setSSID("Home");
    // With no Wi-Fi interface, the observer treats the state as no network, so the disconnected
    // "*" trigger fires.
    wifiSystem->setInterfaceName(std::nullopt);
    start({wifi("any-off", disconnected, "*")});
    observer->checkSSID();
    EXPECT_EQ(firings.take(), Ids{"any-off"});
}

// The observer is dropped while a check is pending: the pending check does not keep it alive, it
// lets go of the shared client, and nothing fires after the delay.
TEST_F(WiFiObserverTest, ADestroyedObserverLetsGoOfTheClientAndItsPendingCheck) {
    start({wifi("any-on", connected, "*")});
    onSystemThread([&] { wifiSystem->join("Home"); });
    std::weak_ptr<WiFiObserver> weak = observer;
    observer.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(CWWiFiClient::sharedWiFiClient().delegate(), nullptr);
    EXPECT_FALSE(CWWiFiClient::sharedWiFiClient().isMonitoring(CWEventType::linkDidChange));
    loop->advance(1);
    EXPECT_EQ(firings.take(), Ids{});
}

// BusTest provides the bus; SetUp returns early when the base test was skipped, then starts a fake
// NetworkManager and connects to it by its bus name, reporting connect's error text on failure.
class NetworkManagerWiFiTest : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        if (IsSkipped()) return;
        manager = std::make_unique<FakeNetworkManager>(address());
        ASSERT_TRUE(manager->started());
        bus = connect();
        std::string error;
        nm = NetworkManagerWiFi::connect(bus, NetworkManagerWiFi::busName, &error);
        ASSERT_TRUE(nm) << error;
    }
    // The tests below install nm as the backend, so monitoring on the shared client is stopped
    // here too.
    void TearDown() override { CWWiFiClient::sharedWiFiClient().stopMonitoringAllEventsAndReturnError(); }

    // A look starts a reading; what it found once it has ended.
    std::optional<std::string> freshSSID(NetworkManagerWiFi& wifi) {
        // The first call only starts a reading; the second returns what it found.
        wifi.ssid();
        EXPECT_TRUE(loop->runUntil([&] { return !wifi.isReading(); }));
        return wifi.ssid();
    }
    std::optional<std::string> freshInterfaceName(NetworkManagerWiFi& wifi) {
        // As in freshSSID, for the interface name.
        wifi.interfaceName();
        EXPECT_TRUE(loop->runUntil([&] { return !wifi.isReading(); }));
        return wifi.interfaceName();
    }

    std::unique_ptr<FakeNetworkManager> manager;
    std::shared_ptr<dbus::Bus> bus;
    std::shared_ptr<NetworkManagerWiFi> nm;
};

TEST_F(NetworkManagerWiFiTest, TheNetworkIsTheActivatedWirelessDevicesAccessPoint) {
    EXPECT_EQ(freshInterfaceName(*nm), "wlan0");
    EXPECT_EQ(freshSSID(*nm), std::nullopt);
    // Joined only in the config state, the device is not activated, so there is no network yet.
    manager->join("Home", FakeNetworkManager::stateConfig);
    EXPECT_EQ(freshSSID(*nm), std::nullopt) << "not activated yet";
    manager->join("Home");
    EXPECT_EQ(freshSSID(*nm), "Home");
    manager->setWirelessEnabled(false);
    EXPECT_EQ(freshSSID(*nm), std::nullopt) << "wireless switched off";
    manager->setWirelessEnabled(true);
    manager->join("Caf\xc3\xa9");
    EXPECT_EQ(freshSSID(*nm), "Caf\xc3\xa9");
    // The explicit length keeps the embedded zero byte in the SSID; building it from a char
    // pointer alone would stop at that byte.
    manager->join(std::string("\xff\xfe\x00x", 4));
    EXPECT_EQ(freshSSID(*nm), std::nullopt) << "an SSID that is not UTF-8 is no network";
    manager->join("\xc0\xaf");
    EXPECT_EQ(freshSSID(*nm), std::nullopt) << "an overlong form is not UTF-8";
    manager->leave();
    EXPECT_EQ(freshSSID(*nm), std::nullopt);
}

TEST_F(NetworkManagerWiFiTest, JoiningANetworkFiresTheWiFiTrigger) {
    // Here the real NetworkManager backend feeds the observer, and waitAdvancing is needed because
    // the fake's signals arrive in real time while the check delay runs on the test clock.
    ScopedWiFiBackend backend(nm);
    Firings firings;
    auto observer = std::make_shared<WiFiObserver>();
    firings.attach(*observer);
    observer->setTriggers({wifi("home", connected, "Home"), wifi("home-off", disconnected, "Home")});
    observer->updateObservers();

    manager->join("Home");
    ASSERT_TRUE(waitAdvancing(loop, [&] { return firings.count() > 0; }));
    EXPECT_EQ(firings.take(), Ids{"home"});

    manager->leave();
    ASSERT_TRUE(waitAdvancing(loop, [&] { return firings.count() > 0; }));
    EXPECT_EQ(firings.take(), Ids{"home-off"});
    EXPECT_FALSE(firings.offMainThread());
}

TEST_F(NetworkManagerWiFiTest, EventsComeFromTheWirelessDeviceAndTheWirelessSwitch) {
    ScopedWiFiBackend backend(nm);
    manager->join("Home");
    // A reading asked for now ends after the fake's signals have arrived (its
    // answers come after them) and reports their events before the observer
    // starts.
    ASSERT_TRUE(loop->runUntil([&] { return !nm->isReading() && nm->ssid() == std::optional<std::string>("Home"); }));
    // Runs the events that reading reported, so they are spent before the observer below is
    // created.
    loop->runPending();
    Firings firings;
    auto observer = std::make_shared<WiFiObserver>();
    firings.attach(*observer);
    observer->setTriggers({wifi("any-on", connected, "*"), wifi("any-off", disconnected, "*")});
    observer->updateObservers();

    // A cable's state is no Wi-Fi event.
    manager->setWiredState(FakeNetworkManager::stateDisconnected);
    // A reading asked for after the wired change ends only once the fake's signal for it has
    // arrived, and advancing 1 s then passes any check delay it could have started.
    nm->interfaceName();
    ASSERT_TRUE(loop->runUntil([&] { return !nm->isReading(); }));
    loop->advance(1);
    EXPECT_EQ(firings.take(), Ids{});

    // Turning wireless off is reported as an event, and its check finds no network.
    manager->setWirelessEnabled(false);
    ASSERT_TRUE(waitAdvancing(loop, [&] { return firings.count() > 0; }));
    EXPECT_EQ(firings.take(), Ids{"any-off"});
}

TEST_F(NetworkManagerWiFiTest, WithoutNetworkManagerThereIsNoNetwork) {
    // No service owns this bus name; connect still returns an object, but reading finds no
    // interface and lastError keeps the bus's ServiceUnknown error.
    auto none = NetworkManagerWiFi::connect(bus, "org.cadensor.NoNetworkManager");
    ASSERT_TRUE(none);
    EXPECT_EQ(freshInterfaceName(*none), std::nullopt);
    EXPECT_NE(none->lastError().find("ServiceUnknown"), std::string::npos) << none->lastError();
}

// A NetworkManager that takes calls and answers late: no look waits for it,
// the calls do not pile up, and its late answer is used.
TEST_F(NetworkManagerWiFiTest, ASilentNetworkManagerHoldsNothingUp) {
    manager->join("Home");
    EXPECT_EQ(freshSSID(*nm), "Home");
    manager->setSilent(true);
    manager->leave();
    auto start = std::chrono::steady_clock::now();
    // With the fake silent, each look returns the last reading at once instead of waiting for an
    // answer.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(nm->ssid(), "Home");  // the last reading, at once
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
    manager->setSilent(false);
    // Once the fake answers again, the late reading is used and shows that the network was left.
    EXPECT_TRUE(loop->runUntil([&] { return nm->ssid() == std::nullopt; }));
}

TEST_F(NetworkManagerWiFiTest, AMachineWithoutWirelessHasNoInterface) {
    // A second fake under its own bus name, with no wireless device: no interface and no SSID, and
    // lastError stays empty, because having no wireless device is not an error.
    FakeNetworkManager wiredOnly(address(), {.busName = "org.cadensor.WiredOnly", .hasWireless = false});
    ASSERT_TRUE(wiredOnly.started());
    auto wired = NetworkManagerWiFi::connect(bus, "org.cadensor.WiredOnly");
    ASSERT_TRUE(wired);
    EXPECT_EQ(freshInterfaceName(*wired), std::nullopt);
    EXPECT_EQ(freshSSID(*wired), std::nullopt);
    EXPECT_TRUE(wired->lastError().empty()) << wired->lastError();
}

}  // namespace
