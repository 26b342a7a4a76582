/*
 * Pins the behaviour of the locale-aware number, distance and duration formatters, plus two small
 * version and clamp helpers. A fixture sets both the current locale and the preferred language of
 * the unit texts, so that outputs such as "km", "mi", "Std." or "wd" are stable. Number tests
 * cover round trips, half-to-even rounding and whole-text parsing. They also cover the
 * step-by-step fallback in doubleFrom and the sign and space forms users type. Across formatters,
 * NaN, infinity and overflow are treated as unreadable input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Bundle.h"
#include "DistanceFormatter.h"
#include "DurationFormatter.h"
#include "NumberConversions.h"
#include "Versions.h"

namespace {

// Pins the current locale and the language of the unit texts.
class PinnedLocale : public ::testing::Test {
protected:
    // Sets the locale and the bundle language together, taking the language code from the same
    // identifier and using "en" when it has none.
    void pin(const std::string& identifier) {
        Locale::setCurrent(Locale(identifier));
        Bundle::setPreferredLanguages(std::vector<std::string>{Locale(identifier).languageCode().value_or("en")});
    }
    void SetUp() override { pin("en_US"); }
    // Clearing both to nullopt returns them to the defaults, so a later test does not inherit a
    // pinned German or French locale.
    void TearDown() override {
        Locale::setCurrent(std::nullopt);
        Bundle::setPreferredLanguages(std::nullopt);
    }
};

// Builds a formatter with the style set before the locale.
std::unique_ptr<NumberFormatter> formatter(const std::string& locale, NumberFormatter::Style style) {
    auto made = std::make_unique<NumberFormatter>();
    made->setNumberStyle(style);
    made->setLocale(Locale(locale));
    return made;
}

}  // namespace

TEST(NumberFormatterRoundTrip, EnglishAndGermanIncludingNegatives) {
    struct Case {
        const char* locale;
        double value;
        const char* text;
    } cases[] = {
        {"en_US", 1234.5, "1,234.5"},   {"en_US", -1234.5, "-1,234.5"}, {"en_US", -0.25, "-0.25"},
        {"de_DE", 1234.5, "1.234,5"},   {"de_DE", -1234.5, "-1.234,5"}, {"de_DE", -0.25, "-0,25"},
        {"de_DE", 1234567.125, "1.234.567,125"},
    };
    // Each case goes both ways, directly on the formatter and through the stringFromDouble and
    // doubleFrom helpers, so both paths must agree on the same text.
    for (const auto& c : cases) {
        auto f = formatter(c.locale, NumberFormatter::Style::decimal);
        EXPECT_EQ(f->stringFromNumber(c.value), c.text) << c.locale;
        EXPECT_EQ(f->numberFromString(c.text), c.value) << c.locale << " " << c.text;
        EXPECT_EQ(stringFromDouble(*f, c.value), c.text);
        EXPECT_EQ(doubleFrom(*f, stringFromDouble(*f, c.value)), c.value) << c.text;
    }
}

// With no fraction digits, a tie goes to the even neighbour: 2.5 to 2, 3.5 to 4, and -2.5 to -2
// with the sign kept.
TEST(NumberFormatterRoundTrip, RoundsHalfToEven) {
    auto f = formatter("en_US", NumberFormatter::Style::decimal);
    f->setMaximumFractionDigits(0);
    EXPECT_EQ(f->stringFromNumber(2.5), "2");
    EXPECT_EQ(f->stringFromNumber(3.5), "4");
    EXPECT_EQ(f->stringFromNumber(-2.5), "-2");
    f->setMaximumFractionDigits(2);
    EXPECT_EQ(f->stringFromNumber(0.125), "0.12");  // exactly representable: a true half
    // 0.375 is also an exact half, and its last kept digit 7 is odd, so it rounds up to 0.38.
    EXPECT_EQ(f->stringFromNumber(0.375), "0.38");
}

TEST(NumberFormatterRoundTrip, ParsingConsumesTheWholeText) {
    auto en = formatter("en_US", NumberFormatter::Style::decimal);
    // Trailing letters, an empty text, a second decimal point and a doubled minus all give no
    // number rather than a partial reading.
    for (const char* text : {"12abc", "1,234.5x", "", "abc", "1.2.3", "--1"}) EXPECT_FALSE(en->numberFromString(text)) << text;
    // Surrounding spaces are accepted even though other extra characters are not.
    EXPECT_EQ(en->numberFromString(" 42 "), 42);
    auto de = formatter("de_DE", NumberFormatter::Style::decimal);
    // A German decimal formatter does not accept a trailing currency sign.
    EXPECT_FALSE(de->numberFromString("12,5 €"));
}

// doubleFrom tries more readings when the formatter's own style fails, and gives 0 when none
// succeeds.
TEST(NumberConversions, FallBackStepByStep) {
    auto currency = formatter("de_DE", NumberFormatter::Style::currency);
    EXPECT_DOUBLE_EQ(doubleFrom(*currency, "12,50"), 12.5);       // the decimal formatter in German
    EXPECT_DOUBLE_EQ(doubleFrom(*currency, "-12,50 kg"), -12.5);  // the cleaning keeps the minus sign
    EXPECT_DOUBLE_EQ(doubleFrom(*currency, "abc"), 0);
    auto none = formatter("de_DE", NumberFormatter::Style::none);
    EXPECT_DOUBLE_EQ(doubleFrom(*none, "1 234"), 1234);            // read again without white space
    EXPECT_DOUBLE_EQ(doubleFrom(*none, "x7.5y"), 7.5);             // only the plain "C" reading takes it
    auto en = formatter("en_US", NumberFormatter::Style::currency);
    // Currency style writes the minus before the dollar sign, and doubleFrom reads that form back.
    EXPECT_EQ(stringFromDouble(*en, -1234.5), "-$1,234.50");
    EXPECT_DOUBLE_EQ(doubleFrom(*en, "-$1,234.50"), -1234.5);
}

// Covers a leading minus, the Unicode minus sign, a trailing minus, and a minus after a currency
// sign or code, each typed with ordinary spaces where the locale writes non-breaking ones.
TEST(NumberConversions, KeepTheSignAndReadSpacesAsTyped) {
    using Style = NumberFormatter::Style;
    // U+00A0 and U+202F as the locales write them; the typed texts use ordinary spaces.
    struct Case {
        const char* locale;
        Style style;
        const char* text;
        double value;
    } cases[] = {
        {"de_DE", Style::currency, "-1.234,50 €", -1234.5},
        {"de_DE", Style::currency, "-1.234,50\u00A0€", -1234.5},
        {"de_DE", Style::currency, "1.234,50 €", 1234.5},
        {"de_DE", Style::currency, "\u22121.234,50 €", -1234.5},
        {"de_DE", Style::currency, "1.234,50- €", -1234.5},
        {"de_DE", Style::currency, "-5", -5},
        {"de_DE", Style::decimal, "12,5-", -12.5},
        {"de_DE", Style::decimal, "\u221212,5", -12.5},
        {"fr_FR", Style::currency, "-1 234,50 €", -1234.5},
        {"fr_FR", Style::currency, "1 234,50 €", 1234.5},
        {"fr_FR", Style::currency, "1\u202F234,50\u00A0€", 1234.5},
        {"fr_FR", Style::currency, "\u22121 234,50 €", -1234.5},
        {"fr_FR", Style::currency, "1 234,50 €-", -1234.5},
        {"fr_FR", Style::decimal, "-1 234 567,5", -1234567.5},
        {"fr_FR", Style::decimal, "1 234,5-", -1234.5},
        {"en_US", Style::currency, "-5", -5},
        {"en_US", Style::currency, "5-", -5},
        {"en_US", Style::currency, "$-1.50", -1.5},
        {"en_US", Style::currency, "EUR -7", -7},
        {"en_US", Style::currency, "12-50", 1250},  // a minus inside the digits is no sign
        {"en_US", Style::decimal, "-1,234.5", -1234.5},
        {"en_US", Style::decimal, "1,234.5-", -1234.5},
    };
    // A fresh formatter per case means no setting carries over between locales or styles.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(doubleFrom(*formatter(c.locale, c.style), c.text), c.value) << c.locale << " " << c.text;
}

// Each of these texts gives 0, the same result as text with no number. A "1" followed by 400
// zeros, like 1e400, is beyond the largest double.
TEST(NumberConversions, NoNumberForNotANumberInfinityOrOverflow) {
    using Style = NumberFormatter::Style;
    for (const char* locale : {"de_DE", "fr_FR", "en_US"})
        for (Style style : {Style::decimal, Style::currency})
            for (std::string text : std::vector<std::string>{"NaN", "nan", "-NaN", "∞", "-∞", "\u2212∞", "inf", "-inf", "Infinity", "1e400",
                                     "1E400", "-1e400", "1e400 €", "1" + std::string(400, '0')}) {
                // Every locale, style and text is combined, so no pair can slip past the check.
                double value = doubleFrom(*formatter(locale, style), text);
                EXPECT_EQ(value, 0) << locale << " " << int(style) << " " << text;
            }
}

using DistanceFormatterTest = PinnedLocale;

// The formatter is made before pin, so the locale is read at each call: 12340 m becomes 12.34 km
// in German, while 800 m is 0.497 mi in English and is written as 0.5 mi.
TEST_F(DistanceFormatterTest, PrintsKilometresOrMilesByLocale) {
    DistanceFormatter distance;
    pin("de_DE");
    EXPECT_EQ(distance.string(12340), "12,34 km");
    EXPECT_EQ(distance.string(1234567), "1234,57 km");  // no grouping
    // A value that holds no number is written as zero in the locale's unit.
    EXPECT_EQ(distance.string(std::any(std::string("x"))), "0 km");
    pin("en_US");
    EXPECT_EQ(distance.string(800), "0.5 mi");
    EXPECT_EQ(distance.string(std::any(1609.344)), "1 mi");
}

// A bare number takes the locale's unit: 5 means 5 km, 5000 m, in German, and 5 mi, 8046.72 m, in
// English. An explicit unit overrides it.
TEST_F(DistanceFormatterTest, ReadsTypedDistancesWithTheLocaleUnitAsDefault) {
    DistanceFormatter distance;
    pin("de_DE");
    EXPECT_DOUBLE_EQ(distance.distance("5"), 5000);
    EXPECT_DOUBLE_EQ(distance.distance("1,5 km"), 1500);
    EXPECT_DOUBLE_EQ(distance.distance("800 m"), 800);
    // A negative result marks text that could not be read.
    EXPECT_LT(distance.distance("abc"), 0);
    pin("en_US");
    EXPECT_DOUBLE_EQ(distance.distance("5"), 5 * 1609.344);
    EXPECT_DOUBLE_EQ(distance.distance("1.5 km"), 1500);
    EXPECT_LT(distance.distance("5 parsecs"), 0);
}

TEST_F(DistanceFormatterTest, NotANumberInfinityAndOverflowAreUnreadable) {
    DistanceFormatter distance;
    for (const char* locale : {"de_DE", "fr_FR", "en_US"}) {
        pin(locale);
        for (const char* text : {"NaN", "nan km", "∞", "∞ km", "inf", "inf mi", "1e400", "1e400 km", "1E400 m", "-1e400"})
            EXPECT_LT(distance.distance(text), 0) << locale << " " << text;  // also false for NaN
    }
}

using DurationFormatterTest = PinnedLocale;

// The three flags choose working days, minutes and seconds. Without days the hours do not wrap:
// 100000 s is 27 h 46 min 40 s and is written as 27:46. With days, 32400 s is one 28800 s working
// day plus 3600 s.
TEST_F(DurationFormatterTest, ClockStrings) {
    DurationFormatter d;
    struct Case {
        double seconds;
        bool days, minutes, secs;
        const char* text;
    } cases[] = {
        {3725, false, true, true, "01:02:05"},
        {3725, false, true, false, "01:02"},
        {3725, false, false, false, "01"},
        {-90, false, true, false, "-00:01"},
        {100000, false, true, false, "27:46"},
        {32400, true, true, false, "1wd 01:00"},
        {NAN, false, true, false, "00:00"},
        {INFINITY, true, true, false, "00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(d.clockString(c.seconds, c.days, c.minutes, c.secs), c.text) << c.seconds;
    // Out of the caller's contract, but answered without undefined behaviour.
    d.workingDayLengthSeconds = 0;
    // With a zero day length the days flag has no effect and the plain hours are written.
    EXPECT_EQ(d.clockString(3600, true, true, false), "01:00");
    EXPECT_FALSE(d.clockString(1e30, false, true, true).empty());
}

TEST_F(DurationFormatterTest, DecimalStringsAndParsingInBothLocales) {
    DurationFormatter d;
    // The third argument adds the unit; the fourth gives the fraction digits.
    EXPECT_EQ(d.decimalString(5400, false, true, 2), "1.5 h");
    EXPECT_EQ(d.decimalString(5400, false, false, 2), "1.5");
    EXPECT_EQ(d.decimalString(-5400, false, false, 2), "-1.5");
    EXPECT_EQ(d.seconds("1:30", 2), 5400);
    EXPECT_EQ(d.seconds("2", 2), 7200);
    // The working-day part counts 28800 s, the day length in effect here.
    EXPECT_EQ(d.seconds("1wd 2:00", 2), 28800 + 7200);
    EXPECT_EQ(d.seconds("1.5h", 2), 5400);
    // Empty text and text with a bad digit give no duration.
    EXPECT_FALSE(d.seconds("", 2));
    EXPECT_FALSE(d.seconds("1:3x", 2));
    // After this setup, string writes working days: 43200 / 28800 = 1.5 wd.
    d.setup(true, 28800, true);
    EXPECT_EQ(d.string(43200, true), "1.5 wd");
    EXPECT_EQ(d.string(std::any(43200.0)), "1.5 wd");
    // A value holding a string is not converted, even when it looks like a number.
    EXPECT_FALSE(d.string(std::any(std::string("1"))));

    pin("de_DE");
    DurationFormatter german;
    // pin does not reach the percentage formatter, so its locale is set on its own.
    german.percentageFormatter->setLocale(Locale("de_DE"));
    EXPECT_EQ(german.decimalString(5400, false, true, 2), "1,5 Std.");
    EXPECT_EQ(german.decimalString(-5400, false, false, 2), "-1,5");
    EXPECT_EQ(german.seconds("-1,5", 2), -5400);
    // The German working-day unit is read back from text with no space before it.
    EXPECT_EQ(german.seconds("1AT", 2), 28800);
}

// A leading minus applies to the whole duration: "-01:30" is minus one and a
// half hours, as clockString writes it.
TEST_F(DurationFormatterTest, NegativeDurationsRoundTrip) {
    for (const char* locale : {"de_DE", "fr_FR", "en_US"}) {
        pin(locale);
        DurationFormatter d;
        d.percentageFormatter->setLocale(Locale(locale));
        d.setup(false, 28800, false);
        // Every value is a whole number of minutes, for example -100020 s is 27 h 47 min, so the
        // minutes-only clock text loses nothing on the way back.
        for (double seconds : {-5400.0, -60.0, -3600.0, -100020.0, 5400.0, 0.0}) {
            std::string clock = d.clockString(seconds, false, true, false);
            EXPECT_EQ(d.seconds(clock, 2), seconds) << locale << " " << clock;
            std::string withDays = d.clockString(seconds - 28800, true, true, false);
            EXPECT_EQ(d.seconds(withDays, 2), seconds - 28800) << locale << " " << withDays;
        }
        for (double seconds : {-5400.0, -3600.0, -9000.0, 5400.0}) {
            std::string decimal = d.decimalString(seconds, false, true, 2);
            EXPECT_EQ(d.seconds(decimal, 2), seconds) << locale << " " << decimal;
        }
        EXPECT_EQ(d.seconds("-01:30", 2), -5400) << locale;
        EXPECT_EQ(d.seconds("\u221201:30", 2), -5400) << locale;
        // A space after the minus sign is accepted.
        EXPECT_EQ(d.seconds("- 1:30", 2), -5400) << locale;
        EXPECT_EQ(d.clockString(-5400, false, true, false), "-01:30");
    }
}

TEST_F(DurationFormatterTest, NotANumberInfinityAndOverflowGiveNoDuration) {
    for (const char* locale : {"de_DE", "fr_FR", "en_US"}) {
        pin(locale);
        DurationFormatter d;
        d.percentageFormatter->setLocale(Locale(locale));
        // Non-numbers are also refused inside either clock field. A reading of 1e306 is finite but
        // becomes about 3.6e309 when taken as hours times 3600, which is beyond the largest
        // double.
        for (const char* text : {"NaN", "nan", "∞", "-∞", "inf", "1e400", "-1e400", "NaN:30", "1:NaN", "1:∞", "1e400:00",
                                 "01:1e400", "1e306"})
            EXPECT_FALSE(d.seconds(text, 2)) << locale << " " << text;
    }
}

TEST(Versions, NumbersAndClamping) {
    // Parts are weighted 10000, 100 and 1: "2.10" gives 2 * 10000 + 10 * 100 = 21000, and an empty
    // middle part counts as 0.
    EXPECT_EQ(versionNumber("1.2.3"), 10203);
    EXPECT_EQ(versionNumber("2.10"), 21000);
    EXPECT_EQ(versionNumber("1..2"), 10200);
    EXPECT_EQ(versionNumber("1.x.2.9.9"), 10209);  // dropped without a gap
    // A single part and an empty text both give 0.
    EXPECT_EQ(versionNumber("7"), 0);
    EXPECT_EQ(versionNumber(""), 0);
    EXPECT_EQ(versionNumber("99999999999999999999.1"), 0);  // beyond 64 bits: no number
    EXPECT_EQ(clamp(5, 0, 3), 3);
    EXPECT_EQ(clamp(-1, 0, 3), 0);
    // When the lower bound is above the upper one, the upper bound wins.
    EXPECT_EQ(clamp(1, 5, 3), 3);
    EXPECT_DOUBLE_EQ(clamp(2.5, 0.0, 1.0), 1.0);
    EXPECT_FLOAT_EQ(clamp(-2.5f, 0.0f, 1.0f), 0.0f);
}
