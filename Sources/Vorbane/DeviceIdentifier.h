#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Host.h"

// An identifier of this computer: the SHA-256, in lower-case hexadecimal,
// of the primary Ethernet interface's MAC address as "xx:xx:xx:xx:xx:xx",
// or of the computer's name when no address can be read. Nothing is stored:
// every read computes it again. Any thread.
//
// The identifier tells computers apart, so it is never logged.
class DeviceIdentifier {
public:
    static std::string identifier();
    // The computer's name; "Default Device Name" when it has none.
    static std::string deviceName();

    // The MAC address of the last of `interfaces` whose controller reports
    // one: its first 6 bytes, zero-filled when shorter.
    static std::optional<std::array<std::uint8_t, 6>> macAddress(const std::vector<IOEthernetInterface>& from);
    // "00:1a:2b:3c:4d:5e".
    static std::string macAddressText(const std::array<std::uint8_t, 6>& address);
    // SHA-256 of the text's UTF-8 bytes as 64 hexadecimal digits; "-" when
    // the text is not valid UTF-8.
    static std::string identifier(const std::string& of);
};
