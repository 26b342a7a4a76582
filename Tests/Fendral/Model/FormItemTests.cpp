/*
 * Checks FormItem identity and equality, integer values written as decimal text, raw-value
 * conversions that reject numbers outside each enumeration, and localized texts that fall back to
 * their key.
 */
#include <gtest/gtest.h>

#include "FormItem.h"
#include "FormResource.h"
#include "FormValueTypes.h"

namespace {

// A default item is a separator, and two separators are equal only when they share an id. A copy
// keeps the id, so it equals its original.
TEST(FormItemTest, SeparatorsAreTellApartByIdOnly) {
    FormItem a;
    FormItem b;
    EXPECT_TRUE(a.isSeparator());
    EXPECT_NE(a, b);
    FormItem copy = a;
    EXPECT_EQ(a, copy);
    // A separator against an entry that looks empty but is enabled: name and value decide.
    FormItem enabledEmpty("", "", true);
    EXPECT_FALSE(enabledEmpty.isSeparator());
    // Against a non-separator only name and value count, so an enabled item with empty name and
    // value equals a separator without being one.
    EXPECT_EQ(a, enabledEmpty);
    // A name, a value or the enabled flag each on its own is enough to make an item a regular
    // entry.
    EXPECT_FALSE(FormItem("Name", "", false).isSeparator());
    EXPECT_FALSE(FormItem("", "v", false).isSeparator());
}

TEST(FormItemTest, EqualityIsNameAndValue) {
    FormItem plain("A", "1");
    // Enabled flag, indentation, colour and image are ignored by equality.
    EXPECT_EQ(plain, FormItem("A", "1", false, 3, NSColor::red(), FormItem::ImageType::system("star")));
    EXPECT_NE(plain, FormItem("A", "2"));
    EXPECT_NE(plain, FormItem("B", "1"));
    // Equal items still get distinct ids, so ids cannot stand in for equality.
    EXPECT_NE(plain.id(), FormItem("A", "1").id());
}

TEST(FormItemTest, IntegerValuesAreDecimalText) {
    struct Case {
        long long value;
        const char* text;
    };
    // Covers zero, negatives and the largest long long, whose text must keep all nineteen digits.
    for (auto [value, text] : {Case{42, "42"}, Case{-7, "-7"}, Case{0, "0"}, Case{-15, "-15"},
                               Case{9223372036854775807LL, "9223372036854775807"}}) {
        EXPECT_EQ(FormItem::withIntValue("n", value).value(), text);
    }
    // The optional attributes pass through unchanged alongside the converted value.
    auto item = FormItem::withIntValue("n", 5, false, 2, NSColor::blue(), FormItem::ImageType::library("x"));
    EXPECT_FALSE(item.isEnabled());
    EXPECT_EQ(item.indentationLevel(), 2);
    EXPECT_EQ(item.color(), NSColor::blue());
    EXPECT_EQ(item.image, FormItem::ImageType::library("x"));
}

// Each check pairs the largest valid raw value with the next one up; negatives are rejected as
// well.
TEST(FormValueTypesTest, RawValuesOutsideTheRangeGiveNone) {
    EXPECT_EQ(textInputTypeFromRawValue(3), TextInputType::email);
    EXPECT_EQ(textInputTypeFromRawValue(4), std::nullopt);
    EXPECT_EQ(datePickerModeFromRawValue(2), DatePickerMode::dateTime);
    EXPECT_EQ(datePickerModeFromRawValue(3), std::nullopt);
    EXPECT_EQ(formButtonStyleFromRawValue(1), FormButtonStyle::textOnly);
    EXPECT_EQ(formButtonStyleFromRawValue(2), std::nullopt);
    EXPECT_EQ(formButtonStyleFromRawValue(-1), std::nullopt);
}

TEST(FormResourceTest, TextsComeFromTheLibrarysBundleAndMissingKeysGiveTheKey) {
    for (const char* key : {"FormCancelButtonTitle", "FormCloseButtonTitle", "FormBackTitle", "FormSearchField",
                            "FormLockDurationLabel", "FormWorkingDayShort", "FormHourSemiShort",
                            "FormMinuteSemiShort", "FormMultilineDismissInfo"}) {
        // Each known key must resolve to real text, so a lookup that silently returns the key
        // fails here.
        EXPECT_NE(FormResource::localizedString(key), key) << key;
    }
    EXPECT_EQ(FormResource::localizedString("NoSuchKey"), "NoSuchKey");
}

}  // namespace
