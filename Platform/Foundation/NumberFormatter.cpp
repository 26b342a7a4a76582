/*
 * Holds number-formatting settings under a mutex and turns them into ICU formatters on demand.
 * Each formatting or parsing call copies the settings, builds a fresh icu::NumberFormat from them
 * and uses it once, so a settings change applies from the next call and no ICU object is shared
 * between threads. Whole numbers from string(int64) and localizedString take a lighter ICU path
 * that applies only the locale and grouping. An unset locale means Locale::current() at the time
 * of each call.
 */
#include "NumberFormatter.h"

#include <unicode/decimfmt.h>
#include <unicode/numberformatter.h>
#include <unicode/numfmt.h>

#include <algorithm>

namespace {

std::string format(std::int64_t value, NumberFormatter::Style style, const Locale& locale) {
    // Only decimal groups digits: in en_US 1234567 reads "1,234,567" as decimal and "1234567" for
    // any other style.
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
    return settings_.style;
}

void NumberFormatter::setNumberStyle(Style style) {
    std::lock_guard lock(mutex_);
    settings_.style = style;
    // Each style resets digits and grouping, so custom fraction digits or grouping must be set
    // after the style or they are overwritten.
    switch (style) {
    case Style::none:
        settings_.minimumFractionDigits = 0;
        settings_.maximumFractionDigits = 0;
        settings_.usesGroupingSeparator = false;
        break;
    case Style::decimal:
        settings_.minimumFractionDigits = 0;
        settings_.maximumFractionDigits = 3;
        settings_.usesGroupingSeparator = true;
        break;
    case Style::currency:
        settings_.minimumFractionDigits = 2;
        settings_.maximumFractionDigits = 2;
        settings_.usesGroupingSeparator = true;
        break;
    case Style::percent:
        settings_.minimumFractionDigits = 0;
        settings_.maximumFractionDigits = 0;
        settings_.usesGroupingSeparator = true;
        break;
    }
}

Locale NumberFormatter::locale() const {
    std::lock_guard lock(mutex_);
    // An unset locale is looked up afresh on each call, so it follows later Locale::setCurrent
    // calls.
    return settings_.locale ? *settings_.locale : Locale::current();
}

void NumberFormatter::setLocale(std::optional<Locale> locale) {
    std::lock_guard lock(mutex_);
    settings_.locale = std::move(locale);
}

std::optional<Locale> NumberFormatter::localeValue() const {
    std::lock_guard lock(mutex_);
    return settings_.locale;
}

int NumberFormatter::minimumFractionDigits() const {
    std::lock_guard lock(mutex_);
    return settings_.minimumFractionDigits;
}
void NumberFormatter::setMinimumFractionDigits(int digits) {
    std::lock_guard lock(mutex_);
    settings_.minimumFractionDigits = std::max(0, digits);
}
int NumberFormatter::maximumFractionDigits() const {
    std::lock_guard lock(mutex_);
    return settings_.maximumFractionDigits;
}
void NumberFormatter::setMaximumFractionDigits(int digits) {
    std::lock_guard lock(mutex_);
    settings_.maximumFractionDigits = std::max(0, digits);
}
bool NumberFormatter::usesGroupingSeparator() const {
    std::lock_guard lock(mutex_);
    return settings_.usesGroupingSeparator;
}
void NumberFormatter::setUsesGroupingSeparator(bool uses) {
    std::lock_guard lock(mutex_);
    settings_.usesGroupingSeparator = uses;
}
NumberFormatter::RoundingMode NumberFormatter::roundingMode() const {
    std::lock_guard lock(mutex_);
    return settings_.roundingMode;
}
void NumberFormatter::setRoundingMode(RoundingMode mode) {
    std::lock_guard lock(mutex_);
    settings_.roundingMode = mode;
}

std::string NumberFormatter::currencyCode() const {
    std::lock_guard lock(mutex_);
    return settings_.currencyCode;
}
void NumberFormatter::setCurrencyCode(std::string code) {
    std::lock_guard lock(mutex_);
    settings_.currencyCode = std::move(code);
}

std::optional<std::string> NumberFormatter::string(const std::any& objectValue) const {
    // Only these four stored types are formatted, a long going through double; any other type, a
    // string of digits included, yields absent.
    if (auto* value = std::any_cast<double>(&objectValue)) return stringFromNumber(*value);
    if (auto* value = std::any_cast<float>(&objectValue)) return stringFromNumber(*value);
    if (auto* value = std::any_cast<int>(&objectValue)) return stringFromNumber(*value);
    if (auto* value = std::any_cast<long>(&objectValue)) return stringFromNumber(static_cast<double>(*value));
    return std::nullopt;
}

NumberFormatter::Settings NumberFormatter::settings() const {
    // A copy taken under the lock, so formatting runs unlocked on one consistent set of settings.
    std::lock_guard lock(mutex_);
    return settings_;
}

std::string NumberFormatter::string(std::int64_t from) const {
    Settings s = settings();
    // Whole numbers ignore fraction digits, the grouping flag, currency and rounding: every style
    // but none prints as grouped decimal.
    return format(from, s.style == Style::none ? Style::none : Style::decimal, s.locale ? *s.locale : Locale::current());
}

namespace {

icu::DecimalFormat::ERoundingMode icuRounding(NumberFormatter::RoundingMode mode) {
    using M = NumberFormatter::RoundingMode;
    switch (mode) {
    case M::ceiling: return icu::DecimalFormat::kRoundCeiling;
    case M::floor: return icu::DecimalFormat::kRoundFloor;
    case M::down: return icu::DecimalFormat::kRoundDown;
    case M::up: return icu::DecimalFormat::kRoundUp;
    case M::halfEven: return icu::DecimalFormat::kRoundHalfEven;
    case M::halfDown: return icu::DecimalFormat::kRoundHalfDown;
    case M::halfUp: return icu::DecimalFormat::kRoundHalfUp;
    }
    // Reached only for a value outside the enumeration.
    return icu::DecimalFormat::kRoundHalfEven;
}

}  // namespace

std::unique_ptr<icu::NumberFormat> NumberFormatter::makeICUFormat(const Settings& s) {
    icu::Locale locale = (s.locale ? *s.locale : Locale::current()).icuLocale();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format;
    switch (s.style) {
    case Style::currency: format.reset(icu::NumberFormat::createCurrencyInstance(locale, status)); break;
    case Style::percent: format.reset(icu::NumberFormat::createPercentInstance(locale, status)); break;
    default: format.reset(icu::NumberFormat::createInstance(locale, status)); break;
    }
    // Absent here makes stringFromNumber and numberFromString answer absent too.
    if (U_FAILURE(status) || !format) return nullptr;
    if (s.style == Style::currency && !s.currencyCode.empty()) {
        icu::UnicodeString code = icu::UnicodeString::fromUTF8(s.currencyCode);
        UErrorCode currencyStatus = U_ZERO_ERROR;
        // A code ICU does not take leaves the locale's currency.
        if (code.length() == 3) format->setCurrency(code.getTerminatedBuffer(), currencyStatus);
    }
    format->setMinimumFractionDigits(s.minimumFractionDigits);
    format->setMaximumFractionDigits(s.maximumFractionDigits);
    format->setGroupingUsed(s.usesGroupingSeparator);
    format->setLenient(false);
    // The rounding mode is set only on a DecimalFormat; another NumberFormat subclass keeps its
    // own.
    if (auto* decimal = dynamic_cast<icu::DecimalFormat*>(format.get())) decimal->setRoundingMode(icuRounding(s.roundingMode));
    return format;
}

std::optional<std::string> NumberFormatter::stringFromNumber(double number) const {
    auto format = makeICUFormat(settings());
    if (!format) return std::nullopt;
    icu::UnicodeString text;
    // Percent style scales by 100, so 0.25 prints "25%" in en_US.
    format->format(number, text);
    if (text.isBogus()) return std::nullopt;
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::optional<double> NumberFormatter::numberFromString(const std::string& string) const {
    auto format = makeICUFormat(settings());
    if (!format) return std::nullopt;
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(string);
    // Surrounding white space is dropped first, so "  5 " parses as 5 and a blank string is
    // absent.
    text.trim();
    if (text.isEmpty()) return std::nullopt;
    icu::Formattable result;
    icu::ParsePosition position(0);
    format->parse(text, result, position);
    // A number followed by anything else is no number.
    if (position.getErrorIndex() >= 0 || position.getIndex() != text.length()) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // getDouble also converts a result ICU stored as an integer.
    double value = result.getDouble(status);
    if (U_FAILURE(status)) return std::nullopt;
    return value;
}

std::string NumberFormatter::localizedString(std::int64_t from, Style number) {
    // Unlike string(int64), the style is passed through as given, so only decimal groups digits
    // here.
    return format(from, number, Locale::current());
}
