/*
 * Checks how a date becomes a relative-time key, a unit name with Ago or In plus a count, and how
 * that key becomes localized text. The key uses the largest calendar unit whose count is not zero.
 * Weeks win over days only when the day count is a whole multiple of seven. The tests run on the
 * DatesTest clock in Berlin time and move the clock where daylight saving matters. They also check
 * that every key has English and German text taking one count, and which placeholders
 * localizedStringWithFormat fills.
 */
#include <cmath>
#include <string>
#include <utility>

#include "DateTestSupport.h"
#include "ModuleBundle.h"

namespace {

using Key = std::pair<std::string, std::int64_t>;

// Seconds per unit, used to place dates at fixed distances from the test clock's now.
constexpr double minute = 60;
constexpr double hour = 3600;
constexpr double day = 86400;

// Now is Monday 2026-01-05 10:00 in Berlin (no daylight saving nearby).
TEST_F(DatesTest, RelativeTimeChoosesTheFirstUnitThatIsNotZero) {
    Date now = Date::now();
    struct Case {
        const char* what;
        Date date;
        Key expected;
    } cases[] = {
        {"now", now, {"MinutesIn", 0}},
        {"40 s ago", now - 40, {"MinutesIn", 0}},
        {"30 s ahead", now + 30, {"MinutesIn", 0}},
        {"1 min 30 s ago", now - 90, {"MinutesAgo", 1}},
        {"59 min ago", now - 59 * minute, {"MinutesAgo", 59}},
        {"5 min ahead", now + 5 * minute, {"MinutesIn", 5}},
        {"90 min ago", now - 90 * minute, {"HoursAgo", 1}},
        {"2 h 10 min ahead", now + 2 * hour + 10 * minute, {"HoursIn", 2}},
        {"23 h 59 min ago", now - 23 * hour - 59 * minute, {"HoursAgo", 23}},
        {"1 d ago", now - day, {"DaysAgo", 1}},
        {"7 d ago", now - 7 * day, {"WeeksAgo", 1}},
        {"10 d ago", now - 10 * day, {"DaysAgo", 10}},
        {"14 d ago", now - 14 * day, {"WeeksAgo", 2}},
        {"21 d ago", now - 21 * day, {"WeeksAgo", 3}},
        {"28 d ago", wallDate(1, 2025, 12, 8, 10), {"WeeksAgo", 4}},
        {"30 d ago", wallDate(1, 2025, 12, 6, 10), {"DaysAgo", 30}},
        {"7 d ahead", now + 7 * day, {"WeeksIn", 1}},
        {"8 d ahead", now + 8 * day, {"DaysIn", 8}},
        {"1 month ago", wallDate(1, 2025, 12, 5, 10), {"MonthsAgo", 1}},
        {"1 month 6 d ago", wallDate(1, 2025, 11, 30, 10), {"MonthsAgo", 1}},
        {"1 month 5 d ahead", wallDate(1, 2026, 2, 10, 10), {"MonthsIn", 1}},
        {"1 year 11 months ago", wallDate(1, 2024, 2, 5, 10), {"YearsAgo", 1}},
        {"2 years ahead", wallDate(1, 2028, 1, 5, 10), {"YearsIn", 2}},
        {"not a date", Date(NAN), {"MinutesIn", 0}},
    };
    // Under a minute in either direction, NaN included, gives MinutesIn 0, so nothing reads as
    // zero minutes ago. Counts are truncated: 90 s is 1 minute and 23 h 59 min is 23 hours. Thirty
    // days fall short of the month back to December 5, so they stay days.
    for (const auto& c : cases) EXPECT_EQ(relativeTimeKey(c.date), c.expected) << c.what;
}

TEST_F(DatesTest, RelativeTimeCountsCalendarDaysAcrossDaylightSavingChanges) {
    struct Case {
        Date now;
        Date date;
        Key expected;
    } cases[] = {
        {wallDate(2, 2026, 3, 29, 12), wallDate(1, 2026, 3, 28, 12), {"DaysAgo", 1}},  // 23 h
        {wallDate(2, 2026, 3, 29, 12), wallDate(1, 2026, 3, 22, 12), {"WeeksAgo", 1}},
        {wallDate(1, 2026, 10, 25, 12), wallDate(2, 2026, 10, 24, 12), {"DaysAgo", 1}},  // 25 h
        {wallDate(2, 2026, 10, 24, 12), wallDate(1, 2026, 10, 31, 12), {"WeeksIn", 1}},  // 169 h
    };
    for (const auto& c : cases) {
        // Each case moves the test clock to its own now. A 23 or 25 hour span still counts as one
        // day, and 169 hours across the autumn change as one week.
        loop->setWallTime(c.now.timeIntervalSinceReferenceDate());
        EXPECT_EQ(relativeTimeKey(c.date), c.expected) << c.now.description() << " / " << c.date.description();
    }
}

TEST_F(DatesTest, RelativeTimeTextIsLocalizedWithTheLocalesNumbers) {
    Date now = Date::now();
    struct Case {
        bool english;
        Date date;
        const char* expected;
    } cases[] = {
        {true, now - 3 * hour, "3 h ago"},
        {true, now + 3 * day, "in 3 d"},
        {true, now - 40, "in 0 min"},
        {true, wallDate(1, 3260, 1, 5, 10), "in 1,234 y"},
        {false, now - 3 * hour, "vor 3 Std."},
        {false, now - 14 * day, "vor 2 Wo."},
        {false, wallDate(1, 3260, 1, 5, 10), "in 1.234 J."},
    };
    for (const auto& c : cases) {
        c.english ? pinAmerican() : pinGerman();
        // English uses en_US grouping, 1,234, German de_DE, 1.234; forty seconds ago reads in 0
        // min because it maps to MinutesIn 0.
        EXPECT_EQ(relativeTimeText(c.date), c.expected);
    }
}

TEST_F(DatesTest, EveryRelativeTimeKeyHasATextWithOneCount) {
    for (const char* language : {"en", "de"}) {
        Bundle::setPreferredLanguages(std::vector<std::string>{language});
        for (const char* key : {"YearsAgo", "YearsIn", "MonthsAgo", "MonthsIn", "WeeksAgo", "WeeksIn", "DaysAgo",
                                "DaysIn", "HoursAgo", "HoursIn", "MinutesAgo", "MinutesIn"}) {
            // The key must resolve to a translation rather than come back as itself, and
            // formatting it with 7 must place the count and leave no percent sign.
            std::string text = vorbaneBundle().localizedString(key);
            std::string filled = localizedStringWithFormat(text, 7);
            EXPECT_NE(text, key) << language;
            EXPECT_NE(filled.find('7'), std::string::npos) << language << " " << key << ": " << text;
            EXPECT_EQ(filled.find('%'), std::string::npos) << language << " " << key << ": " << text;
        }
    }
}

TEST_F(DatesTest, FormatFillsTheOneIntegerPlaceholderWithoutPrintf) {
    pinAmerican();
    struct Case {
        const char* format;
        std::int64_t count;
        const char* expected;
    } cases[] = {
        {"%d d ago", 5, "5 d ago"},
        {"vor %ld T.", 5, "vor 5 T."},
        {"%lld", 5, "5"},
        {"%i|%u|%@", 5, "5|%u|%@"},
        {"%u", 5, "5"},
        {"%@ items", 5, "5 items"},
        {"in %1$d min", 5, "in 5 min"},
        {"%1$lld / %1$@", 5, "5 / %1$@"},
        {"%2$d", 5, "%2$d"},
        {"%5d", 5, "5"},
        {"100%% in %d", 5, "100% in 5"},
        {"%d", 1234, "1,234"},
        {"%d", -3, "-3"},
        {"no count", 5, "no count"},
        {"YearsAgo", 5, "YearsAgo"},
        {"%s %n %x %", 5, "%s %n %x %"},
        {"%", 5, "%"},
        {"", 5, ""},
    };
    // Only the first placeholder is filled, a d, i or u with optional l or ll, or an @, with an
    // optional 1$ position and a width that is dropped. Later placeholders, positions other than
    // 1, and s, n or x conversions stay as written, while %% becomes one percent sign. The count
    // is grouped by locale, so 1234 reads 1,234 under en_US.
    for (const auto& c : cases) EXPECT_EQ(localizedStringWithFormat(c.format, c.count), c.expected) << c.format;

    pinGerman();
    EXPECT_EQ(localizedStringWithFormat("%d", 1234), "1.234");
}

}  // namespace
