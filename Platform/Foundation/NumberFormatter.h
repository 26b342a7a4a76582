#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Formatter.h"
#include "Locale.h"

U_NAMESPACE_BEGIN
class NumberFormat;
U_NAMESPACE_END

// Formats whole numbers the way a locale writes them: "1,234" in en_US and
// "1.234" in de_DE with the decimal style. A locale that was not set is the
// current one at the moment of each use. Thread-safe.
class NumberFormatter : public Formatter {
public:
    // none: digits only, no fraction; decimal: with the locale's grouping
    // separators and up to 3 fraction digits; currency: the locale's currency
    // with its fraction digits; percent: the hundredfold with the locale's
    // percent sign, no fraction (0.2 is "20%"), read back as the fraction.
    enum class Style { none, decimal, currency, percent };
    // Raw values as on the platform.
    enum class RoundingMode { ceiling = 0, floor = 1, down = 2, up = 3, halfEven = 4, halfDown = 5, halfUp = 6 };

    NumberFormatter() = default;
    NumberFormatter(const NumberFormatter&) = delete;
    NumberFormatter& operator=(const NumberFormatter&) = delete;

    Style numberStyle() const;
    void setNumberStyle(Style style);
    Locale locale() const;
    void setLocale(std::optional<Locale> locale);
    // The locale as set; absent when none was set.
    std::optional<Locale> localeValue() const;

    // Fraction digits and grouping start at the style's values and are set
    // again whenever the style is set.
    int minimumFractionDigits() const;
    void setMinimumFractionDigits(int digits);
    int maximumFractionDigits() const;
    void setMaximumFractionDigits(int digits);
    bool usesGroupingSeparator() const;
    void setUsesGroupingSeparator(bool uses);
    RoundingMode roundingMode() const;
    void setRoundingMode(RoundingMode mode);
    // ISO 4217 code of the currency style ("EUR"); empty: the locale's.
    std::string currencyCode() const;
    void setCurrencyCode(std::string code);

    std::string string(std::int64_t from) const;
    // Absent when ICU cannot format (never for finite values).
    std::optional<std::string> stringFromNumber(double number) const;
    // The whole text must be one number in the style and locale
    // (surrounding white space allowed); otherwise absent.
    std::optional<double> numberFromString(const std::string& string) const;
    // Formatter: the text of a double, float, int or long; none otherwise.
    std::optional<std::string> string(const std::any& objectValue) const override;

    // `number` in the current locale, as a "%d" of a localized format shows it.
    static std::string localizedString(std::int64_t from, Style number);

private:
    mutable std::mutex mutex_;
    struct Settings {
        Style style = Style::none;
        std::optional<Locale> locale;
        int minimumFractionDigits = 0;
        int maximumFractionDigits = 0;
        bool usesGroupingSeparator = false;
        RoundingMode roundingMode = RoundingMode::halfEven;
        std::string currencyCode;
    };
    Settings settings() const;
    static std::unique_ptr<icu::NumberFormat> makeICUFormat(const Settings& settings);

    Settings settings_;
};
