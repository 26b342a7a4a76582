#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "Locale.h"

// Formats whole numbers the way a locale writes them: "1,234" in en_US and
// "1.234" in de_DE with the decimal style. A locale that was not set is the
// current one at the moment of each use. Thread-safe.
class NumberFormatter {
public:
    // none: digits only; decimal: with the locale's grouping separators.
    enum class Style { none, decimal };

    NumberFormatter() = default;
    NumberFormatter(const NumberFormatter&) = delete;
    NumberFormatter& operator=(const NumberFormatter&) = delete;

    Style numberStyle() const;
    void setNumberStyle(Style style);
    Locale locale() const;
    void setLocale(std::optional<Locale> locale);

    std::string string(std::int64_t from) const;

    // `number` in the current locale, as a "%d" of a localized format shows it.
    static std::string localizedString(std::int64_t from, Style number);

private:
    mutable std::mutex mutex_;
    Style numberStyle_ = Style::none;
    std::optional<Locale> locale_;
};
