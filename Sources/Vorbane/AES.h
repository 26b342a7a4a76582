#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "URL.h"

// AES-256-CBC with PKCS#7 padding and a random IV in front of the cipher
// text. A convenience for obscuring data, NOT meant for secrets: the key is
// a text cut or zero-padded to 32 bytes, with no key derivation and no
// authentication. Nothing in the system uses it for secrets.
//
// Encrypted form: 16 random IV bytes, then 16 * (n / 16 + 1) bytes of
// cipher text for n plain bytes.
class AESError : public std::runtime_error {
public:
    enum class Case { KeyError, IVError, CryptorError };

    AESError(Case kind, const std::string& message, std::int64_t status)
        : std::runtime_error(message), kind_(kind), status_(status) {}

    Case kind() const { return kind_; }
    std::string message() const { return what(); }
    std::int64_t status() const { return status_; }

private:
    Case kind_;
    std::int64_t status_;
};

// Status codes of the cryptor, in the numbering the rest of the system
// knows them by.
constexpr std::int64_t kCCSuccess = 0;
constexpr std::int64_t kCCParamError = -4300;
constexpr std::int64_t kCCDecodeError = -4304;
constexpr std::int64_t kCCUnspecifiedError = -4308;

// The key text's UTF-8 bytes cut or zero-filled to exactly 32 bytes. Throws
// KeyError ("Invalid key", status 0) when the text is not valid UTF-8.
Data aesKeyData(const std::string& key);

// Throws KeyError, IVError ("IV generation failed") or CryptorError
// ("Encryption failed").
Data aesEncrypt(const std::string& key, const Data& data);
// Throws KeyError or CryptorError ("Decryption failed"): a wrong key or
// damaged cipher text usually fails the padding check (kCCDecodeError); a
// buffer shorter than the 16-byte IV has kCCParamError.
Data aesDecrypt(const std::string& key, const Data& data);

// One CBC pass with PKCS#7 padding over raw key (32 bytes) and IV (16 bytes):
// the building block of the two above, open for known-answer tests.
Data aesCBC(bool encrypt, const Data& keyBytes, const Data& iv, const Data& input);
