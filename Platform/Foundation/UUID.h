#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "JSON.h"

// A 128-bit universally unique identifier. Its text is the canonical
// 8-4-4-4-12 form in upper case ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").
class UUID {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // A new random (version 4) identifier.
    UUID();
    explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

    // Absent unless the text is the canonical form; letter case is ignored.
    static std::optional<UUID> fromString(std::string_view text);

    std::string uuidString() const;
    const Bytes& bytes() const { return bytes_; }

    auto operator<=>(const UUID&) const = default;
    bool operator==(const UUID&) const = default;

private:
    Bytes bytes_;
};

template <>
struct std::hash<UUID> {
    std::size_t operator()(const UUID& uuid) const;
};

// Coded as its text; text that is not a UUID is a decoding error.
void to_json(JSONValue& json, const UUID& uuid);
void from_json(const JSONValue& json, UUID& uuid);
