/*
 * Tests JSON reading and writing and a few locale queries: jsonDictionary accepts only a complete
 * top-level object, jsonData refuses non-finite numbers and non-object roots and reads back equal
 * to what it wrote, and the locale functions are checked against a table of identifiers.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "JSONObject.h"
#include "LocaleExtensions.h"

TEST(JSONObject, OnlyObjectsReadBack) {
    auto object = jsonDictionary(dataFromString(R"({"a":1,"b":[true,null,"x"]})"));
    ASSERT_TRUE(object);
    EXPECT_EQ((*object)["a"], 1);
    EXPECT_EQ((*object)["b"][2], "x");
    // Arrays, bare strings, numbers, truncated text and empty input all give no dictionary.
    for (const char* text : {"[1,2]", "\"a\"", "3", "{", ""})
        EXPECT_FALSE(jsonDictionary(dataFromString(text))) << text;
}

TEST(JSONObject, WritesPrettyPrintedAndRefusesWhatJSONCannotHold) {
    JSONObject object = {{"name", "Ä"}, {"list", {1, 2.5, false}}};
    auto data = jsonData(object);
    ASSERT_TRUE(data);
    // A newline in the output is how the test sees the pretty-printed form.
    EXPECT_NE(stringFromData(*data).find('\n'), std::string::npos);
    EXPECT_EQ(jsonDictionary(*data), object);
    EXPECT_FALSE(jsonData(JSONObject{{"x", NAN}}));
    EXPECT_FALSE(jsonData(JSONObject::array({1})));
    EXPECT_DOUBLE_EQ(toleranceA, 1e-16);
    EXPECT_DOUBLE_EQ(toleranceBValue(), 1e-16);
}

TEST(LocaleQuestions, Table) {
    // In this table, languages other than English and German fall back to "en", a locale without a
    // country reports "DE", and only the two English locales are not metric.
    struct Case {
        const char* locale;
        bool metric;
        const char* language;
        const char* country;
    } cases[] = {
        {"en_US", false, "en", "US"}, {"en_GB", false, "en", "GB"}, {"de_DE", true, "de", "DE"},
        {"fr_FR", true, "en", "FR"},  {"de", true, "de", "DE"},      {"it", true, "en", "DE"},
    };
    for (const auto& c : cases) {
        Locale locale(c.locale);
        EXPECT_EQ(isMetric(locale), c.metric) << c.locale;
        EXPECT_EQ(supportedLanguageCode(locale), c.language) << c.locale;
        EXPECT_EQ(countryCodeOrDefault(locale), c.country) << c.locale;
    }
}

TEST(LocaleQuestions, CapitalizeFirstLetterInPlace) {
    // Only a leading letter changes, including a non-ASCII one; empty text and a leading digit
    // stay as they are.
    for (auto [in, out] : {std::pair{"hello World", "Hello World"}, {"ägypten", "Ägypten"}, {"", ""}, {"1a", "1a"}}) {
        std::string text = in;
        capitalizeFirstLetter(text);
        EXPECT_EQ(text, out);
    }
}
