#pragma once

#include <unicode/uversion.h>

#include <optional>
#include <string>

U_NAMESPACE_BEGIN
class Locale;
U_NAMESPACE_END

// A language and region, named by an identifier such as "en_US" or "de_DE".
class Locale {
public:
    explicit Locale(std::string identifier) : identifier_(std::move(identifier)) {}

    // The process's current locale: the injected one, otherwise the one the
    // environment names (LC_ALL, then LANG), otherwise "en_US_POSIX".
    // Thread-safe.
    static Locale current();
    // Injects the current locale; absent goes back to the environment's,
    // read again.
    static void setCurrent(std::optional<Locale> locale);

    const std::string& identifier() const { return identifier_; }
    // "de" for "de_DE"; absent when the identifier has no language.
    std::optional<std::string> languageCode() const;
    // "DE" for "de_DE"; absent when the identifier has no region.
    std::optional<std::string> regionCode() const;
    // NSLocaleMeasurementSystem: "Metric", "U.S." or "U.K." as the locale's
    // data says; absent when ICU has no answer.
    std::optional<std::string> measurementSystem() const;

    bool operator==(const Locale& other) const { return identifier_ == other.identifier_; }

    // For the other ICU-backed stand-ins. Accepts "de_DE" and "de-DE".
    icu::Locale icuLocale() const;

private:
    std::string identifier_;
};
