#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "EventKit.h"

// iCalendar data (RFC 5545) read and written with libical, for the vdir
// backend. Times keep the zone they are written in: a TZID names a
// VTIMEZONE of the same file, else a zone of the system's zone database;
// times without zone (and all-day dates) are read in the user's current
// time zone. Every function takes one process-wide lock around libical,
// which keeps zone caches of its own. Callable from any thread.
namespace icalendar {

// One event, or one occurrence of a repeating one.
struct EventOccurrence {
    std::string uid;
    std::optional<std::string> title;
    Date startDate;
    Date endDate;
    // Where the occurrence stands in its series' plan (RECURRENCE-ID).
    Date occurrenceDate;
    bool allDay = false;
    std::optional<TimeZone> timeZone;
    EKEventStatus status = EKEventStatus::none;
    bool recurring = false;
};

struct Todo {
    std::string uid;
    std::optional<std::string> title{};
    std::optional<DateComponents> due{};
    bool completed = false;
    std::optional<Date> completionDate{};
};

// What one file holds. `problem` says what was wrong with it (not
// iCalendar data, components nested too deep, an event without a valid
// start, a rule that could not be expanded, a time zone that changes too
// often, which is then left out); the items that could be read are there
// all the same. Writes refuse a file with such a time zone and leave it as
// it is.
struct Events {
    std::vector<EventOccurrence> occurrences;
    std::optional<std::string> problem;
};
struct Todos {
    std::vector<Todo> todos;
    std::optional<std::string> problem;
};

// The events and occurrences that overlap start ..< end (an event of no
// length counts when it starts inside), with RRULE and RDATE expanded,
// EXDATE and RECURRENCE-ID overrides applied, and cancelled ones left out;
// ordered by start.
Events readEvents(std::string_view text, Date startDate, Date endDate);
// Every to-do that is not an override of a repeating one.
Todos readTodos(std::string_view text);

// The file after a change: its new text, or none when nothing is left in it.
struct Written {
    std::optional<std::string> text;
};

// `existing` is the file's text when the file exists. A change of one
// occurrence of a repeating event becomes an override of it; a removed
// occurrence becomes an EXDATE. Everything the change does not touch stays
// as it was. Absent, with `error` set, when the change cannot be made.
std::optional<Written> saveEvent(const std::optional<std::string>& existing, const EKEvent& event, EKSpan span,
                                 Date now, std::string& error);
std::optional<Written> removeEvent(const std::string& existing, const EKEvent& event, EKSpan span, std::string& error);
std::optional<Written> saveReminder(const std::optional<std::string>& existing, const EKReminder& reminder, Date now,
                                    std::string& error);
std::optional<Written> removeReminder(const std::string& existing, const EKReminder& reminder, std::string& error);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string validUTF8(std::string_view text);

}  // namespace icalendar
