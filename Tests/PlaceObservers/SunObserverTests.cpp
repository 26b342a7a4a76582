/*
 * Drives SunObserver on a simulated run loop, wall clock and location service, and checks the
 * timers it plans and the triggers it fires. A test sets the wall time and hands over sun triggers
 * the way the engine does: setTriggers, updateLocation, then running the loop's pending work. It
 * then compares the fire dates of the valid timers with SunReference times for the local days
 * concerned, within a minute. The fixture is parameterised by a TimerLateness applied to the loop:
 * timers may fire up to `lateness.seconds` late, so waits add that much. The calendar is pinned to
 * Berlin, the location service starts out failing, and debug logs are read back by source.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "CLLocationManager.h"
#include "PlaceTestSupport.h"
#include "RunLoop.h"
#include "SunObserver.h"
#include "SunReference.h"
#include "TimerLateness.h"

namespace {

using SD = ShortcutData;
using SunEvent = SD::SunState::Event;

// Degrees, north and east positive.
struct Place {
    double latitude;
    double longitude;
};
const Place kBerlin{52.52, 13.405};
const Place kParis{48.8566, 2.3522};
const Place kTromso{69.6496, 18.9560};

// A nominal day in seconds; on a DST change day the local day is an hour shorter or longer than
// this.
constexpr double kDay = 86400;

// `stored` fills both coordinates of the SunState or leaves both empty; a trigger with both empty
// has no saved place to plan from. `lastRun` is set to a fixed past date so the firing test can
// see it cleared in the handler's copy.
ShortcutData sunTrigger(std::string id, SunEvent event, std::optional<double> offset, std::optional<Place> stored) {
    return ShortcutData{.id = id,
                        .name = "Sun " + id,
                        .shortcutID = "Home/Lamp",
                        .lastRun = Date(789000000),
                        .enabled = true,
                        .type = SD::SunState{.event = event,
                                             .offset = offset,
                                             .latitude = stored ? std::optional(stored->latitude) : std::nullopt,
                                             .longitude = stored ? std::optional(stored->longitude) : std::nullopt},
                        .runWhenLocked = false};
}

class SunObserverTest : public LoggingTest, public ::testing::WithParamInterface<TimerLateness> {
protected:
    // The lateness is applied to the loop before any test body sets a time or hands over triggers.
    SunObserverTest() { lateness.applyTo(loop.loop()); }
    void SetUp() override {
        LoggingTest::SetUp();
        // Records each firing with the wall time it happened at and the shortcut copy the observer
        // passed.
        observer->setTriggerHandler([this](const ShortcutData& shortcut) { fired.push_back({Date::now(), shortcut}); });
    }

    // Later checks read the current moment as Date::now(), which follows this simulated wall
    // clock.
    void startAt(Date date) { loop->setWallTime(date.timeIntervalSinceReferenceDate()); }
    // What the engine does with a changed list.
    void hand(std::vector<ShortcutData> triggers) {
        // Running the pending work lets the location answer or failure arrive, and the planning
        // that follows it happen, before the test checks anything.
        observer->setTriggers(std::move(triggers));
        observer->updateLocation();
        loop->runPending();
    }
    // Only valid timers count, in the order timers() returns them; expectPlanned compares this
    // order pairwise with the expected dates.
    std::vector<Date> planned() const {
        std::vector<Date> dates;
        for (const auto& timer : observer->timers()) {
            if (timer->isValid()) dates.push_back(timer->fireDate());
        }
        return dates;
    }
    // The reference's event of the local day `days` after `from`, plus the offset.
    Date reference(Date from, int days, Place place, SunEvent event, double offset = 0) const {
        Calendar calendar = Calendar::current();
        Date day = *calendar.date(Calendar::Component::day, days, from);
        auto times = sunreference::sunTimes(day, place.latitude, place.longitude, calendar);
        auto time = event == SunEvent::sunrise ? times.sunrise : times.sunset;
        EXPECT_TRUE(time) << "the reference has no event that day";
        return time.value_or(Date()) + offset;
    }
    // The counts must match exactly; each date may then differ from the one at its position by up
    // to 60 s.
    void expectPlanned(const std::vector<Date>& expected) const {
        std::vector<Date> dates = planned();
        ASSERT_EQ(dates.size(), expected.size());
        for (std::size_t i = 0; i < dates.size(); ++i) {
            EXPECT_LE(std::fabs(dates[i].timeIntervalSince(expected[i])), 60.0)
                << i << ": " << dates[i].description() << " against " << expected[i].description();
        }
    }
    std::vector<std::string> plannedDescriptions() const {
        std::vector<std::string> texts;
        for (Date date : planned()) texts.push_back(date.description());
        return texts;
    }

    // GetParam is callable during construction of a TEST_P fixture, so this member initializer
    // gets the lateness for the current run.
    const TimerLateness lateness = GetParam();
    ScopedCalendarSettings settings{"Europe/Berlin", "de_DE"};
    TestRunLoop loop;
    // Starts out failing with "no fix", so the tests that rely on stored coordinates also see that
    // message logged.
    std::shared_ptr<SimulatedLocationService> location =
        std::make_shared<SimulatedLocationService>(SimulatedLocationService::Failure{"no fix"});
    // Declared after `location` and before `observer`, so the backend is in place when the
    // observer is created.
    ScopedLocationBackend scopedLocation{location};
    std::shared_ptr<SunObserver> observer = std::make_shared<SunObserver>();
    std::vector<Firing> fired;
};

}  // namespace

CADENSOR_ON_TIME_AND_LATE(SunObserverTest);

TEST_P(SunObserverTest, PlansTodayAndTheNextTwoDaysEachAtItsOwnSunrise) {
    // Saturday before the change to summer time, half past midnight: the
    // Sunday sunrise comes almost an hour later on the clock.
    Date start = wallDate(1, 2026, 3, 28, 0, 30);
    startAt(start);
    hand({sunTrigger("A", SunEvent::sunrise, std::nullopt, kBerlin)});

    expectPlanned({reference(start, 0, kBerlin, SunEvent::sunrise), reference(start, 1, kBerlin, SunEvent::sunrise),
                   reference(start, 2, kBerlin, SunEvent::sunrise)});
    ASSERT_EQ(planned().size(), 3u);
    // Sunday's own sunrise, minutes earlier than Saturday's: not Saturday's
    // time of day on Sunday's clock, which would be an hour earlier.
    EXPECT_GT(planned()[1].timeIntervalSince(planned()[0]), kDay - 300);
    EXPECT_LT(planned()[1].timeIntervalSince(planned()[0]), kDay);
    // Whole seconds, each logged.
    for (Date date : planned()) EXPECT_EQ(date.timeIntervalSinceReferenceDate(), std::floor(date.timeIntervalSinceReferenceDate()));
    EXPECT_EQ(messages("SunObserver.scheduleTimer"), plannedDescriptions());
    // The failed fix is logged once and planning still goes ahead from the stored coordinates, at
    // the kilometre accuracy requested.
    EXPECT_EQ(messages("SunObserver.locationManager"), std::vector<std::string>{"no fix"});
    EXPECT_EQ(location->requests(), std::vector<CLLocationAccuracy>{kCLLocationAccuracyKilometer});
}

// At noon on 10 June, today's sunrise minus 30 minutes is already past. That day is dropped and
// only tomorrow's and the next day's timers remain: two timers, two log lines.
TEST_P(SunObserverTest, StartedAtNoonAnEarlyOffsetLeavesTomorrowAndTheDayAfter) {
    Date start = wallDate(2, 2026, 6, 10, 12, 0);
    startAt(start);
    hand({sunTrigger("A", SunEvent::sunrise, -1800.0, kBerlin)});

    expectPlanned({reference(start, 1, kBerlin, SunEvent::sunrise, -1800), reference(start, 2, kBerlin, SunEvent::sunrise, -1800)});
    EXPECT_EQ(messages("SunObserver.scheduleTimer").size(), 2u);
}

// Fires from one second before the first planned date up to lateness.seconds after it. The
// handler's copy keeps the trigger's fields, has `lastRun` cleared, and carries the coordinates
// used. Here those are the stored Berlin ones, since the service only reports "no fix".
TEST_P(SunObserverTest, ATimerFiresTheTriggerAsPlannedWithTheCoordinateUsed) {
    Date start = wallDate(2, 2026, 6, 10, 12, 0);
    startAt(start);
    ShortcutData trigger = sunTrigger("A", SunEvent::sunset, 600.0, kBerlin);
    hand({trigger});
    ASSERT_EQ(planned().size(), 3u);
    Date first = planned()[0];

    loop->advance(first.timeIntervalSince(Date::now()) - 1);
    EXPECT_TRUE(fired.empty());
    loop->advance(1 + lateness.seconds);
    ASSERT_EQ(fired.size(), 1u);
    const double late = fired[0].at.timeIntervalSince(first);
    EXPECT_TRUE(late >= 0 && late <= lateness.seconds) << late;
    const ShortcutData& copy = fired[0].shortcut;
    EXPECT_EQ(copy.id, trigger.id);
    EXPECT_EQ(copy.name, trigger.name);
    EXPECT_EQ(copy.shortcutID, trigger.shortcutID);
    EXPECT_EQ(copy.enabled, trigger.enabled);
    EXPECT_EQ(copy.runWhenLocked, trigger.runWhenLocked);
    EXPECT_EQ(copy.lastRun, std::nullopt);
    EXPECT_EQ(copy.type, ShortcutType(SD::SunState{.event = SunEvent::sunset,
                                                   .offset = 600.0,
                                                   .latitude = kBerlin.latitude,
                                                   .longitude = kBerlin.longitude}));
}

// A Paris fix outranks A's stored Berlin coordinates and also gives B, which has none, a place.
// The six timers come per trigger: A's three days, then B's. At the first date both fire, and each
// firing carries Paris.
TEST_P(SunObserverTest, ALocationAnswerOutranksTheStoredCoordinatesAndTravelsWithTheFiring) {
    location->setBehavior(SimulatedLocationService::Answer{{kParis.latitude, kParis.longitude}});
    Date start = wallDate(2, 2026, 6, 10, 12, 0);
    startAt(start);
    hand({sunTrigger("A", SunEvent::sunset, std::nullopt, kBerlin), sunTrigger("B", SunEvent::sunset, std::nullopt, {})});

    ASSERT_TRUE(observer->lastLocation());
    EXPECT_EQ(*observer->lastLocation(), (CLLocationCoordinate2D{kParis.latitude, kParis.longitude}));
    Date paris = reference(start, 0, kParis, SunEvent::sunset);
    expectPlanned({paris, reference(start, 1, kParis, SunEvent::sunset), reference(start, 2, kParis, SunEvent::sunset), paris,
                   reference(start, 1, kParis, SunEvent::sunset), reference(start, 2, kParis, SunEvent::sunset)});
    loop->advance(planned()[0].timeIntervalSince(Date::now()) + lateness.seconds);
    ASSERT_EQ(fired.size(), 2u);
    for (const auto& firing : fired) {
        const auto* sun = firing.shortcut.type.as<SD::SunState>();
        ASSERT_TRUE(sun);
        EXPECT_EQ(sun->latitude, kParis.latitude);
        EXPECT_EQ(sun->longitude, kParis.longitude);
    }
    EXPECT_TRUE(messages("SunObserver.locationManager").empty());
}

// With access denied, only "with" can be planned, from Berlin; "without" gets no timer and never
// fires.
TEST_P(SunObserverTest, RefusedLocationPlansFromStoredCoordinatesAndSkipsATriggerWithout) {
    location->setBehavior(SimulatedLocationService::Denied{});
    Date start = wallDate(2, 2026, 6, 10, 1, 0);
    startAt(start);
    hand({sunTrigger("without", SunEvent::sunrise, std::nullopt, {}), sunTrigger("with", SunEvent::sunrise, std::nullopt, kBerlin)});

    EXPECT_EQ(observer->lastLocation(), std::nullopt);
    expectPlanned({reference(start, 0, kBerlin, SunEvent::sunrise), reference(start, 1, kBerlin, SunEvent::sunrise),
                   reference(start, 2, kBerlin, SunEvent::sunrise)});
    EXPECT_EQ(messages("SunObserver.locationManager"), std::vector<std::string>{"location access denied"});
    loop->advance(planned()[0].timeIntervalSince(Date::now()) + lateness.seconds);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].shortcut.id, "with");
}

// A later failure clears the remembered Paris fix, and the plan falls back to the stored Berlin
// coordinates counted from the current day.
TEST_P(SunObserverTest, AFailedAnswerWipesAnEarlierLocation) {
    location->setBehavior(SimulatedLocationService::Answer{{kParis.latitude, kParis.longitude}});
    startAt(wallDate(2, 2026, 6, 10, 1, 0));
    hand({sunTrigger("A", SunEvent::sunrise, std::nullopt, kBerlin)});
    ASSERT_TRUE(observer->lastLocation());

    location->setBehavior(SimulatedLocationService::Failure{"gone"});
    observer->updateLocation();
    loop->runPending();
    EXPECT_EQ(observer->lastLocation(), std::nullopt);
    expectPlanned({reference(Date::now(), 0, kBerlin, SunEvent::sunrise), reference(Date::now(), 1, kBerlin, SunEvent::sunrise),
                   reference(Date::now(), 2, kBerlin, SunEvent::sunrise)});
}

// Handing over an empty list invalidates the earlier timers, empties timers() and removes the
// daily planning. No new location request follows, even after five days.
TEST_P(SunObserverTest, AnEmptyListEndsEveryPlanAndAsksNothing) {
    startAt(wallDate(2, 2026, 6, 10, 1, 0));
    hand({sunTrigger("A", SunEvent::sunrise, std::nullopt, kBerlin)});
    std::vector<std::shared_ptr<Timer>> before = observer->timers();
    ASSERT_EQ(before.size(), 3u);
    ASSERT_TRUE(observer->nextDailyPlanning());

    hand({});
    EXPECT_TRUE(observer->timers().empty());
    for (const auto& timer : before) EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(observer->nextDailyPlanning(), std::nullopt);
    EXPECT_EQ(location->requests().size(), 1u);
    loop->advance(5 * kDay);
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(location->requests().size(), 1u);
}

// Each updateLocation call sends a request, but only the second stays waiting. Answering it yields
// a single plan of three timers and three log lines.
TEST_P(SunObserverTest, OfTwoQuickRequestsOnlyTheLastOnePlans) {
    location->setBehavior(SimulatedLocationService::NoAnswer{});
    startAt(wallDate(2, 2026, 6, 10, 1, 0));
    observer->setTriggers({sunTrigger("A", SunEvent::sunrise, std::nullopt, kBerlin)});
    observer->updateLocation();
    observer->updateLocation();
    loop->runPending();
    EXPECT_EQ(location->requests().size(), 2u);
    EXPECT_EQ(location->waitingRequestCount(), 1u) << "the first request was given up";
    EXPECT_TRUE(observer->timers().empty()) << "nothing planned before the answer";

    location->answerWaitingRequests(CLLocation({kParis.latitude, kParis.longitude}));
    loop->runPending();
    EXPECT_EQ(observer->timers().size(), 3u);
    EXPECT_EQ(messages("SunObserver.scheduleTimer").size(), 3u);
}

// In Tromsø around 19 June and 19 December, neither trigger gets a timer, but a daily planning
// stays set. The second pass of the loop hands over a new list on the same fixture.
TEST_P(SunObserverTest, PolarDayAndPolarNightPlanNothingAndFireNothing) {
    ScopedCalendarSettings::pin("Europe/Oslo", "nb_NO");
    for (Date start : {wallDate(2, 2026, 6, 19, 12, 0), wallDate(1, 2026, 12, 19, 12, 0)}) {
        SCOPED_TRACE(start.description());
        startAt(start);
        hand({sunTrigger("rise", SunEvent::sunrise, std::nullopt, kTromso),
              sunTrigger("set", SunEvent::sunset, -3600.0, kTromso)});
        EXPECT_TRUE(observer->timers().empty());
        EXPECT_TRUE(observer->nextDailyPlanning()) << "it looks again tomorrow";
        loop->advance(3 * kDay);
        EXPECT_TRUE(fired.empty());
    }
    EXPECT_TRUE(messages("SunObserver.scheduleTimer").empty());
}

TEST_P(SunObserverTest, AfterDaysWithoutSunsetTheDailyPlanningFindsTheFirstOne) {
    ScopedCalendarSettings::pin("Europe/Oslo", "nb_NO");
    Date start = wallDate(2, 2026, 7, 12, 12, 0);
    startAt(start);
    // The reference's first sunset after the midnight sun.
    int firstDay = 0;
    Calendar calendar = Calendar::current();
    // Finds the first day from `start` on which the reference has a sunset, giving up after 40
    // days.
    while (!sunreference::sunTimes(*calendar.date(Calendar::Component::day, firstDay, start), kTromso.latitude,
                                   kTromso.longitude, calendar)
                .sunset) {
        ASSERT_LT(++firstDay, 40);
    }
    ASSERT_GE(firstDay, 5) << "the story needs days without sunset first";

    hand({sunTrigger("set", SunEvent::sunset, std::nullopt, kTromso)});
    EXPECT_TRUE(observer->timers().empty());
    // Advances a day at a time until the first firing, so the nightly plannings, not the handover,
    // must find the sunset.
    for (int day = 0; day <= firstDay && fired.empty(); ++day) loop->advance(kDay);

    ASSERT_FALSE(fired.empty());
    // The first sunset after the midnight sun is a grazing one, so slow that
    // a hundredth of a degree moves it by a minute.
    Date expected = reference(start, firstDay, kTromso, SunEvent::sunset);
    EXPECT_LE(std::fabs(fired[0].at.timeIntervalSince(expected)), 180.0)
        << fired[0].at.description() << " against " << expected.description();
    // Counts one request at the handover plus one for each midnight planning passed.
    EXPECT_GE(location->requests().size(), std::size_t(firstDay) + 1) << "asked again every midnight";
}

// When no answer ever comes, nothing is planned at noon, but the next daily planning is set for
// the following local midnight. There the stored Berlin coordinates give three days counted from
// that midnight.
TEST_P(SunObserverTest, ALocationAnswerThatNeverComesIsCoveredByTheNextMidnight) {
    location->setBehavior(SimulatedLocationService::NoAnswer{});
    Date start = wallDate(2, 2026, 6, 10, 12, 0);
    startAt(start);
    hand({sunTrigger("A", SunEvent::sunrise, std::nullopt, kBerlin)});
    EXPECT_TRUE(observer->timers().empty());

    Date midnight = wallDate(2, 2026, 6, 11, 0, 0);
    ASSERT_EQ(observer->nextDailyPlanning(), midnight);
    loop->advance(midnight.timeIntervalSince(start) + lateness.seconds);
    expectPlanned({reference(midnight, 0, kBerlin, SunEvent::sunrise), reference(midnight, 1, kBerlin, SunEvent::sunrise),
                   reference(midnight, 2, kBerlin, SunEvent::sunrise)});
    loop->advance(planned()[0].timeIntervalSince(Date::now()) + lateness.seconds);
    EXPECT_EQ(fired.size(), 1u);
}

// A trigger saved where no location service answered has no place to plan
// from: the observer keeps asking, less often as time goes by, and plans it
// once a service answers; it stops asking when every trigger has a place.
TEST_P(SunObserverTest, ATriggerWithoutAPlaceIsPlannedOnceALocationServiceAnswers) {
    Date start = wallDate(2, 2026, 6, 10, 1, 0);
    startAt(start);
    hand({sunTrigger("A", SunEvent::sunrise, std::nullopt, {})});
    EXPECT_TRUE(observer->timers().empty());
    ASSERT_EQ(location->requests().size(), 1u);

    // Nothing answers for a while: asked again after 1, 2 and 4 minutes,
    // each counted from the ask before (which a late loop made late).
    const double late = lateness.seconds;
    loop->advance(60 + late);
    EXPECT_EQ(location->requests().size(), 2u);
    loop->advance(120 + late);
    EXPECT_EQ(location->requests().size(), 3u);
    // Brings the total to 419 s, one second short of 420 s, when the fourth ask is due with no
    // lateness; with lateness it is due at 420 + 2·late s.
    loop->advance(239 - 2 * late);
    EXPECT_EQ(location->requests().size(), 3u);
    EXPECT_TRUE(observer->timers().empty());

    location->setBehavior(SimulatedLocationService::Answer{{kParis.latitude, kParis.longitude}});
    // The service now answers, so the fourth ask gets the Paris fix and the trigger is planned
    // from it.
    loop->advance(1 + 4 * late);
    EXPECT_EQ(location->requests().size(), 4u);
    const Date answered = Date::now();
    expectPlanned({reference(answered, 0, kParis, SunEvent::sunrise), reference(answered, 1, kParis, SunEvent::sunrise),
                   reference(answered, 2, kParis, SunEvent::sunrise)});

    // Planned: no more asking until the daily planning.
    loop->advance(3600);
    EXPECT_EQ(location->requests().size(), 4u);
}

// With every trigger holding a place, the handover's single request stays the only one for the
// next hour.
TEST_P(SunObserverTest, StoredPlacesAskNoMoreThanDaily) {
    startAt(wallDate(2, 2026, 6, 10, 1, 0));
    hand({sunTrigger("A", SunEvent::sunrise, std::nullopt, kBerlin)});
    EXPECT_EQ(observer->timers().size(), 3u);
    loop->advance(3600);
    EXPECT_EQ(location->requests().size(), 1u);
}

TEST_P(SunObserverTest, CoordinatesThatAreNoPlaceGetNoTimers) {
    startAt(wallDate(2, 2026, 6, 10, 1, 0));
    // A latitude of 95 and a NaN longitude are rejected, so neither trigger is planned.
    hand({sunTrigger("A", SunEvent::sunrise, std::nullopt, Place{95, 13}),
          sunTrigger("B", SunEvent::sunset, std::nullopt, Place{52, NAN})});
    EXPECT_TRUE(observer->timers().empty());

    // A fix outside the valid ranges is not planned from, and C's stored Berlin coordinates are
    // not used in its place either.
    location->setBehavior(SimulatedLocationService::Answer{{-120, 400}});
    hand({sunTrigger("C", SunEvent::sunrise, std::nullopt, kBerlin)});
    EXPECT_TRUE(observer->timers().empty());
    loop->advance(2 * kDay);
    EXPECT_TRUE(fired.empty());
}

TEST_P(SunObserverTest, AGoneObserverIsNeverCalledBack) {
    location->setBehavior(SimulatedLocationService::NoAnswer{});
    startAt(wallDate(2, 2026, 6, 10, 1, 0));
    observer->setTriggers({sunTrigger("A", SunEvent::sunrise, std::nullopt, kBerlin)});
    // rescheduleTimers plans from the stored coordinates before any answer, which gives three
    // timers while a request still waits.
    observer->rescheduleTimers();
    observer->updateLocation();
    std::vector<std::shared_ptr<Timer>> timers = observer->timers();
    ASSERT_EQ(timers.size(), 3u);

    // The test holds the only shown owner. Resetting it must invalidate the timers and withdraw
    // the waiting request, so a later answer and four days bring no firing.
    observer.reset();
    for (const auto& timer : timers) EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(location->waitingRequestCount(), 0u) << "its request went with it";
    location->answerWaitingRequests(CLLocation({kParis.latitude, kParis.longitude}));
    loop->advance(4 * kDay);
    EXPECT_TRUE(fired.empty());
}

TEST_P(SunObserverTest, AFixFurtherWestAfterAFiringDoesNotFireTheSameSunsetAgain) {
    // As the engine does: a firing records the run, which hands over a
    // changed list and asks for the location anew. Each fix lies some 370 m
    // west of the last, so the day's sunset comes a second or so later.
    double longitude = kParis.longitude;
    location->setBehavior(SimulatedLocationService::Answer{{kParis.latitude, longitude}});
    Date start = wallDate(2, 2026, 6, 10, 12, 0);
    startAt(start);
    ShortcutData trigger = sunTrigger("A", SunEvent::sunset, std::nullopt, kBerlin);
    // Mimics the engine: each firing records `lastRun`, hands over the list again and asks anew
    // with a fix 0.005° further west. The cap of ten firings stops the run if firings repeat.
    observer->setTriggerHandler([&](const ShortcutData& shortcut) {
        fired.push_back({Date::now(), shortcut});
        if (fired.size() > 10) return;  // a firing loop stops here
        longitude -= 0.005;
        location->setBehavior(SimulatedLocationService::Answer{{kParis.latitude, longitude}});
        trigger.lastRun = Date::now();
        observer->setTriggers({trigger});
        observer->updateLocation();
    });
    hand({trigger});

    loop->advance(2 * kDay);
    // Over two days only the sunsets of day 0 and day 1 may fire, although each new fix puts the
    // just-fired sunset a second or so later.
    ASSERT_EQ(fired.size(), 2u) << "today's sunset and tomorrow's, once each";
    for (int day = 0; day < 2; ++day) {
        // The firing on day `day` used the fix left by the previous firing, 0.005° west for each
        // earlier firing.
        Place place{kParis.latitude, kParis.longitude - 0.005 * day};
        EXPECT_LE(std::fabs(fired[day].at.timeIntervalSince(reference(start, day, place, SunEvent::sunset))), 60.0);
    }
    // The days ahead are planned as ever.
    expectPlanned({reference(start, 2, kParis, SunEvent::sunset), reference(start, 3, kParis, SunEvent::sunset),
                   reference(start, 4, kParis, SunEvent::sunset)});

    // Each event of a day fires once: the next sunrise, then that day's
    // sunset after switching back.
    trigger.type = SD::SunState{.event = SunEvent::sunrise, .offset = std::nullopt, .latitude = {}, .longitude = {}};
    // From noon on day 2, switching to sunrise leaves day 2's sunrise past, so day 3's sunrise
    // fires. Switching back then fires day 3's sunset once, in the half day up to midnight.
    hand({trigger});
    loop->advance(kDay);
    trigger.type = SD::SunState{.event = SunEvent::sunset, .offset = std::nullopt, .latitude = {}, .longitude = {}};
    hand({trigger});
    loop->advance(kDay / 2);
    ASSERT_EQ(fired.size(), 4u);
    EXPECT_LE(std::fabs(fired[2].at.timeIntervalSince(reference(start, 3, kParis, SunEvent::sunrise))), 60.0);
    EXPECT_LE(std::fabs(fired[3].at.timeIntervalSince(reference(start, 3, kParis, SunEvent::sunset))), 60.0);
}
