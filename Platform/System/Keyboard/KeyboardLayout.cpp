/*
 * Ties each virtual key code to the Linux input event code of the same key position through one
 * constant table kept in strictly increasing virtual key code order. Lookup by virtual key code
 * does a binary search that depends on that order, which a compile-time check enforces. Lookup by
 * input event code scans the table from the start instead. physicalKeys hands out the whole table
 * as a view of static storage.
 */
#include "KeyboardLayout.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <array>

namespace KeyboardLayout {

namespace {

// Virtual key codes follow the USB HID usage of each key position; the
// input event codes are what the Linux HID driver reports for the same
// usages. On ISO keyboards the key left of "1" is the section key (10) and
// the key beside the left Shift the grave key (50), as their usages say.
constexpr std::array<PhysicalKey, 120> kKeys{{
    {0x00, KEY_A, "A"},
    {0x01, KEY_S, "S"},
    {0x02, KEY_D, "D"},
    {0x03, KEY_F, "F"},
    {0x04, KEY_H, "H"},
    {0x05, KEY_G, "G"},
    {0x06, KEY_Z, "Z"},
    {0x07, KEY_X, "X"},
    {0x08, KEY_C, "C"},
    {0x09, KEY_V, "V"},
    {0x0A, KEY_102ND, "Section"},
    {0x0B, KEY_B, "B"},
    {0x0C, KEY_Q, "Q"},
    {0x0D, KEY_W, "W"},
    {0x0E, KEY_E, "E"},
    {0x0F, KEY_R, "R"},
    {0x10, KEY_Y, "Y"},
    {0x11, KEY_T, "T"},
    {0x12, KEY_1, "1"},
    {0x13, KEY_2, "2"},
    {0x14, KEY_3, "3"},
    {0x15, KEY_4, "4"},
    {0x16, KEY_6, "6"},
    {0x17, KEY_5, "5"},
    {0x18, KEY_EQUAL, "Equal"},
    {0x19, KEY_9, "9"},
    {0x1A, KEY_7, "7"},
    {0x1B, KEY_MINUS, "Minus"},
    {0x1C, KEY_8, "8"},
    {0x1D, KEY_0, "0"},
    {0x1E, KEY_RIGHTBRACE, "RightBracket"},
    {0x1F, KEY_O, "O"},
    {0x20, KEY_U, "U"},
    {0x21, KEY_LEFTBRACE, "LeftBracket"},
    {0x22, KEY_I, "I"},
    {0x23, KEY_P, "P"},
    {0x24, KEY_ENTER, "Return"},
    {0x25, KEY_L, "L"},
    {0x26, KEY_J, "J"},
    {0x27, KEY_APOSTROPHE, "Quote"},
    {0x28, KEY_K, "K"},
    {0x29, KEY_SEMICOLON, "Semicolon"},
    {0x2A, KEY_BACKSLASH, "Backslash"},
    {0x2B, KEY_COMMA, "Comma"},
    {0x2C, KEY_SLASH, "Slash"},
    {0x2D, KEY_N, "N"},
    {0x2E, KEY_M, "M"},
    {0x2F, KEY_DOT, "Period"},
    {0x30, KEY_TAB, "Tab"},
    {0x31, KEY_SPACE, "Space"},
    {0x32, KEY_GRAVE, "Grave"},
    {0x33, KEY_BACKSPACE, "Delete"},
    {0x35, KEY_ESC, "Escape"},
    {0x36, KEY_RIGHTMETA, "RightCommand"},
    {0x37, KEY_LEFTMETA, "Command"},
    {0x38, KEY_LEFTSHIFT, "Shift"},
    {0x39, KEY_CAPSLOCK, "CapsLock"},
    {0x3A, KEY_LEFTALT, "Option"},
    {0x3B, KEY_LEFTCTRL, "Control"},
    {0x3C, KEY_RIGHTSHIFT, "RightShift"},
    {0x3D, KEY_RIGHTALT, "RightOption"},
    {0x3E, KEY_RIGHTCTRL, "RightControl"},
    {0x3F, KEY_FN, "Function"},
    {0x40, KEY_F17, "F17"},
    {0x41, KEY_KPDOT, "KeypadDecimal"},
    {0x43, KEY_KPASTERISK, "KeypadMultiply"},
    {0x45, KEY_KPPLUS, "KeypadPlus"},
    {0x47, KEY_NUMLOCK, "KeypadClear"},
    {0x48, KEY_VOLUMEUP, "VolumeUp"},
    {0x49, KEY_VOLUMEDOWN, "VolumeDown"},
    {0x4A, KEY_MUTE, "Mute"},
    {0x4B, KEY_KPSLASH, "KeypadDivide"},
    {0x4C, KEY_KPENTER, "KeypadEnter"},
    {0x4E, KEY_KPMINUS, "KeypadMinus"},
    {0x4F, KEY_F18, "F18"},
    {0x50, KEY_F19, "F19"},
    {0x51, KEY_KPEQUAL, "KeypadEquals"},
    {0x52, KEY_KP0, "Keypad0"},
    {0x53, KEY_KP1, "Keypad1"},
    {0x54, KEY_KP2, "Keypad2"},
    {0x55, KEY_KP3, "Keypad3"},
    {0x56, KEY_KP4, "Keypad4"},
    {0x57, KEY_KP5, "Keypad5"},
    {0x58, KEY_KP6, "Keypad6"},
    {0x59, KEY_KP7, "Keypad7"},
    {0x5A, KEY_F20, "F20"},
    {0x5B, KEY_KP8, "Keypad8"},
    {0x5C, KEY_KP9, "Keypad9"},
    {0x5D, KEY_YEN, "JISYen"},
    {0x5E, KEY_RO, "JISUnderscore"},
    {0x5F, KEY_KPJPCOMMA, "JISKeypadComma"},
    {0x60, KEY_F5, "F5"},
    {0x61, KEY_F6, "F6"},
    {0x62, KEY_F7, "F7"},
    {0x63, KEY_F3, "F3"},
    {0x64, KEY_F8, "F8"},
    {0x65, KEY_F9, "F9"},
    {0x66, KEY_HANJA, "JISEisu"},
    {0x67, KEY_F11, "F11"},
    {0x68, KEY_HANGEUL, "JISKana"},
    {0x69, KEY_F13, "F13"},
    {0x6A, KEY_F16, "F16"},
    {0x6B, KEY_F14, "F14"},
    {0x6D, KEY_F10, "F10"},
    {0x6E, KEY_COMPOSE, "ContextualMenu"},
    {0x6F, KEY_F12, "F12"},
    {0x71, KEY_F15, "F15"},
    {0x72, KEY_INSERT, "Help"},
    {0x73, KEY_HOME, "Home"},
    {0x74, KEY_PAGEUP, "PageUp"},
    {0x75, KEY_DELETE, "ForwardDelete"},
    {0x76, KEY_F4, "F4"},
    {0x77, KEY_END, "End"},
    {0x78, KEY_F2, "F2"},
    {0x79, KEY_PAGEDOWN, "PageDown"},
    {0x7A, KEY_F1, "F1"},
    {0x7B, KEY_LEFT, "LeftArrow"},
    {0x7C, KEY_RIGHT, "RightArrow"},
    {0x7D, KEY_DOWN, "DownArrow"},
    {0x7E, KEY_UP, "UpArrow"},
}};

// Runs at compile time through the static_assert below. The array size must equal the number of
// initializers: a shorter list would zero-fill the trailing entries, and a trailing zero after the
// last code would fail this check.
constexpr bool inVirtualKeyCodeOrder() {
    for (std::size_t i = 1; i < kKeys.size(); ++i) {
        // Uses >= rather than >, so two equal neighbours also fail. With a duplicated virtual key
        // code, the binary search could reach only one of the entries.
        if (kKeys[i - 1].virtualKeyCode >= kKeys[i].virtualKeyCode) return false;
    }
    return true;
}
static_assert(inVirtualKeyCodeOrder(), "the table is looked up by binary search");

}  // namespace

// The span views static storage, so callers may keep it for the life of the program; it is in the
// same strictly increasing order.
std::span<const PhysicalKey> physicalKeys() {
    return kKeys;
}

std::optional<std::uint16_t> evdevCode(std::uint32_t virtualKeyCode) {
    // lower_bound with a mixed-type comparator finds the first entry whose virtual key code is not
    // less than the one asked for. For codes the table skips, such as 0x34, it lands on the next
    // entry (0x35, Escape).
    auto found = std::lower_bound(kKeys.begin(), kKeys.end(), virtualKeyCode,
                                  [](const PhysicalKey& key, std::uint32_t code) { return key.virtualKeyCode < code; });
    // Catches both the end of the table and a skipped code. In the 0x34 example the entry found
    // holds 0x35, which differs, so the result is absent.
    if (found == kKeys.end() || found->virtualKeyCode != virtualKeyCode) return std::nullopt;
    return found->evdevCode;
}

// A linear scan, because the table is not ordered by input event code. If a code appeared twice,
// the first entry (the lower virtual key code) would win. An argument above 0xFFFF can never equal
// a 16-bit table value, so it gives absent.
std::optional<std::uint16_t> virtualKeyCode(std::uint32_t evdevCode) {
    for (const auto& key : kKeys) {
        if (key.evdevCode == evdevCode) return key.virtualKeyCode;
    }
    return std::nullopt;
}

}  // namespace KeyboardLayout
