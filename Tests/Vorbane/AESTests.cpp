/*
 * Checks the AES-256 CBC helpers against a published known answer and pins down three things: how
 * key text becomes 32 key bytes, how the encrypted form is laid out as a 16-byte IV followed by
 * padded cipher text, and which AESError case, message and status each failure carries. Two small
 * helpers turn hex text into Data and join Data values so that expected inputs can be written
 * inline.
 */
#include <gtest/gtest.h>

#include "AES.h"
#include "StringExtensions.h"

namespace {

Data hex(const std::string& text) {
    Data out;
    // Reads two characters per byte; an odd trailing character is skipped by the i + 1 bound, and
    // a non-hex pair makes std::stoi throw.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(std::uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Takes the first value by copy so the bytes can be appended to it and returned without touching
// the caller's Data.
Data concat(Data a, const Data& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// NIST SP 800-38A, F.2.5 (CBC-AES256.Encrypt).
const Data kNistKey = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const Data kNistIV = hex("000102030405060708090a0b0c0d0e0f");
const Data kNistPlain = hex(
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
const Data kNistCipher = hex(
    "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
    "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");

}  // namespace

TEST(AES, NistKnownAnswer) {
    // The plain text is exactly 64 bytes, a multiple of the block size, so the padding adds a
    // whole extra block.
    Data out = aesCBC(true, kNistKey, kNistIV, kNistPlain);
    ASSERT_EQ(out.size(), 80u);  // four blocks and one block of padding
    // Only the last block holds padding, and CBC chains forward, so the first 64 bytes must match
    // the published cipher text exactly.
    EXPECT_EQ(Data(out.begin(), out.begin() + 64), kNistCipher);
    EXPECT_EQ(aesCBC(false, kNistKey, kNistIV, out), kNistPlain);
}

TEST(AES, KeyTextIsCutOrFilledTo32Bytes) {
    // Short key text is filled with zero bytes: 2 typed bytes plus 30 zeros give 32.
    EXPECT_EQ(aesKeyData("ab"), concat(Data{'a', 'b'}, Data(30, 0)));
    // Long key text is cut: 40 bytes of 'k' keep only the first 32.
    EXPECT_EQ(aesKeyData(std::string(40, 'k')), Data(32, 'k'));
    EXPECT_EQ(aesKeyData("").size(), 32u);
    // The encrypted form is the IV followed by the CBC cipher text under the key bytes.
    Data encrypted = aesEncrypt("ab", kNistPlain);
    // The IV is read back from the output and reused to rebuild the same cipher text directly with
    // aesCBC.
    Data iv(encrypted.begin(), encrypted.begin() + 16);
    EXPECT_EQ(Data(encrypted.begin() + 16, encrypted.end()), aesCBC(true, aesKeyData("ab"), iv, kNistPlain));
}

TEST(AES, OutputLengthsAndRoundTrips) {
    struct Case {
        std::size_t plain, encrypted;
    };
    // Expected length is 16 IV bytes plus the plain length rounded up to the next whole block,
    // with a full block added when it is already a multiple: 0 gives 16 + 16 = 32, 16 gives 16 +
    // 32 = 48, 1000 gives 16 + 1008 = 1024.
    for (Case c : {Case{0, 32}, Case{1, 32}, Case{15, 32}, Case{16, 48}, Case{17, 48}, Case{1000, 1024}}) {
        Data plain(c.plain);
        // The byte cast keeps i * 7 modulo 256, so longer inputs repeat a varied pattern instead
        // of all zeros.
        for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = std::uint8_t(i * 7);
        Data once = aesEncrypt("küy", plain);
        Data twice = aesEncrypt("küy", plain);
        EXPECT_EQ(once.size(), c.encrypted) << c.plain;
        EXPECT_NE(once, twice) << "fresh IV each time";
        EXPECT_EQ(aesDecrypt("küy", once), plain);
        EXPECT_EQ(aesDecrypt("küy", twice), plain);
    }
}

TEST(AES, LongKeysSharingTheFirst32BytesAreOneKey) {
    std::string key(32, 'k');
    // Both keys share the same first 32 bytes, so cutting them gives one key, and so does the bare
    // 32-byte key.
    Data encrypted = aesEncrypt(key + "one", dataFromString("secret"));
    EXPECT_EQ(stringFromData(aesDecrypt(key + "two", encrypted)), "secret");
    EXPECT_EQ(stringFromData(aesDecrypt(key, encrypted)), "secret");
}

TEST(AES, FailuresCarryTheirCaseMessageAndStatus) {
    // Returns a copy of the caught AESError so its fields can be checked after the call; any other
    // exception passes through and fails the test.
    auto failure = [](auto&& call) -> std::optional<AESError> {
        try {
            call();
        } catch (const AESError& e) {
            return e;
        }
        return std::nullopt;
    };
    // A different key: deterministic here (fixed IV), and the padding does not check out.
    Data encrypted = concat(kNistIV, aesCBC(true, aesKeyData("right"), kNistIV, dataFromString("hello")));
    auto wrongKey = failure([&] { aesDecrypt("wrong", encrypted); });
    ASSERT_TRUE(wrongKey);
    EXPECT_EQ(wrongKey->kind(), AESError::Case::CryptorError);
    EXPECT_EQ(wrongKey->message(), "Decryption failed");
    EXPECT_EQ(wrongKey->status(), kCCDecodeError);

    // Inputs shorter than the 16-byte IV are rejected as a parameter error, not a decode error.
    for (std::size_t size : {0, 5, 15}) {
        auto shortInput = failure([&] { aesDecrypt("key", Data(size)); });
        ASSERT_TRUE(shortInput) << size;
        EXPECT_EQ(shortInput->kind(), AESError::Case::CryptorError);
        EXPECT_EQ(shortInput->message(), "Decryption failed");
        EXPECT_EQ(shortInput->status(), kCCParamError);
    }
    // Exactly one IV and no cipher text still fails as a cryptor error.
    auto ivOnly = failure([&] { aesDecrypt("key", Data(16)); });
    ASSERT_TRUE(ivOnly);
    EXPECT_EQ(ivOnly->kind(), AESError::Case::CryptorError);
    // Twenty cipher bytes after the IV are not a whole number of blocks.
    auto ragged = failure([&] { aesDecrypt("key", Data(16 + 20)); });
    ASSERT_TRUE(ragged);
    EXPECT_EQ(ragged->message(), "Decryption failed");

    // Both directions reject these key texts with KeyError and status 0; decryption gets a
    // well-sized 32-byte input, so only the key can cause the failure.
    for (auto call : {std::function<void()>([] { aesEncrypt("bad\xff", Data{1}); }),
                      std::function<void()>([] { aesDecrypt("bad\xc3", Data(32)); })}) {
        auto key = failure(call);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->kind(), AESError::Case::KeyError);
        EXPECT_EQ(key->message(), "Invalid key");
        EXPECT_EQ(key->status(), 0);
    }
}
