#include "NumberConversions.h"

#include <charconv>
#include <mutex>
#include <system_error>

#include "NSRegularExpression.h"

namespace {

NumberFormatter& sharedDecimalFormatter() {
    static NumberFormatter* formatter = [] {
        auto* made = new NumberFormatter;
        made->setNumberStyle(NumberFormatter::Style::decimal);
        return made;
    }();
    return *formatter;
}

std::string removingWhitespaces(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\t') out += c;
    return out;
}

// Only digits, "," and "." remain.
std::string keepingNumberCharacters(const std::string& text) {
    static const auto expression = NSRegularExpression::make("[^0-9,.]");
    if (!expression) return text;
    return expression->stringByReplacingMatches(text, "");
}

std::optional<double> plainDecimal(const std::string& text) {
    if (text.empty()) return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

double doubleFrom(const NumberFormatter& formatter, const std::string& text) {
    if (auto number = formatter.numberFromString(text)) return *number;
    if (auto number = formatter.numberFromString(removingWhitespaces(text))) return *number;
    std::string cleaned = keepingNumberCharacters(text);
    NumberFormatter& shared = sharedDecimalFormatter();
    shared.setLocale(formatter.localeValue());
    if (auto number = shared.numberFromString(cleaned)) return *number;
    return plainDecimal(cleaned).value_or(0);
}

std::string stringFromDouble(const NumberFormatter& formatter, double value) {
    if (auto text = formatter.stringFromNumber(value)) return *text;
    NumberFormatter& shared = sharedDecimalFormatter();
    shared.setLocale(formatter.localeValue());
    if (auto text = shared.stringFromNumber(value)) return *text;
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc()) return "0";
    std::string out(buffer, end);
    // A whole number keeps one fraction digit, as "5.0".
    if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
    return out;
}
