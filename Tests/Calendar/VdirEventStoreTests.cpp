// The vdir backend on real files: the checked-in fixture read through the
// event store, writes parsed back with libical directly, and inotify.
#include <gtest/gtest.h>
#include <libical/ical.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "CalendarTestSupport.h"
#include "NotificationCenter.h"
#include "RunLoop.h"
#include "VdirEventStore.h"

using namespace calendartest;
namespace fs = std::filesystem;

namespace {

class VdirEventStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        backend = VdirEventStore::make(folder);
        backend->setLogHandler(log.handler());
    }

    std::shared_ptr<EKCalendar> calendarNamed(const EKEventStore& store, const std::string& identifier) {
        auto calendar = store.calendarWithIdentifier(identifier);
        EXPECT_TRUE(calendar) << identifier;
        return calendar;
    }

    std::vector<std::shared_ptr<EKEvent>> events(const std::string& calendarIdentifier, Date start, Date end) {
        EKEventStore store;
        auto calendar = calendarNamed(store, calendarIdentifier);
        if (!calendar) return {};
        return store.eventsMatchingPredicate(store.predicateForEventsWithStartDate(start, end, {{calendar}}));
    }

    // Every libical call of a test goes through here: libical parses the
    // written file on its own, as another calendar program would.
    struct Parsed {
        icalcomponent* calendar = nullptr;
        ~Parsed() {
            if (calendar) icalcomponent_free(calendar);
        }
    };

    ScopedCalendarSettings settings{"Europe/Berlin", "en_US"};
    TestRunLoop loop;
    TempDir dir;
    std::string folder = copyFixture(dir);
    BackendLog log;
    std::shared_ptr<VdirEventStore> backend;
    ScopedEventStoreBackend installed{nullptr};
    void install() { installEventStoreBackend(backend); }
};

struct Seen {
    std::string title;
    Date start;
    Date end;
    Date occurrence;
    bool operator==(const Seen&) const = default;
};
void PrintTo(const Seen& seen, std::ostream* out) {
    *out << seen.title << " " << seen.start.description() << " - " << seen.end.description() << " (occurrence "
         << seen.occurrence.description() << ")";
}

std::vector<Seen> seen(const std::vector<std::shared_ptr<EKEvent>>& events) {
    std::vector<Seen> list;
    for (const auto& e : events)
        list.push_back({e->title.value_or("<none>"), e->startDate, e->endDate, e->occurrenceDate()});
    return list;
}

}  // namespace

// The weekly event keeps 10:00 Berlin time across the change to summer time
// (09:00 then 08:00 UTC); the EXDATE and the cancelled override drop their
// weeks, the moved override shows at its new time, the all-day conference
// runs from local midnight to local midnight across the change (47 hours),
// New York's zone comes from the zone database, the floating lunch is read
// in the user's zone, the cancelled review is left out, and the broken
// files hide nothing else.
TEST_F(VdirEventStoreTest, ExpandsTheFixtureOverARange) {
    install();
    auto found = events("work/team", utcDate(2026, 3, 16), utcDate(2026, 5, 1));
    std::vector<Seen> want{
        {"Weekly team sync", utcDate(2026, 3, 19, 9), utcDate(2026, 3, 19, 10), utcDate(2026, 3, 19, 9)},
        {"Call with New York", utcDate(2026, 3, 20, 13), utcDate(2026, 3, 20, 13, 30), utcDate(2026, 3, 20, 13)},
        {"Standup", utcDate(2026, 3, 23, 8), utcDate(2026, 3, 23, 8, 15), utcDate(2026, 3, 23, 8)},
        {"Lunch, with dessert", utcDate(2026, 3, 25, 11), utcDate(2026, 3, 25, 12), utcDate(2026, 3, 25, 11)},
        {"Weekly team sync", utcDate(2026, 3, 26, 9), utcDate(2026, 3, 26, 10), utcDate(2026, 3, 26, 9)},
        {"Conference", utcDate(2026, 3, 27, 23), utcDate(2026, 3, 29, 22), utcDate(2026, 3, 27, 23)},
        {"Weekly team sync", utcDate(2026, 4, 2, 8), utcDate(2026, 4, 2, 9), utcDate(2026, 4, 2, 8)},
        {"Weekly team sync (moved)", utcDate(2026, 4, 23, 12), utcDate(2026, 4, 23, 13, 30), utcDate(2026, 4, 23, 8)},
        {"Weekly team sync", utcDate(2026, 4, 30, 8), utcDate(2026, 4, 30, 9), utcDate(2026, 4, 30, 8)},
    };
    EXPECT_EQ(seen(found), want);
    for (const auto& event : found) EXPECT_EQ(event->calendar->calendarIdentifier(), "work/team");

    auto conference = std::find_if(found.begin(), found.end(), [](auto& e) { return e->title == "Conference"; });
    ASSERT_NE(conference, found.end());
    EXPECT_TRUE((*conference)->allDay);
    EXPECT_FALSE((*conference)->timeZone);
    auto call = std::find_if(found.begin(), found.end(), [](auto& e) { return e->title == "Call with New York"; });
    ASSERT_NE(call, found.end());
    ASSERT_TRUE((*call)->timeZone);
    EXPECT_EQ((*call)->timeZone->identifier(), "America/New_York");

    // Every occurrence of the series is one item; each file another.
    EXPECT_EQ(found.front()->calendarItemIdentifier(), "work/team/weekly.ics");
    EXPECT_EQ(found.front()->calendarItemExternalIdentifier(), "weekly-team-sync");
    EXPECT_TRUE(found.front()->hasRecurrenceRules());
    EXPECT_FALSE(found[1]->hasRecurrenceRules());

    // One line per broken file, naming it.
    auto lines = log.take();
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "skipped work/team/broken.ics: the file holds no iCalendar data");
    EXPECT_EQ(lines[1], "skipped work/team/half-broken.ics: an event has no valid start (DTSTART)");
}

// The range decides: an event counts when it overlaps it, a range far from
// the series' start still finds its weeks, and another calendar's events
// never mix in.
TEST_F(VdirEventStoreTest, FindsWhatOverlapsTheRangeInThatCalendarOnly) {
    install();
    struct Case {
        const char* name;
        Date start;
        Date end;
        std::vector<std::string> titles;
    };
    const std::vector<Case> cases{
        {"the conference's second day", utcDate(2026, 3, 29, 12), utcDate(2026, 3, 29, 13), {"Conference"}},
        {"just after the conference", utcDate(2026, 3, 29, 22), utcDate(2026, 3, 30), {}},
        {"ending as the sync starts", utcDate(2026, 4, 2, 7), utcDate(2026, 4, 2, 8), {}},
        {"starting as the sync ends", utcDate(2026, 4, 2, 9), utcDate(2026, 4, 2, 10), {}},
        {"inside the sync", utcDate(2026, 4, 2, 8, 30), utcDate(2026, 4, 2, 8, 31), {"Weekly team sync"}},
        {"the cancelled week", utcDate(2026, 4, 9), utcDate(2026, 4, 10), {}},
        {"the excluded week", utcDate(2026, 4, 16), utcDate(2026, 4, 17), {}},
        {"the moved week at the old time", utcDate(2026, 4, 23, 8), utcDate(2026, 4, 23, 9), {}},
        {"after the series' end", utcDate(2026, 5, 1), utcDate(2026, 6, 1), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> titles;
        for (const auto& e : events("work/team", c.start, c.end)) titles.push_back(*e->title);
        EXPECT_EQ(titles, c.titles);
    }
    std::vector<std::string> family;
    for (const auto& e : events("home/family", utcDate(2026, 3, 1), utcDate(2026, 4, 1))) family.push_back(*e->title);
    EXPECT_EQ(family, std::vector<std::string>{"Birthday"});
}

// What is not a regular file (a pipe, a folder) is passed over without
// blocking the reader.
TEST_F(VdirEventStoreTest, PassesOverWhatIsNotAFile) {
    install();
    ASSERT_EQ(::mkfifo((folder + "/work/team/pipe.ics").c_str(), 0600), 0);
    fs::create_directories(folder + "/work/team/folder.ics");
    auto found = events("work/team", utcDate(2026, 3, 23), utcDate(2026, 3, 24));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->title, "Standup");
}

TEST_F(VdirEventStoreTest, ListsAccountsAndCalendarsWithTheirNamesAndColours) {
    install();
    EKEventStore store;
    std::vector<std::string> sources;
    for (const auto& s : store.sources()) sources.push_back(s->sourceIdentifier());
    EXPECT_EQ(sources, (std::vector<std::string>{"empty", "home", "work"}));

    auto calendars = store.calendarsForEntityType(EKEntityType::event);
    ASSERT_EQ(calendars.size(), 2u);
    EXPECT_EQ(calendars[0]->calendarIdentifier(), "home/family");
    EXPECT_EQ(calendars[0]->title, "Family");
    EXPECT_EQ(calendars[0]->color, NSColor(1, 0, 0));
    EXPECT_EQ(calendars[0]->source->sourceIdentifier(), "home");
    EXPECT_EQ(calendars[1]->calendarIdentifier(), "work/team");
    EXPECT_EQ(calendars[1]->title, "Team");
    EXPECT_EQ(store.sources()[2]->calendarsForEntityType(EKEntityType::reminder).size(), 1u);
    EXPECT_TRUE(store.sources()[0]->calendarsForEntityType(EKEntityType::event).empty());
    EXPECT_FALSE(store.calendarWithIdentifier("work/../home"));
    EXPECT_FALSE(store.calendarWithIdentifier("nowhere/team"));
}

// Reminders: only incomplete ones, due in the range; a due date without
// time is the day's start in the user's zone, one with a zone keeps it.
TEST_F(VdirEventStoreTest, FetchesIncompleteRemindersDueInTheRange) {
    install();
    EKEventStore store;
    auto titles = [&](std::optional<Date> start, std::optional<Date> end) {
        std::vector<std::string> list;
        bool answered = false;
        store.fetchRemindersMatchingPredicate(store.predicateForIncompleteRemindersWithDueDateStarting(start, end, {}),
                                              [&](auto reminders) {
                                                  if (reminders) {
                                                      for (const auto& r : *reminders)
                                                          list.push_back(r->title.value_or(""));
                                                  }
                                                  RunLoop::main().post([&] { answered = true; });
                                              });
        EXPECT_TRUE(loop->runUntil([&] { return answered; }));
        std::sort(list.begin(), list.end());
        return list;
    };
    // The cake is due 18:00 Berlin time (17:00 UTC), the rent at the
    // start of 1 April in Berlin (31 March, 22:00 UTC).
    EXPECT_EQ(titles(std::nullopt, std::nullopt), (std::vector<std::string>{"Bake a cake", "Pay the rent"}));
    EXPECT_EQ(titles(utcDate(2026, 3, 20, 17), utcDate(2026, 3, 20, 17)), std::vector<std::string>{"Bake a cake"});
    EXPECT_EQ(titles(utcDate(2026, 3, 20, 17, 0, 1), std::nullopt), std::vector<std::string>{"Pay the rent"});
    EXPECT_EQ(titles(utcDate(2026, 3, 31, 22), utcDate(2026, 4, 1)), std::vector<std::string>{"Pay the rent"});
    EXPECT_TRUE(titles(utcDate(2026, 3, 19), utcDate(2026, 3, 20)).empty());  // the report is done
}

// Access follows the folder: missing is not determined yet and a request
// creates it; something that is not a folder is refused.
TEST_F(VdirEventStoreTest, GrantsAccessWhenTheFolderIsReadable) {
    auto missing = VdirEventStore::make(dir.file("new/Calendars"));
    EXPECT_EQ(missing->authorizationStatus(EKEntityType::event), EKAuthorizationStatus::notDetermined);
    EXPECT_EQ(missing->watchedFolderCount(), 0u);
    std::optional<bool> granted;
    missing->requestFullAccess(EKEntityType::event, [&](bool answer, std::optional<EKError>) { granted = answer; });
    EXPECT_EQ(granted, true);
    EXPECT_TRUE(fs::is_directory(dir.file("new/Calendars")));
    EXPECT_EQ(missing->authorizationStatus(EKEntityType::reminder), EKAuthorizationStatus::fullAccess);
    EXPECT_EQ(missing->watchedFolderCount(), 1u);

    dir.write("plain-file", "not a folder");
    auto file = VdirEventStore::make(dir.file("plain-file"));
    EXPECT_EQ(file->authorizationStatus(EKEntityType::event), EKAuthorizationStatus::denied);
    file->requestFullAccess(EKEntityType::event, [&](bool answer, std::optional<EKError>) { granted = answer; });
    EXPECT_EQ(granted, false);

    // The fixture: the folder, three accounts and two calendars.
    EXPECT_EQ(backend->authorizationStatus(EKEntityType::event), EKAuthorizationStatus::fullAccess);
    EXPECT_EQ(backend->watchedFolderCount(), 6u);
}

// A time zone of a file whose offset changes more often than daily, or so
// often that expanding it would take libical minutes, is ignored with one
// line: its times are read in the zone database's zone of that name, the
// rest of the calendar is read, and a write to that file is refused, the
// file kept as it was. Bounded rules come first: where such a zone reaches
// libical they fail at once, before an unbounded one could keep it busy.
TEST_F(VdirEventStoreTest, IgnoresATimeZoneThatChangesTooOften) {
    install();
    auto observance = [](const std::string& start, const std::string& rule) {
        return "BEGIN:STANDARD\r\nDTSTART:" + start + "\r\nTZOFFSETFROM:+0000\r\nTZOFFSETTO:+0500\r\nRRULE:" + rule +
               "\r\nEND:STANDARD\r\n";
    };
    std::string manyYearly;
    for (int year = 1601; year < 1801; ++year)
        manyYearly += observance(std::to_string(year) + "0101T000000", "FREQ=YEARLY;BYMONTH=1");
    const std::string oftenerThanDaily = "a time zone changes more often than daily (VTIMEZONE); it is ignored";
    struct Case {
        const char* name;
        std::string observances;
        std::string complaint;
    };
    const std::vector<Case> cases{
        {"every second, 50000 times", observance("20260401T000000", "FREQ=SECONDLY;COUNT=50000"), oftenerThanDaily},
        {"every hour for a year", observance("20260401T000000", "FREQ=HOURLY;UNTIL=20270401T000000"), oftenerThanDaily},
        {"twice a day", observance("20260401T000000", "FREQ=DAILY;BYHOUR=0,12;COUNT=1000"), oftenerThanDaily},
        {"yearly, in two hundred observances", manyYearly,
         "a time zone has too many changes to expand (VTIMEZONE); it is ignored"},
        {"every minute, for ever", observance("19700101T000000", "FREQ=MINUTELY"), oftenerThanDaily},
        {"every second, for ever", observance("19700101T000000", "FREQ=SECONDLY"), oftenerThanDaily},
    };
    const std::string path = folder + "/work/team/zoned.ics";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text =
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\nBEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n" + c.observances +
            "END:VTIMEZONE\r\nBEGIN:VEVENT\r\nUID:zoned\r\nDTSTAMP:20260101T000000Z\r\n"
            "DTSTART;TZID=Europe/Berlin:20260402T100000\r\nDTEND;TZID=Europe/Berlin:20260402T110000\r\n"
            "SUMMARY:Zoned\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        writeAtomically(path, text);
        log.take();

        auto found = events("work/team", utcDate(2026, 4, 2), utcDate(2026, 4, 3));
        ASSERT_EQ(seen(found),
                  (std::vector<Seen>{
                      {"Weekly team sync", utcDate(2026, 4, 2, 8), utcDate(2026, 4, 2, 9), utcDate(2026, 4, 2, 8)},
                      {"Zoned", utcDate(2026, 4, 2, 8), utcDate(2026, 4, 2, 9), utcDate(2026, 4, 2, 8)}}));
        std::vector<std::string> complaints;
        for (const auto& line : log.take())
            if (line.find("zoned.ics") != std::string::npos) complaints.push_back(line);
        ASSERT_EQ(complaints, std::vector<std::string>{"skipped work/team/zoned.ics: " + c.complaint});

        EKEventStore store;
        auto zoned = store.eventsMatchingPredicate(store.predicateForEventsWithStartDate(
            utcDate(2026, 4, 2, 8), utcDate(2026, 4, 2, 9), {{calendarNamed(store, "work/team")}}));
        auto event = std::find_if(zoned.begin(), zoned.end(), [](auto& e) { return e->title == "Zoned"; });
        ASSERT_NE(event, zoned.end());
        (*event)->title = "Renamed";
        EKError error;
        EXPECT_FALSE(store.saveEvent(*event, EKSpan::thisEvent, true, &error));
        EXPECT_NE(error.description.find("time zone"), std::string::npos) << error.description;
        EXPECT_EQ(TempDir::read(path), text);
    }
}

// A new event saved through the store is a file another iCalendar reader
// accepts: libical parses it back with the same UID, summary, zone and
// moments, and the store finds it again.
TEST_F(VdirEventStoreTest, ASavedEventIsAFileOtherReadersAccept) {
    install();
    EKEventStore store;
    auto event = EKEvent::eventWithEventStore(store);
    event->calendar = calendarNamed(store, "home/family");
    event->title = "Dinner, with \"friends\"; late";
    event->startDate = utcDate(2026, 6, 1, 17);  // 19:00 in Berlin, summer time
    event->endDate = utcDate(2026, 6, 1, 19, 30);
    event->timeZone = zoneNamed("Europe/Berlin");
    EKError error;
    ASSERT_TRUE(store.saveEvent(event, EKSpan::thisEvent, false, &error)) << error.description;
    EXPECT_EQ(store.pendingChangeCount(), 1u);
    std::string path = folder + "/home/family/" + event->calendarItemExternalIdentifier() + ".ics";
    EXPECT_FALSE(fs::exists(path));  // nothing is written before the commit
    ASSERT_TRUE(store.commit(&error)) << error.description;
    ASSERT_TRUE(fs::exists(path));

    std::string text = TempDir::read(path);
    Parsed parsed{icalparser_parse_string(text.c_str())};
    ASSERT_TRUE(parsed.calendar);
    ASSERT_EQ(icalcomponent_isa(parsed.calendar), ICAL_VCALENDAR_COMPONENT);
    EXPECT_EQ(icalcomponent_count_errors(parsed.calendar), 0);
    icalcomponent* vevent = icalcomponent_get_first_component(parsed.calendar, ICAL_VEVENT_COMPONENT);
    ASSERT_TRUE(vevent);
    EXPECT_STREQ(icalcomponent_get_uid(vevent), event->calendarItemExternalIdentifier().c_str());
    EXPECT_STREQ(icalcomponent_get_summary(vevent), "Dinner, with \"friends\"; late");
    icalproperty* dtstart = icalcomponent_get_first_property(vevent, ICAL_DTSTART_PROPERTY);
    ASSERT_TRUE(dtstart);
    icalparameter* tzid = icalproperty_get_first_parameter(dtstart, ICAL_TZID_PARAMETER);
    ASSERT_TRUE(tzid);
    EXPECT_STREQ(icalparameter_get_tzid(tzid), "Europe/Berlin");
    EXPECT_STREQ(icaltime_as_ical_string(icalproperty_get_dtstart(dtstart)), "20260601T190000");
    // The zone travels with the file.
    icaltimezone* zone = icalcomponent_get_timezone(parsed.calendar, "Europe/Berlin");
    ASSERT_TRUE(zone);
    EXPECT_EQ(double(icaltime_as_timet_with_zone(icalcomponent_get_dtstart(vevent), zone)),
              utcDate(2026, 6, 1, 17).timeIntervalSince1970());
    EXPECT_EQ(double(icaltime_as_timet_with_zone(icalcomponent_get_dtend(vevent), zone)),
              utcDate(2026, 6, 1, 19, 30).timeIntervalSince1970());

    auto found = events("home/family", utcDate(2026, 6, 1), utcDate(2026, 6, 2));
    EXPECT_EQ(seen(found), (std::vector<Seen>{{"Dinner, with \"friends\"; late", utcDate(2026, 6, 1, 17),
                                               utcDate(2026, 6, 1, 19, 30), utcDate(2026, 6, 1, 17)}}));

    // Saving the same new event again replaces it instead of adding one.
    event->title = "Dinner";
    ASSERT_TRUE(store.saveEvent(event, EKSpan::thisEvent, true, &error)) << error.description;
    found = events("home/family", utcDate(2026, 6, 1), utcDate(2026, 6, 2));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->title, "Dinner");
}

// One occurrence changed or removed leaves the series and the rest of the
// file as they were: a change becomes an override, a removal an EXDATE.
TEST_F(VdirEventStoreTest, ChangesOneOccurrenceOfASeries) {
    install();
    EKEventStore store;
    auto weeks = [&] { return events("work/team", utcDate(2026, 3, 16), utcDate(2026, 5, 1)); };
    auto series = [](const std::vector<std::shared_ptr<EKEvent>>& list) {
        std::vector<std::shared_ptr<EKEvent>> own;
        for (const auto& e : list) {
            if (e->calendarItemIdentifier() == "work/team/weekly.ics") own.push_back(e);
        }
        return own;
    };
    auto before = series(weeks());
    ASSERT_EQ(before.size(), 5u);

    std::shared_ptr<EKEvent> second = before[1];  // 26 March
    second->startDate = second->startDate + 3600;
    second->endDate = second->endDate + 3600;
    second->title = "Weekly team sync (later)";
    EKError error;
    ASSERT_TRUE(store.saveEvent(second, EKSpan::thisEvent, true, &error)) << error.description;
    ASSERT_TRUE(store.removeEvent(before[2], EKSpan::thisEvent, true, &error)) << error.description;  // 2 April

    auto after = series(weeks());
    std::vector<Seen> want{
        {"Weekly team sync", utcDate(2026, 3, 19, 9), utcDate(2026, 3, 19, 10), utcDate(2026, 3, 19, 9)},
        {"Weekly team sync (later)", utcDate(2026, 3, 26, 10), utcDate(2026, 3, 26, 11), utcDate(2026, 3, 26, 9)},
        {"Weekly team sync (moved)", utcDate(2026, 4, 23, 12), utcDate(2026, 4, 23, 13, 30), utcDate(2026, 4, 23, 8)},
        {"Weekly team sync", utcDate(2026, 4, 30, 8), utcDate(2026, 4, 30, 9), utcDate(2026, 4, 30, 8)},
    };
    EXPECT_EQ(seen(after), want);

    // The file keeps its own zone for the new values.
    std::string text = TempDir::read(folder + "/work/team/weekly.ics");
    EXPECT_NE(text.find("RECURRENCE-ID;TZID=W. Europe Standard Time:20260326T100000"), std::string::npos) << text;
    EXPECT_NE(text.find("EXDATE;TZID=W. Europe Standard Time:20260402T100000"), std::string::npos) << text;
    EXPECT_NE(text.find("PRODID:-//Example//Fixture//EN"), std::string::npos);

    // Removing a whole event that does not repeat removes its file.
    auto standup = events("work/team", utcDate(2026, 3, 23), utcDate(2026, 3, 24));
    ASSERT_EQ(standup.size(), 1u);
    ASSERT_TRUE(store.removeEvent(standup[0], EKSpan::thisEvent, true, &error)) << error.description;
    // half-broken.ics still has its broken event, so the file stays.
    EXPECT_TRUE(fs::exists(folder + "/work/team/half-broken.ics"));
    auto lunch = events("work/team", utcDate(2026, 3, 25), utcDate(2026, 3, 26));
    ASSERT_EQ(lunch.size(), 1u);
    ASSERT_TRUE(store.removeEvent(lunch[0], EKSpan::thisEvent, true, &error)) << error.description;
    EXPECT_FALSE(fs::exists(folder + "/work/team/lunch.ics"));
}

TEST_F(VdirEventStoreTest, RefusesWritesOutsideTheCalendarsFolder) {
    install();
    EKEventStore store;
    auto outside = std::make_shared<EKCalendar>("../../etc", "x", NSColor(), nullptr, EKCalendar::EntityMask{}, true);
    auto event = EKEvent::eventWithEventStore(store);
    event->calendar = outside;
    event->startDate = utcDate(2026, 6, 1);
    event->endDate = utcDate(2026, 6, 1, 1);
    EKError error;
    EXPECT_FALSE(store.saveEvent(event, EKSpan::thisEvent, true, &error));
    EXPECT_FALSE(error.description.empty());

    // An identifier that climbs out of its calendar is refused as well.
    EKEvent stored("work/team/../../../../x.ics", "x", utcDate(2026, 6, 1), false);
    stored.calendar = calendarNamed(store, "work/team");
    stored.startDate = stored.endDate = utcDate(2026, 6, 1);
    EXPECT_FALSE(store.saveEvent(std::make_shared<EKEvent>(stored), EKSpan::thisEvent, true, &error));
    EXPECT_FALSE(fs::exists(dir.file("x.ics")));
}

TEST_F(VdirEventStoreTest, SavesRemindersAndMakesCalendars) {
    install();
    EKEventStore store;
    auto reminder = EKReminder::reminderWithEventStore(store);
    reminder->calendar = calendarNamed(store, "work/team");
    reminder->title = "Water the plants";
    DateComponents due;
    due.year = 2026;
    due.month = 3;
    due.day = 22;
    due.hour = 9;
    due.timeZone = zoneNamed("Europe/Berlin");
    reminder->dueDateComponents = due;
    EKError error;
    ASSERT_TRUE(store.saveReminder(reminder, true, &error)) << error.description;
    std::string text = TempDir::read(folder + "/work/team/" + reminder->calendarItemExternalIdentifier() + ".ics");
    EXPECT_NE(text.find("DUE;TZID=Europe/Berlin:20260322T090000"), std::string::npos) << text;
    EXPECT_EQ(
        backend
            ->incompleteReminders(utcDate(2026, 3, 22, 8), utcDate(2026, 3, 22, 8), {calendarNamed(store, "work/team")})
            .size(),
        1u);

    auto calendar = EKCalendar::calendarForEntityType(EKEntityType::event, store);
    calendar->title = "Side project";
    calendar->color = NSColor(0, 0.5, 1);
    calendar->source = store.sources()[0];
    ASSERT_TRUE(store.saveCalendar(calendar, true, &error)) << error.description;
    EXPECT_EQ(calendar->calendarIdentifier().rfind("empty/", 0), 0u);
    auto made = store.calendarWithIdentifier(calendar->calendarIdentifier());
    ASSERT_TRUE(made);
    EXPECT_EQ(made->title, "Side project");
    EXPECT_EQ(TempDir::read(folder + "/" + calendar->calendarIdentifier() + "/color"), "#0080FF\n");
    ASSERT_TRUE(store.removeCalendar(made, true, &error)) << error.description;
    EXPECT_FALSE(store.calendarWithIdentifier(calendar->calendarIdentifier()));
}

// A file written into a calendar folder, a new calendar folder, and a file
// written into that new folder: each posts the change notification on the
// main loop. Hidden temporary files alone post nothing.
TEST_F(VdirEventStoreTest, PostsChangesSeenOnDisk) {
    int changes = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(EKEventStoreChangedNotification,
                                                                 [&](const Notification&) { ++changes; });
    auto waitForChange = [&] {
        int before = changes;
        return loop->runUntil([&] { return changes > before; }, 10.0);
    };

    writeAtomically(folder + "/work/team/new.ics",
                    eventFile("new", "New", utcDate(2026, 3, 1), utcDate(2026, 3, 1, 1)));
    EXPECT_TRUE(waitForChange());

    fs::create_directories(folder + "/work/project");
    EXPECT_TRUE(waitForChange());
    writeAtomically(folder + "/work/project/a.ics", eventFile("a", "A", utcDate(2026, 3, 1), utcDate(2026, 3, 1, 1)));
    EXPECT_TRUE(waitForChange());

    fs::create_directories(folder + "/other/calendar");
    EXPECT_TRUE(waitForChange());
    writeAtomically(folder + "/other/calendar/b.ics", eventFile("b", "B", utcDate(2026, 3, 1), utcDate(2026, 3, 1, 1)));
    EXPECT_TRUE(waitForChange());

    int before = changes;
    std::ofstream(folder + "/work/team/.partial") << "x";
    EXPECT_FALSE(loop->runUntil([&] { return changes > before; }, 0.3));

    // The store gone, its descriptor and source go too: no more notifications.
    backend.reset();
    writeAtomically(folder + "/work/team/late.ics",
                    eventFile("late", "L", utcDate(2026, 3, 1), utcDate(2026, 3, 1, 1)));
    EXPECT_FALSE(loop->runUntil([&] { return changes > before; }, 0.3));
}
