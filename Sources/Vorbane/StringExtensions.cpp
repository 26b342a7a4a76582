/*
 * Implements the text helpers on top of ICU and OpenSSL. The character-based ones first clean the
 * text with sanitizedUTF8, then work on byte offsets from characterBoundaries, which asks an ICU
 * character break iterator for grapheme boundaries and maps them from UTF-16 back to UTF-8. The
 * digest functions hash raw bytes and print them as lowercase hex; the AES wrappers add base64 and
 * turn thrown errors into an absent result.
 */
#include "StringExtensions.h"

#include <openssl/sha.h>
#include <unicode/brkiter.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>
#include <vector>

#include "AES.h"
#include "JSON.h"

namespace {

// Byte offsets in `text` where each character (grapheme cluster) starts,
// plus the end offset.
std::vector<std::size_t> characterBoundaries(const std::string& text) {
    std::vector<std::size_t> bounds;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without an iterator each byte counts as a character, so callers still get a complete
    // ascending list ending at text.size().
    if (U_FAILURE(status) || !it) {
        for (std::size_t i = 0; i <= text.size(); ++i) bounds.push_back(i);
        return bounds;
    }
    it->setText(u);
    // Map UTF-16 boundaries to UTF-8 byte offsets in one pass.
    std::vector<std::size_t> utf16ToUtf8(std::size_t(u.length()) + 1, text.size());
    {
        std::size_t byte = 0;
        int32_t i = 0;
        while (i < u.length()) {
            UChar32 c = u.char32At(i);
            utf16ToUtf8[std::size_t(i)] = byte;
            int units = U16_LENGTH(c);
            // The trailing surrogate maps to the same byte as its lead, so no boundary can fall
            // inside a code point.
            if (units == 2) utf16ToUtf8[std::size_t(i) + 1] = byte;
            // UTF-8 length of the code point; e.g. U+00E9 takes 2 bytes, a code point above U+FFFF
            // takes 4. This matches the input bytes because every caller here passes sanitized
            // UTF-8.
            byte += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
            i += units;
        }
        utf16ToUtf8[std::size_t(u.length())] = byte;
    }
    // The iterator starts at 0 and finishes at the length, so an empty text yields the single
    // bound 0.
    for (int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next()) {
        bounds.push_back(utf16ToUtf8[std::size_t(b)]);
    }
    return bounds;
}

}  // namespace

std::string localized(const std::string& key) { return Bundle::main().localizedString(key, "", ""); }

std::string localized(const std::string& key, const Bundle& bundle) { return bundle.localizedString(key, "", ""); }

std::string formatted(const std::string& format, const std::vector<std::string>& arguments) {
    std::string out;
    bool numbered = false;
    // Numbered mode is chosen once for the whole format: any "%N$@" with N within the argument
    // count switches all placeholders to numbered handling, so a plain "%@" in the same format is
    // then copied as it stands.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (format.find("%" + std::to_string(i + 1) + "$@") != std::string::npos) numbered = true;
    }
    std::size_t next = 0;
    for (std::size_t at = 0; at < format.size();) {
        // A lone '%' at the very end is copied as it is.
        if (format[at] != '%' || at + 1 >= format.size()) {
            out += format[at++];
            continue;
        }
        if (numbered) {
            // "%N$@"
            std::size_t end = at + 1;
            while (end < format.size() && format[end] >= '0' && format[end] <= '9') ++end;
            if (end > at + 1 && end + 1 < format.size() && format[end] == '$' && format[end + 1] == '@') {
                // At most 9 digits are parsed so stoul cannot overflow; e.g. "%2$@" with two
                // arguments inserts the second one and skips the four placeholder characters.
                const std::size_t index = std::stoul(format.substr(at + 1, std::min<std::size_t>(end - at - 1, 9)));
                if (index >= 1 && index <= arguments.size()) {
                    out += arguments[index - 1];
                    at = end + 2;
                    continue;
                }
            }
        } else if ((format[at + 1] == '@' || format[at + 1] == 's') && next < arguments.size()) {
            out += arguments[next++];
            at += 2;
            continue;
        }
        // Anything else after '%' (e.g. "%d", "%0$@" or an out-of-range "%5$@") is copied one
        // character at a time.
        out += format[at++];
    }
    return out;
}

std::size_t characterCount(const std::string& text) {
    auto bounds = characterBoundaries(sanitizedUTF8(text));
    // The bounds hold each character's start plus the end, so their count less one is the number
    // of characters.
    return bounds.empty() ? 0 : bounds.size() - 1;
}

std::string truncated(const std::string& text, std::size_t limit, const std::string& trailing) {
    std::string clean = sanitizedUTF8(text);
    auto bounds = characterBoundaries(clean);
    std::size_t count = bounds.empty() ? 0 : bounds.size() - 1;
    if (count <= limit) return clean;
    // bounds[limit] is where character limit + 1 begins; e.g. "héllo" with limit 2 keeps "hé" (3
    // bytes) and appends trailing.
    return clean.substr(0, bounds[limit]) + trailing;
}

std::string truncatedToBytes(const std::string& text, std::size_t maximumBytes) {
    std::string clean = sanitizedUTF8(text);
    if (clean.size() <= maximumBytes) return clean;
    // Whether a character ends at the budget depends only on what follows
    // it closely: a window a few code points past it is enough to ask.
    std::string window = clean.substr(0, maximumBytes + 16);
    std::size_t cut = 0;
    // The window always ends past the budget, so its end bound is never taken and only real
    // boundaries inside it can become the cut.
    for (std::size_t bound : characterBoundaries(window)) {
        // Keeps the last boundary at or under the budget; e.g. budget 4 on "aéé" (bounds 0, 1, 3,
        // 5) cuts at 3, giving "aé".
        if (bound <= maximumBytes) cut = bound;
    }
    if (cut == 0) {
        // One character longer than the budget: keep its whole code points.
        cut = maximumBytes;
        while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) --cut;
    }
    return clean.substr(0, cut);
}

std::string sanitizedFileName(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            // The listed bytes are dropped, not replaced; multibyte UTF-8 passes through whole
            // because none of its bytes is ASCII.
            case '/': case '\\': case '?': case '%': case '*': case '|': case '"': case '<': case '>': break;
            default: out += c;
        }
    }
    return out;
}

std::string asciiIdentifier(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    // Any script is first turned into Latin, then Latin letters are reduced to ASCII; if the
    // transliterator cannot be created the result is empty.
    std::unique_ptr<icu::Transliterator> tr(
        icu::Transliterator::createInstance("Any-Latin; Latin-ASCII;", UTRANS_FORWARD, status));
    if (U_FAILURE(status) || !tr) return "";
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(sanitizedUTF8(text));
    tr->transliterate(u);
    std::string latin;
    u.toUTF8String(latin);
    std::string out;
    for (char c : latin) {
        // Spaces, punctuation and anything still outside ASCII are dropped; e.g. "Ça va!" becomes
        // "Cava".
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) out += c;
    }
    return out;
}

std::string inserting(const std::string& text, std::size_t every, const std::string& separator) {
    if (every == 0) return text;
    auto bounds = characterBoundaries(sanitizedUTF8(text));
    std::string clean = sanitizedUTF8(text);
    std::string out;
    // Stops one short because the last bound is the end, not a character start; e.g. "abcdef" with
    // every 2 and "-" gives "ab-cd-ef".
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        if (i > 0 && i % every == 0) out += separator;
        out.append(clean, bounds[i], bounds[i + 1] - bounds[i]);
    }
    return out;
}

std::pair<std::string, std::string> splitInHalf(const std::string& text, const std::string& separator) {
    std::vector<std::string> pieces;
    // With no separator the whole text is a single piece, so it all lands in the second half.
    if (separator.empty()) {
        pieces.push_back(text);
    } else {
        std::size_t start = 0;
        for (;;) {
            auto hit = text.find(separator, start);
            if (hit == std::string::npos) {
                pieces.push_back(text.substr(start));
                break;
            }
            pieces.push_back(text.substr(start, hit - start));
            start = hit + separator.size();
        }
    }
    // An odd count gives the extra piece to the second half; e.g. "a,b,c" with "," gives ("a",
    // "b,c"), and a text without the separator gives ("", text).
    std::size_t half = pieces.size() / 2;
    auto join = [&](std::size_t from, std::size_t to) {
        std::string out;
        for (std::size_t i = from; i < to; ++i) {
            if (i > from) out += separator;
            out += pieces[i];
        }
        return out;
    };
    return {join(0, half), join(half, pieces.size())};
}

std::string capitalizingFirstLetter(const std::string& text) {
    std::string clean = sanitizedUTF8(text);
    auto bounds = characterBoundaries(clean);
    // Fewer than two bounds means an empty text, returned unchanged.
    if (bounds.size() < 2) return clean;
    icu::UnicodeString first = icu::UnicodeString::fromUTF8(clean.substr(0, bounds[1]));
    // Only the first character is title-cased, in the default locale; it may grow (e.g. "ß"
    // becomes "Ss") while the rest is kept as written.
    first.toTitle(nullptr, icu::Locale::getDefault());
    std::string out;
    first.toUTF8String(out);
    return out + clean.substr(bounds[1]);
}

Data shaDigest(const Data& data, bool useSha256) {
    // The output is sized for the chosen digest, 32 or 64 bytes, before the hash is written into
    // it.
    Data out(useSha256 ? SHA256_DIGEST_LENGTH : SHA512_DIGEST_LENGTH);
    if (useSha256) {
        SHA256(data.data(), data.size(), out.data());
    } else {
        SHA512(data.data(), data.size(), out.data());
    }
    return out;
}

std::string hexString(const Data& data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (auto b : data) {
        // High nibble first; e.g. the byte 0x3a gives "3a".
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::string sha256(const std::string& text) { return hexString(shaDigest(dataFromString(text), true)); }

std::string sha512(const std::string& text) { return hexString(shaDigest(dataFromString(text), false)); }

std::optional<std::string> aesEncrypted(const std::string& text, const std::string& key) {
    try {
        // Any exception from encryption or encoding becomes an absent result.
        return base64EncodedString(aesEncrypt(key, dataFromString(text)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> aesDecrypted(const std::string& text, const std::string& key) {
    auto bytes = dataFromBase64(text, true);
    // Text that is not base64, or that decodes to fewer than 16 bytes, is refused before
    // decryption is tried.
    if (!bytes || bytes->size() < 16) return std::nullopt;
    try {
        std::string plain = stringFromData(aesDecrypt(key, *bytes));
        // A plaintext that sanitizing would change is not valid UTF-8, so it counts as a failed
        // decryption.
        if (sanitizedUTF8(plain) != plain) return std::nullopt;
        return plain;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
