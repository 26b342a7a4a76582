#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <set>

#include "ObserverTestSupport.h"
#include "TimeObserver.h"
#include "TimerLateness.h"

using namespace sessiontest;

namespace {

using Repeat = SD::Timed::RepeatType;

SD::Timed timed(Repeat type, Date fireDate, std::optional<std::int64_t> multiplier = {}) {
    return SD::Timed{.fireDate = fireDate, .type = type, .multiplier = multiplier};
}

class TimeObserverTest : public ObserverTest, public ::testing::WithParamInterface<TimerLateness> {
protected:
    TimeObserverTest() { lateness.applyTo(loop.loop()); }

    // Plans `payload` at `now`, as the engine does after handing over a
    // list, with an observer of its own: setting the clock to start a story
    // is not a set the observer is to take for one.
    std::vector<Date> planAt(Date now, SD::Timed payload) {
        loop->setWallTime(now.timeIntervalSinceReferenceDate());
        observer = make<TimeObserver>();
        observer->setTriggers({trigger("T", payload)});
        observer->updateTimers();
        return planned();
    }
    std::vector<Date> planned() const {
        std::vector<Date> dates;
        for (const auto& entry : observer->pendingTriggers()) dates.push_back(entry.fireDate);
        return dates;
    }
    // As the engine does half a second after a run: the list again, the
    // trigger with its new lastRun, and a new plan.
    void handOverAfterRun() {
        loop->advance(0.5);
        std::vector<ShortcutData> list = observer->triggers();
        for (auto& entry : list) entry.lastRun = Date::now();
        observer->setTriggers(list);
        observer->updateTimers();
    }
    // Sets the wall clock `seconds` forward (back when negative) and lets the
    // loop take its turn.
    void setClockBy(double seconds) {
        loop->setWallTime(Date::now().timeIntervalSinceReferenceDate() + seconds);
        loop->runPending();
    }
    // To `date`, and as far beyond as timers may be late.
    void advanceTo(Date date) { loop->advance(date.timeIntervalSince(Date::now()) + lateness.seconds); }
    // Fired at `expected`, each as late as the loop may be.
    void expectFiredAt(const std::vector<Date>& expected) const {
        ASSERT_EQ(firedAt.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            double late = firedAt[i].timeIntervalSince(expected[i]);
            EXPECT_TRUE(late >= 0 && late <= lateness.seconds) << i << ": " << firedAt[i].description();
        }
    }

    const TimerLateness lateness = GetParam();

    std::shared_ptr<TimeObserver> observer = make<TimeObserver>();
};

}  // namespace

CADENSOR_ON_TIME_AND_LATE(TimeObserverTest);

// Candidates and multipliers, on 2026-01-05 (a Monday) in Berlin (UTC+1).
TEST_P(TimeObserverTest, PlansEachRepeatRuleAhead) {
    struct Case {
        const char* name;
        Date now;
        SD::Timed payload;
        std::vector<Date> expected;
    };
    const int y = 2026, m = 1;
    const std::vector<Case> cases{
        {"hourly x3 at 14:10: 5/3 rounds to 2, so 15:30 first",
         cet(y, m, 5, 14, 10),
         timed(Repeat::hour, cet(2025, 2, 1, 9, 30), 3),
         {cet(y, m, 5, 15, 30), cet(y, m, 5, 18, 30), cet(y, m, 5, 21, 30), cet(y, m, 6, 0, 30), cet(y, m, 6, 3, 30),
          cet(y, m, 6, 6, 30), cet(y, m, 6, 9, 30), cet(y, m, 6, 12, 30)}},
        {"hourly x3 at 13:10: 4/3 rounds to 1, 12:30 is past",
         cet(y, m, 5, 13, 10),
         timed(Repeat::hour, cet(2025, 2, 1, 9, 30), 3),
         {cet(y, m, 5, 15, 30), cet(y, m, 5, 18, 30), cet(y, m, 5, 21, 30), cet(y, m, 6, 0, 30), cet(y, m, 6, 3, 30),
          cet(y, m, 6, 6, 30), cet(y, m, 6, 9, 30)}},
        {"daily x2 whose time passed today",
         cet(y, m, 5, 14, 10),
         timed(Repeat::day, cet(2025, 2, 1, 8, 0), 2),
         {cet(y, m, 7, 8, 0), cet(y, m, 9, 8, 0), cet(y, m, 11, 8, 0), cet(y, m, 13, 8, 0), cet(y, m, 15, 8, 0),
          cet(y, m, 17, 8, 0)}},
        {"daily, today still ahead",
         cet(y, m, 5, 7, 0),
         timed(Repeat::day, cet(2025, 2, 1, 8, 0)),
         {cet(y, m, 5, 8, 0), cet(y, m, 6, 8, 0), cet(y, m, 7, 8, 0), cet(y, m, 8, 8, 0), cet(y, m, 9, 8, 0),
          cet(y, m, 10, 8, 0), cet(y, m, 11, 8, 0)}},
        {"every minute at 14:52:20: seconds are 0, 14:52 is past",
         cet(y, m, 5, 14, 52, 20),
         timed(Repeat::minute, cet(2025, 2, 1, 9, 20)),
         [&] {
             std::vector<Date> dates;
             for (int i = 1; i < 30; ++i) dates.push_back(cet(y, m, 5, 14, 52 + i));
             return dates;
         }()},
        {"every 15 minutes from :05 at 14:52: 47/15 rounds to 3",
         cet(y, m, 5, 14, 52, 20),
         timed(Repeat::minute, cet(2025, 2, 1, 10, 5), 15),
         [&] {
             std::vector<Date> dates;
             for (int i = 1; i < 30; ++i) dates.push_back(cet(y, m, 5, 14, 50 + 15 * i));
             return dates;
         }()},
        // Spring forward on 2026-03-29: 02:00 CET does not exist; the hours
        // are real ones, so the one after 01:00 CET is 03:00 CEST and eight
        // of them reach 08:00 CEST.
        {"hourly across the spring change",
         cet(2026, 3, 29, 0, 10),
         timed(Repeat::hour, cet(2025, 2, 1, 0, 0)),
         {cet(2026, 3, 29, 1, 0), cest(2026, 3, 29, 3, 0), cest(2026, 3, 29, 4, 0), cest(2026, 3, 29, 5, 0),
          cest(2026, 3, 29, 6, 0), cest(2026, 3, 29, 7, 0), cest(2026, 3, 29, 8, 0)}},
        {"daily keeps its wall time across the spring change",
         cet(2026, 3, 28, 12, 0),
         timed(Repeat::day, cet(2025, 2, 1, 20, 30)),
         {cet(2026, 3, 28, 20, 30), cest(2026, 3, 29, 20, 30), cest(2026, 3, 30, 20, 30), cest(2026, 3, 31, 20, 30),
          cest(2026, 4, 1, 20, 30), cest(2026, 4, 2, 20, 30), cest(2026, 4, 3, 20, 30)}},
        {"daily across the autumn change",
         cest(2026, 10, 24, 12, 0),
         timed(Repeat::day, cet(2025, 2, 1, 7, 15)),
         {cet(2026, 10, 25, 7, 15), cet(2026, 10, 26, 7, 15), cet(2026, 10, 27, 7, 15),
          cet(2026, 10, 28, 7, 15), cet(2026, 10, 29, 7, 15), cet(2026, 10, 30, 7, 15)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(planAt(c.now, c.payload), c.expected);
    }
}

TEST_P(TimeObserverTest, AMultiplierOfZeroOrLessIsOne) {
    const Date now = cet(2026, 1, 5, 14, 10);
    const auto once = planAt(now, timed(Repeat::hour, cet(2025, 2, 1, 9, 30)));
    ASSERT_EQ(once.size(), 8u);
    EXPECT_EQ(once.front(), cet(2026, 1, 5, 14, 30));
    for (std::int64_t multiplier : {0, -3}) {
        SCOPED_TRACE(multiplier);
        EXPECT_EQ(planAt(now, timed(Repeat::hour, cet(2025, 2, 1, 9, 30), multiplier)), once);
    }
}

TEST_P(TimeObserverTest, WeekdaysAndTheDailyWindowFilterTheCandidates) {
    // Weekly on Wednesdays (4) at 08:00, planned on Monday afternoon: one
    // timer; each other future day is logged as skipped.
    SD::Timed weekly = timed(Repeat::week, cet(2025, 2, 1, 8, 0));
    weekly.weekdays = std::set<std::int64_t>{4};
    EXPECT_EQ(planAt(cet(2026, 1, 5, 14, 10), weekly), std::vector<Date>{cet(2026, 1, 7, 8, 0)});
    std::size_t weekdaySkips = 0;
    for (const auto& message : messages("TimeObserver.scheduleTimer")) {
        if (message.find(" skipped. reason: weekday ") != std::string::npos) {
            EXPECT_TRUE(message.rfind("Trigger T ", 0) == 0) << message;
            EXPECT_TRUE(message.ends_with(" !IN [4]")) << message;
            ++weekdaySkips;
        }
    }
    EXPECT_EQ(weekdaySkips, 5u);  // Tuesday and Thursday to Sunday; today's 08:00 is past

    // An empty set skips every day.
    weekly.weekdays = std::set<std::int64_t>{};
    EXPECT_TRUE(planAt(cet(2026, 1, 5, 14, 10), weekly).empty());

    // Both ends of the window belong to it.
    SD::Timed minutes = timed(Repeat::minute, cet(2025, 2, 1, 9, 0));
    minutes.fromTime = cet(2025, 2, 3, 8, 0);
    minutes.toTime = cet(2025, 2, 3, 8, 10);
    std::vector<Date> window;
    for (int minute = 0; minute <= 10; ++minute) window.push_back(cet(2026, 1, 5, 8, minute));
    EXPECT_EQ(planAt(cet(2026, 1, 5, 7, 55, 30), minutes), window);

    // A window that wraps past midnight keeps nothing.
    minutes.fromTime = cet(2025, 2, 3, 22, 0);
    minutes.toTime = cet(2025, 2, 3, 6, 0);
    EXPECT_TRUE(planAt(cet(2026, 1, 5, 23, 0), minutes).empty());
}

TEST_P(TimeObserverTest, APlannedTimeFiresItsTriggerThenTheRefreshPlansAgain) {
    planAt(cet(2026, 1, 5, 14, 52, 20), timed(Repeat::minute, cet(2025, 2, 1, 9, 0)));
    advanceTo(cet(2026, 1, 5, 14, 53));
    EXPECT_EQ(takeFired(), std::vector<std::string>{"T"});
    EXPECT_TRUE(observer->pendingTriggers().front().fired);

    // Every 600 s the plan starts afresh from the current minute.
    advanceTo(cet(2026, 1, 5, 15, 2, 20));
    EXPECT_EQ(takeFired().size(), 9u);
    ASSERT_FALSE(observer->pendingTriggers().empty());
    EXPECT_EQ(observer->pendingTriggers().front().fireDate, cet(2026, 1, 5, 15, 3));
    EXPECT_EQ(observer->pendingTriggers().back().fireDate, cet(2026, 1, 5, 15, 31));
    // 600 s from when the refresh ran.
    const double refreshLate = observer->refreshTimer()->fireDate().timeIntervalSince(cet(2026, 1, 5, 15, 12, 20));
    EXPECT_TRUE(refreshLate >= 0 && refreshLate <= lateness.seconds) << refreshLate;

    // No triggers: nothing planned, the refresh keeps running.
    observer->setTriggers({});
    observer->updateTimers();
    EXPECT_TRUE(observer->pendingTriggers().empty());
    ASSERT_TRUE(observer->refreshTimer() && observer->refreshTimer()->isValid());
    EXPECT_EQ(messages("TimeObserver.updateTimers").back(), "0");
    advanceTo(cet(2026, 1, 5, 16, 0));
    EXPECT_TRUE(fired.empty());
}

TEST_P(TimeObserverTest, AtWakeAMissedTriggerFiresOnceWhenItAsksFor) {
    // Every 30 minutes from 07:00; asleep from 06:45 to 09:00 over 07:00,
    // 07:30, 08:00 and 08:30.
    for (std::optional<bool> fireIfMissed : {std::optional<bool>(true), std::optional<bool>(false), std::optional<bool>()}) {
        SCOPED_TRACE(fireIfMissed ? (*fireIfMissed ? "true" : "false") : "absent");
        SD::Timed payload = timed(Repeat::minute, cet(2025, 2, 1, 7, 0), 30);
        payload.fireIfMissed = fireIfMissed;
        planAt(cet(2026, 1, 5, 6, 40), payload);
        ASSERT_EQ(observer->pendingTriggers().front().fireDate, cet(2026, 1, 5, 7, 0));
        advanceTo(cet(2026, 1, 5, 6, 45));

        workspace->sleep(cet(2026, 1, 5, 9, 0).timeIntervalSince(Date::now()));
        loop->runPending();  // timers that passed asleep were dropped at sleep
        EXPECT_EQ(takeFired().size(), fireIfMissed.value_or(false) ? 1u : 0u);
        // A fresh plan from the wake on.
        ASSERT_FALSE(observer->pendingTriggers().empty());
        EXPECT_EQ(observer->pendingTriggers().front().fireDate, cet(2026, 1, 5, 9, 30));
    }
    auto missed = messages("TimeObserver.didWakeFromSleep");
    EXPECT_EQ(missed, std::vector<std::string>{"firing missed timer: " + cet(2026, 1, 5, 7, 0).description()});
}

TEST_P(TimeObserverTest, ATimerThatFiredBeforeSleepIsNotFiredAgainAtWake) {
    SD::Timed payload = timed(Repeat::minute, cet(2025, 2, 1, 7, 0), 30);
    payload.fireIfMissed = true;
    planAt(cet(2026, 1, 5, 6, 55), payload);
    advanceTo(cet(2026, 1, 5, 7, 1));
    EXPECT_EQ(takeFired().size(), 1u);  // 07:00

    workspace->sleep(180);  // 07:01 to 07:04, before the refresh: 07:00 is still in the plan
    loop->runPending();
    EXPECT_TRUE(fired.empty());

    workspace->sleep(1800);  // 07:04 to 07:34 over 07:30
    EXPECT_EQ(takeFired().size(), 1u);
}

TEST_P(TimeObserverTest, ATimeThatFallsOnTheRefreshStillFires) {
    // Planned at 06:50: the refresh comes at 07:00, with the first timer.
    planAt(cet(2026, 1, 5, 6, 50), timed(Repeat::minute, cet(2025, 2, 1, 7, 0), 10));
    advanceTo(cet(2026, 1, 5, 7, 0));
    expectFiredAt({cet(2026, 1, 5, 7, 0)});
}

TEST_P(TimeObserverTest, AHugeMultiplierMakesTheTriggerUnplannable) {
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
    for (Repeat type : {Repeat::hour, Repeat::day, Repeat::minute}) {
        SCOPED_TRACE(int(type));
        EXPECT_TRUE(planAt(cet(2026, 1, 5, 14, 10), timed(type, cet(2025, 2, 1, 9, 30), huge)).empty());
    }
    auto logged = messages("TimeObserver.plan");
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0], "Trigger T unplannable. reason: multiplier " + std::to_string(huge));

    // Large but placeable steps plan what the calendar can build.
    EXPECT_EQ(planAt(cet(2026, 1, 5, 14, 10), timed(Repeat::day, cet(2025, 2, 1, 9, 30), 1000)).size(), 6u);
}

TEST_P(TimeObserverTest, AChangeOfTheSystemTimeZonePlansAgain) {
    // Weekly on Tuesdays at 23:30 Berlin time, which is 07:30 of the next
    // day in Tokyo: the zone decides which day is a Tuesday.
    SD::Timed weekly = timed(Repeat::week, cet(2025, 2, 1, 23, 30));
    weekly.weekdays = std::set<std::int64_t>{3};
    EXPECT_EQ(planAt(cet(2026, 1, 5, 6, 0), weekly), std::vector<Date>{cet(2026, 1, 6, 23, 30)});

    TimeZone::setCurrent(zoneNamed("Asia/Tokyo"));
    NotificationCenter::defaultCenter().post(NSSystemTimeZoneDidChangeNotification);
    EXPECT_EQ(planned(), std::vector<Date>{wallDate(9, 2026, 1, 6, 7, 30)});
}

TEST_P(TimeObserverTest, AGoneObserverIsNeverCalledBack) {
    planAt(cet(2026, 1, 5, 14, 52, 20), timed(Repeat::minute, cet(2025, 2, 1, 9, 0)));
    std::weak_ptr<TimeObserver> weak = observer;
    observer.reset();
    EXPECT_TRUE(weak.expired());
    loop->advance(3600);
    workspace->sleep(60);
    NotificationCenter::defaultCenter().post(NSSystemTimeZoneDidChangeNotification);
    EXPECT_TRUE(fired.empty());
}

// In Berlin 02:00 to 03:00 happens twice on 2026-10-25 (summer time ends)
// and not at all on 2026-03-29 (summer time starts). Repeating rules go by
// real time across both; daily ones keep their wall time once a day.
TEST_P(TimeObserverTest, RepeatingRulesFireByRealTimeAcrossTheDaylightSavingChanges) {
    // `count` times, `step` seconds apart, from `first`.
    auto every = [](Date first, double step, int count) {
        std::vector<Date> dates;
        for (int i = 0; i < count; ++i) dates.push_back(first + step * i);
        return dates;
    };
    SD::Timed window = timed(Repeat::minute, cet(2025, 2, 1, 9, 0));
    window.fromTime = cet(2025, 2, 3, 2, 0);
    window.toTime = cet(2025, 2, 3, 2, 29);
    std::vector<Date> bothPasses = every(cest(2026, 10, 25, 2, 0), 60, 30);
    for (Date date : every(cet(2026, 10, 25, 2, 0), 60, 30)) bothPasses.push_back(date);
    struct Case {
        const char* name;
        Date start;
        Date end;
        SD::Timed payload;
        std::vector<Date> expected;
    };
    const std::vector<Case> cases{
        {"every minute through the repeated hour, both passes",
         cest(2026, 10, 25, 1, 50, 30), cet(2026, 10, 25, 3, 10, 30),
         timed(Repeat::minute, cet(2025, 2, 1, 9, 0)),
         every(cest(2026, 10, 25, 1, 51), 60, 140)},
        {"every 15 minutes through the repeated hour",
         cest(2026, 10, 25, 1, 50), cet(2026, 10, 25, 3, 10),
         timed(Repeat::minute, cet(2025, 2, 1, 9, 0), 15),
         every(cest(2026, 10, 25, 2, 0), 900, 9)},
        {"hourly through the repeated hour, every real hour",
         cest(2026, 10, 24, 22, 0), cet(2026, 10, 25, 5, 30),
         timed(Repeat::hour, cet(2025, 2, 1, 9, 15)),
         every(cest(2026, 10, 24, 22, 15), 3600, 9)},
        {"a daily window inside the repeated hour holds both passes",
         cest(2026, 10, 25, 1, 50), cet(2026, 10, 25, 3, 10), window, bothPasses},
        {"daily in the repeated hour fires once a day",
         cest(2026, 10, 24, 12, 0), cet(2026, 10, 26, 12, 0),
         timed(Repeat::day, cet(2025, 2, 1, 2, 30)),
         {cest(2026, 10, 25, 2, 30), cet(2026, 10, 26, 2, 30)}},
        {"every minute over the missing hour",
         cet(2026, 3, 29, 1, 50, 30), cest(2026, 3, 29, 3, 10, 30),
         timed(Repeat::minute, cet(2025, 2, 1, 9, 0)),
         every(cet(2026, 3, 29, 1, 51), 60, 20)},
        {"hourly over the missing hour",
         cet(2026, 3, 28, 22, 0), cest(2026, 3, 29, 6, 30),
         timed(Repeat::hour, cet(2025, 2, 1, 9, 15)),
         every(cet(2026, 3, 28, 22, 15), 3600, 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        planAt(c.start, c.payload);
        advanceTo(c.end);
        expectFiredAt(c.expected);
        takeFired();
    }
}

// The clock jumps while a trigger runs every minute: set forward a day (a
// clock set, as after a wake: a missed run only when asked for), stopped
// for two minutes (both clocks move) or only the wall clock moving two
// minutes. Each time the trigger runs at most once for the times it missed,
// then on at each minute of the new time.
TEST_P(TimeObserverTest, AfterAJumpOfTheClockAMinuteTriggerRunsAtMostOnceThenKeepsItsPlan) {
    struct Case {
        const char* name;
        std::function<void()> jump;
        bool fireIfMissed;
        std::size_t runs;
    };
    const std::vector<Case> cases{
        {"set a day forward", [&] { loop->setWallTime(Date::now().timeIntervalSinceReferenceDate() + 86400); }, false,
         0},
        {"set a day forward, missed runs asked for",
         [&] { loop->setWallTime(Date::now().timeIntervalSinceReferenceDate() + 86400); }, true, 1},
        {"stopped two minutes", [&] { loop->pauseFor(120); }, false, 1},
        {"only the wall clock moves two minutes", [&] { loop->sleepFor(120); }, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SD::Timed payload = timed(Repeat::minute, cet(2025, 2, 1, 9, 0));
        payload.fireIfMissed = c.fireIfMissed;
        planAt(cet(2026, 1, 5, 14, 52, 20), payload);
        advanceTo(cet(2026, 1, 5, 14, 53, 30));
        ASSERT_EQ(takeFired().size(), 1u);

        c.jump();
        loop->runPending();
        EXPECT_EQ(takeFired().size(), c.runs);
        const Date jumped = Date::now();
        std::optional<Date> next;
        for (const auto& entry : observer->pendingTriggers()) {
            if (!entry.fired && entry.fireDate > jumped) {
                next = entry.fireDate;
                break;
            }
        }
        ASSERT_TRUE(next);
        EXPECT_LE(next->timeIntervalSince(jumped), 60);
        advanceTo(*next + 150);
        EXPECT_EQ(takeFired().size(), 3u) << "at each minute from the new time on";
    }
}

// A set of the wall clock by less than three hours is a correction, as a
// time service makes at boot or resume: each planned time it jumped over
// runs at once, one run for all of a trigger's, whatever the trigger says
// of missed runs. A set further forward is taken as a wake: a missed run
// only when the trigger asks for it. Either way the plan goes on.
TEST_P(TimeObserverTest, AClockSetForwardRunsThePlannedTimesItPassedOnce) {
    struct Case {
        const char* name;
        SD::Timed payload;
        Date from;
        double step;
        std::size_t runs;
    };
    SD::Timed daily = timed(Repeat::day, cet(2025, 2, 1, 10, 0));
    SD::Timed dailyAsking = daily;
    dailyAsking.fireIfMissed = true;
    SD::Timed halfHourly = timed(Repeat::minute, cet(2025, 2, 1, 10, 0), 30);
    const std::vector<Case> cases{
        {"a second over 10:00", daily, cet(2026, 1, 5, 9, 59, 59.5), 1, 1},
        {"a second over 10:00, missed runs asked for", dailyAsking, cet(2026, 1, 5, 9, 59, 59.5), 1, 1},
        {"almost three hours over 10:00", daily, cet(2026, 1, 5, 9, 30), 3 * 3600 - 60, 1},
        {"an hour over 10:00 and 10:30: one run", halfHourly, cet(2026, 1, 5, 9, 50), 3600, 1},
        {"three hours forward is a wake", daily, cet(2026, 1, 5, 9, 30), 3 * 3600, 0},
        {"a day forward is a wake", daily, cet(2026, 1, 5, 10, 30), 86400, 0},
        {"a day forward, missed runs asked for", dailyAsking, cet(2026, 1, 5, 10, 30), 86400, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        planAt(c.from, c.payload);
        setClockBy(c.step);
        EXPECT_EQ(takeFired().size(), c.runs) << "at the set";

        if (c.runs) handOverAfterRun();
        const Date set = Date::now();
        std::optional<Date> next;
        for (const auto& entry : observer->pendingTriggers()) {
            if (entry.fireDate > set) {
                next = entry.fireDate;
                break;
            }
        }
        ASSERT_TRUE(next);
        advanceTo(*next - 1);
        EXPECT_TRUE(takeFired().empty()) << "nothing runs twice";
        advanceTo(*next);
        expectFiredAt({*next});
        takeFired();
    }
}

// A set back by less than three hours runs no planned time again that ran,
// whether or not the plan was made anew after the run; the next one runs as
// planned. A set further back is a new time: the plan starts from it.
TEST_P(TimeObserverTest, AClockSetBackRunsNoPlannedTimeAgainThatRan) {
    struct Case {
        const char* name;
        double step;
        bool handedOver;
        std::size_t runsAgain;
    };
    const std::vector<Case> cases{
        {"a second back", -1, false, 0},
        {"ten minutes back", -600, false, 0},
        {"ten minutes back after a new plan", -600, true, 0},
        {"almost three hours back after a new plan", -(3 * 3600 - 60), true, 0},
        {"five hours back: the new time holds", -5 * 3600, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        planAt(cet(2026, 1, 5, 9, 59), timed(Repeat::day, cet(2025, 2, 1, 10, 0)));
        advanceTo(cet(2026, 1, 5, 10, 0));
        expectFiredAt({cet(2026, 1, 5, 10, 0)});
        takeFired();
        if (c.handedOver) handOverAfterRun();

        setClockBy(c.step);
        advanceTo(cet(2026, 1, 5, 10, 30));
        EXPECT_EQ(takeFired().size(), c.runsAgain);
        if (!c.runsAgain) {
            const auto logged = messages("TimeObserver.scheduleTimer");
            EXPECT_TRUE(std::count(logged.begin(), logged.end(),
                                   "Trigger T Mon, 01/05/2026, 10:00 skipped. reason: ran before the clock was set back"))
                << ::testing::PrintToString(logged);
        }
        advanceTo(cet(2026, 1, 6, 10, 0));
        expectFiredAt({cet(2026, 1, 6, 10, 0)});
        takeFired();
    }
}

// A set of the clock while the machine sleeps (the time service's, at
// resume, may come before the wake is announced) leaves the times missed
// asleep to the wake: nothing runs before it, and it runs a missed time once
// when the trigger asks for it.
TEST_P(TimeObserverTest, ASetWhileAsleepLeavesTheMissedTimesToTheWake) {
    for (double step : {1.0, -1.0}) {
        for (bool fireIfMissed : {true, false}) {
            SCOPED_TRACE(std::to_string(step) + (fireIfMissed ? " asked for" : " not asked for"));
            SD::Timed payload = timed(Repeat::day, cet(2025, 2, 1, 10, 0));
            payload.fireIfMissed = fireIfMissed;
            planAt(cet(2026, 1, 5, 9, 30), payload);
            workspace->post(NSWorkspaceWillSleepNotification);
            loop->sleepFor(40 * 60);
            setClockBy(step);
            EXPECT_TRUE(takeFired().empty()) << "asleep";
            workspace->post(NSWorkspaceDidWakeNotification);
            loop->runPending();
            EXPECT_EQ(takeFired().size(), fireIfMissed ? 1u : 0u);
            ASSERT_FALSE(observer->pendingTriggers().empty());
            EXPECT_EQ(observer->pendingTriggers().front().fireDate, cet(2026, 1, 6, 10, 0));
        }
    }
}

// After a near set back, rules that repeat within the day (every N minutes
// or hours) go on at their next times on the new clock, times that ran
// before the set included; a fixed time of day or week that ran does not
// run again. After a near set forward the times passed run once and the
// plan goes on.
TEST_P(TimeObserverTest, AfterANearSetRepeatingRulesGoOnAtTheirNextTimes) {
    struct Case {
        const char* name;
        SD::Timed payload;
        // The planned time that runs before the set, 5 s after which the
        // clock is set by `step`.
        Date ran;
        double step;
        std::size_t runsAtSet;
        // The runs after the set, up to `until`.
        std::vector<Date> next;
        Date until;
    };
    SD::Timed weekly = timed(Repeat::week, cet(2025, 2, 1, 10, 0));
    weekly.weekdays = std::set<std::int64_t>{2};
    const std::vector<Case> cases{
        {"every minute, five minutes back",
         timed(Repeat::minute, cet(2025, 2, 1, 9, 0)),
         cet(2026, 1, 5, 10, 0),
         -300,
         0,
         {cet(2026, 1, 5, 9, 56), cet(2026, 1, 5, 9, 57), cet(2026, 1, 5, 9, 58), cet(2026, 1, 5, 9, 59),
          cet(2026, 1, 5, 10, 0), cet(2026, 1, 5, 10, 1)},
         cet(2026, 1, 5, 10, 1, 30)},
        {"every minute, almost three hours back",
         timed(Repeat::minute, cet(2025, 2, 1, 9, 0)),
         cet(2026, 1, 5, 10, 0),
         -(3 * 3600 - 60),
         0,
         {cet(2026, 1, 5, 7, 2), cet(2026, 1, 5, 7, 3)},
         cet(2026, 1, 5, 7, 3, 30)},
        {"every 15 minutes, ten minutes back over its run",
         timed(Repeat::minute, cet(2025, 2, 1, 9, 0), 15),
         cet(2026, 1, 5, 10, 0),
         -600,
         0,
         {cet(2026, 1, 5, 10, 0), cet(2026, 1, 5, 10, 15)},
         cet(2026, 1, 5, 10, 20)},
        {"every hour at :30, two hours back",
         timed(Repeat::hour, cet(2025, 2, 1, 9, 30)),
         cet(2026, 1, 5, 10, 30),
         -7200,
         0,
         {cet(2026, 1, 5, 9, 30), cet(2026, 1, 5, 10, 30)},
         cet(2026, 1, 5, 10, 45)},
        {"every minute, five minutes forward",
         timed(Repeat::minute, cet(2025, 2, 1, 9, 0)),
         cet(2026, 1, 5, 10, 0),
         300,
         1,
         {cet(2026, 1, 5, 10, 6), cet(2026, 1, 5, 10, 7)},
         cet(2026, 1, 5, 10, 7, 30)},
        {"weekly on Mondays, ten minutes back: a fixed time",
         weekly,
         cet(2026, 1, 5, 10, 0),
         -600,
         0,
         {},
         cet(2026, 1, 5, 10, 30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        planAt(c.ran - 30, c.payload);
        advanceTo(c.ran);
        expectFiredAt({c.ran});
        takeFired();
        handOverAfterRun();
        loop->advance(c.ran.timeIntervalSince(Date::now()) + 5);

        setClockBy(c.step);
        EXPECT_EQ(takeFired().size(), c.runsAtSet) << "at the set";
        if (c.runsAtSet) handOverAfterRun();
        advanceTo(c.until);
        expectFiredAt(c.next);
        takeFired();
    }
}
