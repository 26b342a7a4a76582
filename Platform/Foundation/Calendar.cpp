/*
 * Gives Calendar its date arithmetic by driving an ICU GregorianCalendar. A Calendar keeps
 * optional time zone, locale, first weekday and minimum-days settings. resolve fills the gaps from
 * the current user settings. withEngine then builds, or reuses, the ICU calendar held in an Engine
 * for exactly those settings and runs a body on it under the engine's mutex. Calendars built by
 * the constructor share one process-wide Engine, while each setter gives its Calendar a fresh one.
 * Dates pass to ICU as whole milliseconds since 1970, and fractions of a second are handled
 * outside ICU. Values further out than maximumSeconds are refused before ICU sees them.
 */
#include "Calendar.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <string>

// One ICU calendar per set of settings, shared by the copies of a Calendar.
// ICU calendars keep state between calls, so every use holds the mutex.
struct Calendar::Engine {
    std::mutex mutex;
    // The settings the current ICU calendar was built for, compared in withEngine to decide on a
    // rebuild.
    std::string key;
    std::unique_ptr<icu::Calendar> calendar;
};

// Fully resolved settings: the zone and locale are always present, while the two optionals stay
// empty to take ICU's locale defaults.
struct Calendar::Settings {
    TimeZone timeZone;
    Locale locale;
    std::optional<int> firstWeekday;
    std::optional<int> minimumDays;
};

namespace {

using Component = Calendar::Component;

// Dates further out than this (about three million years) are refused: ICU
// silently pins times beyond its own range instead of failing.
constexpr double maximumSeconds = 1.0e14;

// Rejects NaN and infinities as well as values beyond maximumSeconds.
bool isPlaceable(double seconds) {
    return std::isfinite(seconds) && std::fabs(seconds) <= maximumSeconds;
}

// Shifts seconds since the reference date to ICU's milliseconds since 1970. fromUDate is its
// inverse.
UDate toUDate(double referenceSeconds) {
    return (referenceSeconds + Date::timeIntervalBetween1970AndReferenceDate) * 1000.0;
}
double fromUDate(UDate milliseconds) {
    return milliseconds / 1000.0 - Date::timeIntervalBetween1970AndReferenceDate;
}

// Gives the single ICU field that reads a component, or nothing when there is none. ICU months
// count from 0, so callers add or subtract 1.
std::optional<UCalendarDateFields> icuField(Component component) {
    switch (component) {
        case Component::era:
            return UCAL_ERA;
        case Component::year:
            return UCAL_YEAR;
        case Component::month:
            return UCAL_MONTH;
        case Component::day:
            return UCAL_DATE;
        case Component::hour:
            return UCAL_HOUR_OF_DAY;
        case Component::minute:
            return UCAL_MINUTE;
        case Component::second:
            return UCAL_SECOND;
        case Component::weekday:
            return UCAL_DAY_OF_WEEK;
        case Component::weekdayOrdinal:
            return UCAL_DAY_OF_WEEK_IN_MONTH;
        case Component::weekOfMonth:
            return UCAL_WEEK_OF_MONTH;
        case Component::weekOfYear:
            return UCAL_WEEK_OF_YEAR;
        case Component::yearForWeekOfYear:
            return UCAL_YEAR_WOY;
        case Component::quarter:
        case Component::nanosecond:
        case Component::calendar:
        case Component::timeZone:
            return std::nullopt;
    }
    return std::nullopt;
}

// The components dateComponents reads straight from ICU. Each has an icuField mapping, which makes
// the dereference there hold.
constexpr Component fieldComponents[] = {
    Component::era,         Component::year,       Component::month,
    Component::day,         Component::hour,       Component::minute,
    Component::second,      Component::weekday,    Component::weekdayOrdinal,
    Component::weekOfMonth, Component::weekOfYear, Component::yearForWeekOfYear,
};

// An absent value passes. A present one must lie in [-limit, limit].
bool within(const std::optional<std::int64_t>& value, std::int64_t limit) {
    return !value || (*value >= -limit && *value <= limit);
}

// Bounds that keep ICU's 32-bit day arithmetic from overflowing.
constexpr std::int64_t yearLimit = 1'000'000;
// 12,000,000 months, 53,000,000 weeks and 366,000,000 days all lie below the int32 maximum of
// 2,147,483,647, so the int32_t casts after these checks do not truncate.
constexpr std::int64_t monthLimit = 12 * yearLimit;
constexpr std::int64_t weekLimit = 53 * yearLimit;
constexpr std::int64_t dayLimit = 366 * yearLimit;
constexpr std::int64_t int32Limit = std::numeric_limits<std::int32_t>::max();

std::mutex& firstWeekdayMutex() {
    static std::mutex mutex;
    return mutex;
}
// A process-wide first weekday given to current and autoupdating calendars. Access goes through
// firstWeekdayMutex.
std::optional<int>& injectedFirstWeekday() {
    static std::optional<int> weekday;
    return weekday;
}

bool isWeekdayNumber(int value) {
    return value >= 1 && value <= 7;
}

}  // namespace

// The single Engine shared by every Calendar made by the constructor. Two such calendars with
// different settings that take turns rebuild it on each switch.
std::shared_ptr<Calendar::Engine> Calendar::sharedEngine() {
    static const std::shared_ptr<Engine> engine = std::make_shared<Engine>();
    return engine;
}

// The identifier is ignored. Zone and locale are copied from the current ones at construction.
Calendar::Calendar(Identifier) : timeZone_(TimeZone::current()), locale_(Locale::current()), engine_(sharedEngine()) {}

Calendar Calendar::current() {
    Calendar calendar;
    // Takes the injected weekday as it is now. Later changes do not reach this calendar.
    calendar.firstWeekday_ = currentFirstWeekday();
    return calendar;
}

Calendar Calendar::autoupdatingCurrent() {
    Calendar calendar;
    calendar.autoupdating_ = true;
    // With both cleared, resolve reads the current zone and locale on every call.
    calendar.timeZone_.reset();
    calendar.locale_.reset();
    return calendar;
}

void Calendar::setCurrentFirstWeekday(std::optional<int> weekday) {
    // A weekday outside 1...7 is ignored without error. Nothing clears the injection.
    if (weekday && !isWeekdayNumber(*weekday)) return;
    std::lock_guard lock(firstWeekdayMutex());
    injectedFirstWeekday() = weekday;
}

std::optional<int> Calendar::currentFirstWeekday() {
    std::lock_guard lock(firstWeekdayMutex());
    return injectedFirstWeekday();
}

// Fills empty zone and locale from the current ones. Minimum days are never filled here.
Calendar::Settings Calendar::resolve() const {
    Settings settings{timeZone_ ? *timeZone_ : TimeZone::current(), locale_ ? *locale_ : Locale::current(),
                      firstWeekday_, minimumDaysInFirstWeek_};
    // The user's first weekday belongs to the user's locale, not to one set
    // on this calendar.
    if (autoupdating_ && !settings.firstWeekday && !locale_) settings.firstWeekday = currentFirstWeekday();
    return settings;
}

template <class F>
bool Calendar::withEngine(F&& body) const {
    Settings settings = resolve();
    std::string key = settings.timeZone.identifier() + '\n' + settings.locale.identifier() + '\n' +
                      (settings.firstWeekday ? std::to_string(*settings.firstWeekday) : "-") + '\n' +
                      (settings.minimumDays ? std::to_string(*settings.minimumDays) : "-");
    std::lock_guard lock(engine_->mutex);
    if (!engine_->calendar || engine_->key != key) {
        // Cleared first so a failed build leaves no calendar behind, and the next call retries
        // instead of using one built for other settings.
        engine_->calendar.reset();
        UErrorCode status = U_ZERO_ERROR;
        auto calendar = std::make_unique<icu::GregorianCalendar>(settings.timeZone.icuTimeZone(),
                                                                 settings.locale.icuLocale(), status);
        if (U_FAILURE(status)) return false;
        // Lenient fields carry over, so month 13 becomes January of the next year. date(from
        // components) relies on this.
        calendar->setLenient(true);
        // A wall time that occurs twice means its first occurrence; one that
        // is skipped moves forward by the gap (02:30 becomes 03:30).
        calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
        calendar->setSkippedWallTimeOption(UCAL_WALLTIME_LAST);
        // 1...7 matches ICU's UCalendarDaysOfWeek, with Sunday as 1.
        if (settings.firstWeekday) calendar->setFirstDayOfWeek(UCalendarDaysOfWeek(*settings.firstWeekday));
        if (settings.minimumDays) calendar->setMinimalDaysInFirstWeek(uint8_t(*settings.minimumDays));
        engine_->calendar = std::move(calendar);
        engine_->key = std::move(key);
    }
    body(*engine_->calendar);
    return true;
}

TimeZone Calendar::timeZone() const {
    return timeZone_ ? *timeZone_ : TimeZone::current();
}

void Calendar::setTimeZone(TimeZone zone) {
    timeZone_ = std::move(zone);
    // A fresh Engine, so copies still holding the old one are not rebuilt because of this change.
    // The same holds for each setter below.
    engine_ = std::make_shared<Engine>();
}

Locale Calendar::locale() const {
    return locale_ ? *locale_ : Locale::current();
}

void Calendar::setLocale(Locale locale) {
    locale_ = std::move(locale);
    engine_ = std::make_shared<Engine>();
}

// An explicit or injected weekday wins. Otherwise ICU's locale default is used, and 1 if ICU fails
// or gives a value outside 1...7.
int Calendar::firstWeekday() const {
    Settings settings = resolve();
    if (settings.firstWeekday) return *settings.firstWeekday;
    int weekday = 1;
    withEngine([&](icu::Calendar& calendar) {
        UErrorCode status = U_ZERO_ERROR;
        int value = calendar.getFirstDayOfWeek(status);
        if (U_SUCCESS(status) && isWeekdayNumber(value)) weekday = value;
    });
    return weekday;
}

void Calendar::setFirstWeekday(int weekday) {
    if (!isWeekdayNumber(weekday)) return;
    firstWeekday_ = weekday;
    engine_ = std::make_shared<Engine>();
}

int Calendar::minimumDaysInFirstWeek() const {
    if (minimumDaysInFirstWeek_) return *minimumDaysInFirstWeek_;
    int days = 1;
    // Yields 1 when the ICU calendar cannot be built.
    withEngine([&](icu::Calendar& calendar) { days = calendar.getMinimalDaysInFirstWeek(); });
    return days;
}

void Calendar::setMinimumDaysInFirstWeek(int days) {
    if (days < 1 || days > 7) return;
    minimumDaysInFirstWeek_ = days;
    engine_ = std::make_shared<Engine>();
}

bool Calendar::canPlace(Date date) {
    return isPlaceable(date.timeIntervalSinceReferenceDate());
}

// Gives empty components for an unplaceable date or when ICU reports a failure. Only whole seconds
// go to ICU, and the fraction becomes the nanosecond. For -0.5 the floor is -1, so the nanosecond
// is 500,000,000.
DateComponents Calendar::dateComponents(ComponentSet components, Date date) const {
    double seconds = date.timeIntervalSinceReferenceDate();
    if (!isPlaceable(seconds)) return {};
    // ICU works in milliseconds; the fraction is taken from the date itself.
    double whole = std::floor(seconds);
    DateComponents result;
    bool ok = false;
    withEngine([&](icu::Calendar& calendar) {
        UErrorCode status = U_ZERO_ERROR;
        calendar.setTime(toUDate(whole), status);
        for (Component component : fieldComponents) {
            if (!components.contains(component)) continue;
            std::int64_t value = calendar.get(*icuField(component), status);
            if (component == Component::month) value += 1;
            result.setValue(value, component);
        }
        // Months 0-2 give quarter 1. August (ICU month 7) gives 7/3+1 = 3.
        if (components.contains(Component::quarter)) result.quarter = calendar.get(UCAL_MONTH, status) / 3 + 1;
        ok = U_SUCCESS(status);
    });
    if (!ok) return {};
    if (components.contains(Component::nanosecond)) {
        auto nanoseconds = std::int64_t(std::llround((seconds - whole) * 1e9));
        // A fraction just under one second can round to 1,000,000,000, and the cap keeps it at
        // 999,999,999.
        result.nanosecond = std::min<std::int64_t>(nanoseconds, 999'999'999);
    }
    if (components.contains(Component::calendar)) result.calendar = *this;
    if (components.contains(Component::timeZone)) result.timeZone = timeZone();
    return result;
}

// fieldDifference gives how many whole units fit before the end date and moves the calendar
// forward by them, so later fields count only the remainder. From the 1st of one month to the 5th
// of the next, {month, day} gives 1 and 4, while {day} alone counts every day.
DateComponents Calendar::dateComponents(ComponentSet components, Date start, Date end) const {
    double from = start.timeIntervalSinceReferenceDate();
    double to = end.timeIntervalSinceReferenceDate();
    if (!isPlaceable(from) || !isPlaceable(to)) return {};
    // Larger fields first; ICU moves the calendar by each difference it finds.
    // Quarters, weekdays, weekday ordinals and week-numbering years have no
    // difference here and stay empty.
    static constexpr std::pair<Component, UCalendarDateFields> order[] = {
        {Component::era, UCAL_ERA},
        {Component::year, UCAL_YEAR},
        {Component::month, UCAL_MONTH},
        {Component::weekOfYear, UCAL_WEEK_OF_YEAR},
        {Component::weekOfMonth, UCAL_WEEK_OF_MONTH},
        {Component::day, UCAL_DATE},
        {Component::hour, UCAL_HOUR_OF_DAY},
        {Component::minute, UCAL_MINUTE},
        {Component::second, UCAL_SECOND},
    };
    DateComponents result;
    bool ok = false;
    withEngine([&](icu::Calendar& calendar) {
        UErrorCode status = U_ZERO_ERROR;
        UDate target = toUDate(to);
        calendar.setTime(toUDate(from), status);
        for (auto [component, field] : order) {
            if (!components.contains(component)) continue;
            result.setValue(calendar.fieldDifference(target, field, status), component);
        }
        // What is left after the requested fields, in ms times 1e6. With only nanosecond
        // requested, nothing was moved, so this is the whole span; a 0.5 ms rest gives 500,000.
        if (components.contains(Component::nanosecond)) {
            UDate reached = calendar.getTime(status);
            result.nanosecond = std::int64_t(std::llround((target - reached) * 1e6));
        }
        ok = U_SUCCESS(status);
    });
    if (!ok) return {};
    if (components.contains(Component::calendar)) result.calendar = *this;
    if (components.contains(Component::timeZone)) result.timeZone = timeZone();
    return result;
}

// Yields 0 when the component is absent, the date is unplaceable or ICU fails.
std::int64_t Calendar::component(Component component, Date date) const {
    return dateComponents({component}, date).value(component).value_or(0);
}

// The limits keep each value inside int32 before the casts below. ICU's Gregorian eras are only 0
// and 1.
std::optional<Date> Calendar::date(const DateComponents& c) const {
    if (!within(c.year, yearLimit) || !within(c.yearForWeekOfYear, yearLimit) || !within(c.month, monthLimit) ||
        !within(c.weekOfYear, weekLimit) || !within(c.day, dayLimit) || !within(c.hour, int32Limit) ||
        !within(c.minute, int32Limit) || !within(c.second, int32Limit))
        return std::nullopt;
    if (c.era && *c.era != 0 && *c.era != 1) return std::nullopt;
    // A day or month decides the date; week fields left over from an earlier
    // date must not pull it back.
    bool weekBased = !c.day && !c.month && c.weekOfYear;
    // An out-of-range weekday is refused only on the week-based path. Elsewhere weekday is not
    // used.
    if (weekBased && c.weekday && (*c.weekday < 1 || *c.weekday > 7)) return std::nullopt;

    std::optional<UDate> milliseconds;
    withEngine([&](icu::Calendar& shared) {
        std::unique_ptr<icu::Calendar> zoned;
        icu::Calendar* calendar = &shared;
        // A clone carries the components' own zone, so the shared calendar keeps its settings. A
        // failed clone leaves the result empty.
        if (c.timeZone) {
            zoned.reset(shared.clone());
            if (!zoned) return;
            zoned->setTimeZone(c.timeZone->icuTimeZone());
            calendar = zoned.get();
        }
        UErrorCode status = U_ZERO_ERROR;
        // Read before clear(), so a week given without a weekday lands on the locale's first day
        // of the week.
        int32_t firstWeekday = calendar->getFirstDayOfWeek(status);
        calendar->clear();
        if (c.era) calendar->set(UCAL_ERA, int32_t(*c.era));
        if (weekBased) {
            calendar->set(UCAL_YEAR_WOY, int32_t(c.yearForWeekOfYear.value_or(c.year.value_or(1))));
            calendar->set(UCAL_WEEK_OF_YEAR, int32_t(*c.weekOfYear));
            calendar->set(UCAL_DAY_OF_WEEK, int32_t(c.weekday.value_or(firstWeekday)));
        } else {
            calendar->set(UCAL_YEAR, int32_t(c.year.value_or(1)));
            // Leniency carries months outside 1...12 across years: month 0 gives December of the
            // year before.
            calendar->set(UCAL_MONTH, int32_t(c.month.value_or(1) - 1));
            calendar->set(UCAL_DATE, int32_t(c.day.value_or(1)));
        }
        calendar->set(UCAL_HOUR_OF_DAY, int32_t(c.hour.value_or(0)));
        calendar->set(UCAL_MINUTE, int32_t(c.minute.value_or(0)));
        calendar->set(UCAL_SECOND, int32_t(c.second.value_or(0)));
        calendar->set(UCAL_MILLISECOND, 0);
        UDate result = calendar->getTime(status);
        if (U_SUCCESS(status)) milliseconds = result;
    });
    if (!milliseconds) return std::nullopt;
    // The nanosecond is added outside ICU, so the result is checked against maximumSeconds again.
    double seconds = fromUDate(*milliseconds) + double(c.nanosecond.value_or(0)) / 1e9;
    if (!isPlaceable(seconds)) return std::nullopt;
    return Date(seconds);
}

std::optional<Date> Calendar::date(Component byAdding, std::int64_t value, Date to, bool wrappingComponents) const {
    double seconds = to.timeIntervalSinceReferenceDate();
    if (!isPlaceable(seconds)) return std::nullopt;
    // A zero amount returns the date unchanged, even when wrapping.
    if (value == 0) return to;
    double whole = std::floor(seconds);
    double fraction = seconds - whole;

    // Without wrapping the nanoseconds are simply added. With wrapping the whole second stays:
    // 900,000,000 plus 200,000,000 gives 100,000,000, and 100,000,000 minus 300,000,000 gives
    // 800,000,000.
    if (byAdding == Component::nanosecond) {
        if (!wrappingComponents) {
            double moved = seconds + double(value) / 1e9;
            if (!isPlaceable(moved)) return std::nullopt;
            return Date(moved);
        }
        constexpr std::int64_t perSecond = 1'000'000'000;
        std::int64_t current = std::min<std::int64_t>(std::llround(fraction * 1e9), perSecond - 1);
        std::int64_t wrapped = ((current + value % perSecond) % perSecond + perSecond) % perSecond;
        return Date(whole + double(wrapped) / 1e9);
    }

    // Each limit keeps the amount inside int32 for ICU. A quarter's limit is a third of
    // monthLimit, so value * 3 cannot pass it.
    std::int64_t limit = 0;
    UCalendarDateFields field = UCAL_ERA;
    switch (byAdding) {
        case Component::era:
            limit = 1;
            field = UCAL_ERA;
            break;
        case Component::year:
            limit = yearLimit;
            field = UCAL_YEAR;
            break;
        case Component::yearForWeekOfYear:
            limit = yearLimit;
            field = UCAL_YEAR_WOY;
            break;
        case Component::quarter:
            limit = monthLimit / 3;
            field = UCAL_MONTH;
            break;
        case Component::month:
            limit = monthLimit;
            field = UCAL_MONTH;
            break;
        case Component::weekOfYear:
            limit = weekLimit;
            field = UCAL_WEEK_OF_YEAR;
            break;
        case Component::weekOfMonth:
            limit = weekLimit;
            field = UCAL_WEEK_OF_MONTH;
            break;
        case Component::weekdayOrdinal:
            limit = weekLimit;
            field = UCAL_DAY_OF_WEEK_IN_MONTH;
            break;
        case Component::day:
            limit = dayLimit;
            field = UCAL_DATE;
            break;
        case Component::weekday:
            limit = dayLimit;
            field = UCAL_DAY_OF_WEEK;
            break;
        case Component::hour:
            limit = int32Limit;
            field = UCAL_HOUR_OF_DAY;
            break;
        case Component::minute:
            limit = int32Limit;
            field = UCAL_MINUTE;
            break;
        case Component::second:
            limit = int32Limit;
            field = UCAL_SECOND;
            break;
        case Component::nanosecond:
        case Component::calendar:
        case Component::timeZone:
            return std::nullopt;
    }
    if (!within(value, limit)) return std::nullopt;
    std::int64_t amount = byAdding == Component::quarter ? value * 3 : value;

    std::optional<UDate> milliseconds;
    withEngine([&](icu::Calendar& calendar) {
        UErrorCode status = U_ZERO_ERROR;
        calendar.setTime(toUDate(whole), status);
        // roll keeps the change inside the field without carrying, so December plus one month
        // rolls to January of the same year. add carries into the next year.
        if (wrappingComponents)
            calendar.roll(field, int32_t(amount), status);
        else
            calendar.add(field, int32_t(amount), status);
        UDate result = calendar.getTime(status);
        if (U_SUCCESS(status)) milliseconds = result;
    });
    if (!milliseconds) return std::nullopt;
    // The fraction is put back, so 10.25 seconds plus one hour gives 3610.25.
    double moved = fromUDate(*milliseconds) + fraction;
    if (!isPlaceable(moved)) return std::nullopt;
    return Date(moved);
}

// Returns the date unchanged when it is unplaceable or ICU fails.
Date Calendar::startOfDay(Date date) const {
    double seconds = date.timeIntervalSinceReferenceDate();
    if (!isPlaceable(seconds)) return date;
    std::optional<UDate> milliseconds;
    withEngine([&](icu::Calendar& calendar) {
        UErrorCode status = U_ZERO_ERROR;
        calendar.setTime(toUDate(std::floor(seconds)), status);
        int32_t era = calendar.get(UCAL_ERA, status);
        int32_t year = calendar.get(UCAL_YEAR, status);
        int32_t month = calendar.get(UCAL_MONTH, status);
        int32_t day = calendar.get(UCAL_DATE, status);
        // Rebuilt from the day alone; a skipped midnight gives the first
        // moment after the gap.
        calendar.clear();
        calendar.set(UCAL_ERA, era);
        // Only era, year, month and day are set after clear(), so the time of day falls to
        // midnight.
        calendar.set(year, month, day);
        UDate result = calendar.getTime(status);
        if (U_SUCCESS(status)) milliseconds = result;
    });
    return milliseconds ? Date(fromUDate(*milliseconds)) : date;
}

// Upper bounds are exclusive. Fixed pairs are answered directly, and other supported pairs ask ICU
// for the actual limits at `date`: day in month for February 2024 gives {1, 30}.
std::optional<Calendar::Range> Calendar::range(Component of, Component in, Date date) const {
    if (of == Component::month && in == Component::year) return Range{1, 13};
    if (of == Component::hour && in == Component::day) return Range{0, 24};
    if (of == Component::minute && in == Component::hour) return Range{0, 60};
    if (of == Component::second && in == Component::minute) return Range{0, 60};
    if (of == Component::nanosecond && in == Component::second) return Range{0, 1'000'000'000};
    if (of == Component::weekday && (in == Component::weekOfYear || in == Component::weekOfMonth)) return Range{1, 8};

    UCalendarDateFields field;
    if (of == Component::day && in == Component::month)
        field = UCAL_DATE;
    else if (of == Component::day && in == Component::year)
        field = UCAL_DAY_OF_YEAR;
    else if (of == Component::weekOfYear && in == Component::year)
        field = UCAL_WEEK_OF_YEAR;
    else if (of == Component::weekOfMonth && in == Component::month)
        field = UCAL_WEEK_OF_MONTH;
    else
        return std::nullopt;

    double seconds = date.timeIntervalSinceReferenceDate();
    if (!isPlaceable(seconds)) return std::nullopt;
    std::optional<Range> result;
    withEngine([&](icu::Calendar& calendar) {
        UErrorCode status = U_ZERO_ERROR;
        calendar.setTime(toUDate(std::floor(seconds)), status);
        int32_t lowest = calendar.getActualMinimum(field, status);
        int32_t highest = calendar.getActualMaximum(field, status);
        if (U_SUCCESS(status)) result = Range{lowest, std::int64_t(highest) + 1};
    });
    return result;
}

// Month is fixed because ICU counts it from 0, and quarter has no ICU field. Other components take
// ICU's limits over all dates. The result is empty only when the engine cannot be built.
std::optional<Calendar::Range> Calendar::maximumRange(Component of) const {
    switch (of) {
        case Component::month:
            return Range{1, 13};
        case Component::quarter:
            return Range{1, 5};
        case Component::nanosecond:
            return Range{0, 1'000'000'000};
        case Component::calendar:
        case Component::timeZone:
            return std::nullopt;
        default:
            break;
    }
    auto field = icuField(of);
    if (!field) return std::nullopt;
    std::optional<Range> result;
    withEngine([&](icu::Calendar& calendar) {
        result = Range{calendar.getMinimum(*field), std::int64_t(calendar.getMaximum(*field)) + 1};
    });
    return result;
}

bool Calendar::isDateInToday(Date date) const {
    return isDate(date, Date::now());
}

bool Calendar::isDateInWeekend(Date date) const {
    double seconds = date.timeIntervalSinceReferenceDate();
    if (!isPlaceable(seconds)) return false;
    bool weekend = false;
    withEngine([&](icu::Calendar& calendar) {
        UErrorCode status = U_ZERO_ERROR;
        // The unfloored seconds go straight to ICU, which judges the weekend by the locale's
        // rules.
        UBool answer = calendar.isWeekend(toUDate(seconds), status);
        weekend = U_SUCCESS(status) && answer;
    });
    return weekend;
}

bool Calendar::isDate(Date date, Date inSameDayAs) const {
    ComponentSet day{Component::era, Component::year, Component::month, Component::day};
    auto first = dateComponents(day, date);
    auto second = dateComponents(day, inSameDayAs);
    // Failed lookups give equal empty components, and the day check keeps them from counting as
    // the same day.
    return first.day && first == second;
}

// Compares settings, not engines. An autoupdating calendar never equals a fixed one, even when
// both resolve alike.
bool Calendar::operator==(const Calendar& other) const {
    return autoupdating_ == other.autoupdating_ && timeZone_ == other.timeZone_ && locale_ == other.locale_ &&
           firstWeekday_ == other.firstWeekday_ && minimumDaysInFirstWeek_ == other.minimumDaysInFirstWeek_;
}

// calendar and timeZone have no numeric value and give nothing.
std::optional<std::int64_t> DateComponents::value(Calendar::Component component) const {
    switch (component) {
        case Component::era:
            return era;
        case Component::year:
            return year;
        case Component::month:
            return month;
        case Component::day:
            return day;
        case Component::hour:
            return hour;
        case Component::minute:
            return minute;
        case Component::second:
            return second;
        case Component::nanosecond:
            return nanosecond;
        case Component::weekday:
            return weekday;
        case Component::weekdayOrdinal:
            return weekdayOrdinal;
        case Component::quarter:
            return quarter;
        case Component::weekOfMonth:
            return weekOfMonth;
        case Component::weekOfYear:
            return weekOfYear;
        case Component::yearForWeekOfYear:
            return yearForWeekOfYear;
        case Component::calendar:
        case Component::timeZone:
            return std::nullopt;
    }
    return std::nullopt;
}

// Values for calendar and timeZone are dropped.
void DateComponents::setValue(std::optional<std::int64_t> value, Calendar::Component component) {
    switch (component) {
        case Component::era:
            era = value;
            break;
        case Component::year:
            year = value;
            break;
        case Component::month:
            month = value;
            break;
        case Component::day:
            day = value;
            break;
        case Component::hour:
            hour = value;
            break;
        case Component::minute:
            minute = value;
            break;
        case Component::second:
            second = value;
            break;
        case Component::nanosecond:
            nanosecond = value;
            break;
        case Component::weekday:
            weekday = value;
            break;
        case Component::weekdayOrdinal:
            weekdayOrdinal = value;
            break;
        case Component::quarter:
            quarter = value;
            break;
        case Component::weekOfMonth:
            weekOfMonth = value;
            break;
        case Component::weekOfYear:
            weekOfYear = value;
            break;
        case Component::yearForWeekOfYear:
            yearForWeekOfYear = value;
            break;
        case Component::calendar:
        case Component::timeZone:
            break;
    }
}

// Without a calendar in the components there is nothing to place them with, so the result is
// empty.
std::optional<Date> DateComponents::date() const {
    if (!calendar) return std::nullopt;
    return calendar->date(*this);
}
