#pragma once

#include <string>

// The text of a hot key as this desktop writes one, "Ctrl+Alt+K": the
// modifiers by name in the fixed order Shift, Ctrl, Alt, Super (Carbon's
// shift, control, option and command, as the key grabs map them), then the
// key, joined by "+". The key is a name from the table for special keys,
// else the character the current keyboard layout gives it without
// modifiers, upper-cased as keys are labelled ("???" when there is no
// layout to ask).
struct HotkeyFormatter {
    // Key codes are the platform's virtual key codes, modifiers a Carbon
    // mask; -1 means none.
    static std::string string(long keyCode, long modifier);
    // The table's text for a key; empty for keys it does not list.
    static std::string tableText(long keyCode);
};
