/*
 * Tests a distributed notification center: observers filtered by name and optional object,
 * delivery deferred to the run loop, how registrations end, backend swapping, fallback without a
 * session bus, and exchange over a real bus between connections and between processes. Most tests
 * use the process-wide default center and give it a backend through
 * ScopedDistributedNotificationBackend, which restores the previous backend when the scope ends.
 * Posts are queued, and observers run only when the test loop runs pending work. The bus tests
 * give separate centers their own D-Bus backends on a test bus from BusTest.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <optional>
#include <string>
#include <vector>

#include "BusTest.h"
#include "DBusDistributedNotifications.h"
#include "DistributedNotificationCenter.h"
#include "TempDir.h"

namespace {

using Object = std::optional<std::string>;

// Comparable record of one delivery: the name plus the object when it is a string, so whole
// vectors of deliveries can be checked with EXPECT_EQ.
struct Seen {
    std::string name;
    Object object;
    bool operator==(const Seen&) const = default;
};

// any_cast on a pointer yields null when the object is empty or holds another type, so such
// objects become nullopt; a posted std::string("anything") becomes Object("anything").
Seen seen(const Notification& notification) {
    const auto* text = std::any_cast<std::string>(&notification.object);
    return Seen{notification.name, text ? Object(*text) : std::nullopt};
}

// Object that the launcher-like observers filter on.
constexpr const char* kBundleID = "org.cadensor.Cadensor";

}  // namespace

TEST(DistributedNotificationCenterTest, ObserversSeeMatchingNamesAndObjectsOnTheMainLoop) {
    TestRunLoop loop;
    auto simulated = std::make_shared<SimulatedDistributedNotifications>();
    ScopedDistributedNotificationBackend scope(simulated);
    auto& center = DistributedNotificationCenter::defaultCenter();

    // Each case registers one observer and posts once. A set observed object matches only an equal
    // posted object, so posting nullopt to a kBundleID observer is not delivered. A nullopt
    // observed object matches any object, and an empty observed name matches any name.
    struct Case {
        const char* observedName;
        Object observedObject;
        const char* postedName;
        Object postedObject;
        bool delivered;
    } cases[] = {
        {"killLauncher", kBundleID, "killLauncher", kBundleID, true},
        {"killLauncher", kBundleID, "killLauncher", std::string("org.example.Other"), false},
        {"killLauncher", kBundleID, "killLauncher", std::nullopt, false},
        {"killLauncher", std::nullopt, "killLauncher", std::string("anything"), true},
        {"killLauncher", std::nullopt, "killLauncher", std::nullopt, true},
        {"killLauncher", std::nullopt, "com.apple.screenIsLocked", std::nullopt, false},
        {"", std::nullopt, "com.apple.screenIsLocked", std::nullopt, true},
    };
    for (const auto& c : cases) {
        std::vector<Seen> received;
        // The token is destroyed at the end of each iteration, which ends the registration just as
        // dropping a token does in the next test, so earlier observers never see later cases'
        // posts.
        auto token = center.addObserver(c.observedName, c.observedObject,
                                        [&](const Notification& n) { received.push_back(seen(n)); });
        center.postNotificationName(c.postedName, c.postedObject, true);
        // Delivery must wait for the run loop, and a synchronous callback would already have
        // filled received here.
        EXPECT_TRUE(received.empty()) << "delivered during post";
        loop->runPending();
        std::vector<Seen> expected;
        if (c.delivered) expected.push_back(Seen{c.postedName, c.postedObject});
        EXPECT_EQ(received, expected) << c.observedName << " / " << c.postedName;
    }
    // Every post reaches the backend whether or not an observer matched: seven cases give seven
    // posts, and the first is the first case's.
    EXPECT_EQ(simulated->posted().size(), std::size(cases));
    EXPECT_EQ(simulated->posted().front(),
              (SimulatedDistributedNotifications::Posted{"killLauncher", std::string(kBundleID)}));
}

// Covers the three ways a registration ends. Each counter must be 1 after the first post and stay
// 1 after the second, and observerCount returning to its start shows that none linger.
TEST(DistributedNotificationCenterTest, RegistrationsEndByTokenOwnerOrDrop) {
    TestRunLoop loop;
    ScopedDistributedNotificationBackend scope(std::make_shared<SimulatedDistributedNotifications>());
    auto& center = DistributedNotificationCenter::defaultCenter();
    std::size_t before = center.observerCount();

    int byToken = 0, byOwner = 0, byDrop = 0;
    auto token = center.addObserver("n", [&](const Notification&) { ++byToken; });
    int owner = 0;
    // Registered under &owner, so removeObserver(&owner) ends it without a token.
    center.addObserver(&owner, "n", std::nullopt, [&](const Notification&) { ++byOwner; });
    auto dropped = center.addObserver("n", [&](const Notification&) { ++byDrop; });

    center.post("n");
    loop->runPending();
    center.removeObserver(token);
    center.removeObserver(token);  // harmless
    center.removeObserver(&owner);
    // Resetting the token alone ends its registration.
    dropped.reset();
    center.post("n");
    loop->runPending();

    EXPECT_EQ(byToken, 1);
    EXPECT_EQ(byOwner, 1);
    EXPECT_EQ(byDrop, 1);
    EXPECT_EQ(center.observerCount(), before);
}

TEST(DistributedNotificationCenterTest, SimulatedArrivalsAndLocalPostsAndBackendRestore) {
    TestRunLoop loop;
    auto& center = DistributedNotificationCenter::defaultCenter();
    // Kept so the check after the scope can show it was restored.
    auto original = center.backend();
    std::vector<Seen> received;
    // The empty name observes every name. This registration is made before the backend swap and
    // still hears arrivals through the simulated backend.
    auto token = center.addObserver("", [&](const Notification& n) { received.push_back(seen(n)); });
    {
        auto simulated = std::make_shared<SimulatedDistributedNotifications>();
        ScopedDistributedNotificationBackend scope(simulated);
        EXPECT_EQ(center.backend(), simulated);
        // deliver stands for an arrival from another process, and postLocally reaches observers
        // only; neither shows up in posted().
        simulated->deliver("killLauncher", std::string(kBundleID));
        center.postLocally("com.apple.screenIsUnlocked");
        loop->runPending();
        EXPECT_TRUE(simulated->posted().empty());  // neither was posted by us
    }
    EXPECT_EQ(center.backend(), original);
    EXPECT_EQ(received, (std::vector<Seen>{{"killLauncher", std::string(kBundleID)},
                                           {"com.apple.screenIsUnlocked", std::nullopt}}));
}

// With the bus address pointing at a missing socket, makeSystemBackend falls back to the simulated
// backend. Two calls print the "no session bus" warning once, counted by newlines on stderr.
TEST(DistributedNotificationCenterTest, WithoutASessionBusNotificationsStayInProcessAndItIsSaidOnce) {
    TestRunLoop loop;
    ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/cadensor-session-bus");
    testing::internal::CaptureStderr();
    auto first = DistributedNotificationCenter::makeSystemBackend();
    auto second = DistributedNotificationCenter::makeSystemBackend();
    std::string said = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(std::dynamic_pointer_cast<SimulatedDistributedNotifications>(first));
    EXPECT_TRUE(std::dynamic_pointer_cast<SimulatedDistributedNotifications>(second));
    EXPECT_NE(said.find("no session bus"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;

    // The fallback still delivers posts to observers in this process.
    ScopedDistributedNotificationBackend scope(first);
    std::vector<Seen> received;
    auto token = DistributedNotificationCenter::defaultCenter().addObserver(
        "killLauncher", [&](const Notification& n) { received.push_back(seen(n)); });
    DistributedNotificationCenter::defaultCenter().post("killLauncher", std::string(kBundleID));
    loop->runPending();
    EXPECT_EQ(received, (std::vector<Seen>{{"killLauncher", std::string(kBundleID)}}));
}

namespace {

// Adds a helper that attaches the D-Bus notification backend to a connection and fails the test
// with attach's error text when it returns null.
class DistributedOverBusTest : public BusTest {
protected:
    std::shared_ptr<DBusDistributedNotifications> backendOn(const std::shared_ptr<dbus::Bus>& bus) {
        std::string error;
        auto backend = DBusDistributedNotifications::attach(bus, &error);
        EXPECT_TRUE(backend) << error;
        return backend;
    }
};

}  // namespace

// Two centers on separate connections to one bus: the launcher observes killLauncher with
// kBundleID, and the application observes every name.
TEST_F(DistributedOverBusTest, TwoConnectionsExchangeKillLauncher) {
    auto busA = connect();
    auto busB = connect();
    ASSERT_TRUE(busA && busB);
    DistributedNotificationCenter launcher(backendOn(busA));
    DistributedNotificationCenter application(backendOn(busB));

    std::vector<Seen> atLauncher, atApplication;
    auto quit = launcher.addObserver("killLauncher", std::string(kBundleID),
                                     [&](const Notification& n) { atLauncher.push_back(seen(n)); });
    auto own = application.addObserver("", [&](const Notification& n) { atApplication.push_back(seen(n)); });
    // Signal rules are asked for without waiting: posted before the bus has
    // them, a notification would reach nobody.
    settle(*busA);
    settle(*busB);

    application.postNotificationName("killLauncher", std::string("org.example.Other"), true);
    application.postNotificationName("killLauncher", std::string(kBundleID), true);
    application.post("noObject");
    // The application must hear all three of its own posts, while the launcher must hear only the
    // post with the matching object.
    ASSERT_TRUE(loop->runUntil([&] { return atApplication.size() == 3 && !atLauncher.empty(); }));
    drain(*busB, *busA);

    EXPECT_EQ(atLauncher, (std::vector<Seen>{{"killLauncher", std::string(kBundleID)}}));
    // The poster hears its own notifications too.
    EXPECT_EQ(atApplication, (std::vector<Seen>{{"killLauncher", std::string("org.example.Other")},
                                                {"killLauncher", std::string(kBundleID)},
                                                {"noObject", std::nullopt}}));
}

// A system-style name posted through a center reaches local observers but is not sent over the
// bus. The same kind of name arriving as a bus signal is not delivered, so A hears only its own
// post and B hears nothing.
TEST_F(DistributedOverBusTest, SystemNamesNeitherLeaveNorEnterThroughTheBus) {
    auto busA = connect();
    auto busB = connect();
    ASSERT_TRUE(busA && busB);
    DistributedNotificationCenter a(backendOn(busA));
    DistributedNotificationCenter b(backendOn(busB));
    std::vector<Seen> atA, atB;
    auto tokenA = a.addObserver("", [&](const Notification& n) { atA.push_back(seen(n)); });
    auto tokenB = b.addObserver("", [&](const Notification& n) { atB.push_back(seen(n)); });

    a.post("com.apple.screenIsLocked");
    // A peer faking the system's notification over the bus.
    BusTest::sendBothWays(*busB, *busA, [&] {
        // Built by hand with the backend's path, interface and member, and carrying a name
        // followed by an empty object string.
        dbus::Message m = busB->newSignal(DBusDistributedNotifications::objectPath,
                                          DBusDistributedNotifications::interfaceName,
                                          DBusDistributedNotifications::memberName);
        m.appendAll("com.apple.screenIsUnlocked", "");
        return m;
    });
    // Both directions are drained so that a wrongly forwarded or accepted notification would
    // arrive before the checks.
    drain(*busB, *busA);
    drain(*busA, *busB);

    EXPECT_EQ(atA, (std::vector<Seen>{{"com.apple.screenIsLocked", std::nullopt}}));
    EXPECT_TRUE(atB.empty());
}

// Uses the probe program at NOTIFICATION_PROBE, pointed at the same test bus through its
// environment.
TEST_F(DistributedOverBusTest, TwoProcessesExchangeKillLauncher) {
    std::vector<std::string> env{"DBUS_SESSION_BUS_ADDRESS=" + address()};
    auto bus = connect();
    ASSERT_TRUE(bus);
    ScopedDistributedNotificationBackend scope(backendOn(bus));
    auto& center = DistributedNotificationCenter::defaultCenter();

    // This process posts, a waiting launcher-like process quits on it; one
    // with the wrong object is ignored by it.
    {
        // The probe prints "ready" once it listens for killLauncher with kBundleID. The
        // wrong-object post goes first, so a "received" line carrying kBundleID and exit code 0
        // show that the probe ignored it.
        ChildProcess probe({NOTIFICATION_PROBE, "wait", "killLauncher", kBundleID}, env);
        ASSERT_TRUE(probe.running());
        ASSERT_EQ(probe.readLine(), "ready");
        center.postNotificationName("killLauncher", std::string("org.example.Other"), true);
        center.postNotificationName("killLauncher", std::string(kBundleID), true);
        EXPECT_EQ(probe.readLine(), std::string("received ") + kBundleID);
        EXPECT_EQ(probe.wait(), 0);
    }
    // Another process posts, this one hears it.
    {
        std::vector<Seen> received;
        auto token = center.addObserver("killLauncher", std::string(kBundleID),
                                        [&](const Notification& n) { received.push_back(seen(n)); });
        // Lets the signal rule reach the bus before the child posts, for the reason given in the
        // earlier test.
        settle(*bus);
        ChildProcess probe({NOTIFICATION_PROBE, "post", "killLauncher", kBundleID}, env);
        ASSERT_TRUE(probe.running());
        EXPECT_TRUE(loop->runUntil([&] { return !received.empty(); }));
        EXPECT_EQ(received, (std::vector<Seen>{{"killLauncher", std::string(kBundleID)}}));
        // The probe reports "posted" and exits 0 after sending.
        EXPECT_EQ(probe.readLine(), "posted");
        EXPECT_EQ(probe.wait(), 0);
    }
}
