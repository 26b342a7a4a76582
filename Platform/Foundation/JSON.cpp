#include "JSON.h"

#include <array>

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

JSONValue JSONDecoder::parse(const Data& data) {
    try {
        return JSONValue::parse(data.begin(), data.end());
    } catch (const nlohmann::json::exception& e) {
        throw DecodingError::dataCorrupted(std::string("The given data was not valid JSON. ") + e.what());
    }
}

namespace {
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
    int indent = outputFormatting == OutputFormatting::prettyPrinted ? 2 : -1;
    std::string text = root.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
    return Data(text.begin(), text.end());
}

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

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
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        std::uint32_t v = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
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
        if (base64Value(c) >= 0 || c == '=') {
            clean += char(c);
        } else if (!ignoreUnknownCharacters) {
            return std::nullopt;
        }
    }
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
                v <<= 6;
            } else {
                if (pad) return std::nullopt;
                v = (v << 6) | std::uint32_t(base64Value(static_cast<unsigned char>(c)));
            }
        }
        out.push_back(std::uint8_t(v >> 16));
        if (pad < 2) out.push_back(std::uint8_t(v >> 8));
        if (pad < 1) out.push_back(std::uint8_t(v));
    }
    return out;
}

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
            static constexpr std::array<std::uint32_t, 5> kMin{0, 0, 0x80, 0x800, 0x10000};
            if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ok = false;
        }
        if (ok) {
            out.append(text, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}
