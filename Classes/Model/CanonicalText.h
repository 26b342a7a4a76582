#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Text equality as the platform's strings have it: canonical equivalence, so
// "é" written precomposed equals "e" followed by a combining acute accent.
// Bytes that are not valid UTF-8 compare and hash byte by byte.
bool canonicallyEqual(std::string_view a, std::string_view b);
bool canonicallyEqualOptional(const std::optional<std::string>& a, const std::optional<std::string>& b);

// The NFC form, in which byte order is the order of the scalar values:
// texts sorted by it are sorted character by character, not by locale.
// Bytes that are not valid UTF-8 stay as they are.
std::string canonicalForm(std::string_view text);

// Consistent with canonicallyEqual: equivalent texts hash alike.
std::size_t canonicalHash(std::string_view text);
