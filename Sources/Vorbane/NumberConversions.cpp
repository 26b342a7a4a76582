/*
 * Reads typed number and money text into doubles, and writes doubles back as text. readNumber
 * takes the caller's formatter as is, adding only a refusal of non-finite values and an outer
 * minus sign. readNumberLeniently retries that reading on ever looser forms of the text, keeping
 * the sign found in the original. The retries and stringFromDouble share one decimal formatter,
 * made on first use, whose locale is copied from the caller's formatter before each use.
 */
#include "NumberConversions.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <mutex>
#include <system_error>

#include "NSRegularExpression.h"

namespace {

// Built on the first call and kept for the whole program; the locale is deliberately left unset
// here because every user sets it first.
NumberFormatter& sharedDecimalFormatter() {
    static NumberFormatter* formatter = [] {
        auto* made = new NumberFormatter;
        made->setNumberStyle(NumberFormatter::Style::decimal);
        return made;
    }();
    return *formatter;
}

// The typographic minus (U+2212), accepted beside "-" by withoutOuterMinus and hasMinusIn.
const std::string minusSign = "\u2212";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Only spaces and tabs go; other white space stays.
std::string removingWhitespaces(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\t') out += c;
    return out;
}

std::string trimmed(const std::string& text) {
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    // Length runs from the first to the last non-blank inclusive: " 12 " gives first 1, last 2, so
    // substr(1, 2) is "12".
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The formatter reads these as NaN or infinities; "inf" it does not, but
// it means the same to whoever typed it.
bool namesNonFiniteValue(const std::string& text) {
    std::string lower = text;
    // Goes through unsigned char so bytes above 127 are valid for tolower. Multi-byte characters
    // pass unchanged, so "∞" is searched byte for byte.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find("nan") != std::string::npos || lower.find("inf") != std::string::npos ||
           lower.find("\u221e") != std::string::npos;
}

TypedNumber checked(double value) {
    if (!std::isfinite(value)) return {std::nullopt, true};
    return {value, false};
}

// The text without one minus sign at its start or end; none without one.
std::optional<std::string> withoutOuterMinus(const std::string& text) {
    std::string rest = trimmed(text);
    for (const std::string& minus : {std::string("-"), minusSign}) {
        // A lone sign leaves nothing, so a result is never empty.
        if (rest.size() <= minus.size()) continue;
        // Each sign is tried at the start before the end, "-" before U+2212: "5-" gives "5" and
        // "-5-" gives "5-".
        if (rest.compare(0, minus.size(), minus) == 0) return rest.substr(minus.size());
        if (rest.compare(rest.size() - minus.size(), minus.size(), minus) == 0)
            return rest.substr(0, rest.size() - minus.size());
    }
    return std::nullopt;
}

bool hasMinusIn(const std::string& text) {
    return text.find('-') != std::string::npos || text.find(minusSign) != std::string::npos;
}

// A minus sign before the first digit or after the last one, wherever the
// currency symbol and spaces stand.
bool isNegative(const std::string& text) {
    auto first = std::find_if(text.begin(), text.end(), isDigit);
    if (first == text.end()) return false;
    // base() points just past the last digit. "$-12.50" is negative (minus before "1"), "12-" is
    // too, "1-2" is not.
    auto last = std::find_if(text.rbegin(), text.rend(), isDigit).base();
    return hasMinusIn(std::string(text.begin(), first)) || hasMinusIn(std::string(last, text.end()));
}

// A number with an exponent somewhere in the text ("1e3", "2,5E-2"), read
// in the "C" convention; refused beyond the double range, 0 below it.
std::optional<TypedNumber> exponentNumber(const std::string& text) {
    // e starts at 1 and stops before the end, so a character stands on both sides.
    for (std::size_t e = 1; e + 1 < text.size(); ++e) {
        if ((text[e] != 'e' && text[e] != 'E') || !isDigit(text[e - 1])) continue;
        std::size_t end = e + 1;
        if (text[end] == '+' || text[end] == '-') ++end;
        // "1e" or "1e+" has no exponent digit; the scan goes on.
        if (end >= text.size() || !isDigit(text[end])) continue;
        while (end < text.size() && isDigit(text[end])) ++end;
        std::size_t begin = e;
        while (begin > 0 && (isDigit(text[begin - 1]) || text[begin - 1] == '.' || text[begin - 1] == ',')) --begin;
        std::string number = text.substr(begin, end - begin);
        std::replace(number.begin(), number.end(), ',', '.');
        double value = 0;
        auto [stop, error] = std::from_chars(number.data(), number.data() + number.size(), value);
        // Leftovers give up the whole reading: "1,000.5e3" becomes "1.000.5e3", from_chars stops
        // at the second ".", and the result is none.
        if (stop != number.data() + number.size()) return std::nullopt;
        if (error == std::errc::result_out_of_range) {
            // The sign after the "e" tells which way the range was left: "1e-400" gives 0, "1e400"
            // is refused.
            bool tiny = text[e + 1] == '-';
            return tiny ? TypedNumber{0.0, false} : TypedNumber{std::nullopt, true};
        }
        if (error != std::errc()) return std::nullopt;
        return checked(value);
    }
    return std::nullopt;
}

// Only digits, "," and "." remain.
std::string keepingNumberCharacters(const std::string& text) {
    static const auto expression = NSRegularExpression::make("[^0-9,.]");
    // When the pattern cannot be built, the text passes on uncleaned.
    if (!expression) return text;
    return expression->stringByReplacingMatches(text, "");
}

std::optional<double> plainDecimal(const std::string& text) {
    if (text.empty()) return std::nullopt;
    double value = 0;
    // Fixed format takes no exponent, "inf" or "nan", only digits and one point.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

TypedNumber negatedWhen(bool negative, TypedNumber typed) {
    // Zero stays +0 instead of becoming -0.
    if (negative && typed.value && *typed.value != 0) *typed.value = -*typed.value;
    return typed;
}

}  // namespace

TypedNumber readNumber(const NumberFormatter& formatter, const std::string& text) {
    if (namesNonFiniteValue(text)) return {std::nullopt, true};
    if (auto number = formatter.numberFromString(text)) return checked(*number);
    auto rest = withoutOuterMinus(text);
    if (!rest) return {};
    auto number = formatter.numberFromString(*rest);
    // "--5" stays unread.
    if (!number || std::signbit(*number)) return {};
    // "-0" gives +0, not -0.
    return checked(*number == 0 ? 0 : -*number);
}

TypedNumber readNumberLeniently(const NumberFormatter& formatter, const std::string& text) {
    TypedNumber typed = readNumber(formatter, text);
    if (typed.refused || typed.value) return typed;
    // "1 234" reads as 1234 here.
    typed = readNumber(formatter, removingWhitespaces(text));
    if (typed.refused || typed.value) return typed;
    // Taken from the original text, since the cleaning below drops every minus.
    bool negative = isNegative(text);
    // Before the cleaning, which would make "1e400" into 1400.
    if (auto exponent = exponentNumber(text)) return negatedWhen(negative, *exponent);
    // "$ -12.50" becomes "12.50"; read as 12.5 and negated to -12.5.
    std::string cleaned = keepingNumberCharacters(text);
    NumberFormatter& shared = sharedDecimalFormatter();
    // Copied so the cleaned text's separators are read in the caller's convention.
    shared.setLocale(formatter.localeValue());
    if (auto number = shared.numberFromString(cleaned)) return negatedWhen(negative, checked(*number));
    // Text without digits cleans to "" and ends here as 0, not refused.
    return negatedWhen(negative, {plainDecimal(cleaned).value_or(0), false});
}

double doubleFrom(const NumberFormatter& formatter, const std::string& text) {
    // A refusal carries no value, so it gives 0 as well.
    return readNumberLeniently(formatter, text).value.value_or(0);
}

double keepingLastGood(const TypedNumber& typed, double& lastGood) {
    // With lastGood 3, a refused reading returns 3; an unread one stores and returns 0.
    if (!typed.refused) lastGood = typed.value.value_or(0);
    return lastGood;
}

std::string stringFromDouble(const NumberFormatter& formatter, double value) {
    if (auto text = formatter.stringFromNumber(value)) return *text;
    NumberFormatter& shared = sharedDecimalFormatter();
    shared.setLocale(formatter.localeValue());
    if (auto text = shared.stringFromNumber(value)) return *text;
    // 64 bytes hold any double's shortest round-trip text.
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc()) return "0";
    std::string out(buffer, end);
    // A whole number keeps one fraction digit, as "5.0".
    if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
    return out;
}
