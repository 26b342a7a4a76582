/*
 * Checks the JSON decoder's limits and number handling: nesting deeper than
 * JSONDecoder::maximumDepth is refused, whole numbers are kept as exact integers, the input must
 * hold exactly one document, and duplicate keys follow the chosen policy. Each case goes through
 * the parse helper, which wraps the text as data.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "JSON.h"
#include "URL.h"

namespace {

JSONValue parse(const std::string& text) { return JSONDecoder::parse(dataFromString(text)); }

// Builds depth copies of open around a single 1, so nested(2, "[", "]") gives [[1]].
std::string nested(std::size_t depth, const std::string& open, const std::string& close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += "1";
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
}

}  // namespace

TEST(JSONDecoder, RefusesNestingDeeperThanTheLimitBeforeBuildingIt) {
    const std::size_t limit = JSONDecoder::maximumDepth;
    EXPECT_EQ(limit, 64u);
    for (const auto& [open, close] : {std::pair<std::string, std::string>{"[", "]"}, {"{\"a\":", "}"}}) {
        SCOPED_TRACE(open);
        // The outer object counts as one level.
        EXPECT_NO_THROW(parse("{\"x\":" + nested(limit - 1, open, close) + ",\"y\":2}"));
        try {
            // With limit inner levels plus the outer object the depth is 65, one past the limit,
            // and the error message names the limit of 64.
            parse("{\"x\":" + nested(limit, open, close) + ",\"y\":2}");
            ADD_FAILURE() << "parsed";
        } catch (const DecodingError& e) {
            EXPECT_NE(std::string(e.what()).find("Nested deeper than 64 levels"), std::string::npos) << e.what();
        }
        // The shape that crashed: a deep value followed by another key, so
        // the object holding it grows after it is built.
        EXPECT_THROW(parse("{\"x\":" + nested(50000, open, close) + ",\"y\":2}"), DecodingError);
    }
    // Brackets inside strings are text, not nesting.
    EXPECT_EQ(parse("[\"" + std::string(1000, '[') + "\"]")[0].get<std::string>().size(), 1000u);
    // Input that ends inside an open array is an error, not a partial value.
    EXPECT_THROW(parse("{\"shortcuts\":["), DecodingError);
}

TEST(JSONDecoder, KeepsWholeNumbersExactAndLeavesOnlyTheRestAsDoubles) {
    struct Case {
        const char* text;
        JSONValue::value_t type;
        JSONValue expected;
    };
    using T = JSONValue::value_t;
    // A number whose exact decimal value is whole becomes an integer, unsigned when not negative,
    // even when written with a fraction or exponent; 100e-2 is exactly 1. 1.0000000000000001 stays
    // a double although it rounds to 1.0, and values outside the 64-bit ranges become doubles.
    const std::vector<Case> cases = {
        {"2.0", T::number_unsigned, 2u},
        {"1e3", T::number_unsigned, 1000u},
        {"100e-2", T::number_unsigned, 1u},
        {"0.0", T::number_unsigned, 0u},
        {"-0.0", T::number_integer, 0},
        {"-2.50e1", T::number_integer, -25},
        {"-9223372036854775808.0", T::number_integer, INT64_MIN},
        {"18446744073709551615.0", T::number_unsigned, UINT64_MAX},
        {"9007199254740993.0", T::number_unsigned, 9007199254740993u},
        {"-9223372036854775809", T::number_float, -9223372036854775809.0},
        {"18446744073709551616", T::number_float, 18446744073709551616.0},
        {"1.5", T::number_float, 1.5},
        {"1.0000000000000001", T::number_float, 1.0},
        {"1e-400", T::number_float, 0.0},
        {"5", T::number_unsigned, 5u},
        {"-5", T::number_integer, -5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Each number sits in an array so that the document around it is valid.
        JSONValue value = parse(std::string("[") + c.text + "]")[0];
        EXPECT_EQ(value.type(), c.type);
        EXPECT_EQ(value, c.expected);
    }
    // 1e400 has no finite double, so it is refused, while 1e-400 above turns into 0.0.
    EXPECT_THROW(parse("[1e400]"), DecodingError);
}

TEST(JSONDecoder, OneDocumentOnlyAndDuplicateKeysAsAsked) {
    // A NUL ends the parser's input, so whatever follows it went unseen.
    for (const std::string& text : {std::string("{\"a\":1}") + '\0', std::string("{\"a\":1}") + '\0' + "{\"b\":2}",
                                    std::string("[\"a") + '\0' + "b\"]", std::string("{\"a\":1} 2")}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parse(text), DecodingError);
    }
    // Whitespace before and after the single document is allowed.
    EXPECT_EQ(parse(" \n\t{\"a\":1}\r\n "), JSONValue::parse("{\"a\":1}"));

    // By default the last value of a repeated key wins, at every level.
    const std::string twice = R"({"a":1,"b":{"c":2,"c":3},"a":4})";
    EXPECT_EQ(parse(twice), JSONValue::parse(R"({"a":4,"b":{"c":3}})"));  // as script engines read it
    try {
        // With DuplicateKeys::refused the repeat met first, c here, throws and is named in the
        // message.
        JSONDecoder::parse(dataFromString(twice), JSONDecoder::DuplicateKeys::refused);
        ADD_FAILURE() << "parsed";
    } catch (const DecodingError& e) {
        EXPECT_NE(std::string(e.what()).find("Duplicate key \"c\""), std::string::npos) << e.what();
    }
    // The same key in different objects is no duplicate.
    EXPECT_NO_THROW(JSONDecoder::parse(dataFromString(R"({"a":{"a":1},"b":[{"a":2},{"a":3}]})"),
                                       JSONDecoder::DuplicateKeys::refused));
}
