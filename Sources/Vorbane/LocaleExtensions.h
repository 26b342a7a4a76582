#pragma once

#include <string>

#include "Locale.h"

// Questions to a locale. Pure functions, callable from any thread.

// The measurement system, lower-cased, is "metric" (U.S. and U.K. are not).
bool isMetric(const Locale& locale);
// "de" for a German locale, otherwise "en".
std::string supportedLanguageCode(const Locale& locale);
// The region code; "DE" when the locale names none.
std::string countryCodeOrDefault(const Locale& locale);

// The first character capitalised as a word's first letter, in place.
void capitalizeFirstLetter(std::string& text);
