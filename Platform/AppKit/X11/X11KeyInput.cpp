/*
 * Turns X key events into key codes, characters and modifier flags through xkbcommon, on a keymap
 * read from the server's core keyboard and read again when the server reports it replaced or
 * changed. Each event's core state is loaded into two xkb states: a full one for the typed
 * characters and flags, and one holding only Shift and Caps Lock for the characters ignoring
 * modifiers. Keys that type characters pass through a compose state built from the locale's
 * compose table, so dead keys and Compose sequences type only at their end. load() must succeed
 * before any other call; reload() keeps the old keymap when reading fails.
 */
#include "X11KeyInput.h"

#include "XcbXkb.h"

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "KeyboardLayout.h"
#include "NSEvent.h"
#include "X11Connection.h"

namespace {

// X key codes of evdev-driven servers are the input event codes plus 8.
constexpr std::uint32_t kEvdevOffset = 8;

// Encodes one code point as UTF-8 in one to three bytes; the callers here pass values below
// 0x10000.
std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    return out;
}

std::string keyText(xkb_state* state, xkb_keycode_t key) {
    char buffer[64];
    int size = xkb_state_key_get_utf8(state, key, buffer, sizeof buffer);
    // A size of 64 or more means the text did not fit; it yields no text rather than a cut-off
    // one.
    if (size <= 0 || size >= int(sizeof buffer)) return {};
    return std::string(buffer, std::size_t(size));
}

bool isModifierKeysym(xkb_keysym_t sym) {
    // The Shift_L to Hyper_R range takes in the Shift, Control, Caps and Shift Lock, Meta, Alt,
    // Super and Hyper keysyms.
    return (sym >= XKB_KEY_Shift_L && sym <= XKB_KEY_Hyper_R) || sym == XKB_KEY_ISO_Level3_Shift ||
           sym == XKB_KEY_Mode_switch || sym == XKB_KEY_Num_Lock;
}

}  // namespace

std::optional<std::string> specialKeyCharacters(std::uint32_t keysym) {
    switch (keysym) {
        case XKB_KEY_Return:
            return std::string(NSEventKey::carriageReturn);
        case XKB_KEY_KP_Enter:
            return std::string(NSEventKey::enter);
        case XKB_KEY_Tab:
            return std::string(NSEventKey::tab);
        case XKB_KEY_ISO_Left_Tab:
            return std::string(NSEventKey::backTab);
        case XKB_KEY_Escape:
            return std::string(NSEventKey::escape);
        case XKB_KEY_BackSpace:
            return std::string(NSEventKey::deleteBackward);
        case XKB_KEY_Delete:
        case XKB_KEY_KP_Delete:
            return std::string(NSEventKey::deleteForward);
        case XKB_KEY_Up:
        case XKB_KEY_KP_Up:
            return std::string(NSEventKey::upArrow);
        case XKB_KEY_Down:
        case XKB_KEY_KP_Down:
            return std::string(NSEventKey::downArrow);
        case XKB_KEY_Left:
        case XKB_KEY_KP_Left:
            return std::string(NSEventKey::leftArrow);
        case XKB_KEY_Right:
        case XKB_KEY_KP_Right:
            return std::string(NSEventKey::rightArrow);
        case XKB_KEY_Home:
        case XKB_KEY_KP_Home:
            // Home, End, Page Up and Page Down, on the main block or the keypad, each map to one
            // fixed character.
            return utf8(0xF729);
        case XKB_KEY_End:
        case XKB_KEY_KP_End:
            return utf8(0xF72B);
        case XKB_KEY_Page_Up:
        case XKB_KEY_KP_Page_Up:
            return utf8(0xF72C);
        case XKB_KEY_Page_Down:
        case XKB_KEY_KP_Page_Down:
            return utf8(0xF72D);
        default:
            break;
    }
    // Function keys map to consecutive code points from 0xF704: F1 gives 0xF704 and F3 gives
    // 0xF706.
    if (keysym >= XKB_KEY_F1 && keysym <= XKB_KEY_F35) return utf8(0xF704 + (keysym - XKB_KEY_F1));
    return std::nullopt;
}

std::unique_ptr<X11KeyInput> X11KeyInput::load(X11Connection& connection, std::string* error) {
    xcb_connection_t* c = connection.get();
    std::uint8_t firstEvent = 0;
    // The setup waits on the server's replies; firstEvent is the event code the keyboard
    // extension's events arrive under.
    if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &firstEvent, nullptr)) {
        // As in read(), replies were waited for, so events queued in xcb meanwhile are scheduled
        // to be drained, on failure too.
        connection.scheduleDrain();
        if (error) *error = "the X server has no keyboard extension";
        return nullptr;
    }
    std::unique_ptr<X11KeyInput> input(new X11KeyInput());
    input->xkbEvent_ = firstEvent;
    input->context_ =
        xkb_context_new(xkb_context_flags(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!input->context_) {
        connection.scheduleDrain();
        if (error) *error = "cannot make a keyboard context";
        return nullptr;
    }
    // On failure the half-built input is freed with its context, and read() has already set the
    // error.
    if (!input->read(connection, error)) return nullptr;
    input->loadComposeTable();
    // Told when the keymap is replaced or changed, so typing follows it.
    const std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
    const std::uint16_t parts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
                                XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS |
                                XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    // Selecting all of the named parts for map changes means any change to them sends a
    // MAP_NOTIFY, which isKeymapChange() recognises.
    const xcb_xkb_select_events_details_t details{};
    xcb_xkb_select_events_aux(c, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, parts, parts, &details);
    connection.flush();
    return input;
}

bool X11KeyInput::read(X11Connection& connection, std::string* error) {
    xcb_connection_t* c = connection.get();
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(c);
    xkb_keymap* keymap =
        device >= 0 ? xkb_x11_keymap_new_from_device(context_, c, device, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    // Its replies were waited for; events that came meanwhile wait in xcb.
    connection.scheduleDrain();
    if (!keymap) {
        if (error) *error = "cannot read the keymap";
        return false;
    }
    // The new keymap and both states are made before the old ones are released, so any failure
    // leaves the current keymap in use; reload() relies on this.
    xkb_state* state = xkb_state_new(keymap);
    xkb_state* plainState = xkb_state_new(keymap);
    if (!state || !plainState) {
        if (state) xkb_state_unref(state);
        if (plainState) xkb_state_unref(plainState);
        xkb_keymap_unref(keymap);
        if (error) *error = "cannot make a keyboard state";
        return false;
    }
    if (plainState_) xkb_state_unref(plainState_);
    if (state_) xkb_state_unref(state_);
    if (keymap_) xkb_keymap_unref(keymap_);
    keymap_ = keymap;
    state_ = state;
    plainState_ = plainState;
    auto bit = [&](const char* name) -> std::uint32_t {
        xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap_, name);
        // A modifier missing from the keymap gives a mask of 0, and it then never counts.
        return index == XKB_MOD_INVALID ? 0 : (1u << index);
    };
    shiftMask_ = bit(XKB_MOD_NAME_SHIFT);
    lockMask_ = bit(XKB_MOD_NAME_CAPS);
    // The cache from modifiersOf() belongs to the old keymap.
    keyModifiers_.clear();
    // A sequence begun on the old keymap means nothing on the new one.
    cancelCompose();
    return true;
}

void X11KeyInput::loadComposeTable() {
    // The locale as the C library would take it for character types.
    const char* locale = nullptr;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        // An empty variable is passed over, so LC_ALL="" falls through to LC_CTYPE and then LANG.
        if (value && *value) {
            locale = value;
            break;
        }
    }
    if (locale) composeTable_ = xkb_compose_table_new_from_locale(context_, locale, XKB_COMPOSE_COMPILE_NO_FLAGS);
    // Falls back to the C locale's table unless that was the locale just tried.
    if (!composeTable_ && (!locale || std::string_view(locale) != "C")) {
        composeTable_ = xkb_compose_table_new_from_locale(context_, "C", XKB_COMPOSE_COMPILE_NO_FLAGS);
    }
    if (!composeTable_) {
        std::fprintf(stderr, "Cadensor: no compose table; dead keys and the Compose key type nothing\n");
        return;
    }
    // Without a table compose_ stays null, and composed() then returns what was typed unchanged.
    compose_ = xkb_compose_state_new(composeTable_, XKB_COMPOSE_STATE_NO_FLAGS);
}

void X11KeyInput::cancelCompose() {
    if (compose_) xkb_compose_state_reset(compose_);
}

std::string X11KeyInput::composed(std::uint32_t sym, std::string typed) {
    // Keysyms the compose state ignores, such as modifiers, leave a sequence in progress untouched
    // and type their own text.
    if (!compose_ || xkb_compose_state_feed(compose_, sym) == XKB_COMPOSE_FEED_IGNORED) return typed;
    switch (xkb_compose_state_get_status(compose_)) {
        case XKB_COMPOSE_NOTHING:
            return typed;
        case XKB_COMPOSE_COMPOSING:
            // Inside a sequence each key types nothing until it completes.
            return {};
        case XKB_COMPOSE_CANCELLED:
            // As other toolkits do: the key that broke the sequence is dropped too.
            xkb_compose_state_reset(compose_);
            return {};
        case XKB_COMPOSE_COMPOSED: {
            char buffer[64];
            int size = xkb_compose_state_get_utf8(compose_, buffer, sizeof buffer);
            if (size <= 0 || size >= int(sizeof buffer)) {
                // A sequence may give only a keysym.
                size = xkb_keysym_to_utf8(xkb_compose_state_get_one_sym(compose_), buffer, sizeof buffer) - 1;
            }
            xkb_compose_state_reset(compose_);
            return size > 0 ? std::string(buffer, std::size_t(size)) : std::string();
        }
    }
    return typed;
}

bool X11KeyInput::isKeymapChange(const xcb_generic_event_t& event) const {
    // An xkbEvent_ of 0 means no event code was taken, and no event then counts.
    if (xkbEvent_ == 0 || x11EventType(event) != xkbEvent_) return false;
    // The keyboard extension's events tell their kind in the second byte.
    const std::uint8_t kind = reinterpret_cast<const std::uint8_t*>(&event)[1];
    return kind == XCB_XKB_NEW_KEYBOARD_NOTIFY || kind == XCB_XKB_MAP_NOTIFY;
}

bool X11KeyInput::reload(X11Connection& connection) {
    std::string error;
    if (read(connection, &error)) return true;
    std::fprintf(stderr, "Cadensor: keeping the old keymap (%s)\n", error.c_str());
    return false;
}

X11KeyInput::~X11KeyInput() {
    if (compose_) xkb_compose_state_unref(compose_);
    if (composeTable_) xkb_compose_table_unref(composeTable_);
    if (plainState_) xkb_state_unref(plainState_);
    if (state_) xkb_state_unref(state_);
    if (keymap_) xkb_keymap_unref(keymap_);
    if (context_) xkb_context_unref(context_);
}

// Loads the event's state into both xkb states; modifierFlags() and translate() read state_ right
// after this.
void X11KeyInput::update(std::uint16_t state) {
    // The core state: the real modifiers in the low byte, the group in bits
    // 13 and 14. The server keeps the keyboard's state; each event brings it.
    const std::uint32_t mods = state & 0xff;
    const xkb_layout_index_t group = (state >> 13) & 3;
    xkb_state_update_mask(state_, mods, 0, 0, 0, 0, group);
    // The plain state keeps only Shift and Caps Lock, so charactersIgnoringModifiers still shows
    // the shifted letter but not the Control or Alt one.
    xkb_state_update_mask(plainState_, mods & (shiftMask_ | lockMask_), 0, 0, 0, 0, group);
}

NSEvent::ModifierFlags X11KeyInput::modifierFlags(std::uint16_t state) {
    // Also updates state_ to this event's state, which translate() relies on when it reads the
    // keysym next.
    update(state);
    using Flags = NSEvent::ModifierFlags;
    Flags flags{0};
    auto active = [&](const char* name) {
        return xkb_state_mod_name_is_active(state_, name, XKB_STATE_MODS_EFFECTIVE) > 0;
    };
    if (active(XKB_MOD_NAME_SHIFT)) flags = flags | Flags::shift;
    if (active(XKB_MOD_NAME_CTRL)) flags = flags | Flags::control;
    if (active(XKB_MOD_NAME_ALT)) flags = flags | Flags::option;
    if (active(XKB_MOD_NAME_LOGO)) flags = flags | Flags::command;
    if (active(XKB_MOD_NAME_CAPS)) flags = flags | Flags::capsLock;
    return flags;
}

// The effective modifiers a lone press of this key sets on a fresh state, cached per key code
// until the next keymap is read.
std::uint32_t X11KeyInput::modifiersOf(xcb_keycode_t keycode) {
    auto it = keyModifiers_.find(keycode);
    if (it != keyModifiers_.end()) return it->second;
    std::uint32_t modifiers = 0;
    if (xkb_state* pressed = xkb_state_new(keymap_)) {
        xkb_state_update_key(pressed, keycode, XKB_KEY_DOWN);
        modifiers = xkb_state_serialize_mods(pressed, XKB_STATE_MODS_EFFECTIVE);
        xkb_state_unref(pressed);
    }
    keyModifiers_.emplace(keycode, modifiers);
    return modifiers;
}

// The core state in a key event is the state before it; this gives the flags after the key takes
// effect.
NSEvent::ModifierFlags X11KeyInput::flagsAfter(xcb_keycode_t keycode, std::uint16_t state, bool down) {
    const std::uint32_t modifiers = modifiersOf(keycode);
    std::uint32_t real = state & 0xff;
    if (modifiers & lockMask_) {
        // A locking key toggles on its press and leaves the state alone on release: Caps Lock
        // pressed with Caps off turns it on, pressed again turns it off.
        if (down) real ^= lockMask_;
    } else {
        // Other modifier keys set their bits while down and clear them on release: Shift_L pressed
        // with state 0 gives shift, its release with shift set gives none.
        real = down ? (real | modifiers) : (real & ~modifiers);
    }
    return modifierFlags(std::uint16_t((state & ~0xffu) | (real & 0xffu)));
}

X11KeyInput::Key X11KeyInput::translate(xcb_keycode_t keycode, std::uint16_t state, Direction direction) {
    Key key;
    key.modifierFlags = modifierFlags(state);
    // Key codes below 8 have no input event code and keep keyCode 0, as do codes the layout does
    // not know.
    if (keycode >= kEvdevOffset) key.keyCode = KeyboardLayout::virtualKeyCode(keycode - kEvdevOffset).value_or(0);
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(state_, keycode);
    if (isModifierKeysym(sym)) {
        key.isModifier = true;
        // Modifier keys carry no characters and are never fed to the compose state.
        return key;
    }
    if (auto special = specialKeyCharacters(sym)) {
        key.charactersIgnoringModifiers = *special;
        // Only presses feed the compose state, so each key advances a sequence once; a special key
        // inside a sequence may cancel it and then type nothing.
        key.characters = direction == Direction::press ? composed(sym, *special) : *special;
        return key;
    }
    key.characters = keyText(state_, keycode);
    key.charactersIgnoringModifiers = keyText(plainState_, keycode);
    // The unmodified characters are never composed; only what the key types goes through the
    // sequence.
    if (direction == Direction::press) key.characters = composed(sym, std::move(key.characters));
    return key;
}
