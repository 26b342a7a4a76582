#pragma once

#include <cstdint>
#include <optional>
#include <span>

// Key codes and modifier masks stay the platform's virtual key codes and
// Carbon modifier masks everywhere above the platform layer, as the data
// file stores them. This is the one table that ties each virtual key code
// to its physical key, named by its Linux input event code; X key codes,
// key events of the live window and hot keys all go through it.
namespace KeyboardLayout {

// Carbon modifier mask bits.
inline constexpr std::uint32_t cmdKey = 0x100;
inline constexpr std::uint32_t shiftKey = 0x200;
inline constexpr std::uint32_t optionKey = 0x800;
inline constexpr std::uint32_t controlKey = 0x1000;
inline constexpr std::uint32_t allModifierKeys = cmdKey | shiftKey | optionKey | controlKey;

struct PhysicalKey {
    // The platform's virtual key code (layout independent: a key position).
    std::uint16_t virtualKeyCode;
    // The Linux input event code of the key at that position (KEY_*).
    std::uint16_t evdevCode;
    // For people reading logs and tests.
    const char* name;
};

// Every key of the table, in virtual key code order.
std::span<const PhysicalKey> physicalKeys();

// The input event code of the key at `virtualKeyCode`; absent for codes
// that name no key.
std::optional<std::uint16_t> evdevCode(std::uint32_t virtualKeyCode);
// The virtual key code of the key with input event code `evdevCode`.
std::optional<std::uint16_t> virtualKeyCode(std::uint32_t evdevCode);

}  // namespace KeyboardLayout
