#pragma once

#include <string>

// The text of a hot key: modifier symbols in the fixed order control,
// option, shift, command, then the key: a symbol or name from the table
// for special keys, else the character the current keyboard layout gives
// the key without modifiers ("???" when there is no layout to ask).
struct HotkeyFormatter {
    // Key codes are the platform's virtual key codes, modifiers a Carbon
    // mask; -1 means none.
    static std::string string(long keyCode, long modifier);
    // The table's text for a key; empty for keys it does not list.
    static std::string tableText(long keyCode);
};
