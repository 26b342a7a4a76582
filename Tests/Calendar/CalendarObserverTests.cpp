// The calendar observer on real calendar files (the vdir backend on a
// temporary folder) and the test clock: what it plans, what fires when,
// and how it follows changes on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "CalendarObserver.h"
#include "CalendarTestSupport.h"
#include "JSON.h"
#include "NotificationCenter.h"
#include "RunLoop.h"
#include "SimulatedEventStore.h"
#include "TimerLateness.h"
#include "VdirEventStore.h"

using namespace calendartest;
namespace fs = std::filesystem;

namespace {

using SD = ShortcutData;

// Counts its plannings.
class CountingCalendarObserver : public CalendarObserver {
public:
    using CalendarObserver::CalendarObserver;
    void observeEvents() override {
        ++plannings;
        CalendarObserver::observeEvents();
    }
    int plannings = 0;
};

// A store whose fetch answers, while it holds them, wait until the test
// hands them on, as a slow fetch would.
class HeldCalendarStore : public CalendarStore {
public:
    void eventsFor(const std::string& calendarIdentifier, Date startDate, Date endDate,
                   EventsCompletion completion) override {
        if (!holding) {
            CalendarStore::eventsFor(calendarIdentifier, startDate, endDate, std::move(completion));
            return;
        }
        CalendarStore::eventsFor(calendarIdentifier, startDate, endDate,
                                 [held = held, completion](const std::vector<std::shared_ptr<EKEvent>>& events) {
                                     held->push_back([completion, events] { completion(events); });
                                 });
    }
    bool holding = false;
    std::shared_ptr<std::vector<std::function<void()>>> held = std::make_shared<std::vector<std::function<void()>>>();
};

// A store whose fetch answers reach the main loop at the moment they were
// asked for, as a fast fetch's do, however coarsely the test moves the clock.
class PromptCalendarStore : public CalendarStore {
public:
    void eventsFor(const std::string& calendarIdentifier, Date startDate, Date endDate,
                   EventsCompletion completion) override {
        CalendarStore::eventsFor(calendarIdentifier, startDate, endDate, std::move(completion));
        accessQueue().sync([] {}, DispatchQueue::Flags::barrier);
    }
};

struct Firing {
    std::string id;
    Date at;
    std::optional<SD::Calendar::Event> edge;
    std::optional<std::string> title;
    std::optional<std::string> input;
};

ShortcutData calendarTrigger(const std::string& id, const std::string& filter, double startOffset, double endOffset,
                             std::optional<bool> useTitleAsInput = {}) {
    return ShortcutData{.id = id,
                        .name = "Trigger " + id,
                        .shortcutID = "Home/Lamp",
                        .lastRun = {},
                        .enabled = true,
                        .type = SD::Calendar{.title = filter,
                                             .calendarID = "work/team",
                                             .startOffset = startOffset,
                                             .endOffset = endOffset,
                                             .useTitleAsInput = useTitleAsInput},
                        .runWhenLocked = {}};
}

// 09:30 in Berlin (summer time) on Thursday 2 April 2026.
const Date kStart = utcDate(2026, 4, 2, 7, 30);

class CalendarObserverFixture : public ::testing::Test {
protected:
    explicit CalendarObserverFixture(TimerLateness lateness = timerLatenesses().front()) : lateness(lateness) {
        lateness.applyTo(loop.loop());
        // Written before the store watches, so they bring no change notification.
        put("sync.ics", eventFile("sync", "Weekly TEAM sync", utcDate(2026, 4, 2, 8), utcDate(2026, 4, 2, 9)));
        put("lunch.ics", eventFile("lunch", "Lunch", utcDate(2026, 4, 2, 8, 30), utcDate(2026, 4, 2, 9, 30)));
        backend = VdirEventStore::make(folder);
        installEventStoreBackend(backend);
    }
    ~CalendarObserverFixture() override { observer.reset(); }

    void put(const std::string& name, const std::string& text) { writeAtomically(folder + "/work/team/" + name, text); }

    std::shared_ptr<CountingCalendarObserver> makeObserver(
        std::shared_ptr<CalendarStore> store = std::make_shared<PromptCalendarStore>()) {
        auto made = std::make_shared<CountingCalendarObserver>(std::move(store));
        made->setTriggerHandler([this](const ShortcutData& fired) {
            const auto* payload = fired.type.as<SD::Calendar>();
            firings.push_back(
                {fired.id, Date::now(), payload->currentEvent, payload->currentTitle, fired.type.inputText()});
        });
        return made;
    }

    // Lets the access answer, the fetches on the store's queue and their
    // answers run.
    void settle() {
        loop->runPending();
        if (observer) observer->calendarStore()->accessQueue().sync([] {}, DispatchQueue::Flags::barrier);
        loop->runPending();
    }
    void start(std::vector<ShortcutData> triggers) {
        if (!observer) observer = makeObserver();
        observer->setTriggers(std::move(triggers));
        settle();
    }
    // Moves the clock in steps, letting each planning finish on its queue.
    void advance(double seconds, double step = 60) {
        while (seconds > 0) {
            double now = std::min(step, seconds);
            loop->advance(now);
            settle();
            seconds -= now;
        }
    }
    std::vector<std::string> firedAs() const {
        std::vector<std::string> list;
        for (const auto& f : firings) {
            list.push_back(f.id + " " + (f.edge == SD::Calendar::Event::ended ? "ended " : "started ") +
                           f.title.value_or("<none>") + " at " + f.at.description());
        }
        return list;
    }

    TimerLateness lateness;
    ScopedCalendarSettings settings{"Europe/Berlin", "en_US"};
    TestRunLoop loop{kStart.timeIntervalSinceReferenceDate()};
    ScopedLog log;
    TempDir dir;
    std::string folder = dir.file("Calendars");
    std::shared_ptr<VdirEventStore> backend;
    ScopedEventStoreBackend installed{nullptr};
    std::shared_ptr<CountingCalendarObserver> observer;
    std::vector<Firing> firings;
};

// Every test on time and with late timers.
class CalendarObserverTest : public CalendarObserverFixture, public ::testing::WithParamInterface<TimerLateness> {
protected:
    CalendarObserverTest() : CalendarObserverFixture(GetParam()) {}
};

}  // namespace

CADENSOR_ON_TIME_AND_LATE(CalendarObserverTest);

// An event from 10:00 to 11:00, offsets -600 and 0, planned at 09:30: the
// start fires at 09:50 with the title, the end at 11:00.
TEST_P(CalendarObserverTest, FiresStartAndEndEdgesMovedByTheOffsets) {
    start({calendarTrigger("T", "team", -600, 0, true)});
    EXPECT_EQ(observer->plannedEdges().size(), 2u);
    EXPECT_TRUE(observer->hasRefreshTimer());
    EXPECT_EQ(log.messages("processEvents"),
              (std::vector<std::string>{"scheduled start: Weekly TEAM sync. 2026-04-02 07:50:00 +0000",
                                        "scheduled end: Weekly TEAM sync. 2026-04-02 09:00:00 +0000"}));

    advance(20 * 60 - 1, 1);
    EXPECT_TRUE(firings.empty());
    advance(1 + lateness.seconds, 1);
    ASSERT_EQ(firings.size(), 1u);
    EXPECT_EQ(firings[0].edge, SD::Calendar::Event::started);
    EXPECT_EQ(firings[0].title, "Weekly TEAM sync");
    EXPECT_EQ(firings[0].input, "started\nWeekly TEAM sync");

    advance(70 * 60);
    EXPECT_EQ(firedAs(), (std::vector<std::string>{"T started Weekly TEAM sync at 2026-04-02 07:50:00 +0000",
                                                   "T ended Weekly TEAM sync at 2026-04-02 09:00:00 +0000"}));
    EXPECT_EQ(firings[1].input, "ended\nWeekly TEAM sync");
}

TEST_P(CalendarObserverTest, PlansWhatTheFilterAndTheClockLeave) {
    struct Case {
        const char* name;
        Date now;
        ShortcutData trigger;
        std::vector<std::string> planned;
    };
    const std::vector<Case> cases{
        {"an empty filter plans every event",
         kStart,
         calendarTrigger("T", "", 0, 0),
         {"scheduled start: Weekly TEAM sync. 2026-04-02 08:00:00 +0000",
          "scheduled end: Weekly TEAM sync. 2026-04-02 09:00:00 +0000",
          "scheduled start: Lunch. 2026-04-02 08:30:00 +0000", "scheduled end: Lunch. 2026-04-02 09:30:00 +0000"}},
        {"the filter matches without regard to case",
         kStart,
         calendarTrigger("T", "Team", 0, 0),
         {"scheduled start: Weekly TEAM sync. 2026-04-02 08:00:00 +0000",
          "scheduled end: Weekly TEAM sync. 2026-04-02 09:00:00 +0000"}},
        {"once the event began only its end is planned",
         utcDate(2026, 4, 2, 8, 15),
         calendarTrigger("T", "team", -600, 0),
         {"scheduled end: Weekly TEAM sync. 2026-04-02 09:00:00 +0000"}},
        {"a start offset beyond the window has passed when the event enters it",
         kStart,
         calendarTrigger("T", "team", -9000, 0),
         {"scheduled end: Weekly TEAM sync. 2026-04-02 09:00:00 +0000"}},
        {"events beyond two hours wait for a later planning",
         utcDate(2026, 4, 2, 5, 59),
         calendarTrigger("T", "", 0, 0),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        loop->setWallTime(c.now.timeIntervalSinceReferenceDate());
        std::size_t before = log.messages("processEvents").size();
        observer = makeObserver();
        start({c.trigger});
        auto messages = log.messages("processEvents");
        EXPECT_EQ(std::vector<std::string>(messages.begin() + long(before), messages.end()), c.planned);
        EXPECT_EQ(observer->plannedEdges().size(), c.planned.size());
        observer.reset();
    }
}

// Two triggers on one event, and two occurrences of a repeating event in
// the window: every edge of each fires.
TEST_P(CalendarObserverTest, EveryTriggerAndOccurrenceGetsItsOwnEdges) {
    put("hourly.ics", eventFile("hourly", "Hourly check", utcDate(2026, 4, 2, 7, 45), utcDate(2026, 4, 2, 7, 50),
                                "RRULE:FREQ=HOURLY;COUNT=2\r\n"));
    loop->runUntil([] { return false; }, 0.2);  // the write's notification, before anyone listens
    start({calendarTrigger("A", "hourly", 0, 0), calendarTrigger("B", "HOURLY", 60, 0)});
    EXPECT_EQ(observer->plannedEdges().size(), 8u);

    advance(2 * 3600);
    std::vector<std::string> fired = firedAs();
    std::sort(fired.begin(), fired.end());
    EXPECT_EQ(fired, (std::vector<std::string>{
                         "A ended Hourly check at 2026-04-02 07:50:00 +0000",
                         "A ended Hourly check at 2026-04-02 08:50:00 +0000",
                         "A started Hourly check at 2026-04-02 07:45:00 +0000",
                         "A started Hourly check at 2026-04-02 08:45:00 +0000",
                         "B ended Hourly check at 2026-04-02 07:50:00 +0000",
                         "B ended Hourly check at 2026-04-02 08:50:00 +0000",
                         "B started Hourly check at 2026-04-02 07:46:00 +0000",
                         "B started Hourly check at 2026-04-02 08:46:00 +0000",
                     }));
}

// A new file in the calendar folder: the plan is made anew 5 s after the
// notification, once, and includes the new event.
TEST_P(CalendarObserverTest, ANewFileOnDiskReplansFiveSecondsLaterOnce) {
    int notifications = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(EKEventStoreChangedNotification,
                                                                 [&](const Notification&) { ++notifications; });
    start({calendarTrigger("T", "", 0, 0)});
    ASSERT_EQ(observer->plannings, 1);
    ASSERT_EQ(observer->plannedEdges().size(), 4u);

    put("added.ics", eventFile("added", "Added", utcDate(2026, 4, 2, 8, 10), utcDate(2026, 4, 2, 8, 20)));
    put("added-too.ics", eventFile("added-too", "Added too", utcDate(2026, 4, 2, 8, 40), utcDate(2026, 4, 2, 8, 50)));
    // inotify delivers in real time; the debounce then runs on the test clock.
    ASSERT_TRUE(loop->runUntil([&] { return notifications >= 1; }, 10.0));
    loop->runUntil([] { return false; }, 0.2);  // a second batch, if the kernel split them

    loop->advance(4.9);
    settle();
    EXPECT_EQ(observer->plannings, 1);
    loop->advance(0.1 + lateness.seconds);
    settle();
    EXPECT_EQ(observer->plannings, 2);
    EXPECT_EQ(observer->plannedEdges().size(), 8u);
    loop->advance(60);
    settle();
    EXPECT_EQ(observer->plannings, 2);

    advance(2 * 3600);
    std::vector<std::string> titles;
    for (const auto& f : firings) titles.push_back(f.title.value_or(""));
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "Added"), 2);
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "Added too"), 2);
}

// A sync tool rewriting a calendar file every 2 s holds no plan back: an
// event added in the middle is planned at most 5 s after its change was
// told, not once the tool stops.
TEST_P(CalendarObserverTest, ACalendarChangingEveryFewSecondsHoldsNoPlanPastFiveSeconds) {
    int notifications = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(EKEventStoreChangedNotification,
                                                                 [&](const Notification&) { ++notifications; });
    start({calendarTrigger("T", "", 0, 0)});
    ASSERT_EQ(observer->plannedEdges().size(), 4u);
    const double debounce = CalendarObserver::changeDebounce;
    const double step = 0.1;
    std::optional<double> addedAt, plannedAt;
    for (int write = 0; write < 15; ++write) {
        // The tool's own event lies beyond the two hours looked ahead.
        const int seen = notifications;
        if (write == 3) {
            put("added.ics", eventFile("added", "Added", utcDate(2026, 4, 2, 8, 10), utcDate(2026, 4, 2, 8, 20)));
            addedAt = loop->uptimeNow();
        } else {
            put("busy.ics", eventFile("busy", "Busy " + std::to_string(write), utcDate(2026, 4, 3, 8),
                                      utcDate(2026, 4, 3, 9)));
        }
        // inotify delivers in real time; the debounce then runs on the test clock.
        ASSERT_TRUE(loop->runUntil([&] { return notifications > seen; }, 10.0));
        for (int tick = 0; tick < 20; ++tick) {
            loop->advance(step);
            settle();
            if (!plannedAt && observer->plannedEdges().size() == 6u) plannedAt = loop->uptimeNow();
        }
    }
    ASSERT_TRUE(plannedAt) << "not planned while the tool wrote";
    EXPECT_LE(*plannedAt - *addedAt, debounce + lateness.seconds + step + 1e-9);
}

// A file nesting components hundreds of thousands deep (libical would free
// it recursively, past the end of the stack) is refused with a line of its
// own at each fetch; the calendar's other events fire all the same.
TEST_P(CalendarObserverTest, AFileNestedTooDeepIsRefusedAndTheRestFires) {
    std::string deep = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\n";
    const int levels = 300000;
    deep.reserve(std::size_t(levels) * 26 + 64);
    for (int i = 0; i < levels; ++i) deep += "BEGIN:VEVENT\r\n";
    for (int i = 0; i < levels; ++i) deep += "END:VEVENT\r\n";
    deep += "END:VCALENDAR\r\n";
    ASSERT_LT(deep.size(), VdirEventStore::maximumFileSize);
    put("deep.ics", deep);
    loop->runUntil([] { return false; }, 0.2);  // the write's notification, before anyone listens
    BackendLog complaints;
    backend->setLogHandler(complaints.handler());

    start({calendarTrigger("T", "", 0, 0)});
    advance(2 * 3600 + lateness.seconds);
    EXPECT_EQ(firedAs(), (std::vector<std::string>{"T started Weekly TEAM sync at 2026-04-02 08:00:00 +0000",
                                                   "T started Lunch at 2026-04-02 08:30:00 +0000",
                                                   "T ended Weekly TEAM sync at 2026-04-02 09:00:00 +0000",
                                                   "T ended Lunch at 2026-04-02 09:30:00 +0000"}));
    auto lines = complaints.take();
    EXPECT_EQ(lines.size(), std::size_t(observer->plannings)) << ::testing::PrintToString(lines);
    for (const auto& line : lines)
        EXPECT_EQ(line, "skipped work/team/deep.ics: the file nests components deeper than 32 levels");
}

// Two plannings under way at once (a change while a slow fetch runs), their
// answers coming in either order: the newest plan covers every edge since
// the last plan that was in place, an older answer adds nothing, and each
// edge fires once.
class CalendarObserverOverlapTest : public CalendarObserverFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(CalendarObserverOverlapTest, OverlappingPlanningsLoseNoEdge) {
    const bool newestFirst = GetParam();
    auto store = std::make_shared<HeldCalendarStore>();
    observer = makeObserver(store);
    start({calendarTrigger("T", "", 0, 0)});
    ASSERT_EQ(observer->plannedEdges().size(), 4u);

    store->holding = true;
    advance(25 * 60);  // 07:55: a change plans anew, its fetch is slow
    observer->observeEvents();
    settle();
    advance(20 * 60);  // 08:15: the sync began meanwhile; another change
    observer->observeEvents();
    settle();
    ASSERT_EQ(store->held->size(), 2u);
    EXPECT_TRUE(firings.empty());

    store->holding = false;
    auto answers = std::exchange(*store->held, {});
    if (newestFirst) std::reverse(answers.begin(), answers.end());
    for (const auto& answer : answers) {
        answer();
        settle();
    }
    advance(2 * 3600);
    EXPECT_EQ(firedAs(), (std::vector<std::string>{"T started Weekly TEAM sync at 2026-04-02 08:15:00 +0000",
                                                   "T started Lunch at 2026-04-02 08:30:00 +0000",
                                                   "T ended Weekly TEAM sync at 2026-04-02 09:00:00 +0000",
                                                   "T ended Lunch at 2026-04-02 09:30:00 +0000"}));
}

INSTANTIATE_TEST_SUITE_P(AnswerOrder, CalendarObserverOverlapTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "NewestFirst" : "OldestFirst";
                         });

// The lunch starts at 08:30 and ends at 09:30, just as the hourly plannings
// begun at 07:30 run: each edge fires, once.
TEST_P(CalendarObserverTest, AnEdgeDueAsThePlanningRunsFiresOnce) {
    start({calendarTrigger("T", "lunch", 0, 0)});
    advance(3 * (3600 + lateness.seconds));  // each planning times the next
    EXPECT_EQ(observer->plannings, 4);
    EXPECT_EQ(firedAs(), (std::vector<std::string>{"T started Lunch at 2026-04-02 08:30:00 +0000",
                                                   "T ended Lunch at 2026-04-02 09:30:00 +0000"}));
}

TEST_P(CalendarObserverTest, PlansAnewEveryHour) {
    start({calendarTrigger("T", "", 0, 0)});
    advance(3600 + lateness.seconds);
    EXPECT_EQ(observer->plannings, 2);
    // An hour from when the last planning ran, which a late loop ran late.
    advance(3600 + lateness.seconds);
    EXPECT_EQ(observer->plannings, 3);
    observer->calendarStore()->accessQueue().sync([] {}, DispatchQueue::Flags::barrier);
}

// However often the list changes, one change subscription is live; the
// last trigger gone, nothing is planned, timed or subscribed.
TEST_P(CalendarObserverTest, KeepsOneSubscriptionAndStopsWithTheLastTrigger) {
    ShortcutData trigger = calendarTrigger("T", "", 0, 0);
    start({trigger});
    for (int run = 1; run <= 3; ++run) {
        trigger.lastRun = Date::now() + run;
        start({trigger});
    }
    EXPECT_EQ(observer->calendarStore()->subscriptionCount(), 1u);
    EXPECT_EQ(observer->plannings, 4);

    start({});
    EXPECT_TRUE(observer->plannedEdges().empty());
    EXPECT_FALSE(observer->hasRefreshTimer());
    EXPECT_EQ(observer->calendarStore()->subscriptionCount(), 0u);
    advance(3 * 3600);
    EXPECT_TRUE(firings.empty());
    EXPECT_EQ(observer->plannings, 4);
}

// Answers meant for an earlier list never plan beside the current one: a
// fetch under way when the last trigger goes, an access answer for a list
// replaced before it arrived.
TEST_P(CalendarObserverTest, DropsAnswersForAnEarlierList) {
    observer = makeObserver();
    observer->setTriggers({calendarTrigger("A", "lunch", 0, 0)});
    loop->runPending();  // access granted: the fetch is queued
    observer->setTriggers({});
    settle();
    EXPECT_TRUE(observer->plannedEdges().empty());

    observer->setTriggers({calendarTrigger("A", "lunch", 0, 0)});
    observer->setTriggers({calendarTrigger("B", "sync", 0, 0)});
    settle();
    EXPECT_EQ(observer->plannings, 2);  // the first list's, then B's
    advance(2 * 3600);
    std::vector<std::string> ids;
    for (const auto& f : firings) ids.push_back(f.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"B", "B"}));
}

// An event without a title is planned with an empty one and fires with
// none; a calendar that does not exist plans nothing.
TEST_P(CalendarObserverTest, HandlesUntitledEventsAndMissingCalendars) {
    put("untitled.ics",
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\nBEGIN:VEVENT\r\nUID:untitled\r\nDTSTART:20260402T074000Z\r\n"
        "DTEND:20260402T074500Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    loop->runUntil([] { return false; }, 0.2);
    ShortcutData missing = calendarTrigger("M", "", 0, 0);
    std::get<SD::Calendar>(missing.type.payload()).calendarID = "work/none";
    start({missing, calendarTrigger("T", "", 0, 0, true)});
    auto messages = log.messages("processEvents");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], "scheduled start: . 2026-04-02 07:40:00 +0000");
    advance(900 + lateness.seconds);
    ASSERT_EQ(firings.size(), 2u);
    EXPECT_EQ(firings[0].id, "T");
    EXPECT_EQ(firings[0].title, std::nullopt);
    EXPECT_EQ(firings[0].input, "started\n");
}

// A title is whatever a calendar file says: the trigger keeps at most its
// bound of it, cut where a character ends.
TEST_P(CalendarObserverTest, AHugeTitleReachesTheTriggerBounded) {
    std::string title;
    while (title.size() < 4 * maximumOutsideTextSize) title += "R\u00FCckblick \u2014 ";
    put("long.ics", eventFile("long", title, utcDate(2026, 4, 2, 7, 40), utcDate(2026, 4, 2, 7, 45)));
    loop->runUntil([] { return false; }, 0.2);
    start({calendarTrigger("T", "", 0, 0, true)});
    advance(16 * 60);
    std::vector<std::string> titles;
    for (const auto& f : firings) {
        if (f.title && f.title->rfind("R\u00FC", 0) == 0) titles.push_back(*f.title);
    }
    ASSERT_EQ(titles.size(), 2u);  // start and end
    for (const auto& kept : titles) {
        EXPECT_LE(kept.size(), maximumOutsideTextSize);
        EXPECT_GT(kept.size(), maximumOutsideTextSize - 4);
        EXPECT_EQ(title.rfind(kept, 0), 0u);
        EXPECT_EQ(sanitizedUTF8(kept), kept);
    }
}

TEST_P(CalendarObserverTest, RefusedAccessPlansNothing) {
    auto refusing = std::make_shared<SimulatedEventStore>();
    refusing->setAccessAnswer(false);
    ScopedEventStoreBackend simulated(refusing);
    start({calendarTrigger("T", "", 0, 0)});
    EXPECT_EQ(refusing->accessRequestCount(), 1u);
    EXPECT_EQ(observer->plannings, 0);
    EXPECT_EQ(observer->calendarStore()->subscriptionCount(), 0u);
    EXPECT_FALSE(observer->hasRefreshTimer());
}

// An event that repeats every second has 7200 occurrences in the window:
// planning a bounded number of edges ahead, and going on from the last one
// planned, keeps the cost of a planning from growing with how often it
// repeats, and every edge still fires on time.
TEST_P(CalendarObserverTest, AnEventRepeatingEverySecondIsPlannedABoundedStretchAtATime) {
    put("tick.ics", eventFile("tick", "Tick", utcDate(2026, 4, 2, 7), utcDate(2026, 4, 2, 7, 0, 1),
                              "RRULE:FREQ=SECONDLY\r\n"));
    loop->runUntil([] { return false; }, 0.2);  // the write's notification, before anyone listens
    start({calendarTrigger("A", "", 0, 0), calendarTrigger("B", "tick", 0, 0)});
    const std::size_t bound = 2 * CalendarObserver::maximumPlannedEdges;
    EXPECT_LE(observer->plannedEdges().size(), bound);
    EXPECT_GE(observer->plannedEdges().size(), 2u * 20) << "a good stretch ahead all the same";

    std::size_t mostPlanned = 0;
    constexpr int kSeconds = 300;
    for (int second = 0; second < kSeconds; ++second) {
        advance(1, 1);
        mostPlanned = std::max(mostPlanned, observer->plannedEdges().size());
    }
    advance(lateness.seconds, lateness.seconds);  // the last second's edges, when late
    EXPECT_LE(mostPlanned, bound);
    // Each second a start and an end for each trigger, on time or as late
    // as the loop.
    ASSERT_EQ(firings.size(), std::size_t(2 * 2 * (kSeconds + 1))) << "from the edges due as it starts";
    for (const auto& firing : firings) {
        double seconds = firing.at.timeIntervalSince(kStart);
        EXPECT_LE(seconds - std::floor(seconds), lateness.seconds) << firing.id;
    }
    EXPECT_EQ(std::floor(firings.back().at.timeIntervalSince(kStart)), kSeconds);
    EXPECT_LE(observer->plannings, kSeconds / 10) << "a planning covers many edges";
}

// More events than a planning takes at once, all starting at one moment and
// ending at the next: each edge fires once, however late the planning that
// takes over after the first ones comes.
TEST_P(CalendarObserverTest, EdgesDueTogetherBeyondThePlanningBoundAllFire) {
    const int count = int(CalendarObserver::maximumPlannedEdges) + 6;
    for (int i = 0; i < count; ++i) {
        std::string name = "many-" + std::to_string(i);
        put(name + ".ics", eventFile(name, "Many", utcDate(2026, 4, 2, 7, 40), utcDate(2026, 4, 2, 7, 45)));
    }
    loop->runUntil([] { return false; }, 0.2);  // the write's notification, before anyone listens
    start({calendarTrigger("T", "many", 0, 0)});
    advance(30 * 60);
    std::map<std::string, int> fired;
    for (const auto& line : firedAs()) ++fired[line];
    EXPECT_EQ(fired, (std::map<std::string, int>{{"T started Many at 2026-04-02 07:40:00 +0000", count},
                                                 {"T ended Many at 2026-04-02 07:45:00 +0000", count}}));
}

// Asleep from 07:45 to 08:10 over the sync's start: the engine's planning
// after the wake plans from then on; an edge that passed asleep is not late
// and does not fire.
TEST_P(CalendarObserverTest, AnEdgePassedAsleepDoesNotFireAtTheWakePlanning) {
    start({calendarTrigger("T", "", 0, 0)});
    advance(15 * 60);
    loop->sleepFor(25 * 60);
    observer->observeEvents();
    settle();
    advance(2 * 3600);
    EXPECT_EQ(firedAs(), (std::vector<std::string>{"T started Lunch at 2026-04-02 08:30:00 +0000",
                                                   "T ended Weekly TEAM sync at 2026-04-02 09:00:00 +0000",
                                                   "T ended Lunch at 2026-04-02 09:30:00 +0000"}));
}

// The wall clock set while the sync (08:00 to 09:00) is planned: edges wait
// for their wall time, not for the time that was left before the set.
class CalendarObserverClockSetTest : public CalendarObserverFixture,
                                     public ::testing::WithParamInterface<std::tuple<TimerLateness, bool>> {
protected:
    CalendarObserverClockSetTest() : CalendarObserverFixture(std::get<0>(GetParam())) {}

    // Whether something plans again between the set and the loop's next
    // turn, as the engine's refresh or a changed list does.
    bool plansAgainFirst() const { return std::get<1>(GetParam()); }

    // From 07:30 with a fresh observer on the sync, sets the wall clock
    // `seconds` forward (back when negative) at `at`; `first` runs at 07:30.
    void startThenSetClockAt(Date at, double seconds, const std::function<void()>& first = {}) {
        loop->setWallTime(kStart.timeIntervalSinceReferenceDate());
        firings.clear();
        observer = makeObserver();
        start({calendarTrigger("T", "team", 0, 0)});
        if (first) first();
        advance(at.timeIntervalSince(Date::now()), 1);
        loop->setWallTime(Date::now().timeIntervalSinceReferenceDate() + seconds);
        if (plansAgainFirst()) observer->observeEvents();
        settle();
    }
    // Writes a calendar file while the observer watches, as a calendar
    // program does, and lets the planning after the change run.
    void putWhileWatched(const std::string& name, const std::string& text) {
        int notifications = 0;
        auto token = NotificationCenter::defaultCenter().addObserver(EKEventStoreChangedNotification,
                                                                     [&](const Notification&) { ++notifications; });
        const int before = observer->plannings;
        put(name, text);
        ASSERT_TRUE(loop->runUntil([&] { return notifications >= 1; }, 10.0));
        loop->runUntil([] { return false; }, 0.2);  // a second batch, if the kernel split them
        advance(CalendarObserver::changeDebounce + lateness.seconds, 1);
        ASSERT_GT(observer->plannings, before);
    }
    // Fired as `expected` (edge and time), each as late as the loop may be.
    void expectFired(const std::vector<std::pair<std::string, Date>>& expected) const {
        ASSERT_EQ(firings.size(), expected.size()) << ::testing::PrintToString(firedAs());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const auto& f = firings[i];
            EXPECT_EQ((f.edge == SD::Calendar::Event::ended ? "ended " : "started ") + f.title.value_or(""),
                      expected[i].first);
            double late = f.at.timeIntervalSince(expected[i].second);
            EXPECT_TRUE(late >= -1e-6 && late <= lateness.seconds + 1e-6)
                << i << ": " << f.at.description() << " for " << expected[i].second.description();
        }
    }
};

// Set back by less than three hours: no edge fires before its wall time,
// none that fired fires again. Set back further: the new time holds, and
// the edges fire again when it reaches them.
TEST_P(CalendarObserverClockSetTest, NoEdgeFiresEarlyAfterTheClockIsSetBack) {
    struct Case {
        const char* name;
        Date at;
        double step;
        std::vector<std::pair<std::string, Date>> fired;
    };
    const Date started = utcDate(2026, 4, 2, 8), ended = utcDate(2026, 4, 2, 9);
    const std::vector<Case> cases{
        {"a second back before the start", utcDate(2026, 4, 2, 7, 59, 59.5), -1,
         {{"started Weekly TEAM sync", started}, {"ended Weekly TEAM sync", ended}}},
        {"ten minutes back before the start", utcDate(2026, 4, 2, 7, 40), -600,
         {{"started Weekly TEAM sync", started}, {"ended Weekly TEAM sync", ended}}},
        {"ten minutes back after the start", utcDate(2026, 4, 2, 8, 5), -600,
         {{"started Weekly TEAM sync", started}, {"ended Weekly TEAM sync", ended}}},
        {"five hours back after the start: a new time", utcDate(2026, 4, 2, 8, 5), -5 * 3600,
         {{"started Weekly TEAM sync", started},
          {"started Weekly TEAM sync", started},
          {"ended Weekly TEAM sync", ended}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startThenSetClockAt(c.at, c.step);
        advance(ended.timeIntervalSince(Date::now()) + 60);
        expectFired(c.fired);
    }
}

// After a near set back the span it brings round again is open to edges
// that have not fired: an event added or moved into it fires at its wall
// times, while an edge that fired before the set does not fire again. Set
// forward, an edge the set passed fires once at the set when its event was
// there before, and not at all when it comes after.
TEST_P(CalendarObserverClockSetTest, AnEventAddedIntoTheSpanASetBringsRoundFiresOnce) {
    struct Case {
        const char* name;
        Date at;
        double step;
        // The file as the calendar has it from 07:30, if at all, and as it
        // is written after the set.
        std::optional<Date> startBefore;
        std::optional<Date> startAfter;
        // Edges and their times; an empty time is the moment of the set.
        std::vector<std::pair<std::string, std::optional<Date>>> fired;
    };
    const Date at0758 = utcDate(2026, 4, 2, 7, 58), at0802 = utcDate(2026, 4, 2, 8, 2);
    const Date syncStart = utcDate(2026, 4, 2, 8), syncEnd = utcDate(2026, 4, 2, 9);
    const std::vector<Case> cases{
        {"added after a set back from 08:05 to 07:55",
         utcDate(2026, 4, 2, 8, 5),
         -600,
         {},
         at0758,
         {{"started Weekly TEAM sync", syncStart},
          {"started Team brief", at0758},
          {"ended Team brief", at0802},
          {"ended Weekly TEAM sync", syncEnd}}},
        {"moved from 09:40 into the span after a set back",
         utcDate(2026, 4, 2, 8, 5),
         -600,
         utcDate(2026, 4, 2, 9, 40),
         at0758,
         {{"started Weekly TEAM sync", syncStart},
          {"started Team brief", at0758},
          {"ended Team brief", at0802},
          {"ended Weekly TEAM sync", syncEnd}}},
        {"there before a set forward from 07:55 to 08:05",
         utcDate(2026, 4, 2, 7, 55),
         600,
         at0758,
         {},
         {{"started Team brief", {}},
          {"started Weekly TEAM sync", {}},
          {"ended Team brief", {}},
          {"ended Weekly TEAM sync", syncEnd}}},
        {"added after a set forward over it",
         utcDate(2026, 4, 2, 7, 55),
         600,
         {},
         at0758,
         {{"started Weekly TEAM sync", {}}, {"ended Weekly TEAM sync", syncEnd}}},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A file of its own each round, so that no notification of an
        // earlier round's file reaches this one.
        const std::string name = "brief-" + std::to_string(++round) + ".ics";
        auto brief = [&](Date start) { return eventFile(name, "Team brief", start, start + 240); };
        startThenSetClockAt(c.at, c.step, [&] {
            if (c.startBefore) putWhileWatched(name, brief(*c.startBefore));
        });
        const Date set = Date::now();
        if (c.startAfter) putWhileWatched(name, brief(*c.startAfter));
        advance(utcDate(2026, 4, 2, 10).timeIntervalSince(Date::now()));
        std::vector<std::pair<std::string, Date>> expected;
        for (const auto& [edge, time] : c.fired) expected.emplace_back(edge, time.value_or(set));
        expectFired(expected);
        fs::remove(folder + "/work/team/" + name);
    }
}

// Set forward by less than three hours: each edge the set passed fires
// once, at the set, and the rest on time. Set forward further: a wake, after
// which passed edges do not fire.
TEST_P(CalendarObserverClockSetTest, EachEdgeAForwardSetPassedFiresOnce) {
    struct Case {
        const char* name;
        Date at;
        double step;
        // Edges and their times; an empty time is the moment of the set.
        std::vector<std::pair<std::string, std::optional<Date>>> fired;
    };
    const Date end = utcDate(2026, 4, 2, 9);
    const std::vector<Case> cases{
        {"a second over the start", utcDate(2026, 4, 2, 7, 59, 59.5), 1,
         {{"started Weekly TEAM sync", {}}, {"ended Weekly TEAM sync", end}}},
        {"25 minutes over the start", utcDate(2026, 4, 2, 7, 40), 25 * 60,
         {{"started Weekly TEAM sync", {}}, {"ended Weekly TEAM sync", end}}},
        {"almost three hours over the whole event", utcDate(2026, 4, 2, 7, 40), 3 * 3600 - 60,
         {{"started Weekly TEAM sync", {}}, {"ended Weekly TEAM sync", {}}}},
        {"five hours forward is a wake", utcDate(2026, 4, 2, 7, 40), 5 * 3600, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startThenSetClockAt(c.at, c.step);
        const Date set = Date::now();
        advance(std::max(end.timeIntervalSince(Date::now()), 0.0) + 2 * 3600);
        std::vector<std::pair<std::string, Date>> expected;
        for (const auto& [edge, at] : c.fired) expected.emplace_back(edge, at.value_or(set));
        expectFired(expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Timers, CalendarObserverClockSetTest,
                         ::testing::Combine(::testing::ValuesIn(timerLatenesses()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<TimerLateness, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "PlannedAgainFirst" : "LeftToTheLoop");
                         });

// Random schedules of time passing and near sets of the clock, forward and
// back, some planned again before the loop's turn: whatever the order,
// every edge fires once and never before its wall time, as long as no set
// takes the clock back more than three hours before the latest time it
// showed.
TEST_P(CalendarObserverTest, UnderRandomNearSetsEachEdgeFiresOnceAndNeverEarly) {
    struct Event {
        const char* uid;
        const char* title;
        Date start;
        Date end;
    };
    const std::vector<Event> events{
        {"sync", "Weekly TEAM sync", utcDate(2026, 4, 2, 8), utcDate(2026, 4, 2, 9)},
        {"lunch", "Lunch", utcDate(2026, 4, 2, 8, 30), utcDate(2026, 4, 2, 9, 30)},
        {"standup", "Standup", utcDate(2026, 4, 2, 7, 45), utcDate(2026, 4, 2, 7, 50)},
        {"review", "Review", utcDate(2026, 4, 2, 9, 10), utcDate(2026, 4, 2, 9, 40)},
        {"call", "Call", utcDate(2026, 4, 2, 10), utcDate(2026, 4, 2, 10, 0, 30)},
        {"late", "Late", utcDate(2026, 4, 2, 11), utcDate(2026, 4, 2, 11, 5)},
    };
    std::map<std::string, Date> edges;
    for (const auto& e : events) {
        if (!fs::exists(folder + "/work/team/" + e.uid + ".ics")) {
            put(std::string(e.uid) + ".ics", eventFile(e.uid, e.title, e.start, e.end));
        }
        edges["started " + std::string(e.title)] = e.start;
        edges["ended " + std::string(e.title)] = e.end;
    }
    loop->runUntil([] { return false; }, 0.2);  // the writes' notifications, before anyone listens
    const Date last = utcDate(2026, 4, 2, 11, 5);
    const double nearLimit = 3 * 3600;

    for (std::uint32_t seed = 1; seed <= 10; ++seed) {
        std::mt19937 random(seed);
        auto uniform = [&](double low, double high) {
            return std::uniform_real_distribution<double>(low, high)(random);
        };
        loop->setWallTime(kStart.timeIntervalSinceReferenceDate());
        firings.clear();
        observer = makeObserver();
        start({calendarTrigger("T", "", 0, 0)});
        Date highest = Date::now();
        std::string story = "seed " + std::to_string(seed) + ":";
        // After every step: no edge twice, none before its wall time.
        auto check = [&] {
            std::map<std::string, int> seen;
            for (const auto& f : firings) {
                const std::string edge =
                    (f.edge == SD::Calendar::Event::ended ? "ended " : "started ") + f.title.value_or("");
                ASSERT_TRUE(edges.count(edge)) << edge;
                ASSERT_EQ(++seen[edge], 1) << edge << " twice; " << story;
                ASSERT_GE(f.at, edges.at(edge)) << edge << " early; " << story;
            }
        };
        for (int step = 0; step < 300 && Date::now() < last + 600; ++step) {
            if (random() % 4 == 0) {
                // Near, and no further back than three hours before the
                // latest time shown.
                const double lowest = highest.timeIntervalSince(Date::now()) - nearLimit + 60;
                const double seconds = uniform(std::max(-2.5 * 3600, lowest), 2.5 * 3600);
                const bool plansFirst = random() % 2;
                story += " set " + std::to_string(long(seconds)) + (plansFirst ? " and plan" : "");
                loop->setWallTime(Date::now().timeIntervalSinceReferenceDate() + seconds);
                if (plansFirst) observer->observeEvents();
                settle();
            } else {
                const double seconds = uniform(1, 900);
                story += " +" + std::to_string(long(seconds));
                advance(seconds);
            }
            highest = std::max(highest, Date::now());
            check();
            if (HasFatalFailure()) return;
        }
        advance(std::max(last.timeIntervalSince(Date::now()), 0.0) + 600);
        check();
        if (HasFatalFailure()) return;
        EXPECT_EQ(firings.size(), edges.size()) << story << "\n" << ::testing::PrintToString(firedAs());
    }
}
