#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "Calendar.h"
#include "Date.h"

// Calendar operations on dates, all worked out in one process-wide calendar.
// Each operation copies that calendar once when it starts.
//
// Dates are rebuilt from component sets: year, month, day and time decide the
// result (the week fields left in a set never pull it back to the old day),
// values roll over (day 0 is the last day of the previous month), and rebuilt
// dates carry whole seconds. A wall time that occurs twice keeps the UTC
// offset of the date it came from when it can, so the start of a minute in the
// repeated hour stays in that hour. A date the calendar cannot split or build
// (not finite, or out of its range) comes back unchanged.

// The unit of adding(), with integer raw values.
enum class CustomDateInterval : int {
    year = 0,
    quarter = 1,
    month = 2,
    week = 3,
    day = 4,
    thisWeek = 5,
    thisMonth = 6,
    thisQuarter = 7,
    thisYear = 8,
    custom = 9,
};

// Absent outside 0...9.
std::optional<CustomDateInterval> customDateIntervalFromRawValue(int rawValue);
// Every case in raw-value order.
inline constexpr std::array<CustomDateInterval, 10> customDateIntervalAllCases = {
    CustomDateInterval::year,      CustomDateInterval::quarter,     CustomDateInterval::month,
    CustomDateInterval::week,      CustomDateInterval::day,         CustomDateInterval::thisWeek,
    CustomDateInterval::thisMonth, CustomDateInterval::thisQuarter, CustomDateInterval::thisYear,
    CustomDateInterval::custom,
};

// The calendar of every operation here. Created on first use (thread-safe) as
// Calendar::autoupdatingCurrent(), so it follows the user's time zone, locale
// and first weekday.
Calendar sharedCalendar();
void setSharedCalendar(Calendar calendar);

// year, month, day, hour, minute, second, weekday, weekdayOrdinal and
// weekOfYear of `date`; nothing else (no fraction of a second).
DateComponents dateComponents(Date date);

// `date` moved by `value` units; the wall time stays, larger fields carry
// (a month after January 31 is the end of February). A count of 0 and the
// this... and custom intervals leave the date unchanged. When the calendar
// gives no date (or the count overflows) the result is now.
Date adding(Date date, CustomDateInterval interval, std::int64_t value);

// The day of `date` at hour:minute, with the second set to the minute as
// well: (0, 0) is 00:00:00, (23, 59) is 23:59:59.
Date setting(Date date, std::int64_t hour, std::int64_t minute);
// The same with month and day replaced; the second is again the minute.
Date setting(Date date, std::int64_t month, std::int64_t day, std::int64_t hour, std::int64_t minute);

// 00:00:00 of the date's day, rebuilt from its fields.
Date startOfDay(Date date);
Date noon(Date date);
// 23:59:59.
Date endOfDay(Date date);
// 09:00:00.
Date morning(Date date);
// 18:00:00.
Date evening(Date date);
// The date with its seconds and fraction of a second dropped.
Date startOfMinute(Date date);

// 00:00:00 on the first day of the date's week, from the calendar's week
// numbering (first weekday and minimum days in the first week).
Date startOfWeek(Date date);
// 23:59:59 six days after startOfWeek().
Date endOfWeek(Date date);
// weekOfYear; 0 when the calendar gives none.
std::int64_t weekNumber(Date date);

Date startOfMonth(Date date);
// 23:59:59 on the last day of the month.
Date endOfMonth(Date date);

// 0 for January to March ... 3 for October to December.
std::int64_t quarterIndex(Date date);
Date startOfQuarter(Date date);
// 23:59:59 on the quarter's last day.
Date endOfQuarter(Date date);

// January 1 at 00:00:00.
Date startOfYear(Date date);
// December 31 at 23:59:59.
Date endOfYear(Date date);

// Whole days from the start of the date's day to the start of `to`'s day;
// negative when `to` is earlier.
std::int64_t days(Date date, Date to);
// Days, weeks or months from noon of `date` to noon of `to`, plus 1: the same
// day gives 1.
std::int64_t numberOfDays(Date date, Date to);
std::int64_t numberOfWeeks(Date date, Date to);
std::int64_t numberOfMonths(Date date, Date to);
// Calls `handler` with noon of the date's day and of each following day while
// that lies before 23:59:59 of `until`'s day.
void enumerateDays(Date date, Date until, const std::function<void(Date)>& handler);

bool isToday(Date date);
bool isInWeekend(Date date);
// Sunday and Saturday in the Gregorian calendar, whatever the first weekday.
bool isFirstWeekday(Date date);
bool isLastWeekday(Date date);
bool isSameDay(Date date, Date as);
// Same week number; the year is not compared.
bool isSameWeek(Date date, Date as);
bool isSameMonth(Date date, Date as);
bool isSameYear(Date date, Date as);
bool isInPast(Date date);
// True unless the date falls on a whole minute.
bool hasSeconds(Date date);
// 0 to 29 seconds round down, 30 to 59 up to the next minute.
Date nearestMinute(Date date);
// Minutes 0 to 29 round down, 30 to 59 up to the next hour; seconds are 0.
Date nearestHour(Date date);

// Whether the current locale shows hours with AM/PM.
bool uses12HourClock();
// "h" for a 12-hour clock, else "H".
std::string hourFormatSymbol();

// The localization key and count that relativeTimeText() shows: the
// difference from `date` to now in years, months, days, hours and minutes,
// in the first unit that is not 0 ("YearsAgo" 2, "WeeksIn" 1, ...). Weeks
// only for exact multiples of 7 days below a month; under a minute either
// way is "MinutesIn" 0.
std::pair<std::string, std::int64_t> relativeTimeKey(Date date);
// That key's text in the utility library's bundle, with the count in the
// current locale's number format ("3 h ago").
std::string relativeTimeText(Date date);

// `format` with its one integer placeholder (%d, %ld, %lld, %i, %u, %@ and
// the positional %1$d forms) replaced by `count` in the current locale's
// number format and "%%" by "%". Further placeholders stay as they are; the
// text is never handed to printf.
std::string localizedStringWithFormat(const std::string& format, std::int64_t count);
