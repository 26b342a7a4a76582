/*
 * Does calendar arithmetic for dates over one shared calendar, which any thread may read or
 * replace under a mutex. Each public function copies that calendar, reads a set of components,
 * changes some and builds the date again through rebuilt and build. build keeps the original UTC
 * offset when a wall time occurs twice. Counting functions measure differences between dates moved
 * to noon. The relative-time text picks a localised key and fills its first integer placeholder
 * with a locale-formatted count.
 */
#include "DateExtensions.h"

#include <cmath>
#include <mutex>

#include "DateFormatter.h"
#include "ModuleBundle.h"
#include "NumberFormatter.h"
#include "TimeZone.h"

namespace {

using Component = Calendar::Component;

// Read by dateComponents and, with the era added, by every rebuild.
const Calendar::ComponentSet componentSetFields{
    Component::year,    Component::month,          Component::day,
    Component::hour,    Component::minute,         Component::second,
    Component::weekday, Component::weekdayOrdinal, Component::weekOfYear,
};

// Only wall-clock fields, to check that two instants show the same local time.
const Calendar::ComponentSet wallTimeFields{
    Component::year, Component::month, Component::day, Component::hour, Component::minute, Component::second,
};

// Reads and assignments may come from different threads; a Calendar holds
// shared pointers, so both go through the lock.
struct SharedCalendarStore {
    std::mutex mutex;
    // Auto-updating, so the shared calendar follows the user's calendar and time zone settings
    // until replaced.
    Calendar calendar = Calendar::autoupdatingCurrent();
};

SharedCalendarStore& sharedCalendarStore() {
    static SharedCalendarStore store;
    return store;
}

DateComponents componentsOf(const Calendar& calendar, Date date) {
    return calendar.dateComponents(componentSetFields, date);
}

// Builds `components`; when their wall time occurs twice (the hour repeated
// at the end of daylight saving time), the occurrence with `original`'s
// offset wins, so the start of a minute never jumps back an hour.
std::optional<Date> build(const Calendar& calendar, const DateComponents& components, Date original) {
    std::optional<Date> built = calendar.date(components);
    if (!built) return std::nullopt;
    TimeZone zone = calendar.timeZone();
    int wanted = zone.secondsFromGMT(original);
    int found = zone.secondsFromGMT(*built);
    if (wanted == found) return built;
    // At the end of daylight saving time, 01:30 exists at +2 h and at +1 h. If the original had +2
    // h but the built date came out at +1 h, found - wanted is -3600, so other is one hour
    // earlier: the +2 h occurrence.
    Date other = built->addingTimeInterval(double(found - wanted));
    // The candidate is taken only when it really has the wanted offset and the same wall time;
    // otherwise the calendar's own choice stands.
    if (zone.secondsFromGMT(other) == wanted &&
        calendar.dateComponents(wallTimeFields, other) == calendar.dateComponents(wallTimeFields, *built))
        return other;
    return built;
}

// The component set of `date` changed by `change` and built again; the date
// itself when it has no fields or the calendar cannot build the result.
template <class Change>
Date rebuilt(const Calendar& calendar, Date date, Change&& change) {
    // The era comes along so that years before the common era stay there.
    Calendar::ComponentSet fields = componentSetFields;
    fields.insert(Component::era);
    DateComponents components = calendar.dateComponents(fields, date);
    if (!components.year) return date;
    change(components);
    return build(calendar, components, date).value_or(date);
}

Date settingTime(const Calendar& calendar, Date date, std::int64_t hour, std::int64_t minute) {
    return rebuilt(calendar, date, [&](DateComponents& components) {
        components.hour = hour;
        components.minute = minute;
        components.second = minute;
    });
}

Date settingDayAndTime(const Calendar& calendar, Date date, std::int64_t month, std::int64_t day, std::int64_t hour,
                       std::int64_t minute) {
    return rebuilt(calendar, date, [&](DateComponents& components) {
        components.month = month;
        components.day = day;
        components.hour = hour;
        components.minute = minute;
        components.second = minute;
    });
}

Date weekStart(const Calendar& calendar, Date date) {
    // Only year-for-week and week of year are read, so building them gives the first day of that
    // week as the calendar counts weeks.
    DateComponents week = calendar.dateComponents({Component::yearForWeekOfYear, Component::weekOfYear}, date);
    if (!week.weekOfYear) return date;
    return build(calendar, week, date).value_or(date);
}

std::int64_t quarterIndexOf(const DateComponents& components) {
    if (!components.month) return 0;
    // Months 1 to 3 give 0 and 4 to 6 give 1; December gives trunc(11 / 3) = 3.
    return std::int64_t(std::trunc(double(*components.month - 1) / 3.0));
}

std::int64_t differencePlusOne(Date date, Date to, Component unit) {
    Calendar calendar = sharedCalendar();
    DateComponents difference =
        calendar.dateComponents({unit}, settingTime(calendar, date, 12, 0), settingTime(calendar, to, 12, 0));
    return difference.value(unit).value_or(0) + 1;
}

DateComponents fieldsOf(Date date, Calendar::ComponentSet fields) {
    return sharedCalendar().dateComponents(fields, date);
}

// Letters between single quotes are literal text in a date pattern, so only unquoted ones count:
// "h 'at' mm" has no pattern letter a.
bool isPatternLetter(const std::string& pattern, char letter) {
    bool quoted = false;
    for (char c : pattern) {
        if (c == '\'')
            quoted = !quoted;
        else if (!quoted && c == letter)
            return true;
    }
    return false;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The end of the integer placeholder that starts at format[start] == '%', or
// absent when none starts there.
std::optional<std::size_t> integerPlaceholderEnd(const std::string& format, std::size_t start) {
    // Reads a printf-style specifier: an optional 1$ position, flags, width, precision, a length
    // modifier (h, hh, l, ll, q, z, t or j) and one of d, i, u or @. "%1$ld" ends just after the
    // d.
    std::size_t i = start + 1;
    // at gives a null character past the end, so each scan stops there without bounds checks of
    // its own.
    auto at = [&](std::size_t index) { return index < format.size() ? format[index] : '\0'; };

    // Positional: the only argument is the first.
    std::size_t digits = i;
    while (isDigit(at(digits))) ++digits;
    if (digits > i && at(digits) == '$') {
        // Any other position, such as %2$d, is not the count's placeholder and is copied as text.
        if (format.compare(i, digits - i, "1") != 0) return std::nullopt;
        i = digits + 1;
    }
    while (at(i) == '-' || at(i) == '+' || at(i) == ' ' || at(i) == '#' || at(i) == '0' || at(i) == '\'') ++i;
    while (isDigit(at(i))) ++i;
    if (at(i) == '.') {
        ++i;
        while (isDigit(at(i))) ++i;
    }
    if (at(i) == 'h' || at(i) == 'l') {
        char length = at(i);
        ++i;
        if (at(i) == length) ++i;
    } else if (at(i) == 'q' || at(i) == 'z' || at(i) == 't' || at(i) == 'j') {
        ++i;
    }
    char conversion = at(i);
    if (conversion == 'd' || conversion == 'i' || conversion == 'u' || conversion == '@') return i + 1;
    return std::nullopt;
}

}  // namespace

std::optional<CustomDateInterval> customDateIntervalFromRawValue(int rawValue) {
    // Only raw values 0 to 9 name an interval; anything else is rejected before the cast.
    if (rawValue < 0 || rawValue > 9) return std::nullopt;
    return CustomDateInterval(rawValue);
}

Calendar sharedCalendar() {
    SharedCalendarStore& store = sharedCalendarStore();
    std::lock_guard lock(store.mutex);
    // Returned by value under the lock, so the caller works on its own copy while another thread
    // may replace the shared one.
    return store.calendar;
}

void setSharedCalendar(Calendar calendar) {
    SharedCalendarStore& store = sharedCalendarStore();
    std::lock_guard lock(store.mutex);
    store.calendar = std::move(calendar);
}

DateComponents dateComponents(Date date) {
    return componentsOf(sharedCalendar(), date);
}

Date adding(Date date, CustomDateInterval interval, std::int64_t value) {
    if (value == 0) return date;
    Component field = Component::day;
    std::int64_t amount = value;
    bool overflow = false;
    switch (interval) {
        case CustomDateInterval::year:
            field = Component::year;
            break;
        case CustomDateInterval::quarter:
            field = Component::month;
            // A quarter is three months and a week seven days; __builtin_mul_overflow catches
            // products past int64 instead of letting them wrap.
            overflow = __builtin_mul_overflow(value, std::int64_t(3), &amount);
            break;
        case CustomDateInterval::month:
            field = Component::month;
            break;
        case CustomDateInterval::week:
            field = Component::day;
            overflow = __builtin_mul_overflow(value, std::int64_t(7), &amount);
            break;
        case CustomDateInterval::day:
            field = Component::day;
            break;
        case CustomDateInterval::thisWeek:
        case CustomDateInterval::thisMonth:
        case CustomDateInterval::thisQuarter:
        case CustomDateInterval::thisYear:
        case CustomDateInterval::custom:
            // The kinds that name a period rather than a step leave the date as it is.
            return date;
    }
    // On overflow, or when the calendar cannot add the amount, the current time comes back instead
    // of the date.
    if (overflow) return Date::now();
    return sharedCalendar().date(field, amount, date).value_or(Date::now());
}

Date setting(Date date, std::int64_t hour, std::int64_t minute) {
    return settingTime(sharedCalendar(), date, hour, minute);
}

Date setting(Date date, std::int64_t month, std::int64_t day, std::int64_t hour, std::int64_t minute) {
    return settingDayAndTime(sharedCalendar(), date, month, day, hour, minute);
}

Date startOfDay(Date date) {
    return setting(date, 0, 0);
}
Date noon(Date date) {
    return setting(date, 12, 0);
}
Date endOfDay(Date date) {
    return setting(date, 23, 59);
}
Date morning(Date date) {
    return setting(date, 9, 0);
}
Date evening(Date date) {
    return setting(date, 18, 0);
}

Date startOfMinute(Date date) {
    return rebuilt(sharedCalendar(), date, [](DateComponents& components) { components.second = 0; });
}

Date startOfWeek(Date date) {
    return weekStart(sharedCalendar(), date);
}

Date endOfWeek(Date date) {
    Calendar calendar = sharedCalendar();
    // The end is found from the week's start: its day plus six at 23:59:59, which the calendar
    // carries into the next month when the week crosses one.
    return rebuilt(calendar, weekStart(calendar, date), [](DateComponents& components) {
        components.day = components.day.value_or(1) + 6;
        components.hour = 23;
        components.minute = 59;
        components.second = 59;
    });
}

std::int64_t weekNumber(Date date) {
    return dateComponents(date).weekOfYear.value_or(0);
}

Date startOfMonth(Date date) {
    return rebuilt(sharedCalendar(), date, [](DateComponents& components) {
        components.day = 1;
        components.hour = 0;
        components.minute = 0;
        components.second = 0;
    });
}

Date endOfMonth(Date date) {
    Calendar calendar = sharedCalendar();
    std::optional<Calendar::Range> days = calendar.range(Component::day, Component::month, date);
    if (!days) return date;
    return rebuilt(calendar, date, [&](DateComponents& components) {
        // The count of the day range is the month's length, so a leap-year February gets day 29.
        components.day = days->count();
        components.hour = 23;
        components.minute = 59;
        components.second = 59;
    });
}

std::int64_t quarterIndex(Date date) {
    return quarterIndexOf(dateComponents(date));
}

Date startOfQuarter(Date date) {
    return rebuilt(sharedCalendar(), date, [](DateComponents& components) {
        // A date in May has quarter index 1, so the month becomes 4.
        components.month = quarterIndexOf(components) * 3 + 1;
        components.day = 1;
        components.hour = 0;
        components.minute = 0;
        components.second = 0;
    });
}

Date endOfQuarter(Date date) {
    return rebuilt(sharedCalendar(), date, [](DateComponents& components) {
        // Day 0 of the month after the quarter is the quarter's last day.
        components.month = (quarterIndexOf(components) + 1) * 3 + 1;
        // In the fourth quarter the month is 13, which is January of the next year, so day 0 lands
        // on 31 December.
        components.day = 0;
        components.hour = 23;
        components.minute = 59;
        components.second = 59;
    });
}

Date startOfYear(Date date) {
    return setting(date, 1, 1, 0, 0);
}
Date endOfYear(Date date) {
    return setting(date, 12, 31, 23, 59);
}

std::int64_t days(Date date, Date to) {
    Calendar calendar = sharedCalendar();
    // Both ends go to the start of their days, so 23:00 and 01:00 the next day are one day apart;
    // the sign follows the order.
    return calendar.dateComponents({Component::day}, calendar.startOfDay(date), calendar.startOfDay(to))
        .day.value_or(0);
}

std::int64_t numberOfDays(Date date, Date to) {
    return differencePlusOne(date, to, Component::day);
}
std::int64_t numberOfWeeks(Date date, Date to) {
    return differencePlusOne(date, to, Component::weekOfYear);
}
std::int64_t numberOfMonths(Date date, Date to) {
    return differencePlusOne(date, to, Component::month);
}

void enumerateDays(Date date, Date until, const std::function<void(Date)>& handler) {
    Calendar calendar = sharedCalendar();
    // Starting at noon and ending late on the last day includes it: from 1 May to 3 May the
    // handler sees noon of 1, 2 and 3 May.
    Date current = settingTime(calendar, date, 12, 0);
    Date end = settingTime(calendar, until, 23, 59);
    while (current < end) {
        handler(current);
        std::optional<Date> next = calendar.date(Component::day, 1, current);
        if (next && *next > current) {
            current = *next;
            continue;
        }
        // Past the calendar's range: go on from now, but never backwards,
        // which would repeat days without end.
        Date now = Date::now();
        if (!(now > current)) break;
        current = now;
    }
}

bool isToday(Date date) {
    return sharedCalendar().isDateInToday(date);
}
bool isInWeekend(Date date) {
    return sharedCalendar().isDateInWeekend(date);
}

bool isFirstWeekday(Date date) {
    Calendar calendar = sharedCalendar();
    std::optional<std::int64_t> weekday = componentsOf(calendar, date).weekday;
    std::optional<Calendar::Range> weekdays = calendar.maximumRange(Component::weekday);
    // The first weekday here is the lowest value of the calendar's weekday range, Sunday (1) in
    // the Gregorian calendar, not the locale's first day of the week.
    return weekday && weekdays && *weekday == weekdays->lowerBound;
}

bool isLastWeekday(Date date) {
    Calendar calendar = sharedCalendar();
    std::optional<std::int64_t> weekday = componentsOf(calendar, date).weekday;
    std::optional<Calendar::Range> weekdays = calendar.maximumRange(Component::weekday);
    // Compared with the range's count, which equals the highest weekday when the range starts at
    // 1: 7, Saturday, in the Gregorian calendar.
    return weekday && weekdays && *weekday == weekdays->count();
}

bool isSameDay(Date date, Date as) {
    Calendar::ComponentSet fields{Component::year, Component::month, Component::day};
    return fieldsOf(date, fields) == fieldsOf(as, fields);
}

bool isSameWeek(Date date, Date as) {
    // Only the week-of-year number is compared, with no year, so week 5 of any two years matches.
    return fieldsOf(date, {Component::weekOfYear}) == fieldsOf(as, {Component::weekOfYear});
}

bool isSameMonth(Date date, Date as) {
    Calendar::ComponentSet fields{Component::year, Component::month};
    return fieldsOf(date, fields) == fieldsOf(as, fields);
}

bool isSameYear(Date date, Date as) {
    return fieldsOf(date, {Component::year}) == fieldsOf(as, {Component::year});
}

bool isInPast(Date date) {
    return date.timeIntervalSinceNow() < 0;
}

bool hasSeconds(Date date) {
    std::optional<std::int64_t> second = dateComponents(date).second;
    return !second || *second != 0;
}

Date nearestMinute(Date date) {
    return rebuilt(sharedCalendar(), date, [](DateComponents& components) {
        // Rounded in single precision, halves away from zero: 30 s is up.
        float minutes = std::round(float(components.second.value_or(0)) / 60.0f);
        // 45 s becomes 60, which the calendar carries into the next minute; 29 s becomes 0.
        components.second = std::int64_t(minutes) * 60;
    });
}

Date nearestHour(Date date) {
    return rebuilt(sharedCalendar(), date, [](DateComponents& components) {
        // From 30 minutes up the minute becomes 60, carried into the next hour: 10:30 gives 11:00
        // and 10:29 gives 10:00.
        components.minute = !components.minute || *components.minute < 30 ? 0 : 60;
        components.second = 0;
    });
}

bool uses12HourClock() {
    // The "j" skeleton asks for the locale's preferred hour; its pattern holds the AM/PM letter a
    // only where a 12-hour clock is used.
    std::optional<std::string> pattern = DateFormatter::dateFormat("j", 0, Locale::current());
    return pattern && isPatternLetter(*pattern, 'a');
}

std::string hourFormatSymbol() {
    return uses12HourClock() ? "h" : "H";
}

std::pair<std::string, std::int64_t> relativeTimeKey(Date date) {
    Calendar calendar = sharedCalendar();
    // The difference runs from the date to now, so a past date gives positive fields ("Ago") and a
    // future one negative fields ("In").
    DateComponents difference = calendar.dateComponents(
        {Component::year, Component::month, Component::day, Component::hour, Component::minute}, date, Date::now());
    std::int64_t year = difference.year.value_or(0);
    std::int64_t month = difference.month.value_or(0);
    std::int64_t day = difference.day.value_or(0);
    std::int64_t hour = difference.hour.value_or(0);
    std::int64_t minute = difference.minute.value_or(0);

    if (year > 0) return {"YearsAgo", year};
    if (year < 0) return {"YearsIn", -year};
    if (month > 0) return {"MonthsAgo", month};
    if (month < 0) return {"MonthsIn", -month};
    // Whole weeks are reported only for a multiple of seven days: 14 days ago gives WeeksAgo 2,
    // and 10 days ago gives DaysAgo 10.
    if (day != 0 && day % 7 == 0) return day > 0 ? std::pair{"WeeksAgo", day / 7} : std::pair{"WeeksIn", -day / 7};
    if (day > 0) return {"DaysAgo", day};
    if (day < 0) return {"DaysIn", -day};
    if (hour > 0) return {"HoursAgo", hour};
    if (hour < 0) return {"HoursIn", -hour};
    // A difference under one minute in either direction ends with MinutesIn and 0; only future
    // whole minutes give a nonzero count there.
    if (minute >= 1) return {"MinutesAgo", minute};
    return {"MinutesIn", minute < 0 ? -minute : 0};
}

std::string relativeTimeText(Date date) {
    auto [key, count] = relativeTimeKey(date);
    // The key picks a localised format from the library's bundle, and the format's first integer
    // placeholder takes the count.
    return localizedStringWithFormat(vorbaneBundle().localizedString(key), count);
}

std::string localizedStringWithFormat(const std::string& format, std::int64_t count) {
    std::string text;
    text.reserve(format.size() + 8);
    bool filled = false;
    for (std::size_t i = 0; i < format.size();) {
        if (format[i] != '%') {
            text += format[i++];
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            text += '%';
            i += 2;
            continue;
        }
        // Only the first placeholder that parses takes the count; later ones, and any % that
        // starts none, are copied as text.
        if (!filled) {
            if (std::optional<std::size_t> end = integerPlaceholderEnd(format, i)) {
                // The count is written with the locale's grouping, such as 1,234 in English, not
                // as raw digits.
                text += NumberFormatter::localizedString(count, NumberFormatter::Style::decimal);
                i = *end;
                filled = true;
                continue;
            }
        }
        text += format[i++];
    }
    return text;
}
