/*
 * Decodes JSON through the nlohmann library's SAX parser, with LimitedBuilder adding a nesting
 * limit, optional duplicate-key refusal and exact whole numbers for fractional or exponent text;
 * failures become DecodingError messages naming a path, or "root" when there is none.
 * JSONEncoder::dump refuses non-finite doubles, naming where the first one sits, before writing
 * compact or two-space text. Standard base64 with '=' padding and a UTF-8 cleaner that swaps each
 * bad byte for U+FFFD complete the file.
 */
#include "JSON.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

// The message keeps one shape: keyNotFound("id", "") gives keyNotFound("id", root: No value
// associated with key "id".).
DecodingError DecodingError::keyNotFound(const std::string& key, const std::string& path) {
    return DecodingError("keyNotFound(\"" + key + "\", " + (path.empty() ? "root" : path) +
                         ": No value associated with key \"" + key + "\".)");
}

DecodingError DecodingError::typeMismatch(const std::string& expected, const std::string& path) {
    return DecodingError("typeMismatch(" + expected + ", " + (path.empty() ? "root" : path) + ": Expected to decode " +
                         expected + " but found something else.)");
}

DecodingError DecodingError::dataCorrupted(const std::string& detail, const std::string& path) {
    return DecodingError("dataCorrupted(" + (path.empty() ? "root" : path) + ": " + detail + ")");
}

namespace {

struct WholeNumber {
    bool negative = false;
    std::uint64_t magnitude = 0;
};

// The exact value of a JSON number's text when it is a whole number whose
// magnitude fits 64 bits; absent otherwise. The text is valid JSON number
// syntax: -?digits[.digits][(e|E)[+-]digits].
std::optional<WholeNumber> wholeNumber(std::string_view text) {
    // Digits are gathered without the point, each fractional digit lowering the exponent: "1.50e2"
    // gives "150" with exponent -2+2 = 0, then trailing-zero removal leaves "15" with exponent 1,
    // so the value is 150.
    WholeNumber result;
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') {
        result.negative = true;
        ++i;
    }
    std::string digits;
    long long exponent = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) digits += text[i];
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            digits += text[i];
            --exponent;
        }
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
        long long value = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            // Far beyond any 64-bit value either way; stop counting there.
            if (value < 1000000) value = value * 10 + (text[i] - '0');
        }
        exponent += negativeExponent ? -value : value;
    }
    // Any leftover character means the text was not of the expected form.
    if (i != text.size()) return std::nullopt;

    std::size_t first = digits.find_first_not_of('0');
    // "-0.0" lands here with negative set and magnitude 0, which the builder turns into the
    // integer 0.
    if (first == std::string::npos) return result;  // zero, whatever its exponent
    digits.erase(0, first);
    while (digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    // "2.5" ends with digits "25" and exponent -1, so it stays a double.
    if (exponent < 0) return std::nullopt;  // a fraction remains
    // UINT64_MAX has 20 digits, so anything longer cannot fit; 20-digit values are checked for
    // overflow below.
    if (digits.size() + std::size_t(exponent) > 20) return std::nullopt;
    constexpr std::uint64_t max = UINT64_MAX;
    std::uint64_t value = 0;
    for (char c : digits) {
        std::uint64_t digit = std::uint64_t(c - '0');
        // Stops before value * 10 + digit would pass UINT64_MAX.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    for (long long k = 0; k < exponent; ++k) {
        if (value > max / 10) return std::nullopt;
        value *= 10;
    }
    result.magnitude = value;
    return result;
}

// Builds the value through the library's own builder, refusing containers
// nested deeper than the limit and keeping whole numbers exact.
template <typename Json>
class LimitedBuilder {
public:
    LimitedBuilder(Json& root, std::size_t maximumDepth, JSONDecoder::DuplicateKeys duplicateKeys)
        : builder_(root, false),
          maximumDepth_(maximumDepth),
          checksKeys_(duplicateKeys == JSONDecoder::DuplicateKeys::refused) {}

    bool null() { return builder_.null(); }
    bool boolean(bool value) { return builder_.boolean(value); }
    bool number_integer(typename Json::number_integer_t value) { return builder_.number_integer(value); }
    bool number_unsigned(typename Json::number_unsigned_t value) { return builder_.number_unsigned(value); }
    bool number_float(typename Json::number_float_t value, const typename Json::string_t& text) {
        // A rounded double would pass for an integer it is not: the text
        // -9223372036854775809 reads as the double -2^63.
        if (auto whole = wholeNumber(text)) {
            if (!whole->negative) return builder_.number_unsigned(whole->magnitude);
            if (whole->magnitude <= std::uint64_t(INT64_MAX)) {
                return builder_.number_integer(-static_cast<typename Json::number_integer_t>(whole->magnitude));
            }
            // -(2^63) has no positive int64 counterpart to negate, so INT64_MIN is given directly;
            // larger negative magnitudes fall through and stay doubles.
            if (whole->magnitude == std::uint64_t(INT64_MAX) + 1) return builder_.number_integer(INT64_MIN);
        }
        return builder_.number_float(value, text);
    }
    bool string(typename Json::string_t& value) { return builder_.string(value); }
    bool binary(typename Json::binary_t& value) { return builder_.binary(value); }
    // The key set is pushed before the depth check, but a failed enter() stops the parse, so the
    // unmatched entry never matters.
    bool start_object(std::size_t elements) {
        if (checksKeys_) keys_.emplace_back();
        return enter() && builder_.start_object(elements);
    }
    bool key(typename Json::string_t& value) {
        // insert().second is false when this object already had the key; returning false makes
        // sax_parse return false and parse() report error_.
        if (checksKeys_ && !keys_.back().insert(value).second) {
            error_ = "Duplicate key \"" + value + "\".";
            return false;
        }
        return builder_.key(value);
    }
    bool end_object() {
        // Pops the set that start_object pushed for this object, so keys_.back() is again the
        // enclosing object's.
        if (checksKeys_) keys_.pop_back();
        --depth_;
        return builder_.end_object();
    }
    bool start_array(std::size_t elements) { return enter() && builder_.start_array(elements); }
    bool end_array() {
        --depth_;
        return builder_.end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        error_ = error.what();
        return false;
    }

    const std::string& error() const { return error_; }

private:
    // depth_ counts open containers: with maximumDepth 2, [[1]] is read, but [[[1]]] fails at the
    // third start_array.
    bool enter() {
        if (++depth_ <= maximumDepth_) return true;
        error_ = "Nested deeper than " + std::to_string(maximumDepth_) + " levels.";
        return false;
    }

    // Built with exceptions off (the false above), so the library's builder reports trouble by its
    // return value.
    nlohmann::detail::json_sax_dom_parser<Json> builder_;
    std::size_t maximumDepth_;
    std::size_t depth_ = 0;
    bool checksKeys_;
    // The keys of each object being read, innermost last.
    std::vector<std::unordered_set<std::string>> keys_;
    std::string error_;
};

}  // namespace

template <typename Json>
Json JSONDecoder::parse(const Data& data, DuplicateKeys duplicateKeys) {
    // The parser takes a NUL for the end of its input, so a document with
    // a NUL and anything after it would pass whole. No JSON text holds one
    // (inside strings it is written escaped).
    if (std::find(data.begin(), data.end(), std::uint8_t(0)) != data.end()) {
        throw DecodingError::dataCorrupted("The given data was not valid JSON. It holds a NUL byte.");
    }
    Json root;
    LimitedBuilder<Json> builder(root, maximumDepth, duplicateKeys);
    bool parsed = false;
    try {
        // Any library exception still escaping becomes the same dataCorrupted error.
        parsed = Json::sax_parse(data.begin(), data.end(), &builder);
    } catch (const nlohmann::json::exception& e) {
        throw DecodingError::dataCorrupted(std::string("The given data was not valid JSON. ") + e.what());
    }
    if (!parsed) throw DecodingError::dataCorrupted("The given data was not valid JSON. " + builder.error());
    return root;
}

// Explicit instantiations for the two value types, so the template body can stay in this file.
template JSONValue JSONDecoder::parse<JSONValue>(const Data&, DuplicateKeys);
template nlohmann::json JSONDecoder::parse<nlohmann::json>(const Data&, DuplicateKeys);

namespace {
// A double may hold NaN or infinity, which JSON text has no way to write.
bool allFinite(const JSONValue& v) {
    if (v.is_number_float()) return std::isfinite(v.get<double>());
    if (v.is_structured()) {
        for (const auto& child : v) {
            if (!allFinite(child)) return false;
        }
    }
    return true;
}

// Only walked once a bad number is known to be there, to name where it is.
std::string pathOfNonFinite(const JSONValue& v, const std::string& path) {
    if (v.is_number_float()) return std::isfinite(v.get<double>()) ? "" : path;
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            auto found = pathOfNonFinite(it.value(), path + "." + it.key());
            if (!found.empty()) return found;
        }
    } else if (v.is_array()) {
        for (std::size_t i = 0; i < v.size(); ++i) {
            auto found = pathOfNonFinite(v[i], path + "[" + std::to_string(i) + "]");
            if (!found.empty()) return found;
        }
    }
    return "";
}

void checkFinite(const JSONValue& root) {
    if (allFinite(root)) return;
    throw EncodingError("invalidValue(" + pathOfNonFinite(root, "root") +
                        ": Unable to encode a number that is not finite.)");
}
}  // namespace

Data JSONEncoder::dump(const JSONValue& root) const {
    checkFinite(root);
    // -1 is the library's compact form; invalid UTF-8 in strings is replaced with U+FFFD instead
    // of throwing.
    int indent = outputFormatting == OutputFormatting::prettyPrinted ? 2 : -1;
    std::string text = root.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
    return Data(text.begin(), text.end());
}

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// '=' and every other character give -1; callers handle '=' themselves.
int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::string base64EncodedString(const Data& data) {
    std::string out;
    // Four characters per started group of three bytes: 4 bytes give 8.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        std::uint32_t v = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One byte left makes two characters and "=="; two bytes make three and "=".
    if (i + 1 == data.size()) {
        std::uint32_t v = std::uint32_t(data[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == data.size()) {
        std::uint32_t v = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<Data> dataFromBase64(const std::string& text, bool ignoreUnknownCharacters) {
    std::string clean;
    clean.reserve(text.size());
    for (unsigned char c : text) {
        // '=' is kept for the position check below; with ignoreUnknownCharacters, other characters
        // such as line breaks are dropped.
        if (base64Value(c) >= 0 || c == '=') {
            clean += char(c);
        } else if (!ignoreUnknownCharacters) {
            return std::nullopt;
        }
    }
    // Unpadded input whose length is not a multiple of 4 is refused rather than guessed at.
    if (clean.size() % 4 != 0) return std::nullopt;
    Data out;
    out.reserve(clean.size() / 4 * 3);
    for (std::size_t i = 0; i < clean.size(); i += 4) {
        int pad = 0;
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            char c = clean[i + k];
            if (c == '=') {
                // Padding only at the very end, in the last two places.
                if (i + 4 != clean.size() || k < 2) return std::nullopt;
                ++pad;
                // Padding still shifts, so the real bits stay where the byte extraction below
                // reads them.
                v <<= 6;
            } else {
                // A data character after '=' in the same group is refused.
                if (pad) return std::nullopt;
                v = (v << 6) | std::uint32_t(base64Value(static_cast<unsigned char>(c)));
            }
        }
        // A group with two '=' gives one byte, one '=' gives two, none gives three.
        out.push_back(std::uint8_t(v >> 16));
        if (pad < 2) out.push_back(std::uint8_t(v >> 8));
        if (pad < 1) out.push_back(std::uint8_t(v));
    }
    return out;
}

// Keeps valid UTF-8 sequences as they are and replaces each byte that does not begin one with
// U+FFFD, moving on by one byte: a three-byte sequence cut short after two bytes becomes two
// replacement characters.
std::string sanitizedUTF8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size(), i = 0;
    while (i < n) {
        unsigned char c = s[i];
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            len = 1;
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        }
        bool ok = len > 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Reject overlong forms, surrogates and values beyond U+10FFFF.
        if (ok) {
            // The smallest code point each length may carry, indexed by len: C0 80 decodes to 0,
            // below 0x80, so it is an overlong form.
            static constexpr std::array<std::uint32_t, 5> kMin{0, 0, 0x80, 0x800, 0x10000};
            if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ok = false;
        }
        if (ok) {
            out.append(text, i, len);
            i += len;
        } else {
            // The UTF-8 encoding of U+FFFD, the replacement character.
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}
