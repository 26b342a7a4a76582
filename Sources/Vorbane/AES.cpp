#include "AES.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kIVSize = 16;

Data keyBytes(const std::string& key) {
    Data bytes(key.begin(), key.end());
    bytes.resize(kKeySize, 0);
    return bytes;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

Data runCipher(bool encrypt, const Data& key, const std::uint8_t* iv, const std::uint8_t* in, std::size_t inLength) {
    const char* failure = encrypt ? "Encryption failed" : "Decryption failed";
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || inLength > std::size_t(INT32_MAX) - 32) throw AESError(failure);
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv, encrypt ? 1 : 0) != 1) {
        throw AESError(failure);
    }
    Data out(inLength + 32);
    int written = 0, tail = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &written, in, int(inLength)) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + written, &tail) != 1) {
        ERR_clear_error();
        throw AESError(failure);
    }
    out.resize(std::size_t(written + tail));
    return out;
}

}  // namespace

Data aesEncrypt(const std::string& key, const Data& data) {
    Data k = keyBytes(key);
    Data result(kIVSize);
    if (RAND_bytes(result.data(), int(kIVSize)) != 1) throw AESError("IV generation failed");
    Data cipher = runCipher(true, k, result.data(), data.data(), data.size());
    result.insert(result.end(), cipher.begin(), cipher.end());
    return result;
}

Data aesDecrypt(const std::string& key, const Data& data) {
    if (data.size() < kIVSize) throw AESError("Decryption failed");
    Data k = keyBytes(key);
    return runCipher(false, k, data.data(), data.data() + kIVSize, data.size() - kIVSize);
}
