/*
 * Reads and writes iCalendar text through libical: it lists the occurrences of VEVENTs in a date
 * range and the VTODOs as to-dos, and writes edits and removals of events and reminders back into
 * the text. Every public entry point holds one process-wide mutex, parses with parseCalendar,
 * works on the component tree that ComponentPtr owns, and serializes the whole tree. parseCalendar
 * refuses deep nesting and removes or refuses VTIMEZONEs too costly to expand. Times travel as
 * Time: libical fields plus a Zone that says how to anchor them, and toDate and inZone convert
 * between those fields and moments. EventReader splits events by UID into series and overrides,
 * expands rules inside the range, and drops excluded slots through Matches.
 */
#include "ICalendar.h"

#include <libical/ical.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

namespace icalendar {
namespace {

// libical keeps process-wide caches (built-in zones) without locks of its own.
std::mutex gLibicalMutex;

// Expanding a rule stops after this many steps: enough for an hourly rule
// over twenty years, and still a fraction of a second.
constexpr int kMaximumRecurrenceSteps = 200000;

// Components nest no deeper than this: see nestsDeeperThan.
constexpr int kMaximumNesting = 32;
// libical expands a zone's changes up to five years past the latest time
// asked, and never past this year.
constexpr int kLastZoneExpansionYear = 2582;
// The changes of all zones of one file, as libical would expand them: real
// zones have a few hundred (a rule of two changes a year from 1601 on has
// two thousand); a million take libical seconds.
constexpr double kMaximumZoneChanges = 100000;
// Occurrences of one zone rule looked at in its first period.
constexpr int kMaximumZoneRuleSteps = 4000;

// Written as the PRODID of every calendar that newCalendar creates.
constexpr const char* kProductIdentifier = "-//Cadensor//Cadensor//EN";
// The prefix that withoutBuiltinPrefix strips from a TZID before the rest is looked up in the zone
// database.
constexpr const char* kBuiltinPrefix = "/freeassociation.sourceforge.net/";

// Owns a component tree.
struct ComponentPtr {
    // Frees the whole subtree when destroyed; copying is deleted so that each tree is freed only
    // once.
    icalcomponent* component = nullptr;
    explicit ComponentPtr(icalcomponent* c = nullptr) : component(c) {}
    ~ComponentPtr() {
        if (component) icalcomponent_free(component);
    }
    ComponentPtr(const ComponentPtr&) = delete;
    ComponentPtr& operator=(const ComponentPtr&) = delete;
    icalcomponent* get() const { return component; }
};

// The _r variant returns a heap string that the caller owns, hence the free; a null result gives
// an empty string.
std::string serialize(icalcomponent* component) {
    char* text = icalcomponent_as_ical_string_r(component);
    std::string result = text ? text : "";
    std::free(text);
    return result;
}

// MARK: zones and times

// How a time is anchored.
struct Zone {
    // floating reads the fields in the user's zone, libical uses `libical`, and zoneDatabase uses
    // `zoneDatabase`; only the member that matches the kind is set.
    enum class Kind { floating, utc, libical, zoneDatabase };
    Kind kind = Kind::floating;
    icaltimezone* libical = nullptr;
    std::optional<TimeZone> zoneDatabase{};
    // The TZID parameter as written; empty without one.
    std::string tzid{};
};

// A time as written: its fields are local to its zone.
struct Time {
    // Its own zone pointer is cleared on reading (see readTime), so conversions depend on `zone`
    // alone.
    icaltimetype value;
    Zone zone;
};

// Zone database names only ("Europe/Berlin", "Etc/GMT+1"): the built-in
// lookup reads files named after them.
bool isZoneName(std::string_view name) {
    // Refuses empty names, names over 128 characters and any name holding "..", so no name carries
    // a parent-directory step: "../x" fails.
    if (name.empty() || name.size() > 128 || name.find("..") != std::string_view::npos) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
               c == '-' || c == '+' || c == '.';
    });
}

// Removes the prefix only where it starts the TZID (rfind at position 0 tests for a prefix); any
// other TZID comes back unchanged.
std::string withoutBuiltinPrefix(const std::string& tzid) {
    return tzid.rfind(kBuiltinPrefix, 0) == 0 ? tzid.substr(std::string(kBuiltinPrefix).size()) : tzid;
}

// The zone that dates and floating times are read in, looked up anew on each call.
TimeZone userZone() {
    return TimeZone::current();
}

// Builds a moment from fields taken as local to `zone`. For a date only year, month and day are
// set, so the calendar gives the start of that day; the result is empty when the calendar cannot
// form the date.
std::optional<Date> fromLocal(const icaltimetype& t, const TimeZone& zone) {
    Calendar calendar;
    calendar.setTimeZone(zone);
    DateComponents parts;
    parts.year = t.year;
    parts.month = t.month;
    parts.day = t.day;
    if (!t.is_date) {
        parts.hour = t.hour;
        parts.minute = t.minute;
        parts.second = t.second;
    }
    return calendar.date(parts);
}

// The reverse of fromLocal: splits `date` into its fields in `zone`. Missing fields fall back to
// 1970-01-01 00:00:00. With isDate the time fields stay zero and is_date marks the value as a day.
icaltimetype toLocal(Date date, const TimeZone& zone, bool isDate) {
    Calendar calendar;
    calendar.setTimeZone(zone);
    using C = Calendar::Component;
    DateComponents parts = calendar.dateComponents({C::year, C::month, C::day, C::hour, C::minute, C::second}, date);
    icaltimetype t = icaltime_null_time();
    t.year = int(parts.year.value_or(1970));
    t.month = int(parts.month.value_or(1));
    t.day = int(parts.day.value_or(1));
    if (isDate) {
        t.is_date = 1;
    } else {
        t.hour = int(parts.hour.value_or(0));
        t.minute = int(parts.minute.value_or(0));
        t.second = int(parts.second.value_or(0));
    }
    return t;
}

// Floors rather than truncates, so moments before 1970 round to the earlier second: -0.5 becomes
// -1.
time_t toTimeT(Date date) {
    return time_t(std::floor(date.timeIntervalSince1970()));
}

// The moment a time names. Dates are the first moment of their day in the
// user's zone, as are times without zone.
std::optional<Date> toDate(icaltimetype t, const Zone& zone) {
    // Clearing the attached zone makes the result depend on `zone` alone.
    t.zone = nullptr;
    if (t.is_date) return fromLocal(t, userZone());
    switch (zone.kind) {
        case Zone::Kind::utc:
            // UTC fields and libical zones are converted through libical's own tables, which give
            // whole seconds.
            return Date::fromTimeIntervalSince1970(
                double(icaltime_as_timet_with_zone(t, icaltimezone_get_utc_timezone())));
        case Zone::Kind::libical:
            return Date::fromTimeIntervalSince1970(double(icaltime_as_timet_with_zone(t, zone.libical)));
        case Zone::Kind::zoneDatabase:
            return fromLocal(t, *zone.zoneDatabase);
        case Zone::Kind::floating:
            return fromLocal(t, userZone());
    }
    // Reached only for a value outside the enum.
    return std::nullopt;
}

// The fields `date` has in `zone`.
icaltimetype inZone(Date date, const Zone& zone, bool isDate) {
    // Days are taken in the user's zone whatever `zone` is, matching how toDate reads dates.
    if (isDate) return toLocal(date, userZone(), true);
    switch (zone.kind) {
        case Zone::Kind::utc: {
            // The zone pointer libical sets is cleared, so the result holds bare fields in the
            // form Time values keep.
            icaltimetype t = icaltime_from_timet_with_zone(toTimeT(date), 0, icaltimezone_get_utc_timezone());
            t.zone = nullptr;
            return t;
        }
        case Zone::Kind::libical: {
            icaltimetype t = icaltime_from_timet_with_zone(toTimeT(date), 0, zone.libical);
            t.zone = nullptr;
            return t;
        }
        case Zone::Kind::zoneDatabase:
            return toLocal(date, *zone.zoneDatabase, false);
        case Zone::Kind::floating:
            return toLocal(date, userZone(), false);
    }
    return icaltime_null_time();
}

// Anchors a property's time: UTC when the value says so, floating without a TZID, and otherwise a
// VTIMEZONE of the file found by walking up the parents, then libical's built-in zone, then the
// zone database.
Zone resolveZone(icalproperty* property, const icaltimetype& value) {
    Zone zone;
    if (icaltime_is_utc(value)) {
        zone.kind = Zone::Kind::utc;
        return zone;
    }
    icalparameter* parameter = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
    const char* tzid = parameter ? icalparameter_get_tzid(parameter) : nullptr;
    // A missing or empty TZID leaves the zone floating, with an empty tzid.
    if (!tzid || !*tzid) return zone;
    zone.tzid = tzid;
    icalcomponent* parent = icalproperty_get_parent(property);
    icaltimezone* found = nullptr;
    // The file's own VTIMEZONE first, then the zone database.
    for (icalcomponent* c = parent; c && !found; c = icalcomponent_get_parent(c))
        found = icalcomponent_get_timezone(c, tzid);
    // Built-in lookups run only for names that isZoneName accepts: first by TZID, then by location
    // name.
    if (!found && isZoneName(tzid)) found = icaltimezone_get_builtin_timezone_from_tzid(tzid);
    if (!found && isZoneName(tzid)) found = icaltimezone_get_builtin_timezone(tzid);
    if (found) {
        zone.kind = Zone::Kind::libical;
        zone.libical = found;
        return zone;
    }
    // The zone database is asked for the TZID with libical's prefix removed; when it fails too,
    // the kind stays floating but tzid stays set.
    if (auto known = TimeZone::withIdentifier(withoutBuiltinPrefix(tzid))) {
        zone.kind = Zone::Kind::zoneDatabase;
        zone.zoneDatabase = known;
    }
    // Otherwise the time floats: read in the user's zone.
    return zone;
}

// The time of the property kinds this file reads; any other kind, a null time or an invalid time
// gives nothing.
std::optional<icaltimetype> valueOf(icalproperty* property) {
    icaltimetype value;
    switch (icalproperty_isa(property)) {
        case ICAL_DTSTART_PROPERTY:
            value = icalproperty_get_dtstart(property);
            break;
        case ICAL_DTEND_PROPERTY:
            value = icalproperty_get_dtend(property);
            break;
        case ICAL_DUE_PROPERTY:
            value = icalproperty_get_due(property);
            break;
        case ICAL_RECURRENCEID_PROPERTY:
            value = icalproperty_get_recurrenceid(property);
            break;
        case ICAL_EXDATE_PROPERTY:
            value = icalproperty_get_exdate(property);
            break;
        case ICAL_COMPLETED_PROPERTY:
            value = icalproperty_get_completed(property);
            break;
        default:
            return std::nullopt;
    }
    if (icaltime_is_null_time(value) || !icaltime_is_valid_time(value)) return std::nullopt;
    return value;
}

// A property's time with its anchor; the value's own zone pointer is cleared so only `zone`
// decides. A null property gives nothing.
std::optional<Time> readTime(icalproperty* property) {
    if (!property) return std::nullopt;
    auto value = valueOf(property);
    if (!value) return std::nullopt;
    Time time{*value, resolveZone(property, *value)};
    time.value.zone = nullptr;
    return time;
}

// Reads the first property of `kind`; a component without one gives nothing.
std::optional<Time> readTime(icalcomponent* component, icalproperty_kind kind) {
    return readTime(icalcomponent_get_first_property(component, kind));
}

// The zone reported for a timed start: GMT for UTC, a zone-database zone for a TZID, and nothing
// for dates or floating times. For libical zones it asks the zone database by TZID, so a zone that
// only the file defines gives nothing.
std::optional<TimeZone> eventZone(const Time& time) {
    if (time.value.is_date) return std::nullopt;
    switch (time.zone.kind) {
        case Zone::Kind::utc:
            return TimeZone::gmt();
        case Zone::Kind::libical:
            return TimeZone::withIdentifier(withoutBuiltinPrefix(time.zone.tzid));
        case Zone::Kind::zoneDatabase:
            return time.zone.zoneDatabase;
        case Zone::Kind::floating:
            return std::nullopt;
    }
    return std::nullopt;
}

// Days from the civil date to 1970-01-01.
long dayNumber(const icaltimetype& t) {
    // Counts years from March so that the leap day ends a year. Eras of 400 years (146097 days)
    // keep yoe non-negative. For 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, and
    // 584388+135080-719468=0.
    int y = t.year - (t.month <= 2 ? 1 : 0);
    // Subtracting 399 makes the division round down for negative years.
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    long doy = (153L * (t.month + (t.month > 2 ? -3 : 9)) + 2) / 5 + t.day - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// icaltime_adjust carries over month and year ends: 31 Jan plus one day gives 1 Feb.
icaltimetype addingDays(icaltimetype t, int days) {
    icaltime_adjust(&t, days, 0, 0, 0);
    return t;
}

using FieldKey = std::tuple<int, int, int>;
// Compares days by their fields only, not by moment, so the zone the fields are in must already
// agree.
FieldKey dayKey(const icaltimetype& t) {
    return {t.year, t.month, t.day};
}

// Empty when there is no SUMMARY or no text in it; text that is present goes through validUTF8.
std::optional<std::string> summaryOf(icalcomponent* component) {
    icalproperty* property = icalcomponent_get_first_property(component, ICAL_SUMMARY_PROPERTY);
    if (!property) return std::nullopt;
    const char* text = icalproperty_get_summary(property);
    if (!text) return std::nullopt;
    return validUTF8(text);
}

// An empty string when there is no UID; callers treat an empty UID as linking nothing.
std::string uidOf(icalcomponent* component) {
    const char* uid = icalcomponent_get_uid(component);
    return uid ? validUTF8(uid) : "";
}

// Only the three event statuses map; a missing STATUS or any other value gives none.
EKEventStatus statusOf(icalcomponent* component) {
    if (!icalcomponent_get_first_property(component, ICAL_STATUS_PROPERTY)) return EKEventStatus::none;
    switch (icalcomponent_get_status(component)) {
        case ICAL_STATUS_CONFIRMED:
            return EKEventStatus::confirmed;
        case ICAL_STATUS_TENTATIVE:
            return EKEventStatus::tentative;
        case ICAL_STATUS_CANCELLED:
            return EKEventStatus::canceled;
        default:
            return EKEventStatus::none;
    }
}

// Copies the direct children of `kind` into a vector, so callers can remove or free components, or
// walk the parent again, while going through the list.
std::vector<icalcomponent*> children(icalcomponent* parent, icalcomponent_kind kind) {
    std::vector<icalcomponent*> list;
    for (icalcomponent* c = icalcomponent_get_first_component(parent, kind); c;
         c = icalcomponent_get_next_component(parent, kind)) {
        list.push_back(c);
    }
    return list;
}

// A copied list for the same reason as children: removing or freeing while looping leaves the walk
// intact.
std::vector<icalproperty*> properties(icalcomponent* component, icalproperty_kind kind) {
    std::vector<icalproperty*> list;
    for (icalproperty* p = icalcomponent_get_first_property(component, kind); p;
         p = icalcomponent_get_next_property(component, kind)) {
        list.push_back(p);
    }
    return list;
}

// A series has an RRULE or an RDATE; an EXDATE alone does not make one.
bool repeats(icalcomponent* component) {
    return icalcomponent_get_first_property(component, ICAL_RRULE_PROPERTY) ||
           icalcomponent_get_first_property(component, ICAL_RDATE_PROPERTY);
}

// MARK: reading files

// How deep the BEGIN and END lines of the text nest. libical frees and
// writes a component tree recursively, so a file nesting thousands deep
// must never reach it; real files nest three deep (calendar, event, alarm).
bool nestsDeeperThan(std::string_view text, int limit) {
    // Matches a line that starts with the name, in any case, directly followed by ':' or ';';
    // "BEGINX:" and a bare "BEGIN" do not count.
    auto names = [](std::string_view line, std::string_view name) {
        return line.size() > name.size() && strncasecmp(line.data(), name.data(), name.size()) == 0 &&
               (line[name.size()] == ':' || line[name.size()] == ';');
    };
    int depth = 0;
    // Splits on LF only; a trailing CR stays in the line but does not matter, since only the
    // line's start is read. Folded continuation lines begin with whitespace and so never match.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        // Stops as soon as the depth passes the limit: with a limit of 32, the 33rd open BEGIN
        // returns true.
        if (names(line, "BEGIN") && ++depth > limit) return true;
        // An unmatched END never drives the depth below zero, so stray ENDs cannot offset later
        // nesting.
        if (names(line, "END") && depth > 0) --depth;
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return false;
}

// Seconds since 1970 of the fields as they are, for any year (libical's
// own conversion fails for early years, which zones often start in).
std::int64_t secondsOf(const icaltimetype& t) {
    // Takes the fields as if they were UTC: 1970-01-02 01:00:00 gives 86400+3600 = 90000.
    return std::int64_t(dayNumber(t)) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

// The seconds of January 1 of the year after the last one libical expands zones to.
std::int64_t lastZoneChange() {
    icaltimetype end = icaltime_null_time();
    end.year = kLastZoneExpansionYear + 1;
    end.month = 1;
    end.day = 1;
    return secondsOf(end);
}

// The changes libical would make of one observance (STANDARD or DAYLIGHT)
// of a zone up to the last year it expands to, estimated from its rule's
// first period; none when the rule changes more often than daily.
std::optional<double> observanceChanges(icalcomponent* observance) {
    constexpr std::int64_t day = 86400;
    // Each RDATE property counts as one change.
    double changes = double(properties(observance, ICAL_RDATE_PROPERTY).size());
    icaltimetype start = icalcomponent_get_dtstart(observance);
    // Without DTSTART no rule can be expanded, so only the RDATEs count.
    if (icaltime_is_null_time(start)) return changes;
    start.zone = nullptr;
    for (icalproperty* property : properties(observance, ICAL_RRULE_PROPERTY)) {
        icalrecurrencetype rule = icalproperty_get_rrule(property);
        if (rule.freq == ICAL_NO_RECURRENCE) continue;
        // Frequencies ordered before daily change more than once a day, so the whole zone is
        // refused.
        if (rule.freq < ICAL_DAILY_RECURRENCE) return std::nullopt;
        // Approximates one step of the frequency in seconds: monthly as 28 days, yearly and
        // anything later as 365.
        std::int64_t unit = rule.freq == ICAL_DAILY_RECURRENCE     ? day
                            : rule.freq == ICAL_WEEKLY_RECURRENCE  ? 7 * day
                            : rule.freq == ICAL_MONTHLY_RECURRENCE ? 28 * day
                                                                   : 365 * day;
        // FREQ=YEARLY;INTERVAL=2 gives a period of 730 days; an interval of 0 is treated as 1.
        std::int64_t period = std::max<std::int64_t>(rule.interval, 1) * unit;
        icalrecur_iterator* iterator = icalrecur_iterator_new(rule, start);
        if (!iterator) continue;
        // The first occurrence may be the start, which need not follow the
        // rule: its distance to the next one says nothing.
        icalrecur_iterator_next(iterator);
        std::optional<std::int64_t> first, previous;
        int perPeriod = 0;
        bool dense = false;
        // Counts in perPeriod the occurrences of the first period after the skipped start. It
        // stops at a gap under a day, at the end of that period, past the last expanded year, or
        // after kMaximumZoneRuleSteps.
        for (icaltimetype t = icalrecur_iterator_next(iterator);
             !icaltime_is_null_time(t) && t.year <= kLastZoneExpansionYear; t = icalrecur_iterator_next(iterator)) {
            std::int64_t at = secondsOf(t);
            if (previous && at - *previous < day) {
                dense = true;
                break;
            }
            if (!first) first = at;
            // The occurrence that ends the period is not counted: it opens the next one.
            if (at - *first >= period) break;
            // Changes at most daily, but in a period of years.
            if (++perPeriod > kMaximumZoneRuleSteps) break;
            previous = at;
        }
        icalrecur_iterator_free(iterator);
        if (dense) return std::nullopt;
        // Too many occurrences in one period make the estimate infinite, so the caller removes the
        // zone for its number of changes.
        if (perPeriod > kMaximumZoneRuleSteps) return std::numeric_limits<double>::infinity();
        // Adds one for the skipped start, plus perPeriod for each period from the first counted
        // occurrence up to the end, or up to UNTIL when that comes earlier. A yearly rule from
        // 1970 counts from 1971, about 612 whole periods before the end, so it gives 1 + 613 =
        // 614.
        double ruleChanges = 1;
        if (first) {
            std::int64_t end = lastZoneChange();
            if (!icaltime_is_null_time(rule.until)) end = std::min(end, secondsOf(rule.until));
            ruleChanges +=
                perPeriod * (std::floor(double(std::max<std::int64_t>(end - *first, 0)) / double(period)) + 1);
        }
        // COUNT caps the estimate, as it caps the occurrences libical would make.
        if (rule.count > 0) ruleChanges = std::min(ruleChanges, double(rule.count));
        changes += ruleChanges;
    }
    return changes;
}

// Pairs each VTIMEZONE with its parent, at any depth, so it can later be removed from that parent;
// the inside of a VTIMEZONE is not searched.
void collectZones(icalcomponent* component, std::vector<std::pair<icalcomponent*, icalcomponent*>>& zones) {
    for (icalcomponent* c = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT); c;
         c = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT)) {
        if (icalcomponent_isa(c) == ICAL_VTIMEZONE_COMPONENT) {
            zones.emplace_back(component, c);
        } else {
            collectZones(c, zones);
        }
    }
}

// What keeps the zones of a file from libical: one whose offset changes
// more often than daily, or so many changes altogether that expanding
// them would keep libical busy for minutes (it expands every change from
// a rule's start on). Such zones are taken out; their TZIDs then name the
// zone database's zone, as for a file without them.
std::optional<std::string> removeCostlyZones(icalcomponent* calendar) {
    std::vector<std::pair<icalcomponent*, icalcomponent*>> zones;
    collectZones(calendar, zones);
    std::optional<std::string> problem;
    double total = 0;
    for (auto [parent, zone] : zones) {
        // Summed over the zone's observances; it turns empty as soon as one observance is refused,
        // which also ends the loop.
        std::optional<double> changes = 0;
        for (icalcomponent* observance = icalcomponent_get_first_component(zone, ICAL_ANY_COMPONENT);
             observance && changes; observance = icalcomponent_get_next_component(zone, ICAL_ANY_COMPONENT)) {
            auto own = observanceChanges(observance);
            changes = own ? std::optional<double>(*changes + *own) : std::nullopt;
        }
        std::optional<std::string> fault;
        if (!changes) {
            fault = "a time zone changes more often than daily (VTIMEZONE)";
        } else if (total + *changes > kMaximumZoneChanges) {
            fault = "a time zone has too many changes to expand (VTIMEZONE)";
        } else {
            total += *changes;
            continue;
        }
        // Only the first fault is reported, though every costly zone is removed.
        if (!problem) problem = fault;
        // The pairs were collected beforehand, so removing and freeing here leaves the loop's list
        // intact.
        icalcomponent_remove_component(parent, zone);
        icalcomponent_free(zone);
    }
    return problem;
}

// leaveOut reads whatever remains; refuse serves writing, where the text is written back whole.
enum class CostlyZones { leaveOut, refuse };

// The VCALENDAR of the text; none, with `problem` set, when the text is not
// iCalendar data or nests too deep. Costly zones are left out (named in
// `problem`) or refuse the whole file.
icalcomponent* parseCalendar(std::string_view text, CostlyZones costly, std::optional<std::string>& problem) {
    // Checked on the raw text before libical parses it, so a deeply nested file never becomes a
    // tree.
    if (nestsDeeperThan(text, kMaximumNesting)) {
        problem = "the file nests components deeper than " + std::to_string(kMaximumNesting) + " levels";
        return nullptr;
    }
    // The copy supplies the terminating null the parser needs, which a string_view need not have.
    std::string copy(text);
    icalcomponent* parsed = icalparser_parse_string(copy.c_str());
    icalcomponent* calendar = nullptr;
    if (parsed && icalcomponent_isa(parsed) == ICAL_VCALENDAR_COMPONENT) {
        calendar = parsed;
    } else if (parsed && icalcomponent_isa(parsed) == ICAL_XROOT_COMPONENT) {
        // Several calendars in one file: the first one counts.
        calendar = icalcomponent_get_first_component(parsed, ICAL_VCALENDAR_COMPONENT);
        // Detached before the root is freed so that it survives; any further calendars are freed
        // with the root.
        if (calendar) icalcomponent_remove_component(parsed, calendar);
    }
    // Frees the parse result unless it is the calendar itself: a root of another kind, or an XROOT
    // after its first calendar was taken out.
    if (parsed && parsed != calendar) icalcomponent_free(parsed);
    if (!calendar) {
        problem = "the file holds no iCalendar data";
        return nullptr;
    }
    if (auto fault = removeCostlyZones(calendar)) {
        if (costly == CostlyZones::refuse) {
            icalcomponent_free(calendar);
            problem = *fault + "; the file is left as it is";
            return nullptr;
        }
        problem = *fault + "; it is ignored";
    }
    return calendar;
}

// MARK: reading events

// Instants and days an occurrence of a series may be matched by.
struct Matches {
    // Excluded timed moments, as seconds since the reference date.
    std::set<double> instants;
    // Excluded days, as fields in the series' zone.
    std::set<FieldKey> days;

    // When either the exclusion or the series start is a date, matching is by day, and a timed
    // exclusion becomes its day in the series start's zone. An EXDATE at 10:00 on May 3 against an
    // all-day series thus removes the May 3 that this zone gives.
    void add(const Time& time, const Time& start) {
        if (time.value.is_date || start.value.is_date) {
            // Compare days in the series' own zone.
            if (time.value.is_date) {
                days.insert(dayKey(time.value));
            } else if (auto moment = toDate(time.value, time.zone)) {
                days.insert(dayKey(inZone(*moment, start.zone, false)));
            }
            return;
        }
        if (auto moment = toDate(time.value, time.zone)) instants.insert(moment->timeIntervalSinceReferenceDate());
    }
    // True when the moment equals an excluded instant exactly, or when the occurrence's local
    // fields fall on an excluded day.
    bool contains(const icaltimetype& local, Date moment) const {
        return instants.count(moment.timeIntervalSinceReferenceDate()) || days.count(dayKey(local));
    }
};

// Collects the occurrences of a calendar's events that overlap [startDate_, endDate_): call read,
// then finish once. Only the first fault found is kept, through problem.
class EventReader {
public:
    EventReader(Date startDate, Date endDate) : startDate_(startDate), endDate_(endDate) {}

    // Splits the events by UID: those with both a RECURRENCE-ID and a UID become overrides,
    // grouped per UID, and every other event is a master, read as a series with its overrides.
    void read(icalcomponent* calendar) {
        std::map<std::string, std::vector<icalcomponent*>> overrides;
        std::vector<icalcomponent*> masters;
        for (icalcomponent* event : children(calendar, ICAL_VEVENT_COMPONENT)) {
            std::string uid = uidOf(event);
            // An override without a UID cannot be linked to a series, so it is read as a master.
            if (icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY) && !uid.empty()) {
                overrides[uid].push_back(event);
            } else {
                masters.push_back(event);
            }
        }
        std::set<std::string> mastered;
        for (icalcomponent* master : masters) {
            std::string uid = uidOf(master);
            auto found = overrides.find(uid);
            // A shared empty list for masters that have no UID or no overrides.
            static const std::vector<icalcomponent*> none;
            const auto& own = uid.empty() || found == overrides.end() ? none : found->second;
            // The UID counts as handled even when the master later fails to read, so its overrides
            // are then not read on their own.
            if (!uid.empty()) mastered.insert(uid);
            readSeries(master, own);
        }
        // Overrides whose series is not in the file stand alone.
        for (const auto& [uid, list] : overrides) {
            if (mastered.count(uid)) continue;
            for (icalcomponent* event : list) readSingle(event);
        }
    }

    // Sorts by start and then UID; the sort is stable, so equal keys keep their reading order. The
    // result is moved out, so a second call gives nothing useful.
    Events finish() {
        std::stable_sort(result_.occurrences.begin(), result_.occurrences.end(),
                         [](const EventOccurrence& a, const EventOccurrence& b) {
                             return std::tie(a.startDate, a.uid) < std::tie(b.startDate, b.uid);
                         });
        return std::move(result_);
    }

    // Keeps only the first problem; later ones are dropped.
    void problem(std::string text) {
        if (!result_.problem) result_.problem = std::move(text);
    }

private:
    // The length of an event: whole days for all-day events, seconds otherwise.
    struct Span {
        // All-day events last at least one day.
        int days = 1;
        double seconds = 0;
    };

    // For all-day starts the length is the day difference to a date DTEND, or else DURATION's days
    // and weeks (its hours are ignored), never below one day. For timed starts it is DTEND minus
    // the start as moments, or else DURATION in seconds, never below zero. DTEND wins over
    // DURATION.
    Span spanOf(icalcomponent* event, const Time& start) {
        Span span;
        auto end = readTime(event, ICAL_DTEND_PROPERTY);
        icalproperty* duration = icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY);
        if (start.value.is_date) {
            if (end && end->value.is_date) {
                span.days = int(dayNumber(end->value) - dayNumber(start.value));
            } else if (duration) {
                icaldurationtype d = icalproperty_get_duration(duration);
                // P1W2D gives 9 days; a negative duration gives a negative count, which the floor
                // below raises to one.
                span.days = int(d.days + 7 * d.weeks) * (d.is_neg ? -1 : 1);
            }
            span.days = std::max(span.days, 1);
            return span;
        }
        auto startMoment = toDate(start.value, start.zone);
        if (end && startMoment) {
            if (auto endMoment = toDate(end->value, end->zone))
                span.seconds = endMoment->timeIntervalSince(*startMoment);
        } else if (duration) {
            span.seconds = double(icaldurationtype_as_int(icalproperty_get_duration(duration)));
        }
        span.seconds = std::max(span.seconds, 0.0);
        return span;
    }

    // All-day ends are midnight in the user's zone, span.days after the local start day; timed
    // ends add the seconds to the start moment.
    std::optional<Date> endOf(const icaltimetype& local, Date start, const Span& span) {
        if (local.is_date) return fromLocal(addingDays(local, span.days), userZone());
        return start + span.seconds;
    }

    void emit(icalcomponent* event, const Time& start, Date startDate, Date endDate, Date occurrenceDate,
              bool recurring) {
        // Keeps occurrences that start before the range ends and end after it starts. A
        // zero-length event counts when it starts inside the range, so one at exactly startDate_
        // is kept.
        bool overlaps =
            startDate < endDate_ && (endDate > startDate_ || (endDate == startDate && startDate >= startDate_));
        if (!overlaps) return;
        result_.occurrences.push_back(EventOccurrence{.uid = uidOf(event),
                                                      .title = summaryOf(event),
                                                      .startDate = startDate,
                                                      .endDate = endDate,
                                                      .occurrenceDate = occurrenceDate,
                                                      .allDay = start.value.is_date != 0,
                                                      .timeZone = eventZone(start),
                                                      .status = statusOf(event),
                                                      .recurring = recurring});
    }

    // A missing DTSTART is recorded as a problem; cancelled events and starts that cannot be
    // converted are skipped silently.
    void readSingle(icalcomponent* event) {
        auto start = readTime(event, ICAL_DTSTART_PROPERTY);
        if (!start) {
            problem("an event has no valid start (DTSTART)");
            return;
        }
        if (statusOf(event) == EKEventStatus::canceled) return;
        auto startDate = toDate(start->value, start->zone);
        if (!startDate) return;
        Span span = spanOf(event, *start);
        auto endDate = endOf(start->value, *startDate, span);
        if (!endDate) return;
        // An event that does not repeat, or a moved occurrence whose series
        // is not in the file: either way it stands alone.
        emit(event, *start, *startDate, *endDate, *startDate, false);
    }

    void readSeries(icalcomponent* master, const std::vector<icalcomponent*>& overrides) {
        if (!repeats(master)) {
            readSingle(master);
            // Overrides of an event that does not repeat count as events.
            for (icalcomponent* event : overrides) readSingle(event);
            return;
        }
        auto start = readTime(master, ICAL_DTSTART_PROPERTY);
        if (!start) {
            problem("an event has no valid start (DTSTART)");
            return;
        }
        // A cancelled series has no occurrences, moved ones included.
        if (statusOf(master) == EKEventStatus::canceled) return;
        Span span = spanOf(master, *start);

        // Slots dropped from the expansion: the EXDATEs and the RECURRENCE-IDs of overrides, which
        // are emitted separately below.
        Matches excluded;
        for (icalproperty* exdate : properties(master, ICAL_EXDATE_PROPERTY)) {
            if (auto time = readTime(exdate)) excluded.add(*time, *start);
        }
        for (icalcomponent* event : overrides) {
            if (auto recurrenceID = readTime(event, ICAL_RECURRENCEID_PROPERTY)) excluded.add(*recurrenceID, *start);
        }

        // Start moments already emitted, so the DTSTART, the rules and the RDATEs give each
        // occurrence once.
        std::set<double> seen;
        // Takes fields local to the series start's zone, and drops excluded and repeated moments.
        auto occurrence = [&](const icaltimetype& local) {
            auto startDate = toDate(local, start->zone);
            if (!startDate || excluded.contains(local, *startDate)) return;
            if (!seen.insert(startDate->timeIntervalSinceReferenceDate()).second) return;
            if (auto endDate = endOf(local, *startDate, span)) {
                emit(master, *start, *startDate, *endDate, *startDate, true);
            }
        };

        // The DTSTART is the first occurrence even when the rule would not produce it.
        occurrence(start->value);
        for (icalproperty* rule : properties(master, ICAL_RRULE_PROPERTY)) expandRule(rule, *start, span, occurrence);
        for (icalproperty* rdate : properties(master, ICAL_RDATE_PROPERTY)) {
            // An RDATE value holds either a time or a period.
            icaldatetimeperiodtype value = icalproperty_get_rdate(rdate);
            if (!icaltime_is_null_time(value.time)) {
                Zone zone = resolveZone(rdate, value.time);
                icaltimetype local = value.time;
                local.zone = nullptr;
                // A date of another zone than the series' counts by its moment.
                if (auto moment = toDate(local, zone); moment && !local.is_date)
                    local = inZone(*moment, start->zone, false);
                occurrence(local);
            } else if (!icaltime_is_null_time(value.period.start)) {
                Zone zone = resolveZone(rdate, value.period.start);
                auto startDate = toDate(value.period.start, zone);
                if (!startDate) continue;
                std::optional<Date> endDate;
                if (!icaltime_is_null_time(value.period.end)) {
                    endDate = toDate(value.period.end, zone);
                } else {
                    endDate = *startDate + double(icaldurationtype_as_int(value.period.duration));
                }
                // Fields in the series' zone, for matching excluded days.
                icaltimetype local = inZone(*startDate, start->zone, false);
                if (endDate && !excluded.contains(local, *startDate) &&
                    seen.insert(startDate->timeIntervalSinceReferenceDate()).second) {
                    emit(master, *start, *startDate, std::max(*endDate, *startDate), *startDate, true);
                }
            }
        }

        // Overrides are emitted apart from the expansion: a moved occurrence shows once, at its
        // new time, and a cancelled override drops the occurrence entirely.
        for (icalcomponent* event : overrides) {
            if (statusOf(event) == EKEventStatus::canceled) continue;
            auto recurrenceID = readTime(event, ICAL_RECURRENCEID_PROPERTY);
            // occurrenceDate keeps the original slot that the override replaces.
            auto occurrenceDate = recurrenceID ? toDate(recurrenceID->value, recurrenceID->zone) : std::nullopt;
            if (!occurrenceDate) continue;
            // An override may leave out what stays as in the series.
            auto ownStart = readTime(event, ICAL_DTSTART_PROPERTY);
            Time overrideStart = ownStart ? *ownStart : *recurrenceID;
            auto startDate = toDate(overrideStart.value, overrideStart.zone);
            if (!startDate) continue;
            bool ownLength = icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY) ||
                             icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY);
            Span overrideSpan = ownLength ? spanOf(event, overrideStart) : span;
            auto endDate = endOf(overrideStart.value, *startDate, overrideSpan);
            if (!endDate) continue;
            emit(event, overrideStart, *startDate, *endDate, *occurrenceDate, true);
        }
    }

    // Passes `occurrence` the rule's occurrences as fields local to the series start's zone, from
    // shortly before startDate_ until endDate_ or kMaximumRecurrenceSteps.
    template <typename Occurrence>
    void expandRule(icalproperty* property, const Time& start, const Span& span, Occurrence&& occurrence) {
        icalrecurrencetype rule = icalproperty_get_rrule(property);
        if (rule.freq == ICAL_NO_RECURRENCE) {
            problem("a repeating event has a rule that cannot be read (RRULE)");
            return;
        }
        // The iterator gets the start with its libical zone, so it expands in that zone;
        // zone-database and floating starts go in as bare fields.
        icaltimetype first = start.value;
        if (start.zone.kind == Zone::Kind::utc) first.zone = icaltimezone_get_utc_timezone();
        if (start.zone.kind == Zone::Kind::libical) first.zone = start.zone.libical;
        icalrecur_iterator* iterator = icalrecur_iterator_new(rule, first);
        if (!iterator) {
            problem("a repeating event has a rule that cannot be expanded (RRULE)");
            return;
        }
        // Without a count the plan can start near the range: the longest an
        // occurrence lasts, and a day for zone offsets, before it.
        double reach = start.value.is_date ? span.days * 86400.0 : span.seconds;
        // A two-hour event with startDate_ at midnight starts the plan 26 hours earlier.
        Date from = startDate_ - reach - 86400.0;
        // With a COUNT the iterator runs from the series start, because skipping ahead would lose
        // the earlier occurrences the count includes.
        if (rule.count == 0) {
            icaltimetype bound = inZone(from, start.zone, start.value.is_date);
            bound.zone = first.zone;
            if (start.zone.kind == Zone::Kind::utc) bound.zone = icaltimezone_get_utc_timezone();
            icalrecur_iterator_set_start(iterator, bound);
        }
        int steps = 0;
        for (icaltimetype t = icalrecur_iterator_next(iterator); !icaltime_is_null_time(t);
             t = icalrecur_iterator_next(iterator)) {
            // Every step counts, those before the range included; at the limit a problem is
            // recorded and the remaining occurrences are dropped.
            if (++steps > kMaximumRecurrenceSteps) {
                problem("a repeating event has too many occurrences to expand");
                break;
            }
            t.zone = nullptr;
            // Occurrences take the start's date form, so an all-day series gives days.
            t.is_date = start.value.is_date;
            auto moment = toDate(t, start.zone);
            // A moment that cannot be formed ends the expansion.
            if (!moment) break;
            // The iterator gives times in order, so the first one at or after the range end stops
            // the loop.
            if (*moment >= endDate_) break;
            occurrence(t);
        }
        icalrecur_iterator_free(iterator);
    }

    // The range asked for; its end is exclusive.
    Date startDate_;
    Date endDate_;
    // Occurrences and the first problem, moved out by finish.
    Events result_;
};

// MARK: writing

icalcomponent* newCalendar() {
    // An empty VCALENDAR with VERSION 2.0 and the PRODID, used when there is no file yet.
    icalcomponent* calendar = icalcomponent_new(ICAL_VCALENDAR_COMPONENT);
    icalcomponent_add_property(calendar, icalproperty_new_version("2.0"));
    icalcomponent_add_property(calendar, icalproperty_new_prodid(kProductIdentifier));
    return calendar;
}

// properties() copies the list first, so freeing inside the loop leaves the walk intact.
void removeAll(icalcomponent* component, icalproperty_kind kind) {
    for (icalproperty* p : properties(component, kind)) {
        icalcomponent_remove_property(component, p);
        icalproperty_free(p);
    }
}

// Only the kinds listed make a property; any other kind gives null.
icalproperty* newTimeProperty(icalproperty_kind kind, icaltimetype value) {
    switch (kind) {
        case ICAL_DTSTART_PROPERTY:
            return icalproperty_new_dtstart(value);
        case ICAL_DTEND_PROPERTY:
            return icalproperty_new_dtend(value);
        case ICAL_DUE_PROPERTY:
            return icalproperty_new_due(value);
        case ICAL_RECURRENCEID_PROPERTY:
            return icalproperty_new_recurrenceid(value);
        case ICAL_EXDATE_PROPERTY:
            return icalproperty_new_exdate(value);
        case ICAL_DTSTAMP_PROPERTY:
            return icalproperty_new_dtstamp(value);
        case ICAL_LASTMODIFIED_PROPERTY:
            return icalproperty_new_lastmodified(value);
        case ICAL_CREATED_PROPERTY:
            return icalproperty_new_created(value);
        case ICAL_COMPLETED_PROPERTY:
            return icalproperty_new_completed(value);
        default:
            return nullptr;
    }
}

// Whole seconds in UTC; toTimeT floors any fraction.
icaltimetype utcTime(Date date) {
    return icaltime_from_timet_with_zone(toTimeT(date), 0, icaltimezone_get_utc_timezone());
}

// Adds a time property: `value` local to the zone that `tzid` names (with
// the TZID parameter), in universal time, or floating.
void addTime(icalcomponent* component, icalproperty_kind kind, icaltimetype value, const std::string& tzid) {
    // The zone is cleared so the value is written as bare fields without a UTC marker; only the
    // TZID parameter, when given, anchors it.
    value.zone = nullptr;
    icalproperty* property = newTimeProperty(kind, value);
    if (!property) return;
    // Dates never get a TZID.
    if (!tzid.empty() && !value.is_date) icalproperty_add_parameter(property, icalparameter_new_tzid(tzid.c_str()));
    icalcomponent_add_property(component, property);
}

// Replaces every property of `kind` with a single UTC value.
void setUTC(icalcomponent* component, icalproperty_kind kind, Date date) {
    removeAll(component, kind);
    if (icalproperty* property = newTimeProperty(kind, utcTime(date))) icalcomponent_add_property(component, property);
}

// The zone the file calls `identifier`, added from the zone database when
// the file lacks it. None for universal time or a zone libical cannot give.
icaltimezone* zoneInFile(icalcomponent* calendar, const std::string& identifier) {
    // Universal-time names get no VTIMEZONE; callers then write UTC.
    if (identifier == "GMT" || identifier == "UTC" || identifier == "Etc/UTC" || identifier == "Etc/GMT")
        return nullptr;
    // A zone the file already defines under this TZID is used as it is.
    if (icaltimezone* own = icalcomponent_get_timezone(calendar, identifier.c_str())) return own;
    if (!isZoneName(identifier)) return nullptr;
    icaltimezone* builtin = icaltimezone_get_builtin_timezone(identifier.c_str());
    if (!builtin) return nullptr;
    icalcomponent* definition = icaltimezone_get_component(builtin);
    if (!definition) return nullptr;
    // A clone, so the built-in zone stays untouched; the calendar owns the copy once it is added.
    icalcomponent* copy = icalcomponent_new_clone(definition);
    // The zone database's whole history is long; what files need starts in 1970.
    icaltimezone_truncate_vtimezone(copy, icaltime_from_timet_with_zone(0, 0, icaltimezone_get_utc_timezone()),
                                    icaltime_null_time(), 0);
    // The TZID becomes the plain identifier, so it matches what addTime writes in the TZID
    // parameter and the lookup below finds it.
    removeAll(copy, ICAL_TZID_PROPERTY);
    icalcomponent_add_property(copy, icalproperty_new_tzid(identifier.c_str()));
    icalcomponent_add_component(calendar, copy);
    // Zone definitions go before the items that use them, as other writers
    // put them; libical appends, so the items move behind.
    std::vector<icalcomponent*> items;
    for (icalcomponent* c = icalcomponent_get_first_component(calendar, ICAL_ANY_COMPONENT); c;
         c = icalcomponent_get_next_component(calendar, ICAL_ANY_COMPONENT)) {
        if (icalcomponent_isa(c) != ICAL_VTIMEZONE_COMPONENT) items.push_back(c);
    }
    // Removing and re-adding each item moves it to the end, behind every VTIMEZONE, in its old
    // order.
    for (icalcomponent* c : items) {
        icalcomponent_remove_component(calendar, c);
        icalcomponent_add_component(calendar, c);
    }
    // Looked up again so that the zone returned belongs to the calendar.
    return icalcomponent_get_timezone(calendar, identifier.c_str());
}

// Writes a moment as `kind`: a date for all-day items, else local to the
// chosen zone, else in universal time.
void setMoment(icalcomponent* calendar, icalcomponent* component, icalproperty_kind kind, Date date, bool allDay,
               const std::optional<TimeZone>& zone, const std::optional<Time>& previous) {
    // A given zone wins. Without one, a timed earlier value in a zone of the file keeps that zone.
    // Otherwise, or when the given zone cannot be placed in the file, the value is written in UTC.
    removeAll(component, kind);
    if (allDay) {
        // An all-day value is the day the moment falls on in the user's zone.
        addTime(component, kind, toLocal(date, userZone(), true), "");
        return;
    }
    if (zone) {
        if (icaltimezone* own = zoneInFile(calendar, zone->identifier())) {
            // The moment's fields in that zone, written with the identifier as TZID.
            icaltimetype local = icaltime_from_timet_with_zone(toTimeT(date), 0, own);
            addTime(component, kind, local, zone->identifier());
            return;
        }
    } else if (previous && previous->zone.kind == Zone::Kind::libical && !previous->value.is_date) {
        // The item kept its times in a zone of the file: they stay there.
        icaltimetype local = icaltime_from_timet_with_zone(toTimeT(date), 0, previous->zone.libical);
        addTime(component, kind, local, previous->zone.tzid);
        return;
    }
    icalcomponent_add_property(component, newTimeProperty(kind, utcTime(date)));
}

// A moment written the way the series writes its start, as its
// RECURRENCE-ID and EXDATE values must be.
void addInSeriesForm(icalcomponent* component, icalproperty_kind kind, Date date, const Time& seriesStart) {
    // Date series get a date and UTC series a UTC time. Others get fields in the series' zone with
    // its TZID, which is empty for floating series, so they stay floating.
    if (seriesStart.value.is_date) {
        addTime(component, kind, toLocal(date, userZone(), true), "");
    } else if (seriesStart.zone.kind == Zone::Kind::utc) {
        icalcomponent_add_property(component, newTimeProperty(kind, utcTime(date)));
    } else {
        addTime(component, kind, inZone(date, seriesStart.zone, false), seriesStart.zone.tzid);
    }
}

// Only SUMMARY is written; for any other kind the old properties are removed and nothing is added.
void setText(icalcomponent* component, icalproperty_kind kind, const std::optional<std::string>& text) {
    removeAll(component, kind);
    if (!text) return;
    std::string valid = validUTF8(*text);
    icalproperty* property = nullptr;
    if (kind == ICAL_SUMMARY_PROPERTY) property = icalproperty_new_summary(valid.c_str());
    if (property) icalcomponent_add_property(component, property);
}

// Sets DTSTAMP and LAST-MODIFIED to now and raises SEQUENCE by one when present; a missing
// SEQUENCE is not added.
void touch(icalcomponent* component, Date now) {
    setUTC(component, ICAL_DTSTAMP_PROPERTY, now);
    setUTC(component, ICAL_LASTMODIFIED_PROPERTY, now);
    icalproperty* sequence = icalcomponent_get_first_property(component, ICAL_SEQUENCE_PROPERTY);
    if (sequence) icalproperty_set_sequence(sequence, icalproperty_get_sequence(sequence) + 1);
}

// Top-level items of `kind` whose UID equals `uid`, master and overrides alike.
std::vector<icalcomponent*> itemsWithUID(icalcomponent* calendar, icalcomponent_kind kind, const std::string& uid) {
    std::vector<icalcomponent*> list;
    for (icalcomponent* c : children(calendar, kind)) {
        if (uidOf(c) == uid) list.push_back(c);
    }
    return list;
}

// The first item without a RECURRENCE-ID; null when every item is an override.
icalcomponent* masterOf(const std::vector<icalcomponent*>& items) {
    for (icalcomponent* c : items) {
        if (!icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY)) return c;
    }
    return nullptr;
}

// The override whose RECURRENCE-ID names `occurrence`, matched as the reader matches exclusions:
// by instant, or by day when the series or the ID is a date.
icalcomponent* overrideFor(const std::vector<icalcomponent*>& items, Date occurrence, const Time& seriesStart) {
    for (icalcomponent* c : items) {
        auto recurrenceID = readTime(c, ICAL_RECURRENCEID_PROPERTY);
        if (!recurrenceID) continue;
        Matches match;
        match.add(*recurrenceID, seriesStart);
        if (match.contains(inZone(occurrence, seriesStart.zone, seriesStart.value.is_date), occurrence)) return c;
    }
    return nullptr;
}

// Detaches, then frees; the pointer must not be used afterwards.
void removeComponent(icalcomponent* calendar, icalcomponent* component) {
    icalcomponent_remove_component(calendar, component);
    icalcomponent_free(component);
}

// Zones and other components do not count: a calendar without events, to-dos or journals counts as
// empty.
bool holdsItems(icalcomponent* calendar) {
    return icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT) ||
           icalcomponent_get_first_component(calendar, ICAL_VTODO_COMPONENT) ||
           icalcomponent_get_first_component(calendar, ICAL_VJOURNAL_COMPONENT);
}

// Writes the start, end, title and status of `event` onto `component`. When the event names no
// zone, the old start decides the zone of the new times.
void applyEvent(icalcomponent* calendar, icalcomponent* component, const EKEvent& event) {
    auto previous = readTime(component, ICAL_DTSTART_PROPERTY);
    setMoment(calendar, component, ICAL_DTSTART_PROPERTY, event.startDate, event.allDay, event.timeZone, previous);
    // DURATION is removed because a DTEND is always written.
    removeAll(component, ICAL_DURATION_PROPERTY);
    Date end = event.endDate;
    if (event.allDay) {
        // The day after the last one the event covers, at least one day on.
        icaltimetype first = toLocal(event.startDate, userZone(), true);
        icaltimetype last = toLocal(event.endDate, userZone(), true);
        auto lastMidnight = fromLocal(last, userZone());
        if (lastMidnight && *lastMidnight != event.endDate) last = addingDays(last, 1);
        if (dayNumber(last) <= dayNumber(first)) last = addingDays(first, 1);
        removeAll(component, ICAL_DTEND_PROPERTY);
        addTime(component, ICAL_DTEND_PROPERTY, last, "");
    } else {
        setMoment(calendar, component, ICAL_DTEND_PROPERTY, end, false, event.timeZone, previous);
    }
    setText(component, ICAL_SUMMARY_PROPERTY, event.title);
    // STATUS is replaced; none leaves the event without one.
    removeAll(component, ICAL_STATUS_PROPERTY);
    switch (event.status) {
        case EKEventStatus::confirmed:
            icalcomponent_set_status(component, ICAL_STATUS_CONFIRMED);
            break;
        case EKEventStatus::tentative:
            icalcomponent_set_status(component, ICAL_STATUS_TENTATIVE);
            break;
        case EKEventStatus::canceled:
            icalcomponent_set_status(component, ICAL_STATUS_CANCELLED);
            break;
        case EKEventStatus::none:
            break;
    }
}

// Without text a new calendar is started; otherwise the text is parsed refusing costly zones, and
// `error` gets the reason when it cannot be used. The caller owns the result.
icalcomponent* openForWriting(const std::optional<std::string>& existing, std::string& error) {
    if (!existing) return newCalendar();
    // Written back whole: a file whose zones cannot be used is not changed.
    std::optional<std::string> problem;
    icalcomponent* calendar = parseCalendar(*existing, CostlyZones::refuse, problem);
    if (!calendar) error = problem.value_or("the file holds no iCalendar data");
    return calendar;
}

}  // namespace

// MARK: public

std::string validUTF8(std::string_view text) {
    // Copies valid UTF-8 sequences; each bad byte becomes U+FFFD, and reading resumes at the next
    // byte.
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        unsigned char c = s[i];
        // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4;
        // continuation bytes and 0xF8 and above give 0, which is invalid.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool valid = length > 0 && i + length <= n;
        for (std::size_t k = 1; valid && k < length; ++k) valid = (s[i + k] & 0xC0) == 0x80;
        if (valid && length > 1) {
            // 0x7F >> length keeps the lead byte's payload bits: 5 for two bytes, 4 for three, 3
            // for four.
            std::uint32_t code = c & (0x7F >> length);
            for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (s[i + k] & 0x3F);
            static constexpr std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
            // Rejects overlong forms (C0 80 decodes to 0, below the 0x80 minimum), values past
            // U+10FFFF, and surrogates.
            valid = code >= minimum[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        }
        if (!valid) {
            // Only the first byte is replaced; the next byte is read as a possible lead.
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

// Parses the text leaving out costly zones, records any zone problem as the first problem, and
// returns the occurrences that overlap [startDate, endDate), sorted by start.
Events readEvents(std::string_view text, Date startDate, Date endDate) {
    // Held for the whole read, since libical's zone caches are shared by every caller.
    std::lock_guard lock(gLibicalMutex);
    std::optional<std::string> problem;
    ComponentPtr calendar(parseCalendar(text, CostlyZones::leaveOut, problem));
    if (!calendar.get()) return Events{.occurrences = {}, .problem = problem};
    EventReader reader(startDate, endDate);
    if (problem) reader.problem(*problem);
    reader.read(calendar.get());
    return reader.finish();
}

// Gives one to-do for each VTODO without a RECURRENCE-ID, with title, due fields, completion flag
// and completion date.
Todos readTodos(std::string_view text) {
    std::lock_guard lock(gLibicalMutex);
    Todos result;
    ComponentPtr calendar(parseCalendar(text, CostlyZones::leaveOut, result.problem));
    if (!calendar.get()) return result;
    for (icalcomponent* todo : children(calendar.get(), ICAL_VTODO_COMPONENT)) {
        // Overrides of repeating to-dos are skipped; only the master counts.
        if (icalcomponent_get_first_property(todo, ICAL_RECURRENCEID_PROPERTY)) continue;
        Todo item{.uid = uidOf(todo), .title = summaryOf(todo)};
        if (icalproperty* due = icalcomponent_get_first_property(todo, ICAL_DUE_PROPERTY)) {
            auto time = readTime(due);
            if (!time) {
                if (!result.problem) result.problem = "a to-do has a due date that cannot be read (DUE)";
            } else {
                // A due date keeps its fields as written, with no zone.
                DateComponents parts;
                parts.year = time->value.year;
                parts.month = time->value.month;
                parts.day = time->value.day;
                if (!time->value.is_date) {
                    icaltimetype local = time->value;
                    std::optional<TimeZone> zone = eventZone(*time);
                    // For a TZID the zone database does not know, the moment becomes UTC fields
                    // with GMT, so the due time keeps its moment.
                    if (!zone && time->zone.kind != Zone::Kind::floating) {
                        // A zone only the file knows: kept as universal time.
                        if (auto moment = toDate(time->value, time->zone)) {
                            local = inZone(*moment, Zone{.kind = Zone::Kind::utc}, false);
                            zone = TimeZone::gmt();
                        }
                    }
                    parts.hour = local.hour;
                    parts.minute = local.minute;
                    parts.second = local.second;
                    parts.year = local.year;
                    parts.month = local.month;
                    parts.day = local.day;
                    parts.timeZone = zone;
                }
                item.due = parts;
            }
        }
        icalproperty* completed = icalcomponent_get_first_property(todo, ICAL_COMPLETED_PROPERTY);
        // Completed when a COMPLETED property exists or STATUS is COMPLETED.
        item.completed = completed || (icalcomponent_get_first_property(todo, ICAL_STATUS_PROPERTY) &&
                                       icalcomponent_get_status(todo) == ICAL_STATUS_COMPLETED);
        // readTime of a null property gives nothing, so without COMPLETED the date stays unset.
        if (auto time = readTime(completed)) item.completionDate = toDate(time->value, time->zone);
        result.todos.push_back(std::move(item));
    }
    return result;
}

// An occurrence of a series becomes, or updates, an override. Otherwise an item with the UID is
// updated in place, or a new VEVENT is created. Returns the whole calendar text, or nothing with
// `error` set.
std::optional<Written> saveEvent(const std::optional<std::string>& existing, const EKEvent& event, EKSpan span,
                                 Date now, std::string& error) {
    std::lock_guard lock(gLibicalMutex);
    ComponentPtr calendar(openForWriting(existing, error));
    if (!calendar.get()) return std::nullopt;
    const std::string& uid = event.calendarItemExternalIdentifier();
    auto items = itemsWithUID(calendar.get(), ICAL_VEVENT_COMPONENT, uid);
    icalcomponent* master = masterOf(items);

    // The change is limited to one occurrence only when both the file's item repeats and the event
    // has rules.
    if (master && repeats(master) && event.hasRecurrenceRules()) {
        auto seriesStart = readTime(master, ICAL_DTSTART_PROPERTY);
        if (!seriesStart) {
            error = "the repeating event has no valid start";
            return std::nullopt;
        }
        // futureEvents is refused; thisEvent changes a single occurrence.
        if (span == EKSpan::futureEvents) {
            error = "changing the future occurrences of a repeating event is not supported";
            return std::nullopt;
        }
        icalcomponent* occurrence = overrideFor(items, event.occurrenceDate(), *seriesStart);
        if (!occurrence) {
            // A new override starts as a copy of the master without recurrence properties. It then
            // gets a RECURRENCE-ID in the series' own form, so readers match it to the slot.
            occurrence = icalcomponent_new_clone(master);
            for (auto kind : {ICAL_RRULE_PROPERTY, ICAL_RDATE_PROPERTY, ICAL_EXDATE_PROPERTY, ICAL_EXRULE_PROPERTY,
                              ICAL_RECURRENCEID_PROPERTY}) {
                removeAll(occurrence, kind);
            }
            addInSeriesForm(occurrence, ICAL_RECURRENCEID_PROPERTY, event.occurrenceDate(), *seriesStart);
            icalcomponent_add_component(calendar.get(), occurrence);
        }
        applyEvent(calendar.get(), occurrence, event);
        touch(occurrence, now);
    } else if (icalcomponent* target = master ? master : (items.empty() ? nullptr : items.front())) {
        applyEvent(calendar.get(), target, event);
        touch(target, now);
    } else {
        icalcomponent* created = icalcomponent_new(ICAL_VEVENT_COMPONENT);
        icalcomponent_add_property(created, icalproperty_new_uid(uid.c_str()));
        icalcomponent_add_component(calendar.get(), created);
        applyEvent(calendar.get(), created, event);
        // A new item gets DTSTAMP and CREATED, but no LAST-MODIFIED or SEQUENCE.
        setUTC(created, ICAL_DTSTAMP_PROPERTY, now);
        setUTC(created, ICAL_CREATED_PROPERTY, now);
    }
    return Written{serialize(calendar.get())};
}

// Removes the whole series or item. For thisEvent on a series it removes one occurrence: its
// override is dropped and the master gets an EXDATE. A calendar left without items gives Written
// without text.
std::optional<Written> removeEvent(const std::string& existing, const EKEvent& event, EKSpan span, std::string& error) {
    std::lock_guard lock(gLibicalMutex);
    ComponentPtr calendar(openForWriting(existing, error));
    if (!calendar.get()) return std::nullopt;
    auto items = itemsWithUID(calendar.get(), ICAL_VEVENT_COMPONENT, event.calendarItemExternalIdentifier());
    if (items.empty()) {
        error = "the event is not in its file";
        return std::nullopt;
    }
    icalcomponent* master = masterOf(items);
    auto seriesStart = master ? readTime(master, ICAL_DTSTART_PROPERTY) : std::nullopt;
    bool wholeSeries = true;
    if (master && repeats(master) && event.hasRecurrenceRules() && seriesStart) {
        // Compares a Date with an optional, so a start that cannot be converted counts as not the
        // first.
        bool first = event.occurrenceDate() == toDate(seriesStart->value, seriesStart->zone);
        if (span == EKSpan::thisEvent) {
            wholeSeries = false;
        } else if (!first) {
            error = "removing the future occurrences of a repeating event is not supported";
            return std::nullopt;
        }
    }
    if (wholeSeries) {
        for (icalcomponent* c : items) removeComponent(calendar.get(), c);
    } else {
        if (icalcomponent* moved = overrideFor(items, event.occurrenceDate(), *seriesStart)) {
            removeComponent(calendar.get(), moved);
        }
        // The EXDATE takes the series' form, so Matches finds it by instant or by day.
        addInSeriesForm(master, ICAL_EXDATE_PROPERTY, event.occurrenceDate(), *seriesStart);
    }
    if (!holdsItems(calendar.get())) return Written{std::nullopt};
    return Written{serialize(calendar.get())};
}

// Updates the first VTODO with the UID and no RECURRENCE-ID, or creates one with CREATED, then
// rewrites its title, due, status and completion.
std::optional<Written> saveReminder(const std::optional<std::string>& existing, const EKReminder& reminder, Date now,
                                    std::string& error) {
    std::lock_guard lock(gLibicalMutex);
    ComponentPtr calendar(openForWriting(existing, error));
    if (!calendar.get()) return std::nullopt;
    const std::string& uid = reminder.calendarItemExternalIdentifier();
    icalcomponent* todo = masterOf(itemsWithUID(calendar.get(), ICAL_VTODO_COMPONENT, uid));
    if (!todo) {
        todo = icalcomponent_new(ICAL_VTODO_COMPONENT);
        icalcomponent_add_property(todo, icalproperty_new_uid(uid.c_str()));
        icalcomponent_add_component(calendar.get(), todo);
        setUTC(todo, ICAL_CREATED_PROPERTY, now);
    }
    setText(todo, ICAL_SUMMARY_PROPERTY, reminder.title);
    removeAll(todo, ICAL_DUE_PROPERTY);
    // A due value needs year, month and day; otherwise none is written.
    if (const auto& due = reminder.dueDateComponents; due && due->year && due->month && due->day) {
        icaltimetype value = icaltime_null_time();
        value.year = int(*due->year);
        value.month = int(*due->month);
        value.day = int(*due->day);
        // Without an hour the due value is a date.
        if (!due->hour) {
            value.is_date = 1;
            addTime(todo, ICAL_DUE_PROPERTY, value, "");
        } else {
            value.hour = int(*due->hour);
            value.minute = int(due->minute.value_or(0));
            value.second = int(due->second.value_or(0));
            // No zone gives a floating time. A zone the file has or can take from libical gives
            // local fields with a TZID, and zoneInFile may add that VTIMEZONE. Any other zone
            // gives the moment in UTC.
            if (!due->timeZone) {
                addTime(todo, ICAL_DUE_PROPERTY, value, "");
            } else if (zoneInFile(calendar.get(), due->timeZone->identifier())) {
                addTime(todo, ICAL_DUE_PROPERTY, value, due->timeZone->identifier());
            } else if (auto moment = fromLocal(value, *due->timeZone)) {
                icalcomponent_add_property(todo, icalproperty_new_due(utcTime(*moment)));
            }
        }
    }
    // STATUS, COMPLETED and PERCENT-COMPLETE are all cleared, so a reminder marked not done loses
    // its old completion.
    removeAll(todo, ICAL_STATUS_PROPERTY);
    removeAll(todo, ICAL_COMPLETED_PROPERTY);
    removeAll(todo, ICAL_PERCENTCOMPLETE_PROPERTY);
    if (reminder.completed) {
        icalcomponent_set_status(todo, ICAL_STATUS_COMPLETED);
        // Without a completion date the completion is stamped now.
        setUTC(todo, ICAL_COMPLETED_PROPERTY, reminder.completionDate.value_or(now));
    } else {
        icalcomponent_set_status(todo, ICAL_STATUS_NEEDSACTION);
    }
    touch(todo, now);
    return Written{serialize(calendar.get())};
}

// Removes every VTODO with the UID, overrides included; fails when there is none. A calendar left
// without items gives Written without text.
std::optional<Written> removeReminder(const std::string& existing, const EKReminder& reminder, std::string& error) {
    std::lock_guard lock(gLibicalMutex);
    ComponentPtr calendar(openForWriting(existing, error));
    if (!calendar.get()) return std::nullopt;
    auto items = itemsWithUID(calendar.get(), ICAL_VTODO_COMPONENT, reminder.calendarItemExternalIdentifier());
    if (items.empty()) {
        error = "the reminder is not in its file";
        return std::nullopt;
    }
    for (icalcomponent* c : items) removeComponent(calendar.get(), c);
    if (!holdsItems(calendar.get())) return Written{std::nullopt};
    return Written{serialize(calendar.get())};
}

}  // namespace icalendar
