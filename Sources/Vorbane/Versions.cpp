#include "Versions.h"

#include <algorithm>
#include <charconv>
#include <vector>

std::int64_t versionNumber(const std::string& from) {
    std::vector<std::int64_t> numbers;
    std::size_t start = 0;
    while (start <= from.size()) {
        std::size_t end = from.find('.', start);
        if (end == std::string::npos) end = from.size();
        std::string piece = from.substr(start, end - start);
        const char* first = piece.data();
        if (!piece.empty() && piece[0] == '+') ++first;
        std::int64_t value = 0;
        auto [stop, error] = std::from_chars(first, piece.data() + piece.size(), value);
        // A piece beyond 64 bits counts as no number.
        if (!piece.empty() && error == std::errc() && stop == piece.data() + piece.size()) numbers.push_back(value);
        start = end + 1;
    }
    if (numbers.size() < 2) return 0;
    // Wrapping arithmetic: an absurd version gives a wrong number, never undefined behaviour.
    auto wrap = [](std::int64_t a, std::int64_t factor) {
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(factor));
    };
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
    std::string version = CADENSOR_APP_VERSION;
    if (!version.empty()) return version;
#endif
    return "0.0.0";
}
