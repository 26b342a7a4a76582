#include "NumberFormatter.h"

#include <unicode/numberformatter.h>

namespace {

std::string format(std::int64_t value, NumberFormatter::Style style, const Locale& locale) {
    UNumberGroupingStrategy grouping =
        style == NumberFormatter::Style::decimal ? UNUM_GROUPING_AUTO : UNUM_GROUPING_OFF;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text = icu::number::NumberFormatter::withLocale(locale.icuLocale())
                                  .grouping(grouping)
                                  .formatInt(value, status)
                                  .toString(status);
    // ICU only fails on missing data; plain digits are still right.
    if (U_FAILURE(status)) return std::to_string(value);
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

NumberFormatter::Style NumberFormatter::numberStyle() const {
    std::lock_guard lock(mutex_);
    return numberStyle_;
}

void NumberFormatter::setNumberStyle(Style style) {
    std::lock_guard lock(mutex_);
    numberStyle_ = style;
}

Locale NumberFormatter::locale() const {
    std::lock_guard lock(mutex_);
    return locale_ ? *locale_ : Locale::current();
}

void NumberFormatter::setLocale(std::optional<Locale> locale) {
    std::lock_guard lock(mutex_);
    locale_ = std::move(locale);
}

std::string NumberFormatter::string(std::int64_t from) const {
    Style style;
    std::optional<Locale> locale;
    {
        std::lock_guard lock(mutex_);
        style = numberStyle_;
        locale = locale_;
    }
    return format(from, style, locale ? *locale : Locale::current());
}

std::string NumberFormatter::localizedString(std::int64_t from, Style number) {
    return format(from, number, Locale::current());
}
