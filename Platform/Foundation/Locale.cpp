/*
 * Resolves the process's current locale and answers questions about a locale through ICU. The
 * current locale is an injected value or, failing that, the one LC_ALL or LANG names, read once
 * and cached; one mutex guards both, and setCurrent clears the cache so the environment is read
 * again. Every query first converts the identifier to an icu::Locale.
 */
#include "Locale.h"

#include <unicode/locid.h>
#include <unicode/ulocdata.h>

#include <cstdlib>
#include <mutex>

namespace {

constexpr char posixIdentifier[] = "en_US_POSIX";

// Function-local statics are built on first use, so current() can run before other globals are
// ready.
std::mutex& currentMutex() {
    static std::mutex mutex;
    return mutex;
}
std::optional<Locale>& injectedLocale() {
    static std::optional<Locale> locale;
    return locale;
}
std::optional<Locale>& environmentLocale() {
    static std::optional<Locale> locale;
    return locale;
}

// "de_DE.UTF-8@euro" -> "de_DE"; the C locale reads as en_US_POSIX.
Locale readEnvironmentLocale() {
    for (const char* name : {"LC_ALL", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        std::string id(value);
        // Cutting at the first '.' or '@' drops the codeset and modifier; a value that starts with
        // one of them leaves an empty identifier, read as POSIX.
        id = id.substr(0, id.find_first_of(".@"));
        if (id.empty() || id == "C" || id == "POSIX") return Locale(posixIdentifier);
        return Locale(id);
    }
    return Locale(posixIdentifier);
}

}  // namespace

Locale Locale::current() {
    std::lock_guard lock(currentMutex());
    if (injectedLocale()) return *injectedLocale();
    if (!environmentLocale()) environmentLocale() = readEnvironmentLocale();
    return *environmentLocale();
}

void Locale::setCurrent(std::optional<Locale> locale) {
    std::lock_guard lock(currentMutex());
    injectedLocale() = std::move(locale);
    environmentLocale().reset();
}

icu::Locale Locale::icuLocale() const {
    // Only a hyphenated identifier with no underscore is tried as a BCP 47 tag, so "de-DE" reads
    // as German in Germany while "de_DE" takes ICU's plain form.
    if (identifier_.find('-') != std::string::npos && identifier_.find('_') == std::string::npos) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale tagged = icu::Locale::forLanguageTag(identifier_, status);
        if (U_SUCCESS(status) && !tagged.isBogus()) return tagged;
    }
    icu::Locale plain(identifier_.c_str());
    // A malformed identifier falls back to the root locale's data.
    if (plain.isBogus()) return icu::Locale::getRoot();
    return plain;
}

std::optional<std::string> Locale::languageCode() const {
    std::string code = icuLocale().getLanguage();
    if (code.empty()) return std::nullopt;
    return code;
}

std::optional<std::string> Locale::regionCode() const {
    std::string code = icuLocale().getCountry();
    if (code.empty()) return std::nullopt;
    return code;
}

std::optional<std::string> Locale::measurementSystem() const {
    UErrorCode status = U_ZERO_ERROR;
    // ICU looks the system up by the locale's canonical name: "en_US" answers UMS_US and "de_DE"
    // UMS_SI.
    UMeasurementSystem system = ulocdata_getMeasurementSystem(icuLocale().getName(), &status);
    if (U_FAILURE(status)) return std::nullopt;
    switch (system) {
    case UMS_SI: return "Metric";
    case UMS_US: return "U.S.";
    case UMS_UK: return "U.K.";
    default: return std::nullopt;
    }
}
