/*
 * Tests LocationResolver twice: first against SimulatedLocationService, which answers, fails, is
 * denied or never answers, and then against FakeGeoClue served over a test bus through
 * GeoClueLocationService. In each test the service is wrapped in a ScopedLocationBackend before
 * the resolver's requests are made, and the resolver later reports the service's authorization
 * status. Answers collects every completion so the tests can count deliveries, and each test
 * drives the run loop to let those deliveries happen. The GeoClue fixture gives each test its own
 * bus name, and the final test checks that SunObserver takes its coordinate from GeoClue.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BusTest.h"
#include "CLLocationManager.h"
#include "FakeGeoClue.h"
#include "GeoClueLocation.h"
#include "PlaceTestSupport.h"
#include "SilentSocket.h"
#include "SunObserver.h"

namespace {

// The answers one resolver got, in order; nothing for a failed request.
struct Answers {
    // One entry per completion call, holding only the coordinate, so comparisons ignore every
    // other field of CLLocation.
    std::vector<std::optional<CLLocationCoordinate2D>> list;
    // The completion captures this, so the Answers must outlive any request that could still call
    // it.
    LocationResolver::Completion record() {
        return [this](const std::optional<CLLocation>& location) {
            list.push_back(location ? std::optional(location->coordinate()) : std::nullopt);
        };
    }
};

}  // namespace

// The simulated service, as the sun observer's tests and the forms use it.
TEST(LocationResolverTest, AnswersEachWayTheServiceCanAnswerOnTheLoopOnce) {
    // expected is the recorded coordinate, status is the authorization the resolver's manager
    // reports afterwards, and logged lists the error-log messages in order.
    struct Case {
        const char* name;
        SimulatedLocationService::Behavior behavior;
        std::optional<CLLocationCoordinate2D> expected;
        CLAuthorizationStatus status;
        std::vector<std::string> logged;
    };
    // Only a real answer reaches authorizedAlways; a failure logs its message and leaves the
    // status notDetermined, while a denial logs a fixed message and reports denied.
    const std::vector<Case> cases{
        {"answer", SimulatedLocationService::Answer{{47.37, 8.54}}, CLLocationCoordinate2D{47.37, 8.54},
         CLAuthorizationStatus::authorizedAlways, {}},
        {"error", SimulatedLocationService::Failure{"no network"}, std::nullopt, CLAuthorizationStatus::notDetermined,
         {"no network"}},
        {"denied", SimulatedLocationService::Denied{}, std::nullopt, CLAuthorizationStatus::denied,
         {"location access denied"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestRunLoop loop;
        TempDir dir;
        // A fresh log directory per case keeps logLines limited to the lines this case wrote.
        FileErrorLogger::setLogDirectory(URL::fileURLWithPath(dir.file("logs"), true));
        FileErrorLogger::setIsEnabled(true);
        auto service = std::make_shared<SimulatedLocationService>(c.behavior);
        ScopedLocationBackend scope(service);
        auto resolver = std::make_shared<LocationResolver>();
        Answers answers;

        resolver->resolveLocation(answers.record());
        // The completion is deferred to the loop, so nothing has been recorded yet.
        EXPECT_TRUE(answers.list.empty()) << "never answered from inside the request";
        loop->runPending();
        ASSERT_EQ(answers.list.size(), 1u);
        EXPECT_EQ(answers.list[0], c.expected);
        // The status is read through the resolver's manager, so the service's outcome has to reach
        // it.
        EXPECT_EQ(resolver->locationManager()->authorizationStatus(), c.status);
        // The requested accuracy is the same whatever the outcome.
        EXPECT_EQ(resolver->locationManager()->desiredAccuracy(), kCLLocationAccuracyKilometer);
        std::vector<std::string> logged;
        for (const auto& line : daemontest::logLines(dir.file("logs"))) {
            EXPECT_EQ(line.source, "SunObserver.locationManager");
            logged.push_back(line.message);
        }
        EXPECT_EQ(logged, c.logged);
        // Running the loop again proves the completion was delivered once, not queued twice.
        loop->runPending();
        EXPECT_EQ(answers.list.size(), 1u);
        // The logger settings are global, so they are reset before the next case or test runs.
        FileErrorLogger::setLogDirectoryValue(std::nullopt);
        FileErrorLogger::setIsEnabled(false);
    }
}

TEST(LocationResolverTest, ANewRequestReplacesTheWaitingOneWhoseCompletionNeverRuns) {
    TestRunLoop loop;
    auto service = std::make_shared<SimulatedLocationService>(SimulatedLocationService::NoAnswer{});
    ScopedLocationBackend scope(service);
    auto resolver = std::make_shared<LocationResolver>();
    Answers first, second;
    resolver->resolveLocation(first.record());
    // The second request replaces the first, so the service still holds one waiting request.
    resolver->resolveLocation(second.record());
    EXPECT_EQ(service->waitingRequestCount(), 1u);

    // Only the replacing request's completion sees this answer; the first one is never called, not
    // even with nullopt.
    service->answerWaitingRequests(CLLocation({1, 2}));
    loop->runPending();
    EXPECT_TRUE(first.list.empty());
    ASSERT_EQ(second.list.size(), 1u);
    EXPECT_EQ(second.list[0], (CLLocationCoordinate2D{1, 2}));

    // A resolver that goes takes its waiting request with it.
    Answers third;
    resolver->resolveLocation(third.record());
    // Dropping the resolver withdraws its request, so the later answer reaches no completion.
    resolver.reset();
    EXPECT_EQ(service->waitingRequestCount(), 0u);
    service->answerWaitingRequests(CLLocation({3, 4}));
    loop->runPending();
    EXPECT_TRUE(third.list.empty());
}

namespace {

class GeoClueTest : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        // When the bus test is skipped there is no bus to connect to, so setup stops here.
        if (IsSkipped()) return;
        bus = connect();
        ASSERT_TRUE(bus);
    }
    void TearDown() override {
        // The resolver is released first, then the service, the fake and the bus it depends on.
        resolver.reset();
        service.reset();
        fake.reset();
        bus.reset();
    }

    // GeoClue under a name of the test's own, so tests never meet each other.
    void startGeoClue(FakeGeoClue::Mode mode, double timeout = 30) {
        static int serial = 0;
        // Each call takes a new suffix, so the first start uses org.cadensor.test.GeoClue1 and the
        // next uses GeoClue2.
        busName = "org.cadensor.test.GeoClue" + std::to_string(++serial);
        fake = std::make_unique<FakeGeoClue>(address(), FakeGeoClue::Options{.busName = busName, .mode = mode});
        ASSERT_TRUE(fake->started());
        // The service is pointed at the fake's bus name, with the given timeout in seconds.
        useService(timeout);
    }
    void useService(double timeout = 30) {
        service = GeoClueLocationService::make(
            bus, GeoClueLocationService::Options{.busName = busName, .timeoutSeconds = timeout});
        scope = std::make_unique<ScopedLocationBackend>(service);
    }
    bool waitForAnswer(std::size_t count = 1) {
        // Passes on runUntil's result, so a test can assert that the count was reached.
        return loop->runUntil([&] { return answers.list.size() >= count; });
    }
    // Runs the loop (our side of the conversation) until the fake's
    // clients look as asked.
    bool untilClients(const std::function<bool(const std::vector<FakeGeoClue::Client>&)>& condition) {
        return loop->runUntil([&] { return condition(fake->clients()); });
    }
    bool clientStarted() {
        // Exactly one client that has been started once, which means the request is in flight.
        return untilClients([](const auto& clients) { return clients.size() == 1 && clients[0].starts == 1; });
    }
    bool clientReleased() {
        return untilClients([](const auto& clients) {
            // Released means stopped at least once and deleted by the service.
            return clients.size() == 1 && clients[0].stops >= 1 && clients[0].deleted;
        });
    }

    // The service check's answer, once the bus has given it.
    std::optional<bool> serviceAvailable() {
        std::optional<bool> available;
        service->checkService([&](bool answer) { available = answer; });
        // The check answers asynchronously; if the loop gives up, the optional stays empty.
        loop->runUntil([&] { return available.has_value(); });
        return available;
    }

    std::shared_ptr<dbus::Bus> bus;
    std::string busName;
    std::unique_ptr<FakeGeoClue> fake;
    std::shared_ptr<GeoClueLocationService> service;
    std::unique_ptr<ScopedLocationBackend> scope;
    std::shared_ptr<LocationResolver> resolver = std::make_shared<LocationResolver>();
    Answers answers;
};

}  // namespace

TEST_F(GeoClueTest, AnswersWithGeoCluesLocationThenStopsAndDeletesItsClient) {
    startGeoClue(FakeGeoClue::Mode::answer);
    EXPECT_EQ(serviceAvailable(), true);
    // No request has been made yet, so authorization is still undetermined.
    EXPECT_EQ(service->authorizationStatus(), CLAuthorizationStatus::notDetermined);

    resolver->resolveLocation(answers.record());
    ASSERT_TRUE(waitForAnswer());
    ASSERT_EQ(answers.list.size(), 1u);
    // The fake's default location.
    EXPECT_EQ(answers.list[0], (CLLocationCoordinate2D{48.8566, 2.3522}));
    EXPECT_EQ(service->authorizationStatus(), CLAuthorizationStatus::authorizedAlways);

    ASSERT_TRUE(clientReleased());
    auto clients = fake->clients();
    EXPECT_EQ(clients[0].desktopId, "org.cadensor.Cadensor");
    // The client asks for city-level accuracy under the app's desktop id.
    EXPECT_EQ(clients[0].accuracyLevel, std::uint32_t(GeoClueLocationService::city));
    EXPECT_EQ(clients[0].starts, 1);

    // Each request has a client of its own.
    fake->setLocation(-33.9, 18.4);
    resolver->resolveLocation(answers.record());
    ASSERT_TRUE(waitForAnswer(2));
    EXPECT_EQ(answers.list[1], (CLLocationCoordinate2D{-33.9, 18.4}));
    // The second request created a second client, and it was also deleted after answering.
    EXPECT_TRUE(untilClients([](const auto& clients) { return clients.size() == 2 && clients[1].deleted; }));
}

TEST_F(GeoClueTest, ARefusedStartIsADenial) {
    // The fake refuses to start the client, and that refusal is reported as denied.
    startGeoClue(FakeGeoClue::Mode::deny);
    resolver->resolveLocation(answers.record());
    ASSERT_TRUE(waitForAnswer());
    EXPECT_EQ(answers.list[0], std::nullopt);
    EXPECT_EQ(service->authorizationStatus(), CLAuthorizationStatus::denied);
    // Even a denied client is deleted.
    EXPECT_TRUE(untilClients([](const auto& clients) { return clients.size() == 1 && clients[0].deleted; }));
}

TEST_F(GeoClueTest, WithoutGeoClueOnTheBusTheRequestFailsAndAccessIsRestricted) {
    // No fake owns this name, so the service finds nothing on the bus.
    busName = "org.cadensor.test.NoGeoClue";
    useService();
    EXPECT_EQ(serviceAvailable(), false);
    resolver->resolveLocation(answers.record());
    ASSERT_TRUE(waitForAnswer());
    EXPECT_EQ(answers.list[0], std::nullopt);
    // A missing GeoClue reports restricted, not denied.
    EXPECT_EQ(service->authorizationStatus(), CLAuthorizationStatus::restricted);
}

TEST_F(GeoClueTest, CheckingForGeoClueOnABusThatNeverAnswersHoldsNothingUp) {
    SilentSocket silent;
    ASSERT_TRUE(silent.bound());
    std::string error;
    // The socket accepts the connection but never replies, so the check can never be answered.
    auto quiet = dbus::Bus::openAddress(silent.address(), &error);
    ASSERT_TRUE(quiet) << error;
    auto start = std::chrono::steady_clock::now();
    auto quietService = GeoClueLocationService::make(quiet);
    std::optional<bool> available;
    // checkService must return at once without waiting for the bus.
    quietService->checkService([&](bool answer) { available = answer; });
    // Far below the wait for a hello the bus never sends.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.5);
    // The callback did not run synchronously.
    EXPECT_FALSE(available);
}

TEST_F(GeoClueTest, NoAnswerWithinTheTimeLimitIsAFailure) {
    startGeoClue(FakeGeoClue::Mode::noAnswer, 20);
    resolver->resolveLocation(answers.record());
    ASSERT_TRUE(clientStarted());
    // One second short of the 20-second limit, the request is still waiting.
    loop->advance(19);
    EXPECT_TRUE(answers.list.empty());
    // Reaching the limit fails the request with nullopt and releases its client.
    loop->advance(1);
    ASSERT_EQ(answers.list.size(), 1u);
    EXPECT_EQ(answers.list[0], std::nullopt);
    EXPECT_TRUE(clientReleased());

    // A late answer finds nobody waiting.
    fake->answerStartedClients();
    // The answer sent after the timeout produces no second entry within 0.3 seconds of loop time.
    EXPECT_FALSE(loop->runUntil([&] { return answers.list.size() > 1; }, 0.3));
}

TEST_F(GeoClueTest, OnlyGeoClueItselfCanAnswer) {
    startGeoClue(FakeGeoClue::Mode::noAnswer);
    resolver->resolveLocation(answers.record());
    ASSERT_TRUE(clientStarted());
    // The object path of our client, which the impostor targets.
    std::string client = fake->clients()[0].path;

    // Another peer claims a location for our client, to us and to all.
    auto impostor = connect();
    ASSERT_TRUE(impostor);
    sendBothWays(*impostor, *bus, [&] {
        dbus::Message signal = impostor->newSignal(client, "org.freedesktop.GeoClue2.Client", "LocationUpdated");
        // The two object paths are the previous location and the new one.
        EXPECT_GE(sd_bus_message_append(signal.get(), "oo", "/", "/org/freedesktop/GeoClue2/Location/1"), 0);
        return signal;
    });
    // Both connections are drained so the forged signal has been handled before the check.
    drain(*impostor, *bus);
    // The forged signal came from a peer other than GeoClue, so it was ignored.
    EXPECT_TRUE(answers.list.empty());

    fake->answerStartedClients();
    ASSERT_TRUE(waitForAnswer());
    // The real answer from GeoClue still gets through afterwards.
    EXPECT_EQ(answers.list[0], (CLLocationCoordinate2D{48.8566, 2.3522}));
}

TEST_F(GeoClueTest, AGivenUpRequestStopsItsClientAndIsNeverAnswered) {
    startGeoClue(FakeGeoClue::Mode::noAnswer);
    resolver->resolveLocation(answers.record());
    ASSERT_TRUE(clientStarted());
    // Stopping updates on the resolver's manager gives up the request.
    resolver->locationManager()->stopUpdatingLocation();
    ASSERT_TRUE(clientReleased());
    fake->answerStartedClients();
    // The later answer is never delivered, even though the client had been started.
    EXPECT_FALSE(loop->runUntil([&] { return !answers.list.empty(); }, 0.3));
}

TEST_F(GeoClueTest, TheSunObserverPlansFromGeoCluesLocation) {
    ScopedCalendarSettings settings("Europe/Paris", "fr_FR");
    // The time zone, locale and wall time are fixed so the sunset plan can be reproduced.
    loop->setWallTime(wallDate(2, 2026, 6, 10, 12, 0).timeIntervalSinceReferenceDate());
    startGeoClue(FakeGeoClue::Mode::answer);
    auto observer = std::make_shared<SunObserver>();
    observer->setTriggers({ShortcutData{.id = "A",
                                        .name = "Evening",
                                        .shortcutID = "Home/Lamp",
                                        .enabled = true,
                                        .type = ShortcutData::SunState{.event = ShortcutData::SunState::Event::sunset}}});
    // The observer asks for a location, which goes through the scoped GeoClue backend.
    observer->updateLocation();
    // The test waits until the observer has three timers, then checks the coordinate it planned
    // from.
    ASSERT_TRUE(loop->runUntil([&] { return observer->timers().size() == 3; }));
    EXPECT_EQ(observer->lastLocation(), (CLLocationCoordinate2D{48.8566, 2.3522}));
}
