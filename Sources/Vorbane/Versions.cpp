/*
 * Turns dotted version texts into comparable integers, reports the build's version from
 * compile-time definitions, and reads the system version from an os-release file. versionNumber
 * weights major, minor and patch by 10000, 100 and 1. productVersion parses KEY=value lines
 * through osReleaseValue and prefers PRETTY_NAME over VERSION_ID.
 */
#include "Versions.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

std::int64_t versionNumber(const std::string& from) {
    std::vector<std::int64_t> numbers;
    std::size_t start = 0;
    // The `<=` lets an empty last piece be visited, e.g. after a trailing dot; it is then skipped
    // as no number.
    while (start <= from.size()) {
        std::size_t end = from.find('.', start);
        if (end == std::string::npos) end = from.size();
        std::string piece = from.substr(start, end - start);
        const char* first = piece.data();
        // A leading '+' is skipped because from_chars does not accept it; a '-' is read as a
        // negative part.
        if (!piece.empty() && piece[0] == '+') ++first;
        std::int64_t value = 0;
        auto [stop, error] = std::from_chars(first, piece.data() + piece.size(), value);
        // A piece beyond 64 bits counts as no number.
        if (!piece.empty() && error == std::errc() && stop == piece.data() + piece.size()) numbers.push_back(value);
        start = end + 1;
    }
    // A single number is not a version: "5" gives 0.
    if (numbers.size() < 2) return 0;
    // Wrapping arithmetic: an absurd version gives a wrong number, never undefined behaviour.
    auto wrap = [](std::int64_t a, std::int64_t factor) {
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(factor));
    };
    // E.g. "2.13.4" gives 20000 + 1300 + 4 = 21304; a minor of 100 or more runs into the major, so
    // "1.100" equals "2.0".
    std::uint64_t sum = static_cast<std::uint64_t>(wrap(numbers[0], 10000)) +
                        static_cast<std::uint64_t>(wrap(numbers[1], 100)) +
                        static_cast<std::uint64_t>(numbers.size() > 2 ? numbers[2] : 0);
    return static_cast<std::int64_t>(sum);
}

int clamp(int value, int min, int max) { return std::min(std::max(value, min), max); }
double clamp(double value, double min, double max) { return std::min(std::max(value, min), max); }
float clamp(float value, float min, float max) { return std::min(std::max(value, min), max); }

std::string appVersionString() {
#ifdef CADENSOR_APP_VERSION
    // An empty definition falls back to "0.0.0" like a missing one.
    std::string version = CADENSOR_APP_VERSION;
    if (!version.empty()) return version;
#endif
    return "0.0.0";
}

std::string appVersionWithBuildString() {
    std::string build = "0";
#ifdef CADENSOR_APP_BUILD
    // The build defaults to "0", so with no definitions the result is "0.0.0 (0)".
    if (std::string(CADENSOR_APP_BUILD).size() > 0) build = CADENSOR_APP_BUILD;
#endif
    return appVersionString() + " (" + build + ")";
}

namespace {

// An os-release value: shell-like, either bare or in single or double
// quotes; a backslash in a double-quoted or bare value takes the next
// character as it is. An unclosed quote makes the value unusable.
std::optional<std::string> osReleaseValue(const std::string& raw) {
    std::string out;
    char quote = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        // Inside single quotes every character is literal, backslash included, until the closing
        // quote.
        if (quote == '\'') {
            if (c == '\'') quote = 0; else out += c;
        } else if (c == '\\') {
            // A backslash as the last character makes the value unusable.
            if (++i >= raw.size()) return std::nullopt;
            out += raw[i];
        } else if (quote == '"') {
            if (c == '"') quote = 0; else out += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ' ' || c == '\t') {
            // E.g. KEY=a b yields "a"; the rest of the line is ignored.
            break;  // an unquoted blank ends the value
        } else {
            out += c;
        }
    }
    if (quote) return std::nullopt;
    return out;
}

}  // namespace

std::string OSVersion::productVersion(const std::string& osReleasePath) {
    std::ifstream file(osReleasePath);
    // A missing or unreadable file reports the text "None", not an empty string.
    if (!file) return "None";
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(file, line)) {
        // The carriage return of a CRLF line is dropped before parsing.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto start = line.find_first_not_of(" \t");
        // Blank lines and lines whose first non-blank character is '#' are skipped.
        if (start == std::string::npos || line[start] == '#') continue;
        auto equals = line.find('=', start);
        if (equals == std::string::npos) continue;
        // The key is the text from the indentation to the first '='; a later line with the same
        // key replaces the earlier value, while an unusable value leaves any earlier one in place.
        if (auto value = osReleaseValue(line.substr(equals + 1))) values[line.substr(start, equals - start)] = *value;
    }
    for (const char* key : {"PRETTY_NAME", "VERSION_ID"}) {
        // An empty PRETTY_NAME falls through to VERSION_ID; when both are empty or absent the
        // result is "None".
        if (auto found = values.find(key); found != values.end() && !found->second.empty()) return found->second;
    }
    return "None";
}
