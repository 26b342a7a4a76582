/*
 * Implements AES-256-CBC on OpenSSL's EVP interface. aesEncrypt and aesDecrypt turn the key text
 * into 32 key bytes, then hand one pass to aesCBC. The encrypt side puts a fresh random IV in
 * front; the decrypt side splits it off. Every failure clears OpenSSL's error queue and throws
 * AESError with a status in the cryptor numbering.
 */
#include "AES.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

#include "JSON.h"

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kIVSize = 16;
constexpr std::size_t kBlockSize = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

[[noreturn]] void fail(bool encrypt, std::int64_t status) {
    ERR_clear_error();
    throw AESError(AESError::Case::CryptorError, encrypt ? "Encryption failed" : "Decryption failed", status);
}

}  // namespace

Data aesKeyData(const std::string& key) {
    if (sanitizedUTF8(key) != key) throw AESError(AESError::Case::KeyError, "Invalid key", 0);
    Data bytes(key.begin(), key.end());
    bytes.resize(kKeySize, 0);
    return bytes;
}

Data aesCBC(bool encrypt, const Data& keyBytes, const Data& iv, const Data& input) {
    // The output buffer needs the input size plus one block, and OpenSSL takes int lengths, so
    // inputs near INT_MAX are refused up front as parameter errors.
    if (keyBytes.size() != kKeySize || iv.size() != kIVSize || input.size() > std::size_t(INT_MAX) - 2 * kBlockSize) {
        fail(encrypt, kCCParamError);
    }
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx) fail(encrypt, kCCUnspecifiedError);
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, keyBytes.data(), iv.data(), encrypt ? 1 : 0) != 1) {
        fail(encrypt, kCCUnspecifiedError);
    }
    // Padding adds 1 to 16 bytes, so 20 plain bytes encrypt to 32 and input plus one block always
    // fits; decrypting only shrinks.
    Data out(input.size() + kBlockSize);
    int written = 0, tail = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &written, input.data(), int(input.size())) != 1) {
        fail(encrypt, kCCUnspecifiedError);
    }
    // Decrypting, the final step is the padding check.
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + written, &tail) != 1) {
        fail(encrypt, encrypt ? kCCUnspecifiedError : kCCDecodeError);
    }
    // The two counts add up to the real length: 20 bytes in gives 16 written by the update plus 16
    // in the tail.
    out.resize(std::size_t(written + tail));
    return out;
}

Data aesEncrypt(const std::string& key, const Data& data) {
    Data k = aesKeyData(key);
    Data iv(kIVSize);
    if (RAND_bytes(iv.data(), int(kIVSize)) != 1) {
        ERR_clear_error();
        throw AESError(AESError::Case::IVError, "IV generation failed", -1);
    }
    Data cipher = aesCBC(true, k, iv, data);
    // The IV goes in front, so aesDecrypt finds it in the first 16 bytes.
    iv.insert(iv.end(), cipher.begin(), cipher.end());
    return iv;
}

Data aesDecrypt(const std::string& key, const Data& data) {
    Data k = aesKeyData(key);
    // Without a whole IV there is nothing to decrypt with.
    if (data.size() < kIVSize) fail(false, kCCParamError);
    Data iv(data.begin(), data.begin() + kIVSize);
    Data cipher(data.begin() + kIVSize, data.end());
    return aesCBC(false, k, iv, cipher);
}
