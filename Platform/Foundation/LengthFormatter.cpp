/*
 * Formats a length as a locale-formatted number plus its unit symbol, and reads such text back
 * into metres for MKDistanceFormatter. Both directions use one table that pairs each unit with its
 * symbol and its size in metres, so a unit added there is printed and parsed alike.
 */
#include "LengthFormatter.h"

#include <array>
#include <utility>

namespace {

struct UnitInfo {
    LengthFormatter::Unit unit;
    const char* symbol;
    // Metres in one unit; distance multiplies the parsed number by it, so "5 km" gives 5 × 1000 =
    // 5000.
    double meters;
};

constexpr std::array<UnitInfo, 8> units{{
    {LengthFormatter::Unit::millimeter, "mm", 0.001},
    {LengthFormatter::Unit::centimeter, "cm", 0.01},
    {LengthFormatter::Unit::meter, "m", 1.0},
    {LengthFormatter::Unit::kilometer, "km", 1000.0},
    {LengthFormatter::Unit::inch, "in", 0.0254},
    {LengthFormatter::Unit::foot, "ft", 0.3048},
    {LengthFormatter::Unit::yard, "yd", 0.9144},
    {LengthFormatter::Unit::mile, "mi", 1609.344},
}};

}  // namespace

LengthFormatter::LengthFormatter() { numberFormatter_.setNumberStyle(NumberFormatter::Style::decimal); }

std::string LengthFormatter::unitSymbol(Unit unit) {
    for (const auto& info : units)
        if (info.unit == unit) return info.symbol;
    return "";
}

std::string LengthFormatter::string(double fromValue, Unit unit) const {
    return numberFormatter_.stringFromNumber(fromValue).value_or("") + " " + unitSymbol(unit);
}

double MKDistanceFormatter::distance(const std::string& fromString) const {
    std::string text = fromString;
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    // The longest symbol that ends the text ("km" before "m").
    const UnitInfo* found = nullptr;
    for (const auto& info : units) {
        std::string symbol = info.symbol;
        if (text.size() < symbol.size() || text.compare(text.size() - symbol.size(), symbol.size(), symbol) != 0)
            continue;
        if (!found || symbol.size() > std::string(found->symbol).size()) found = &info;
    }
    if (!found) return -1;
    // Whatever stands before the symbol, spaces included, goes to the parser, which trims it;
    // "800m" leaves "800" and "5 km" leaves "5 ".
    std::string number = text.substr(0, text.size() - std::string(found->symbol).size());
    NumberFormatter formatter;
    formatter.setNumberStyle(NumberFormatter::Style::decimal);
    formatter.setLocale(locale_);
    std::optional<double> value = formatter.numberFromString(number);
    // A negative distance is refused because -1 is the failure answer.
    if (!value || *value < 0) return -1;
    return *value * found->meters;
}
