/*
 * Compares, normalizes and hashes UTF-8 text by canonical equivalence through ICU's NFC
 * normalizer. Each function first takes an ASCII shortcut, since ASCII text is already in NFC.
 * Text that fails the UTF-8 preflight is left as its bytes, so it equals only identical bytes and
 * hashes as them.
 */
#include "CanonicalText.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <functional>

namespace {

bool isASCII(std::string_view s) {
    for (unsigned char c : s) {
        if (c >= 0x80) return false;
    }
    return true;
}

// The NFC form as UTF-8; absent when the bytes are not valid UTF-8.
std::optional<std::string> nfc(std::string_view s) {
    UErrorCode ec = U_ZERO_ERROR;
    int32_t length = 0;
    // A preflight with no buffer only measures: valid input reports buffer overflow, while invalid
    // UTF-8 reports a real failure that fromUTF8 below would otherwise hide by substituting
    // characters.
    u_strFromUTF8(nullptr, 0, &length, s.data(), int32_t(s.size()), &ec);
    if (ec != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(ec)) return std::nullopt;
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size())));
    ec = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(ec);
    if (U_FAILURE(ec)) return std::nullopt;
    icu::UnicodeString normalized = normalizer->normalize(text, ec);
    if (U_FAILURE(ec)) return std::nullopt;
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

}  // namespace

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // ASCII is its own normal form, and most texts here are ASCII.
    if (isASCII(a) && isASCII(b)) return false;
    auto na = nfc(a);
    auto nb = nfc(b);
    if (!na || !nb) return false;  // bytes already differ
    return *na == *nb;
}

bool canonicallyEqualOptional(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    // Two absent values are equal; one absent and one present never are.
    return !a || canonicallyEqual(*a, *b);
}

std::string canonicalForm(std::string_view text) {
    if (isASCII(text)) return std::string(text);
    return nfc(text).value_or(std::string(text));
}

std::size_t canonicalHash(std::string_view text) {
    if (isASCII(text)) return std::hash<std::string_view>{}(text);
    if (auto normalized = nfc(text)) return std::hash<std::string_view>{}(*normalized);
    // Invalid UTF-8 hashes as its raw bytes, matching canonicallyEqual, under which such text
    // equals only the same bytes.
    return std::hash<std::string_view>{}(text);
}
