/*
 * Builds a keyboard layout from an XKB keymap and reports the text each key gives. The keymap is
 * either compiled from rule names (layout, variant, model) or read from the X server's core
 * keyboard. Both factories create an xkb_context that is released on return, wrap the keymap in a
 * Keymap holder that unrefs it, and hand it to a shared, const UCKeyboardLayout. characters() maps
 * a virtual key code to an evdev code and takes the first keysym of its unshifted level. It turns
 * that keysym into UTF-16, shows dead keys as their spacing accent, and gives control characters
 * no text.
 */
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include "KeyboardLayout.h"
#include "TextInputSources.h"
#include "X11Connection.h"
#include "XkbSupport.h"

namespace {

using xkb_support::kEvdevOffset;
using xkb_support::ContextUnref;

// The spacing character a dead key shows on its key cap.
char32_t deadKeyCharacter(xkb_keysym_t sym) {
    // Only these seven dead keysyms map to a spacing character. Any other keysym gives 0, which
    // characters() treats as no text.
    switch (sym) {
        case XKB_KEY_dead_grave:
            return U'`';
        case XKB_KEY_dead_acute:
            return U'\u00B4';
        case XKB_KEY_dead_circumflex:
            return U'^';
        case XKB_KEY_dead_tilde:
            return U'~';
        case XKB_KEY_dead_diaeresis:
            return U'\u00A8';
        case XKB_KEY_dead_cedilla:
            return U'\u00B8';
        case XKB_KEY_dead_abovering:
            return U'\u02DA';
        default:
            return 0;
    }
}

// Below 0x10000 a code point is one unit; above, it is a surrogate pair built from the high and
// low ten bits of c minus 0x10000. For example, U+1F600 leaves 0xF600, giving 0xD800+0x3D = 0xD83D
// and 0xDC00+0x200 = 0xDE00.
std::u16string utf16(char32_t c) {
    if (c < 0x10000) return std::u16string(1, static_cast<char16_t>(c));
    c -= 0x10000;
    return {static_cast<char16_t>(0xD800 + (c >> 10)), static_cast<char16_t>(0xDC00 + (c & 0x3FF))};
}

}  // namespace

// Holds one reference to the compiled keymap and drops it with the layout; null means there is
// nothing to release.
struct UCKeyboardLayout::Keymap {
    xkb_keymap* keymap = nullptr;
    ~Keymap() {
        if (keymap) xkb_keymap_unref(keymap);
    }
};

UCKeyboardLayout::UCKeyboardLayout(std::unique_ptr<Keymap> keymap) : keymap_(std::move(keymap)) {}
UCKeyboardLayout::~UCKeyboardLayout() = default;

// Compiles from the evdev rules with no options and returns null if the context or the compilation
// fails. An empty model becomes pc105; empty layout and variant strings are passed as they stand.
std::shared_ptr<const UCKeyboardLayout> UCKeyboardLayout::fromNames(const std::string& layout,
                                                                    const std::string& variant,
                                                                    const std::string& model) {
    // The environment's XKB_DEFAULT_* must not change what the names say.
    std::unique_ptr<xkb_context, ContextUnref> context(
        xkb_context_new(xkb_context_flags(XKB_CONTEXT_NO_ENVIRONMENT_NAMES)));
    if (!context) return nullptr;
    // The name strings point into the arguments, which outlive the compile call that reads them.
    xkb_rule_names names{};
    names.rules = "evdev";
    names.model = model.empty() ? "pc105" : model.c_str();
    names.layout = layout.c_str();
    names.variant = variant.c_str();
    names.options = "";
    auto keymap = std::make_unique<Keymap>();
    keymap->keymap = xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap->keymap) return nullptr;
    return std::make_shared<UCKeyboardLayout>(std::move(keymap));
}

std::shared_ptr<const UCKeyboardLayout> UCKeyboardLayout::fromX11(X11Connection& connection) {
    xcb_connection_t* c = connection.get();
    // Without the XKB extension set up on this connection the device keymap cannot be read.
    if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
        return nullptr;
    // A negative id means there is no core keyboard; it is checked together with the context
    // below.
    std::int32_t device = xkb_x11_get_core_keyboard_device_id(c);
    std::unique_ptr<xkb_context, ContextUnref> context(
        xkb_context_new(xkb_context_flags(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES)));
    if (device < 0 || !context) return nullptr;
    auto keymap = std::make_unique<Keymap>();
    keymap->keymap = xkb_x11_keymap_new_from_device(context.get(), c, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    // Its replies were waited for; events that came meanwhile wait in xcb.
    connection.scheduleDrain();
    // The drain is scheduled before the null check, so events queued during the blocking reads are
    // handled even when compilation failed.
    if (!keymap->keymap) return nullptr;
    return std::make_shared<UCKeyboardLayout>(std::move(keymap));
}

// Gives empty text for an unmapped key code, a missing keymap, or a key with no keysym.
std::u16string UCKeyboardLayout::characters(std::uint16_t virtualKeyCode) const {
    auto evdev = KeyboardLayout::evdevCode(virtualKeyCode);
    if (!evdev || !keymap_ || !keymap_->keymap) return {};
    const xkb_keysym_t* syms = nullptr;
    // Layout 0, level 0 is the first group's unshifted symbol; kEvdevOffset turns evdev code 30
    // into XKB keycode 38.
    int count = xkb_keymap_key_get_syms_by_level(keymap_->keymap, *evdev + kEvdevOffset, 0, 0, &syms);
    if (count < 1) return {};
    char32_t c = xkb_keysym_to_utf32(syms[0]);
    // xkb_keysym_to_utf32 gives 0 for keysyms without a character, dead keys among them.
    if (c == 0) c = deadKeyCharacter(syms[0]);
    // Control characters (Return, Tab, Escape) are no text to show.
    if (c == 0 || c < 0x20 || c == 0x7F) return {};
    return utf16(c);
}
