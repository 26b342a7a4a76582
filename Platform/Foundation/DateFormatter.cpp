/*
 * Turns dates into text and text into dates through ICU, with all instance state guarded by one
 * mutex. Each call first resolves the locale, time zone and week rules: the explicit settings if
 * present, otherwise the current ones. It then builds a key from these and from the pattern or
 * styles. The single cached SimpleDateFormat is rebuilt only when that key changes. The pattern is
 * either the one set explicitly or the one ICU gives for the chosen styles in the resolved locale.
 * A separate static function picks the locale's best pattern for a template, using generators
 * shared by every instance.
 */
#include "DateFormatter.h"

#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <map>

namespace {

// Same bound as the calendar's: ICU pins times beyond its range.
constexpr double maximumFormattedSeconds = 1.0e14;

// The trailing return covers values outside the enum, which the switch does not name.
icu::DateFormat::EStyle icuStyle(DateFormatter::Style style) {
    switch (style) {
        case DateFormatter::Style::none:
            return icu::DateFormat::kNone;
        case DateFormatter::Style::shortStyle:
            return icu::DateFormat::kShort;
        case DateFormatter::Style::mediumStyle:
            return icu::DateFormat::kMedium;
        case DateFormatter::Style::longStyle:
            return icu::DateFormat::kLong;
        case DateFormatter::Style::fullStyle:
            return icu::DateFormat::kFull;
    }
    return icu::DateFormat::kNone;
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

// Holds one entry only: a key that differs from the stored one discards the formatter before a new
// one is built.
struct DateFormatter::Cache {
    std::string key;
    std::unique_ptr<icu::SimpleDateFormat> formatter;  // null: empty pattern or ICU failure
};

struct DateFormatter::Resolved {
    Locale locale;
    TimeZone timeZone;
    std::optional<int> firstWeekday;
    std::optional<int> minimumDays;
};

DateFormatter::DateFormatter() : cache_(std::make_unique<Cache>()) {}
DateFormatter::~DateFormatter() = default;

// The caller must hold mutex_. Without a calendar, minimumDays stays absent, so ICU keeps the
// locale's minimum for the first week.
DateFormatter::Resolved DateFormatter::resolveLocked() const {
    Resolved resolved{locale_ ? *locale_ : Locale::current(), timeZone_ ? *timeZone_ : TimeZone::current(),
                      std::nullopt, std::nullopt};
    if (calendar_) {
        resolved.firstWeekday = calendar_->firstWeekday();
        resolved.minimumDays = calendar_->minimumDaysInFirstWeek();
    } else {
        // The current calendar: the locale's week rules unless the user's
        // first weekday was set.
        resolved.firstWeekday = Calendar::currentFirstWeekday();
    }
    return resolved;
}

// An explicit pattern wins over the styles. Both styles none gives an empty pattern, which the
// caller treats as no formatter, and so does an ICU style formatter that is not a
// SimpleDateFormat.
std::string DateFormatter::patternLocked(const Locale& locale) const {
    if (pattern_) return *pattern_;
    if (dateStyle_ == Style::none && timeStyle_ == Style::none) return "";
    std::unique_ptr<icu::DateFormat> styled(
        icu::DateFormat::createDateTimeInstance(icuStyle(dateStyle_), icuStyle(timeStyle_), locale.icuLocale()));
    auto* simple = dynamic_cast<icu::SimpleDateFormat*>(styled.get());
    if (!simple) return "";
    icu::UnicodeString pattern;
    simple->toPattern(pattern);
    return toUTF8(pattern);
}

icu::SimpleDateFormat* DateFormatter::formatterLocked(const Resolved& resolved) const {
    // The "p" and "s" prefixes keep an explicit pattern from ever matching a pair of styles, which
    // are written as their enum numbers.
    std::string source =
        pattern_ ? "p" + *pattern_ : "s" + std::to_string(int(dateStyle_)) + std::to_string(int(timeStyle_));
    // Absent week settings are written as "-", so "unset" and any set number give different keys.
    std::string key = source + '\x1f' + resolved.locale.identifier() + '\x1f' + resolved.timeZone.identifier() +
                      '\x1f' + (resolved.firstWeekday ? std::to_string(*resolved.firstWeekday) : "-") + '\x1f' +
                      (resolved.minimumDays ? std::to_string(*resolved.minimumDays) : "-");
    // A matching key returns the stored formatter even when it is null, so a failed build is not
    // retried until a setting changes.
    if (cache_->key == key) return cache_->formatter.get();

    // The key is stored before the build, so a failure below leaves the key in place with a null
    // formatter.
    cache_->key = key;
    cache_->formatter.reset();
    std::string pattern = patternLocked(resolved.locale);
    if (pattern.empty()) return nullptr;

    icu::Locale locale = resolved.locale.icuLocale();
    UErrorCode status = U_ZERO_ERROR;
    auto formatter = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(pattern), locale, status);
    if (U_FAILURE(status)) return nullptr;
    auto calendar = std::make_unique<icu::GregorianCalendar>(resolved.timeZone.icuTimeZone(), locale, status);
    if (U_FAILURE(status)) return nullptr;
    // ICU numbers weekdays 1 = Sunday through 7 = Saturday, the same as Calendar, so the value
    // passes through unchanged.
    if (resolved.firstWeekday) calendar->setFirstDayOfWeek(UCalendarDaysOfWeek(*resolved.firstWeekday));
    if (resolved.minimumDays) calendar->setMinimalDaysInFirstWeek(uint8_t(*resolved.minimumDays));
    // adoptCalendar takes ownership, so the unique_ptr lets go of it here.
    formatter->adoptCalendar(calendar.release());
    // Reading is strict: the text must name a valid date.
    formatter->setLenient(false);
    cache_->formatter = std::move(formatter);
    return cache_->formatter.get();
}

// Gives the explicit pattern, or the one the styles produce in the effective locale, or empty when
// both styles are none.
std::string DateFormatter::dateFormat() const {
    std::lock_guard lock(mutex_);
    return patternLocked(locale_ ? *locale_ : Locale::current());
}

// The pattern overrides the styles until a style setter clears it; an empty pattern yields no
// formatter, so formatting gives "" and reading gives nothing.
void DateFormatter::setDateFormat(std::string pattern) {
    std::lock_guard lock(mutex_);
    pattern_ = std::move(pattern);
}

DateFormatter::Style DateFormatter::dateStyle() const {
    std::lock_guard lock(mutex_);
    return dateStyle_;
}

// Choosing a style drops any explicit pattern.
void DateFormatter::setDateStyle(Style style) {
    std::lock_guard lock(mutex_);
    dateStyle_ = style;
    pattern_.reset();
}

DateFormatter::Style DateFormatter::timeStyle() const {
    std::lock_guard lock(mutex_);
    return timeStyle_;
}

void DateFormatter::setTimeStyle(Style style) {
    std::lock_guard lock(mutex_);
    timeStyle_ = style;
    pattern_.reset();
}

Locale DateFormatter::locale() const {
    std::lock_guard lock(mutex_);
    return locale_ ? *locale_ : Locale::current();
}

void DateFormatter::setLocale(std::optional<Locale> locale) {
    std::lock_guard lock(mutex_);
    locale_ = std::move(locale);
}

TimeZone DateFormatter::timeZone() const {
    std::lock_guard lock(mutex_);
    return timeZone_ ? *timeZone_ : TimeZone::current();
}

void DateFormatter::setTimeZone(std::optional<TimeZone> zone) {
    std::lock_guard lock(mutex_);
    timeZone_ = std::move(zone);
}

// With no calendar set, this reports the autoupdating current calendar, matching how resolveLocked
// reads the current first weekday.
Calendar DateFormatter::calendar() const {
    std::lock_guard lock(mutex_);
    return calendar_ ? *calendar_ : Calendar::autoupdatingCurrent();
}

void DateFormatter::setCalendar(std::optional<Calendar> calendar) {
    std::lock_guard lock(mutex_);
    calendar_ = std::move(calendar);
}

std::string DateFormatter::string(Date from) const {
    double seconds = from.timeIntervalSince1970();
    // Checked before taking the lock. A Date of 0 is 978307200 seconds after 1970, which is passed
    // to ICU as 978307200000 milliseconds.
    if (!std::isfinite(seconds) || std::fabs(seconds) > maximumFormattedSeconds) return "";
    std::lock_guard lock(mutex_);
    icu::SimpleDateFormat* formatter = formatterLocked(resolveLocked());
    if (!formatter) return "";
    icu::UnicodeString text;
    formatter->format(seconds * 1000.0, text);
    return toUTF8(text);
}

std::optional<Date> DateFormatter::date(const std::string& from) const {
    auto text = icu::UnicodeString::fromUTF8(from);
    std::lock_guard lock(mutex_);
    icu::SimpleDateFormat* formatter = formatterLocked(resolveLocked());
    if (!formatter) return std::nullopt;
    icu::ParsePosition position(0);
    UDate milliseconds = formatter->parse(text, position);
    // The whole text must be consumed: "2026-01-05 " with a trailing space fails even when the
    // date before it parses.
    if (position.getErrorIndex() >= 0 || position.getIndex() != text.length()) return std::nullopt;
    if (!std::isfinite(milliseconds)) return std::nullopt;
    // ICU's milliseconds since 1970 are turned back into seconds since the reference date.
    return Date::fromTimeIntervalSince1970(milliseconds / 1000.0);
}

// The unsigned argument is ignored.
std::optional<std::string> DateFormatter::dateFormat(const std::string& fromTemplate, unsigned,
                                                     const std::optional<Locale>& locale) {
    if (fromTemplate.empty()) return std::nullopt;
    Locale resolved = locale ? *locale : Locale::current();
    // Generators are costly to make and not thread-safe: one per locale,
    // used under one lock.
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<icu::DateTimePatternGenerator>> generators;
    std::lock_guard lock(mutex);
    auto found = generators.find(resolved.identifier());
    if (found == generators.end()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(resolved.icuLocale(), status));
        if (U_FAILURE(status) || !generator) return std::nullopt;
        // When 16 locales are cached, all of them are dropped at once before the new one is added.
        if (generators.size() >= 16) generators.clear();
        found = generators.emplace(resolved.identifier(), std::move(generator)).first;
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString pattern = found->second->getBestPattern(icu::UnicodeString::fromUTF8(fromTemplate), status);
    // An empty best pattern counts as failure, like an ICU error.
    if (U_FAILURE(status) || pattern.isEmpty()) return std::nullopt;
    return toUTF8(pattern);
}
