/*
 * Tests JSONHelper's decode and encode on a small Sample type that has custom to_json and
 * from_json functions. The from_json function throws typed DecodingErrors for a non-object or a
 * missing name. The fixture sends FileErrorLogger output to a temporary directory so that each
 * test can count the lines written for its failures, and TearDown turns the logger off again.
 * Base64 helpers and UTF-8 sanitising are checked alongside.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "CodabeHelper.h"
#include "Logger.h"
#include "RunLoop.h"
#include "TempDir.h"

namespace {

struct Sample {
    std::string name;
    double value = 0;
};

void to_json(JSONValue& j, const Sample& s) {
    j["name"] = s.name;
    j["value"] = s.value;
}

// A missing "value" falls back to 0.0, while a "name" of the wrong type makes get throw.
void from_json(const JSONValue& j, Sample& s) {
    if (!j.is_object()) throw DecodingError::typeMismatch("Dictionary", "root");
    if (!j.contains("name")) throw DecodingError::keyNotFound("name");
    s.name = j.at("name").get<std::string>();
    s.value = j.value("value", 0.0);
}

class JSONHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        FileErrorLogger::setLogDirectory(URL::fileURLWithPath(dir.path(), true));
        FileErrorLogger::setIsEnabled(true);
    }
    void TearDown() override {
        FileErrorLogger::setLogDirectoryValue(std::nullopt);
        FileErrorLogger::setIsEnabled(false);
    }
    // Gathers the lines from every file in the directory, so the count does not depend on how the
    // logger names or splits its files.
    std::vector<std::string> logLines() {
        std::vector<std::string> lines;
        for (auto& e : std::filesystem::directory_iterator(dir.path())) {
            std::ifstream in(e.path());
            for (std::string l; std::getline(in, l);) lines.push_back(l);
        }
        return lines;
    }
    TestRunLoop loop;
    TempDir dir;
};

}  // namespace

TEST_F(JSONHelperTest, AbsentOrEmptyInputGivesNothingAndLogsNothing) {
    // Absent input, empty input and an absent value give no result without being logged as
    // failures.
    EXPECT_FALSE(JSONHelper::decode<Sample>(std::nullopt));
    EXPECT_FALSE(JSONHelper::decode<Sample>(Data{}));
    EXPECT_FALSE(JSONHelper::encode<Sample>(std::optional<Sample>()));
    EXPECT_TRUE(logLines().empty());
}

TEST_F(JSONHelperTest, DecodeFailuresLogOneLineEach) {
    // The four inputs are malformed text, a non-object root, a missing key, and a key of the wrong
    // type.
    for (const char* bad : {"{not json", "[1,2]", "{\"value\":1}", "{\"name\":5}"}) {
        EXPECT_FALSE(JSONHelper::decode<Sample>(dataFromString(bad))) << bad;
    }
    auto lines = logLines();
    ASSERT_EQ(lines.size(), 4u);
    for (const auto& l : lines) EXPECT_NE(l.find(": CodabeHelper.decode:"), std::string::npos) << l;
    for (const auto& l : lines) EXPECT_NE(l.find(": decodeError: "), std::string::npos) << l;
}

TEST_F(JSONHelperTest, RoundTripKeepsKeyOrder) {
    auto data = JSONHelper::encode(Sample{"Grüße", 2.5});
    ASSERT_TRUE(data);
    // Keys appear in the order to_json inserts them, not sorted.
    EXPECT_EQ(stringFromData(*data), "{\"name\":\"Grüße\",\"value\":2.5}");
    auto back = JSONHelper::decode<Sample>(data);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "Grüße");
}

TEST_F(JSONHelperTest, NonFiniteNumberFailsTheEncodeAndIsLogged) {
    // Both values fail the encode, and each failure adds one log line.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(JSONHelper::encode(Sample{"x", bad}));
    }
    auto lines = logLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(": CodabeHelper.encode:"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(": encodeError: "), std::string::npos);
}

TEST_F(JSONHelperTest, InvalidUTF8IsReplacedNotDropped) {
    auto data = JSONHelper::encode(Sample{std::string("a\xff") + "b", 1});
    ASSERT_TRUE(data);
    // The bad byte becomes a replacement sequence between "a" and "b", and a whole-number double
    // is written with ".0".
    EXPECT_EQ(stringFromData(*data), "{\"name\":\"a\xEF\xBF\xBD" "b\",\"value\":1.0}");
    // A lone lead byte gives one replacement sequence, while the three-byte run gives three, one
    // for each byte. The valid two-byte and four-byte sequences stay as they are.
    EXPECT_EQ(sanitizedUTF8("ok \xC3\xA9 \xC3 \xED\xA0\x80 \xF0\x9F\x98\x80"),
              "ok \xC3\xA9 \xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD \xF0\x9F\x98\x80");
}

TEST(Base64, RoundTripAndMalformedInput) {
    // Lengths 0 to 6 cover each remainder modulo 3 and so each padding form.
    for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        auto text = base64EncodedString(dataFromString(s));
        auto back = dataFromBase64(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(stringFromData(*back), s);
    }
    EXPECT_EQ(base64EncodedString(dataFromString("foobar")), "Zm9vYmFy");
    EXPECT_FALSE(dataFromBase64("Zm9v!"));
    // Text whose length is not a multiple of 4, and padding before the end, are both rejected.
    EXPECT_FALSE(dataFromBase64("Zm9"));
    EXPECT_FALSE(dataFromBase64("Z=9v"));
    // The second argument lets spaces and line breaks inside the text be skipped.
    EXPECT_EQ(stringFromData(*dataFromBase64("Zm 9v\nYmFy", true)), "foobar");
}
