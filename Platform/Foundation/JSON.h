#pragma once

#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "URL.h"

// JSON coding of records. A record type T provides, found by argument-
// dependent lookup:
//   void to_json(nlohmann::ordered_json&, const T&);
//   void from_json(const nlohmann::ordered_json&, T&);   // throws DecodingError
// Keys are written in declaration order.
using JSONValue = nlohmann::ordered_json;

class DecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // A missing key, a value of the wrong type, or damaged data.
    static DecodingError keyNotFound(const std::string& key, const std::string& path = "");
    static DecodingError typeMismatch(const std::string& expected, const std::string& path);
    static DecodingError dataCorrupted(const std::string& detail, const std::string& path = "");
};

class EncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class JSONDecoder {
public:
    // What an object that names a key twice reads as: the last value, as
    // script engines read it, or damaged data.
    enum class DuplicateKeys { lastWins, refused };
    DuplicateKeys duplicateKeys = DuplicateKeys::lastWins;

    // Throws DecodingError.
    template <typename T>
    T decode(const Data& data) const {
        JSONValue root = parse(data, duplicateKeys);
        T value{};
        try {
            from_json(root, value);
        } catch (const nlohmann::json::exception& e) {
            throw DecodingError::dataCorrupted(e.what());
        }
        return value;
    }
    // Containers nested deeper than this are refused while parsing, before
    // they are built: no record needs a tenth of it, and building and
    // copying very deep values would exhaust the stack.
    static constexpr std::size_t maximumDepth = 64;

    // Throws DecodingError when the bytes are not one JSON document (any
    // byte after it but whitespace, a NUL included, is an error) or nest
    // too deeply.
    // A number written with a fraction or an exponent whose value is a whole
    // number within 64 bits ("2.0", "1e3") is kept exactly, as an integer;
    // the numbers left as floating point are the ones no integer can hold.
    // Into JSONValue (keys in file order) or nlohmann::json (sorted keys).
    template <typename Json = JSONValue>
    static Json parse(const Data& data, DuplicateKeys duplicateKeys = DuplicateKeys::lastWins);
};

extern template JSONValue JSONDecoder::parse<JSONValue>(const Data&, DuplicateKeys);
extern template nlohmann::json JSONDecoder::parse<nlohmann::json>(const Data&, DuplicateKeys);

class JSONEncoder {
public:
    enum class OutputFormatting { compact, prettyPrinted };
    OutputFormatting outputFormatting = OutputFormatting::compact;

    // Throws EncodingError for a number that is not finite. Text that is not
    // valid UTF-8 is written with U+FFFD in place of the bad bytes.
    template <typename T>
    Data encode(const T& value) const {
        JSONValue root;
        to_json(root, value);
        return dump(root);
    }
    Data dump(const JSONValue& root) const;
};

// Base64, standard alphabet, no line breaks.
std::string base64EncodedString(const Data& data);
// Absent for malformed input; with ignoreUnknownCharacters, characters
// outside the alphabet are skipped first.
std::optional<Data> dataFromBase64(const std::string& text, bool ignoreUnknownCharacters = false);

// Replaces bytes that are not valid UTF-8 with U+FFFD.
std::string sanitizedUTF8(const std::string& text);
