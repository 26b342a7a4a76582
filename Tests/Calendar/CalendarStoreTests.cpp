// The calendar and reminder stores over the simulated event store: where
// answers arrive, change debouncing, the calendar list and the delayed commit.
#include <gtest/gtest.h>

#include <thread>

#include "CalendarStore.h"
#include "CalendarTestSupport.h"
#include "ReminderStore.h"
#include "RunLoop.h"
#include "SimulatedEventStore.h"

using namespace calendartest;

namespace {

// Builds an event whose identifier is passed as both of the first two constructor arguments, then
// fills in calendar, title and both dates; SetUp hands the dereferenced result to addEvent.
std::shared_ptr<EKEvent> simulatedEvent(const std::string& id, const std::shared_ptr<EKCalendar>& calendar,
                                        const std::string& title, Date start, Date end) {
    auto event = std::make_shared<EKEvent>(id, id, start, false);
    event->calendar = calendar;
    event->title = title;
    event->startDate = start;
    event->endDate = end;
    return event;
}

// Account A gets the event calendars Work and Home plus the reminder list Errands, and account B
// gets nothing. Against the two-hour range the tests fetch, only Review (600–1800 s) falls inside
// Work, because Later starts at 9000 s.
class CalendarStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        simulation->addSource("A", "Account A");
        work = simulation->addCalendar("A", "cal-work", "Work");
        home = simulation->addCalendar("A", "cal-home", "Home");
        simulation->addCalendar("A", "list-a", "Errands", EKEntityType::reminder);
        simulation->addSource("B", "Account B");
        simulation->addEvent(*simulatedEvent("w1", work, "Review", now + 600, now + 1800));
        simulation->addEvent(*simulatedEvent("w2", work, "Later", now + 9000, now + 9600));
        simulation->addEvent(*simulatedEvent("h1", home, "Dentist", now + 900, now + 1200));
    }

    // Asks for access and lets the answer arrive.
    bool grant(const std::shared_ptr<CalendarStore>& s) {
        std::optional<bool> answer;
        s->requestAccess([&](bool granted) { answer = granted; });
        EXPECT_FALSE(answer);  // never before requestAccess returns
        // The answer is only queued, so runPending has to deliver it; value_or(false) makes an
        // answer that never arrives count as a refusal.
        loop->runPending();
        return answer.value_or(false);
    }
    // A barrier sync on the store's access queue returns only after the work queued before it has
    // run, so a test can check what the store scheduled or wrote.
    void drain(const std::shared_ptr<CalendarStore>& s) {
        s->accessQueue().sync([] {}, DispatchQueue::Flags::barrier);
    }

    // Members are built in declaration order, so the simulation is installed as the backend before
    // store is constructed, and store is destroyed before that backend is removed.
    TestRunLoop loop;
    // One instant that every event date and fetch range is offset from.
    Date now = Date::now();
    std::shared_ptr<SimulatedEventStore> simulation = std::make_shared<SimulatedEventStore>();
    ScopedEventStoreBackend installed{simulation};
    std::shared_ptr<EKCalendar> work;
    std::shared_ptr<EKCalendar> home;
    std::shared_ptr<CalendarStore> store = std::make_shared<CalendarStore>();
};

}  // namespace

TEST_F(CalendarStoreTest, FetchesWithoutAccessOrCalendarAnswerEmptyAtOnce) {
    // called is checked as soon as eventsFor returns, so each of these cases must answer
    // synchronously rather than through the loop.
    auto expectEmptyAtOnce = [&](const std::string& identifier) {
        bool called = false;
        store->eventsFor(identifier, now, now + 7200, [&](const auto& events) {
            called = true;
            EXPECT_TRUE(events.empty());
        });
        EXPECT_TRUE(called);
    };
    expectEmptyAtOnce("cal-work");  // no event store yet
    EXPECT_TRUE(store->isAccessUndetermined());
    ASSERT_TRUE(grant(store));
    EXPECT_TRUE(store->hasFullAccess());
    EXPECT_FALSE(store->isAccessUndetermined());
    expectEmptyAtOnce("no-such-calendar");
    // The identifier exists, but the list holds reminders, so it is treated like an unknown
    // calendar.
    expectEmptyAtOnce("list-a");  // a reminder list holds no events
}

TEST_F(CalendarStoreTest, FetchesRunOnTheQueueAndAnswerOnTheMainQueue) {
    ASSERT_TRUE(grant(store));
    std::optional<std::vector<std::string>> titles;
    std::thread::id answeredOn;
    store->eventsFor("cal-work", now, now + 7200, [&](const auto& events) {
        answeredOn = std::this_thread::get_id();
        titles.emplace();
        for (const auto& e : events) titles->push_back(*e->title);
    });
    // Once access is granted the answer is asynchronous, unlike the empty answers in the previous
    // test.
    EXPECT_FALSE(titles);
    ASSERT_TRUE(loop->runUntil([&] { return titles.has_value(); }));
    EXPECT_EQ(*titles, std::vector<std::string>{"Review"});  // that calendar, that range
    EXPECT_EQ(answeredOn, std::this_thread::get_id());
    // Exactly one fetch reached the simulation, and it ran on a thread other than the test thread,
    // while the callback ran on the test thread.
    auto threads = simulation->fetchThreads();
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(threads[0], std::this_thread::get_id());
}

TEST_F(CalendarStoreTest, RefusedAccessAnswersFalseAndFindsNothing) {
    simulation->setAccessAnswer(false);
    EXPECT_FALSE(grant(store));
    EXPECT_FALSE(store->hasFullAccess());
    EXPECT_FALSE(store->isAccessUndetermined());
}

// Three notifications a second apart: one call, 5 s after the first. Two
// subscriptions: each burst calls both.
TEST_F(CalendarStoreTest, ChangeNotificationsAreGathered) {
    // Clock trace: posts at 0, 1 and 2 s leave the loop at 2 s. The next advance to 4.99 s fires
    // nothing, and 5 s fires once, so later posts do not push the deadline back.
    int first = 0;
    int second = 0;
    store->observeChanges(5, [&] { ++first; });
    for (int i = 0; i < 3; ++i) {
        simulation->postChange();
        loop->advance(i < 2 ? 1 : 0);
    }
    loop->advance(2.99);
    EXPECT_EQ(first, 0);
    loop->advance(0.01);
    EXPECT_EQ(first, 1);

    // A subscription added after the first burst joins the next one, and advance(60) shows that a
    // burst fires each handler once and never repeats.
    store->observeChanges(5, [&] { ++second; });
    EXPECT_EQ(store->subscriptionCount(), 2u);
    simulation->postChange();
    loop->advance(5);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 1);
    loop->advance(60);
    EXPECT_EQ(first, 2);
}

// After stopObserving a pending debounce calls nothing, also when a handler
// stops the observation while another subscription's debounce is pending.
TEST_F(CalendarStoreTest, StoppingEndsPendingDebounces) {
    int calls = 0;
    // Both subscriptions have debounces due at 5 s. The first handler to run stops observation, so
    // the other one never fires, and calls stays at 1.
    store->observeChanges(5, [&] {
        ++calls;
        store->stopObserving();
    });
    store->observeChanges(5, [&] { ++calls; });
    simulation->postChange();
    loop->advance(5);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(store->subscriptionCount(), 0u);

    // Here stopObserving comes at 3 s, before the 5 s deadline, and the extra 10 s shows that the
    // cancelled debounce never fires.
    store->observeChanges(5, [&] { ++calls; });
    simulation->postChange();
    loop->advance(3);
    store->stopObserving();
    loop->advance(10);
    EXPECT_EQ(calls, 1);
}

TEST_F(CalendarStoreTest, ListsEachAccountFollowedByItsEventCalendars) {
    // Before access is granted there is no event store, so the list is empty rather than waiting
    // for an answer.
    EXPECT_TRUE(store->calendarSources().empty());  // no event store yet
    ASSERT_TRUE(grant(store));
    std::vector<std::string> rows;
    for (const auto& row : store->calendarSources()) {
        if (row.kind() == CalendarStore::CalendarSource::Case::source) {
            rows.push_back("source " + row.asSource()->title());
        } else {
            rows.push_back("calendar " + row.asCalendar()->title);
        }
    }
    // Account B is listed although it has no calendars, and the reminder list Errands is left out;
    // calendar() likewise finds no reminder list.
    EXPECT_EQ(rows,
              (std::vector<std::string>{"source Account A", "calendar Work", "calendar Home", "source Account B"}));
    EXPECT_EQ(store->calendar("cal-home")->title, "Home");
    EXPECT_FALSE(store->calendar("list-a"));
}

// Two saves half a second apart are committed once, a second after the
// second one, together.
TEST_F(CalendarStoreTest, SavesAreCommittedOnceAfterTheLastOne) {
    ASSERT_TRUE(grant(store));
    auto first = store->newEvent("cal-work");
    ASSERT_TRUE(first);
    first->title = "One";
    first->startDate = now + 3600;
    first->endDate = now + 7200;
    // Each save is followed by drain so its queued work has run before the loop clock moves.
    store->saveEvent(first);
    drain(store);
    loop->advance(0.5);
    auto second = store->newEvent("cal-home");
    second->title = "Two";
    second->startDate = second->endDate = now + 3600;
    store->saveEvent(second);
    drain(store);

    // The clock is 0.5 s after the second save at 0.99 s and 1.0 s after it at 1.0 s. Nothing is
    // committed before that, then a single commit holds both events in save order.
    loop->advance(0.99);
    drain(store);
    EXPECT_TRUE(simulation->commits().empty());
    loop->advance(0.01);
    drain(store);
    auto commits = simulation->commits();
    ASSERT_EQ(commits.size(), 1u);
    ASSERT_EQ(commits[0].size(), 2u);
    EXPECT_EQ(commits[0][0].event->title, "One");
    EXPECT_EQ(commits[0][1].event->title, "Two");
    EXPECT_EQ(commits[0][0].span, EKSpan::thisEvent);

    // A delete goes through the same one-second delay and gets a commit of its own.
    store->deleteCalendarEvent(first);
    drain(store);
    loop->advance(1);
    drain(store);
    ASSERT_EQ(simulation->commits().size(), 2u);
    EXPECT_EQ(simulation->commits()[1][0].kind, EKChange::Kind::removeEvent);
    // An unknown calendar identifier yields no event.
    EXPECT_FALSE(store->newEvent("no-such-calendar"));
}

// A save must not be lost because the store, or its event store, went away
// before the delayed commit.
TEST_F(CalendarStoreTest, SavesWaitingForTheCommitAreNotLost) {
    ASSERT_TRUE(grant(store));
    auto event = store->newEvent("cal-work");
    event->startDate = event->endDate = now + 60;
    store->saveEvent(event);
    // Granting again replaces the event store. The pending save is committed at that point, before
    // any delay has passed.
    EXPECT_TRUE(grant(store));  // a new event store replaces the one holding the save
    drain(store);
    EXPECT_EQ(simulation->commits().size(), 1u);

    store->saveEvent(event);
    // Destroying the store commits the second pending save at once, so the count is already two
    // before the loop advances.
    store.reset();
    EXPECT_EQ(simulation->commits().size(), 2u);
    loop->advance(5);  // the delayed commit finds no store
    EXPECT_EQ(simulation->commits().size(), 2u);
}

TEST_F(CalendarStoreTest, LogsWhatCouldNotBeWritten) {
    ScopedLog log;
    ASSERT_TRUE(grant(store));
    auto event = store->newEvent("cal-work");
    event->startDate = now + 60;
    event->endDate = now;  // ends before it starts
    store->saveEvent(event);
    // With its calendar cleared, the event no longer counts as belonging to the event store, which
    // produces the second log line.
    event->calendar = nullptr;
    store->deleteCalendarEvent(event);
    drain(store);
    store->deleteCalendar("cal-home");
    drain(store);
    EXPECT_EQ(simulation->removedCalendars(), std::vector<std::string>{"cal-home"});
    // The expected log holds only three messages, so this second delete and the successful
    // createCalendar below log nothing.
    store->deleteCalendar("cal-home");  // gone: nothing to do
    EXPECT_FALSE(store->createCalendar(nullptr, "No account", NSColor::red()));
    // The first row of calendarSources is account A, so this creates a calendar under it that can
    // then be found by its new identifier.
    auto made = store->createCalendar(store->calendarSources()[0].asSource(), "Made", NSColor::red());
    ASSERT_TRUE(made);
    EXPECT_EQ(store->calendar(made->calendarIdentifier())->title, "Made");

    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "Error saving Event: The start date must be before the end date.",
                                  "Error deleting Event: The event does not belong to this event store.",
                                  "Error saving Calendar: The calendar has no source.",
                              }));
}

// MARK: reminders

TEST_F(CalendarStoreTest, RemindersComeFromEveryListWhenNoneIsNamed) {
    auto reminders = std::make_shared<ReminderStore>();
    bool called = false;
    // Before any access request, the answer is an empty list delivered synchronously, like the
    // event fetches.
    reminders->remindersFor(now, now + 86400, std::nullopt, [&](const auto& list) {
        called = true;
        EXPECT_TRUE(list.empty());
    });
    EXPECT_TRUE(called);  // before any access request, at once

    simulation->addSource("C", "Account C");
    // No entity type is given, and reminderCalendars below leaves this calendar out, while the
    // next one is a reminder list.
    auto errands = simulation->addCalendar("C", "list-c1", "Errands C");
    auto chores = simulation->addCalendar("C", "list-c2", "Chores", EKEntityType::reminder);
    // The first reminder list of account A is the Errands list added in SetUp; at(0) throws if
    // there is none.
    auto listA = simulation->calendars(EKEntityType::reminder, std::string("A")).at(0);
    auto reminder = [&](const std::string& id, const std::shared_ptr<EKCalendar>& list, Date due, bool done) {
        EKReminder r(id, id);
        r.calendar = list;
        r.title = id;
        // The due date is broken down into the current calendar's components, down to the second,
        // as dueDateComponents expects.
        DateComponents parts = Calendar::current().dateComponents(
            {Calendar::Component::year, Calendar::Component::month, Calendar::Component::day, Calendar::Component::hour,
             Calendar::Component::minute, Calendar::Component::second},
            due);
        r.dueDateComponents = parts;
        r.completed = done;
        simulation->addReminder(r);
    };
    // Within the one-day range, milk and bins are open and due, done is completed, and later falls
    // about 55 hours out.
    reminder("milk", listA, now + 3600, false);
    reminder("bins", chores, now + 7200, false);
    reminder("done", chores, now + 7200, true);
    reminder("later", chores, now + 200000, false);
    (void)errands;

    std::optional<bool> granted;
    reminders->requestAccess([&](bool answer) { granted = answer; });
    loop->runPending();
    ASSERT_EQ(granted, true);
    auto lists = reminders->reminderCalendars();
    std::vector<std::string> names;
    for (const auto& l : lists) names.push_back(l->title);
    // Only reminder lists appear, in source order (A, then C), with no account rows between them.
    EXPECT_EQ(names, (std::vector<std::string>{"Errands", "Chores"}));  // no account rows

    std::optional<std::vector<std::string>> due;
    std::thread::id answeredOn;
    reminders->remindersFor(now, now + 86400, std::nullopt, [&](const auto& list) {
        answeredOn = std::this_thread::get_id();
        due.emplace();
        for (const auto& r : list) due->push_back(*r->title);
    });
    ASSERT_TRUE(loop->runUntil([&] { return due.has_value(); }));
    // Passing nullopt searches every list. The completed reminder and the one past the range end
    // are dropped, leaving milk from list A and bins from Chores.
    EXPECT_EQ(*due, (std::vector<std::string>{"milk", "bins"}));
    EXPECT_EQ(answeredOn, std::this_thread::get_id());
}
