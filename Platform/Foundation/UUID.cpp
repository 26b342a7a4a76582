#include "UUID.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace {

void fillRandom(std::uint8_t* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::getrandom(out + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        done += std::size_t(n);
    }
    if (done == size) return;
    // getrandom is missing only on very old kernels.
    thread_local std::random_device device;
    for (; done < size; ++done) out[done] = std::uint8_t(device());
}

int uuidHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isDashPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

UUID::UUID() {
    fillRandom(bytes_.data(), bytes_.size());
    bytes_[6] = std::uint8_t((bytes_[6] & 0x0F) | 0x40);  // version 4
    bytes_[8] = std::uint8_t((bytes_[8] & 0x3F) | 0x80);  // RFC 4122 variant
}

std::optional<UUID> UUID::fromString(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Bytes bytes{};
    std::size_t b = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (isDashPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        int hi = uuidHexValue(text[i]);
        int lo = uuidHexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[b++] = std::uint8_t(hi << 4 | lo);
        i += 2;
    }
    return UUID(bytes);
}

std::string UUID::uuidString() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kDigits[bytes_[i] >> 4];
        out += kDigits[bytes_[i] & 0x0F];
    }
    return out;
}

std::size_t std::hash<UUID>::operator()(const UUID& uuid) const {
    std::uint64_t a, b;
    std::memcpy(&a, uuid.bytes().data(), 8);
    std::memcpy(&b, uuid.bytes().data() + 8, 8);
    return std::size_t(a ^ (b * 0x9e3779b97f4a7c15ULL));
}

void to_json(JSONValue& json, const UUID& uuid) { json = uuid.uuidString(); }

void from_json(const JSONValue& json, UUID& uuid) {
    if (!json.is_string()) throw DecodingError::typeMismatch("String", "");
    auto parsed = UUID::fromString(json.get_ref<const std::string&>());
    if (!parsed) throw DecodingError::dataCorrupted("Attempted to decode UUID from invalid UUID string.");
    uuid = *parsed;
}
