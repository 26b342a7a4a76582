#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "NSEvent.h"

struct xkb_compose_state;
struct xkb_compose_table;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;
class X11Connection;

// Turns the X server's key events into what key NSEvents carry: the
// virtual key code of the key's position (through the one table in
// KeyboardLayout), the text the keymap gives with the modifiers held and
// without Control, Alt and Super, the special keys as the platform's
// function-key characters, and the modifier flags. The keymap is the
// display's own, read through xkbcommon-x11.
//
// Dead keys and the Compose key go through the compose table of the user's
// locale (LC_ALL, LC_CTYPE, LANG, else "C"; xkbcommon reads XCOMPOSEFILE
// and ~/.XCompose itself): a press that starts or continues a sequence
// types nothing, a finished sequence types its text, a cancelled one
// types nothing. Without a compose table keys type as the keymap says.
//
// Owns its xkbcommon context, keymap, states and compose table. Main thread.
class X11KeyInput {
public:
    struct Key {
        std::string characters;
        std::string charactersIgnoringModifiers;
        std::uint16_t keyCode = 0;
        NSEvent::ModifierFlags modifierFlags;
        // A modifier key itself (Shift, Control, ...): a flags change.
        bool isModifier = false;
    };

    // Absent, with the reason in `error`, when the server has no keyboard
    // extension or keymap.
    static std::unique_ptr<X11KeyInput> load(X11Connection& connection, std::string* error = nullptr);
    ~X11KeyInput();
    X11KeyInput(const X11KeyInput&) = delete;
    X11KeyInput& operator=(const X11KeyInput&) = delete;

    enum class Direction { press, release };
    // The key `keycode` pressed or released while the core event state was
    // `state`. Only presses go into compose sequences.
    Key translate(xcb_keycode_t keycode, std::uint16_t state, Direction direction = Direction::press);
    // Drops a compose sequence under way (the focus went elsewhere).
    void cancelCompose();
    bool hasComposeTable() const { return compose_ != nullptr; }

    // The modifier flags of a core event state (pointer events too).
    NSEvent::ModifierFlags modifierFlags(std::uint16_t state);

    // Whether `event` says the keyboard's keymap changed (another layout
    // loaded, keys remapped); then reload() reads it again.
    bool isKeymapChange(const xcb_generic_event_t& event) const;
    // Reads the keymap again; keeps the old one when that fails.
    bool reload(X11Connection& connection);

    // The modifier flags once the modifier key `keycode` went down or up
    // (the core state of its event is the one before). Caps Lock toggles on
    // its press.
    NSEvent::ModifierFlags flagsAfter(xcb_keycode_t keycode, std::uint16_t state, bool down);

private:
    X11KeyInput() = default;
    // The keymap, its states and masks from the server; false, and nothing
    // changed, when it cannot be read.
    bool read(X11Connection& connection, std::string* error);
    void update(std::uint16_t state);
    // The real modifiers a key sets while it is down, from the keymap.
    std::uint32_t modifiersOf(xcb_keycode_t keycode);
    // The locale's compose table, if it has one.
    void loadComposeTable();
    // What a press of `sym` types once compose sequences are applied to
    // `typed`, the text the keymap gives.
    std::string composed(std::uint32_t sym, std::string typed);

    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    // With every modifier of the event; with Shift and Lock only.
    xkb_state* state_ = nullptr;
    xkb_state* plainState_ = nullptr;
    std::uint32_t shiftMask_ = 0;
    std::uint32_t lockMask_ = 0;
    std::map<xcb_keycode_t, std::uint32_t> keyModifiers_;
    xkb_compose_table* composeTable_ = nullptr;
    xkb_compose_state* compose_ = nullptr;
    // The keyboard extension's first event number.
    std::uint8_t xkbEvent_ = 0;
};

// A character of the platform's function-key range (and the few control
// characters it uses) for an X keysym; absent for keys that type text.
std::optional<std::string> specialKeyCharacters(std::uint32_t keysym);
