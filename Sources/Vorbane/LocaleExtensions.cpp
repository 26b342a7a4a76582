/*
 * Answers locale questions with fixed fallbacks: no measurement system means not metric, no
 * language means English, and no region means Germany.
 */
#include "LocaleExtensions.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "StringExtensions.h"

bool isMetric(const Locale& locale) {
    auto system = locale.measurementSystem();
    if (!system) return false;
    // Lowering with the root locale keeps the comparison independent of the user's own locale.
    icu::UnicodeString lowered = icu::UnicodeString::fromUTF8(*system);
    lowered.toLower(icu::Locale::getRoot());
    std::string out;
    lowered.toUTF8String(out);
    return out == "metric";
}

std::string supportedLanguageCode(const Locale& locale) {
    std::string code = locale.languageCode().value_or("en");
    return code == "de" ? "de" : "en";
}

std::string countryCodeOrDefault(const Locale& locale) { return locale.regionCode().value_or("DE"); }

void capitalizeFirstLetter(std::string& text) { text = capitalizingFirstLetter(text); }
