#pragma once

#include <stdexcept>
#include <string>

#include "URL.h"

// AES-256-CBC with PKCS#7 padding and a random IV in front of the cipher
// text. A convenience for obscuring data, NOT meant for secrets: the key is
// a text cut or zero-padded to 32 bytes, with no key derivation and no
// authentication. Nothing in the system uses it for secrets.
class AESError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws AESError ("Invalid key", "IV generation failed", "Encryption failed").
Data aesEncrypt(const std::string& key, const Data& data);
// Throws AESError ("Invalid key", "Decryption failed"); a buffer shorter
// than the 16-byte IV is "Decryption failed" too.
Data aesDecrypt(const std::string& key, const Data& data);
