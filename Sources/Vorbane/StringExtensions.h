#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Bundle.h"
#include "URL.h"

// Conveniences on texts (UTF-8). Counts and positions are in characters as
// a person sees them (extended grapheme clusters), never bytes.

// The text of `key` in the application's main bundle; a missing key yields
// the key. Looked up anew on every use.
std::string localized(const std::string& key);
std::string localized(const std::string& key, const Bundle& bundle);

// A localized format with its object placeholders filled in: "%1$@",
// "%2$@", ... by position (a language may swap them), else each "%@" (or
// "%s") in turn. Placeholders without an argument are left as they stand.
std::string formatted(const std::string& format, const std::vector<std::string>& arguments);

// The first `limit` characters followed by `trailing` when the text is
// longer than `limit` characters; otherwise the text itself.
std::string truncated(const std::string& text, std::size_t limit, const std::string& trailing);

// At most `maximumBytes` of the text, valid UTF-8 (other bytes become
// U+FFFD), cut where a character ends; a first character longer than the
// budget is cut where one of its code points ends.
std::string truncatedToBytes(const std::string& text, std::size_t maximumBytes);

// Number of characters (grapheme clusters).
std::size_t characterCount(const std::string& text);

// Without / \ ? % * | " < >.
std::string sanitizedFileName(const std::string& text);
// Transliterated to Latin ASCII, keeping only letters and digits.
std::string asciiIdentifier(const std::string& text);
// `separator` before every character whose position is a positive multiple
// of `every`. A count of 0 leaves the text unchanged.
std::string inserting(const std::string& text, std::size_t every, const std::string& separator);
std::pair<std::string, std::string> splitInHalf(const std::string& text, const std::string& separator);
std::string capitalizingFirstLetter(const std::string& text);

// Digests of the text's UTF-8 bytes as lowercase hexadecimal.
std::string sha256(const std::string& text);
std::string sha512(const std::string& text);
Data shaDigest(const Data& data, bool sha256);
std::string hexString(const Data& data);

// Base64 of aesEncrypt, or absent on failure. Not meant for secrets.
std::optional<std::string> aesEncrypted(const std::string& text, const std::string& key);
std::optional<std::string> aesDecrypted(const std::string& text, const std::string& key);
