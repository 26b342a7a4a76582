/*
 * Checks the string helpers against tables of inputs and expected outputs. The helpers cover
 * truncation by characters and by bytes, file-name, identifier, splitting and capitalising
 * conveniences, hex digests, AES round trips and filling printf-style placeholders. Each
 * table-driven loop streams the input into the failure message so a failing row can be told apart.
 * Encryption gives a different output on each call, so the AES test compares decryptions rather
 * than cipher texts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AES.h"
#include "StringExtensions.h"

// An input no longer than the limit comes back unchanged, whatever its byte length. A longer one
// keeps its first 30 characters and then gets the ellipsis, so a 31-character input yields 30
// characters plus the ellipsis. The combining-accent row shows that e plus its accent counts as a
// single character.
TEST(Truncated, CountsCharactersNotBytes) {
    const std::string ell = "\xE2\x80\xA6";
    std::string thirty(30, 'a');
    std::string emoji;
    for (int i = 0; i < 30; ++i) emoji += "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB";  // one grapheme each
    struct Case {
        std::string in, out;
    } cases[] = {
        {thirty, thirty},
        {thirty + "b", thirty + ell},
        {emoji, emoji},
        {emoji + "x", emoji + ell},
        {"", ""},
        {"e\xCC\x81" + std::string(30, 'z'), "e\xCC\x81" + std::string(29, 'z') + ell},  // e + combining accent
    };
    for (const auto& c : cases) EXPECT_EQ(truncated(c.in, 30, ell), c.out) << c.in;
    // Each eleven-byte sequence counts as one character, so the thirty copies give 30.
    EXPECT_EQ(characterCount(emoji), 30u);
}

// A byte budget (what a stored text may take) never splits a character
// and never lets bytes that are not UTF-8 through.
TEST(TruncatedToBytes, CutsWhereACharacterEndsAndStaysValidUTF8) {
    const std::string accent = "e\u0301";  // e + combining acute: one character, three bytes
    std::string accents;
    for (int i = 0; i < 4; ++i) accents += accent;
    struct Case {
        std::string in;
        std::size_t limit;
        std::string out;
    };
    // Euro signs take three bytes each, so four of them need 12 and only three fit in 10. "ab"
    // plus four accented e's is 14 bytes; two accents reach 8, a third would reach 11, so the cut
    // falls after the second. With a budget of 2 no whole character fits, and only the leading
    // code point is kept. Each invalid byte becomes U+FFFD, giving 8 bytes here.
    const std::vector<Case> cases{
        {"short", 10, "short"},
        {"exactly10!", 10, "exactly10!"},
        {"abcdefghijkl", 10, "abcdefghij"},
        {"\u20AC\u20AC\u20AC\u20AC", 10, "\u20AC\u20AC\u20AC"},  // not within a euro sign
        {"ab" + accents, 10, "ab" + accent + accent},            // not between the e and its accent
        {accents, 2, "e"},  // one character too long for the budget: its first code point
        {"a\xFF-\xC3", 10, "a\uFFFD-\uFFFD"},
        {"", 10, ""},
        {"abc", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(truncatedToBytes(c.in, c.limit), c.out) << c.in << " / " << c.limit;
    // A 5 MiB input must still be cut to exactly the 1024-byte budget.
    std::string huge(5 * 1024 * 1024, 'x');
    EXPECT_EQ(truncatedToBytes(huge, 1024), std::string(1024, 'x'));
}

TEST(StringConveniences, Table) {
    // Slash, backslash, ?, %, *, |, quote, < and > are dropped, while the colon is kept.
    EXPECT_EQ(sanitizedFileName("a/b:c\\d?e%f*g|h\"i<j>k"), "ab:cdefghijk");
    // Umlauts fold to their base letter and ß to "ss"; spaces and punctuation vanish, so input
    // made only of punctuation yields the empty string.
    EXPECT_EQ(asciiIdentifier("Grüße, Welt!"), "GrusseWelt");
    EXPECT_EQ(asciiIdentifier("!?,."), "");
    // The separator goes after every second character but not at the end; a step of 0 leaves the
    // text unchanged.
    EXPECT_EQ(inserting("abcdef", 2, "-"), "ab-cd-ef");
    EXPECT_EQ(inserting("abc", 0, "-"), "abc");
    // The text is split at the middle separator, and with an odd count the extra word goes to the
    // second half. With no separator the first half is empty.
    EXPECT_EQ(splitInHalf("a b c d", " "), std::make_pair(std::string("a b"), std::string("c d")));
    EXPECT_EQ(splitInHalf("a b c", " "), std::make_pair(std::string("a"), std::string("b c")));
    EXPECT_EQ(splitInHalf("abc", " "), std::make_pair(std::string(""), std::string("abc")));
    EXPECT_EQ(capitalizingFirstLetter("élan vital"), "Élan vital");
    EXPECT_EQ(capitalizingFirstLetter(""), "");
}

TEST(StringConveniences, Digests) {
    EXPECT_EQ(sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A 64-byte digest gives 128 hex digits.
    EXPECT_EQ(sha512("").size(), 128u);
    EXPECT_EQ(sha512("").substr(0, 16), "cf83e1357eefb8bd");
    // Each byte becomes two lowercase hex digits with its leading zero kept.
    EXPECT_EQ(hexString(Data{0x00, 0x0f, 0xff}), "000fff");
    EXPECT_EQ(hexString(Data{}), "");
}

TEST(AES, RoundTripWrongKeyAndShortBuffers) {
    auto cipher = aesEncrypted("hello wörld", "key");
    ASSERT_TRUE(cipher);
    EXPECT_NE(*cipher, *aesEncrypted("hello wörld", "key"));  // fresh IV each time
    EXPECT_EQ(aesDecrypted(*cipher, "key"), "hello wörld");
    // aesDecrypted reports failure as an empty result instead of throwing, both for a wrong key
    // and for a short input.
    EXPECT_FALSE(aesDecrypted(*cipher, "other key"));
    EXPECT_FALSE(aesDecrypted("AAAA", "key"));  // fewer than 16 bytes
    // aesDecrypt throws AESError both below 16 bytes and at exactly 16, where there is no cipher
    // text after the IV.
    EXPECT_THROW(aesDecrypt("key", Data(5)), AESError);
    EXPECT_THROW(aesDecrypt("key", Data(16)), AESError);  // IV without cipher text
    // Keys longer than 32 bytes are cut: the same first 32 bytes decrypt.
    std::string longKey(40, 'k');
    auto c2 = aesEncrypted("x", longKey);
    std::string samePrefix(32, 'k');
    samePrefix += "different";
    EXPECT_EQ(aesDecrypted(*c2, samePrefix), "x");
}

TEST(StringExtensionsTest, FormattedFillsPlaceholdersInTurnOrByPosition) {
    struct Case {
        std::string format;
        std::vector<std::string> arguments;
        std::string expected;
    };
    // %@ and %s take arguments in turn, and %n$@ takes argument n. A placeholder with no matching
    // argument, including an out-of-range position, stays as written. A lone % stays, and
    // substituted text is not scanned again for placeholders.
    const Case cases[] = {
        {"Version %@", {"1.0"}, "Version 1.0"},
        {"%@ (%@)", {"Backup", "today"}, "Backup (today)"},
        {"%2$@ – %1$@", {"Backup", "today"}, "today – Backup"},
        {"Input: %s", {"a, b"}, "Input: a, b"},
        {"%@ and %@", {"one"}, "one and %@"},
        {"100% sure: %@", {"yes"}, "100% sure: yes"},
        {"%@", {"%@ stays"}, "%@ stays"},
        {"no placeholder", {"x"}, "no placeholder"},
        {"%3$@ %1$@", {"a", "b"}, "%3$@ a"},
        {"ends with %", {}, "ends with %"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatted(c.format, c.arguments), c.expected) << c.format;
}
