#pragma once

#include <xcb/xcb.h>

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>

#include "KeyboardLayout.h"
#include "X11Connection.h"

// The X server's keyboard as the virtual key codes and Carbon modifier
// masks need it: which key codes its keymap has (read through xkbcommon;
// an X key code is the input event code + 8) and which modifier bits carry
// Alt, Super and Num Lock (the server's modifier map, the keys' symbols
// from the keymap). A value taken once; load again after a keymap change.
class X11Keymap {
public:
    // Absent, with the reason in `error`, when the server has no keyboard
    // extension or no keymap.
    static std::optional<X11Keymap> load(X11Connection& connection, std::string* error = nullptr);

    // The X key code of the key at `virtualKeyCode`; absent when the table
    // or the server has no such key.
    std::optional<xcb_keycode_t> keycode(std::uint32_t virtualKeyCode) const;
    // The virtual key code of X key code `keycode`.
    std::optional<std::uint16_t> virtualKeyCode(xcb_keycode_t keycode) const;

    // The X modifier bits of a Carbon modifier mask: shift, control, option
    // as Alt, command as Super. Absent when the mask has other bits or the
    // server binds no key to one of its modifiers.
    std::optional<std::uint16_t> modifierMask(std::uint32_t carbonModifiers) const;

    // The lock modifiers a grab must ignore (zero when unbound).
    std::uint16_t numLockMask() const { return numLock_; }
    std::uint16_t capsLockMask() const { return XCB_MOD_MASK_LOCK; }

private:
    X11Keymap() = default;

    std::bitset<256> keys_;
    std::uint16_t alt_ = 0;
    std::uint16_t super_ = 0;
    std::uint16_t numLock_ = 0;
};
