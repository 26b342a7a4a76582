#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>

#include "Date.h"
#include "Locale.h"
#include "TimeZone.h"

struct DateComponents;

// The Gregorian calendar in a time zone and locale: splits dates into fields,
// builds dates from fields and does field arithmetic. Values are lenient:
// day 0 is the last day of the previous month, month 13 January of the next
// year, hour 26 two o'clock of the next day.
//
// Copies are cheap and may be used on any thread.
class Calendar {
public:
    enum class Identifier { gregorian };

    enum class Component {
        era,
        year,
        month,
        day,
        hour,
        minute,
        second,
        weekday,
        weekdayOrdinal,
        quarter,
        weekOfMonth,
        weekOfYear,
        yearForWeekOfYear,
        nanosecond,
        calendar,
        timeZone,
    };

    class ComponentSet {
    public:
        constexpr ComponentSet() = default;
        constexpr ComponentSet(std::initializer_list<Component> components) {
            for (auto c : components) insert(c);
        }
        constexpr void insert(Component c) { bits_ |= bit(c); }
        constexpr void remove(Component c) { bits_ &= ~bit(c); }
        constexpr bool contains(Component c) const { return (bits_ & bit(c)) != 0; }
        constexpr bool empty() const { return bits_ == 0; }
        constexpr bool operator==(const ComponentSet&) const = default;

    private:
        static constexpr std::uint32_t bit(Component c) { return std::uint32_t(1) << unsigned(c); }
        std::uint32_t bits_ = 0;
    };

    // A half-open range of field values, lowerBound ..< upperBound.
    struct Range {
        std::int64_t lowerBound = 0;
        std::int64_t upperBound = 0;
        std::int64_t count() const { return upperBound - lowerBound; }
        bool operator==(const Range&) const = default;
    };

    // A calendar fixed to the current time zone and locale at creation.
    explicit Calendar(Identifier identifier = Identifier::gregorian);

    // The user's calendar as it is now: current time zone, locale and first
    // weekday, fixed from here on.
    static Calendar current();
    // A calendar that reads the current time zone, locale and first weekday
    // every time it is used, so it follows later changes.
    static Calendar autoupdatingCurrent();

    // Injects the user's first weekday (1 = Sunday ... 7 = Saturday) that
    // overrides the locale's in current() and autoupdatingCurrent(); absent
    // goes back to the locale's. Values outside 1...7 are ignored.
    static void setCurrentFirstWeekday(std::optional<int> weekday);
    static std::optional<int> currentFirstWeekday();

    Identifier identifier() const { return Identifier::gregorian; }
    bool isAutoupdating() const { return autoupdating_; }

    TimeZone timeZone() const;
    void setTimeZone(TimeZone zone);
    Locale locale() const;
    void setLocale(Locale locale);
    // 1 = Sunday ... 7 = Saturday; defaults to the locale's.
    int firstWeekday() const;
    // Values outside 1...7 are ignored.
    void setFirstWeekday(int weekday);
    // Days the first week of a year needs; defaults to the locale's.
    int minimumDaysInFirstWeek() const;
    // Values outside 1...7 are ignored.
    void setMinimumDaysInFirstWeek(int days);

    // Whether `date` lies within the range every calendar operation takes:
    // finite and within about three million years of 2001.
    static bool canPlace(Date date);

    // The fields of `date` named in `components`; the rest stay empty. A date
    // that is not finite or beyond the calendar's range gives no fields.
    DateComponents dateComponents(ComponentSet components, Date date) const;
    // The difference from `start` to `end`, larger fields first: each field is
    // what is left after the larger ones. Negative when `end` is earlier.
    DateComponents dateComponents(ComponentSet components, Date start, Date end) const;
    // The field `component` of `date`; 0 when the date has no such field.
    std::int64_t component(Component component, Date date) const;

    // Builds a date from year, month, day, hour, minute, second and
    // nanosecond; missing date fields count as 1, missing time fields as 0.
    // Week fields are ignored whenever a day or month is present; without
    // them, weekOfYear with yearForWeekOfYear (or year) and weekday (default:
    // the first weekday) pick a day of that week. Uses the components' time
    // zone when they carry one. Absent for values the calendar cannot place.
    std::optional<Date> date(const DateComponents& components) const;
    // `date` moved by `value` units of `byAdding`. Without wrapping, larger
    // fields carry (a month added to January 31 gives the end of February)
    // and the wall time stays across daylight saving changes for days and
    // larger; with wrapping, the field wraps within the next larger one.
    // Absent when the result is out of range.
    std::optional<Date> date(Component byAdding, std::int64_t value, Date to, bool wrappingComponents = false) const;

    // The first moment of the day of `date`.
    Date startOfDay(Date date) const;
    // The values `smaller` takes in the `larger` unit that holds `date`, for
    // example the days of its month. Absent for pairs that have no range.
    std::optional<Range> range(Component of, Component in, Date date) const;
    // The widest range of values `component` can take in any date.
    std::optional<Range> maximumRange(Component of) const;

    bool isDateInToday(Date date) const;
    bool isDateInWeekend(Date date) const;
    bool isDate(Date date, Date inSameDayAs) const;

    bool operator==(const Calendar& other) const;

private:
    struct Engine;
    struct Settings;
    static std::shared_ptr<Engine> sharedEngine();
    Settings resolve() const;
    template <class F>
    bool withEngine(F&& body) const;

    bool autoupdating_ = false;
    std::optional<TimeZone> timeZone_;
    std::optional<Locale> locale_;
    std::optional<int> firstWeekday_;
    std::optional<int> minimumDaysInFirstWeek_;
    std::shared_ptr<Engine> engine_;
};

// Calendar fields of a date, or a difference between dates; every field is
// optional.
struct DateComponents {
    std::optional<Calendar> calendar;
    std::optional<TimeZone> timeZone;
    std::optional<std::int64_t> era;
    std::optional<std::int64_t> year;
    std::optional<std::int64_t> month;
    std::optional<std::int64_t> day;
    std::optional<std::int64_t> hour;
    std::optional<std::int64_t> minute;
    std::optional<std::int64_t> second;
    std::optional<std::int64_t> nanosecond;
    std::optional<std::int64_t> weekday;
    std::optional<std::int64_t> weekdayOrdinal;
    std::optional<std::int64_t> quarter;
    std::optional<std::int64_t> weekOfMonth;
    std::optional<std::int64_t> weekOfYear;
    std::optional<std::int64_t> yearForWeekOfYear;

    // The numeric field for `component`; absent for calendar and timeZone.
    std::optional<std::int64_t> value(Calendar::Component component) const;
    void setValue(std::optional<std::int64_t> value, Calendar::Component component);

    // The date these components name in `calendar`; absent without one.
    std::optional<Date> date() const;

    bool operator==(const DateComponents&) const = default;
};
