#pragma once

#include <unicode/uversion.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Calendar.h"
#include "Date.h"
#include "Locale.h"
#include "TimeZone.h"

U_NAMESPACE_BEGIN
class SimpleDateFormat;
U_NAMESPACE_END

// Formats dates as text and reads them back, by an ICU date pattern
// ("yyyy-MM-dd") or by date and time styles. Locale, time zone and calendar
// that were not set are the current ones at the moment of each use, so a
// long-lived formatter follows later changes of them.
//
// Thread-safe: each formatter serialises its own uses.
class DateFormatter {
public:
    enum class Style { none, shortStyle, mediumStyle, longStyle, fullStyle };

    DateFormatter();
    ~DateFormatter();
    DateFormatter(const DateFormatter&) = delete;
    DateFormatter& operator=(const DateFormatter&) = delete;

    // The pattern in use: the one set, otherwise the one the styles give in
    // the locale ("" when both styles are none).
    std::string dateFormat() const;
    void setDateFormat(std::string pattern);
    // Setting a style replaces a pattern set before.
    Style dateStyle() const;
    void setDateStyle(Style style);
    Style timeStyle() const;
    void setTimeStyle(Style style);

    Locale locale() const;
    void setLocale(std::optional<Locale> locale);
    TimeZone timeZone() const;
    void setTimeZone(std::optional<TimeZone> zone);
    // Decides the first weekday and the minimum days of the first week (for
    // week numbers); its time zone is not used.
    Calendar calendar() const;
    void setCalendar(std::optional<Calendar> calendar);

    // "" when the pattern is empty or the date is not finite or beyond the
    // calendar's range.
    std::string string(Date from) const;
    // The date the whole text names; absent when it does not match the
    // pattern or names no valid date (February 30).
    std::optional<Date> date(const std::string& from) const;

    // The locale's pattern for the fields of `fromTemplate` ("j" gives "h a"
    // in en_US and "HH 'Uhr'" in de_DE). `options` is reserved; pass 0.
    // Absent for an empty template or one ICU cannot use. The current locale
    // when `locale` is absent.
    static std::optional<std::string> dateFormat(const std::string& fromTemplate, unsigned options,
                                                 const std::optional<Locale>& locale);

private:
    struct Cache;
    struct Resolved;
    Resolved resolveLocked() const;
    std::string patternLocked(const Locale& locale) const;
    // Builds or reuses the ICU formatter for the current settings; null when
    // the pattern is empty or ICU cannot make a formatter.
    icu::SimpleDateFormat* formatterLocked(const Resolved& resolved) const;

    mutable std::mutex mutex_;
    std::optional<std::string> pattern_;
    Style dateStyle_ = Style::none;
    Style timeStyle_ = Style::none;
    std::optional<Locale> locale_;
    std::optional<TimeZone> timeZone_;
    std::optional<Calendar> calendar_;
    std::unique_ptr<Cache> cache_;
};
