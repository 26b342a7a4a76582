/*
 * Checks that UUID generates random version 4 identifiers as 36-character upper-case text, that
 * parsing accepts only the hyphenated 8-4-4-4-12 hex layout in either case, and that the JSON
 * codec round-trips through that same text. It also checks that ProcessInfo's globally unique
 * strings start with a parseable UUID followed by the process id.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <unordered_set>

#include "JSON.h"
#include "ProcessInfo.h"
#include "UUID.h"

namespace {

TEST(UUID, NewIdentifiersAreRandomVersion4InCanonicalUpperCase) {
    std::unordered_set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string text = UUID().uuidString();
        ASSERT_EQ(text.size(), 36u);
        for (std::size_t k = 0; k < text.size(); ++k) {
            // The hyphens sit after groups of 8, 4, 4 and 4 digits: 8, then 8 + 1 + 4 = 13, then
            // 18, then 23.
            if (k == 8 || k == 13 || k == 18 || k == 23) {
                ASSERT_EQ(text[k], '-') << text;
            } else {
                ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(text[k])) || (text[k] >= 'A' && text[k] <= 'F'))
                    << text;
            }
        }
        // Index 14 is the first digit of the third group and carries the version, so '4' marks a
        // random identifier.
        EXPECT_EQ(text[14], '4') << text;
        // Index 19 opens the fourth group and carries the variant; 8, 9, A or B are the digits
        // whose top two bits are 10.
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
        seen.insert(text);
    }
    // A single repeated value among the 100 would shrink the set and fail here.
    EXPECT_EQ(seen.size(), 100u);
}

TEST(UUID, ParsesCanonicalTextInEitherCaseAndRejectsTheRest) {
    auto parsed = UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), parsed);
    // Rejected in turn: empty text, no hyphens, one digit short, one digit long, a non-hex G, an
    // underscore for a hyphen, braces, and extra trailing groups.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                            "E621E1F8_C36C-495A-93FC-0C247A3E6E5F", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5}",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5F-4312-00000A1B2C3D4E5F"}) {
        EXPECT_FALSE(UUID::fromString(bad)) << bad;
    }
    UUID value;
    EXPECT_THROW(from_json(JSONValue("not a uuid"), value), DecodingError);
    EXPECT_THROW(from_json(JSONValue(5), value), DecodingError);
    from_json(JSONValue("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), value);
    EXPECT_EQ(value, *parsed);
    JSONValue json;
    to_json(json, value);
    // Decoded from lower case, the value still encodes as upper case.
    EXPECT_EQ(json, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
}

TEST(ProcessInfo, GloballyUniqueStringsDifferAndNameTheProcess) {
    std::unordered_set<std::string> seen;
    const std::string pid = "-" + std::to_string(::getpid()) + "-";
    for (int i = 0; i < 1000; ++i) {
        std::string text = ProcessInfo::processInfo().globallyUniqueString();
        ASSERT_TRUE(UUID::fromString(text.substr(0, 36))) << text;
        EXPECT_EQ(text.compare(36, pid.size(), pid), 0) << text;
        // For pid 4321 the suffix "-4321-" is 6 characters, so the whole string is 36 + 6 + 16 =
        // 58.
        EXPECT_EQ(text.size(), 36 + pid.size() + 16) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 1000u);
    EXPECT_EQ(ProcessInfo::processInfo().processIdentifier(), int(::getpid()));
}

}  // namespace
