/*
 * Derives a per-computer identifier by hashing a piece of text. identifier() first looks for
 * Ethernet interfaces and, when one reports an address, hashes its "xx:xx:xx:xx:xx:xx" text;
 * otherwise it hashes deviceName(). identifier(of) first checks that its input is valid UTF-8 with
 * the local isValidUTF8() helper. No state is kept between calls.
 */
#include "DeviceIdentifier.h"

#include <cstdio>

#include "StringExtensions.h"

namespace {

// Walks the text one encoded sequence at a time. A lead byte of 0xf8 or above, or a stray
// continuation byte as lead, fails at once.
bool isValidUTF8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t value = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            length = 2;
            value = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            length = 3;
            value = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            length = 4;
            value = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is invalid.
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            value = (value << 6) | (next & 0x3f);
        }
        // Overlong forms, surrogates and values past the last code point.
        static constexpr std::uint32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        // For example "\xc0\x80" decodes to 0, below the two-byte minimum of 0x80, and is
        // rejected.
        if (value < kMinimum[length] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return false;
        i += length;
    }
    return true;
}

}  // namespace

std::optional<std::array<std::uint8_t, 6>> DeviceIdentifier::macAddress(
    const std::vector<IOEthernetInterface>& from) {
    std::optional<std::array<std::uint8_t, 6>> result;
    // No early exit, so a later interface with an address overwrites an earlier one.
    for (const auto& interface : from) {
        if (!interface.macAddress) continue;
        std::array<std::uint8_t, 6> bytes{};
        for (std::size_t i = 0; i < bytes.size() && i < interface.macAddress->size(); ++i)
            bytes[i] = (*interface.macAddress)[i];
        result = bytes;
    }
    return result;
}

std::string DeviceIdentifier::macAddressText(const std::array<std::uint8_t, 6>& address) {
    // Seventeen characters plus the terminating NUL.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", address[0], address[1], address[2],
                  address[3], address[4], address[5]);
    return text;
}

std::string DeviceIdentifier::identifier(const std::string& of) {
    if (!isValidUTF8(of)) return "-";
    return hexString(shaDigest(Data(of.begin(), of.end()), true));
}

std::string DeviceIdentifier::identifier() {
    // The primary interface first; "en1" only when that match fails itself.
    auto interfaces = IOServiceGetMatchingPrimaryEthernetInterfaces();
    if (!interfaces) interfaces = IOServiceGetMatchingEthernetInterfaces("en1");
    // Interfaces found but none with an address also fall through to the device name.
    if (interfaces) {
        if (auto mac = macAddress(*interfaces)) return identifier(macAddressText(*mac));
    }
    return identifier(deviceName());
}

std::string DeviceIdentifier::deviceName() {
    auto name = Host::current().localizedName();
    if (!name || name->empty()) return "Default Device Name";
    return *name;
}
