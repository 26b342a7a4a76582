/*
 * Scans hexadecimal integers from a held text. scanHexLongLong skips the set characters, takes an
 * optional "0x" prefix and then digits, and moves the location only when it succeeds. isAtEnd
 * reports whether only skipped characters remain.
 */
#include "Scanner.h"

#include <limits>

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Scanner::Scanner(std::string string) : string_(std::move(string)) {}

bool Scanner::isAtEnd() const {
    for (std::size_t i = location_; i < string_.size(); ++i)
        if (skipped_.find(string_[i]) == std::string::npos) return false;
    return true;
}

bool Scanner::scanHexLongLong(std::uint64_t* result) {
    std::size_t p = location_;
    while (p < string_.size() && skipped_.find(string_[p]) != std::string::npos) ++p;
    // "0x" counts only when a digit follows; else the "0" is the number.
    if (p + 2 < string_.size() && string_[p] == '0' && (string_[p + 1] == 'x' || string_[p + 1] == 'X') &&
        hexDigit(string_[p + 2]) >= 0) {
        p += 2;
    }
    // With "0xZ", the prefix is not taken, so the "0" alone is read and the location stops before
    // the "x".
    if (p >= string_.size() || hexDigit(string_[p]) < 0) return false;
    std::uint64_t value = 0;
    bool overflow = false;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    for (int digit; p < string_.size() && (digit = hexDigit(string_[p])) >= 0; ++p) {
        // Above max >> 4, another shift by 4 would drop high bits, so the value freezes while the
        // remaining digits are still consumed.
        if (value > (max >> 4)) overflow = true;
        if (!overflow) value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    if (result) *result = overflow ? max : value;
    location_ = p;
    return true;
}
