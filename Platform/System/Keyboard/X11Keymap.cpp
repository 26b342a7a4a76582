/*
 * Takes a snapshot of the X server's keyboard in three steps. It sets up the XKB extension and
 * compiles the core keyboard's keymap with xkbcommon. It then records which X key codes exist in
 * that keymap. Last, it reads the core modifier map to find the modifier bits that carry Alt,
 * Super and Num Lock. keycode and virtualKeyCode translate through the KeyboardLayout table using
 * the input event offset, and modifierMask maps a modifier mask onto the bits found.
 */
#include "X11Keymap.h"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>

#include "XkbSupport.h"

namespace {

using xkb_support::kEvdevOffset;
using xkb_support::ContextUnref;

struct KeymapUnref {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};

}  // namespace

std::optional<X11Keymap> X11Keymap::load(X11Connection& connection, std::string* error) {
    xcb_connection_t* c = connection.get();
    if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
        if (error) *error = "the X server has no keyboard extension";
        return std::nullopt;
    }
    std::int32_t device = xkb_x11_get_core_keyboard_device_id(c);
    // The keymap comes from the server, so the context needs no include paths and no names from
    // the environment.
    std::unique_ptr<xkb_context, ContextUnref> context(
        xkb_context_new(xkb_context_flags(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES)));
    // A negative device id is how xkbcommon-x11 reports that there is no core keyboard.
    if (device < 0 || !context) {
        if (error) *error = "no core keyboard";
        return std::nullopt;
    }
    std::unique_ptr<xkb_keymap, KeymapUnref> keymap(
        xkb_x11_keymap_new_from_device(context.get(), c, device, XKB_KEYMAP_COMPILE_NO_FLAGS));
    // Its replies were waited for; events that came meanwhile wait in xcb.
    connection.scheduleDrain();
    if (!keymap) {
        if (error) *error = "cannot read the keymap";
        return std::nullopt;
    }

    X11Keymap result;
    // The lower bound is clamped to the offset so every recorded code has an input event code. The
    // upper bound is clamped to 255, the top of the 256-bit set, which also keeps the <= loop from
    // wrapping.
    xkb_keycode_t low = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap.get()), kEvdevOffset);
    xkb_keycode_t high = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap.get()), 255);
    for (xkb_keycode_t key = low; key <= high; ++key) {
        if (xkb_keymap_key_get_name(keymap.get(), key)) result.keys_.set(key);
    }

    auto modifiers = connection.took(xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
    if (!modifiers) {
        if (error) *error = "cannot read the modifier map";
        return std::nullopt;
    }
    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(modifiers.get());
    // The reply lists 8 × perModifier key codes, modifier by modifier. With perModifier 4, Mod1
    // (index 3) occupies slots 12 to 15.
    int perModifier = modifiers->keycodes_per_modifier;
    // The eight core modifiers are Shift, Lock, Control and Mod1 to Mod5; 1 << index is each one's
    // X mask bit.
    for (int modifier = 0; modifier < 8; ++modifier) {
        // A symbol bound to several modifiers counts with the first one.
        std::uint16_t bit = std::uint16_t(1u << modifier);
        for (int i = 0; i < perModifier; ++i) {
            xcb_keycode_t key = keycodes[modifier * perModifier + i];
            // A zero key code marks an unused slot in the modifier's row.
            if (key == 0) continue;
            const xkb_keysym_t* syms = nullptr;
            // Only the first shift level of the first group is read, so a symbol placed only at a
            // higher level is not seen.
            int count = xkb_keymap_key_get_syms_by_level(keymap.get(), key, 0, 0, &syms);
            for (int s = 0; s < count; ++s) {
                switch (syms[s]) {
                    case XKB_KEY_Alt_L:
                    case XKB_KEY_Alt_R:
                        // The lowest modifier scanned wins. With Alt_L on both Mod1 and Mod3, alt_
                        // keeps Mod1's bit.
                        if (!result.alt_) result.alt_ = bit;
                        break;
                    case XKB_KEY_Super_L:
                    case XKB_KEY_Super_R:
                        if (!result.super_) result.super_ = bit;
                        break;
                    case XKB_KEY_Num_Lock:
                        if (!result.numLock_) result.numLock_ = bit;
                        break;
                    default:
                        break;
                }
            }
        }
    }
    return result;
}

std::optional<xcb_keycode_t> X11Keymap::keycode(std::uint32_t virtualKeyCode) const {
    auto evdev = KeyboardLayout::evdevCode(virtualKeyCode);
    if (!evdev) return std::nullopt;
    std::uint32_t key = *evdev + kEvdevOffset;
    // The range test must come first, because std::bitset::test throws for positions past 255. A
    // key absent from the server's keymap also gives absent.
    if (key > 255 || !keys_.test(key)) return std::nullopt;
    return xcb_keycode_t(key);
}

std::optional<std::uint16_t> X11Keymap::virtualKeyCode(xcb_keycode_t keycode) const {
    // Key codes below the offset stand for no input event code.
    if (keycode < kEvdevOffset) return std::nullopt;
    return KeyboardLayout::virtualKeyCode(keycode - kEvdevOffset);
}

std::optional<std::uint16_t> X11Keymap::modifierMask(std::uint32_t carbonModifiers) const {
    using namespace KeyboardLayout;
    // Any bit outside the four modifier keys, a lock bit for example, makes the whole mask absent.
    if (carbonModifiers & ~allModifierKeys) return std::nullopt;
    std::uint16_t mask = 0;
    if (carbonModifiers & shiftKey) mask |= XCB_MOD_MASK_SHIFT;
    if (carbonModifiers & controlKey) mask |= XCB_MOD_MASK_CONTROL;
    // alt_ stays zero when no key bound to a modifier gives an Alt symbol. The combination cannot
    // be grabbed then, so it is refused instead of dropping the option key.
    if (carbonModifiers & optionKey) {
        if (!alt_) return std::nullopt;
        mask |= alt_;
    }
    // For example, shiftKey|cmdKey with Super found on Mod4 gives Shift plus Mod4's bit.
    if (carbonModifiers & cmdKey) {
        if (!super_) return std::nullopt;
        mask |= super_;
    }
    return mask;
}
