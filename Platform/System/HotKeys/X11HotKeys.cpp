#include "X11HotKeys.h"

#include <algorithm>

namespace {

constexpr std::uint8_t kBadAccess = 10;
// Shift, Lock, Control and Mod1 to Mod5; the rest of a state is buttons.
constexpr std::uint16_t kModifierBits = 0xff;

}  // namespace

std::shared_ptr<X11HotKeys> X11HotKeys::attach(std::shared_ptr<X11Connection> connection, std::string* error) {
    if (!connection) {
        if (error) *error = "no X display";
        return nullptr;
    }
    auto keymap = X11Keymap::load(*connection, error);
    if (!keymap) return nullptr;
    std::shared_ptr<X11HotKeys> hotKeys(new X11HotKeys(connection, std::move(*keymap)));

    hotKeys->detectableAutoRepeat_ = connection->useDetectableAutoRepeat();

    std::weak_ptr<X11HotKeys> weak = hotKeys;
    hotKeys->listener_ = connection->addListener([weak](const xcb_generic_event_t& event) {
        if (auto self = weak.lock()) self->handle(event);
    });
    return hotKeys;
}

X11HotKeys::~X11HotKeys() {
    for (const auto& hotKey : registrations()) ungrab(*hotKey);
    forgetAll();
    // Carried out before we are gone, so another program can take the keys.
    connection_->sync();
}

std::vector<std::uint16_t> X11HotKeys::lockVariants() const {
    std::uint16_t caps = keymap_.capsLockMask();
    std::uint16_t num = keymap_.numLockMask();
    std::vector<std::uint16_t> variants{0, caps, num, std::uint16_t(caps | num)};
    std::sort(variants.begin(), variants.end());
    variants.erase(std::unique(variants.begin(), variants.end()), variants.end());
    return variants;
}

std::uint16_t X11HotKeys::significantModifiers(std::uint16_t state) const {
    return std::uint16_t(state & kModifierBits & ~(keymap_.capsLockMask() | keymap_.numLockMask()));
}

OSStatus X11HotKeys::resolve(EventHotKey& hotKey) {
    auto keycode = keymap_.keycode(hotKey.keyCode());
    auto modifiers = keymap_.modifierMask(hotKey.modifiers());
    if (!keycode || !modifiers) return eventHotKeyInvalidErr;
    hotKey.systemKey = *keycode;
    hotKey.systemModifiers = *modifiers;
    return noErr;
}

OSStatus X11HotKeys::grab(const EventHotKey& hotKey) {
    if (!connection_->isConnected()) return eventInternalErr;
    xcb_connection_t* c = connection_->get();
    auto keycode = xcb_keycode_t(hotKey.systemKey);
    std::vector<std::uint16_t> variants = lockVariants();
    std::vector<xcb_void_cookie_t> cookies;
    for (std::uint16_t lock : variants) {
        cookies.push_back(xcb_grab_key_checked(c, 0, connection_->root(), std::uint16_t(hotKey.systemModifiers | lock),
                                               keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    OSStatus status = noErr;
    std::vector<std::uint16_t> taken;
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        X11Error error = connection_->check(cookies[i]);
        if (!error) {
            taken.push_back(variants[i]);
        } else if (status == noErr) {
            status = error->error_code == kBadAccess ? eventHotKeyExistsErr : eventInternalErr;
        }
    }
    if (status == noErr) return noErr;
    // All or nothing: give back the variants this client did get.
    for (std::uint16_t lock : taken) {
        xcb_ungrab_key(c, keycode, connection_->root(), std::uint16_t(hotKey.systemModifiers | lock));
    }
    // Given back before the refusal is told, so that whoever holds the
    // combination can take all of it at once.
    connection_->sync();
    return status;
}

void X11HotKeys::ungrab(const EventHotKey& hotKey) {
    xcb_connection_t* c = connection_->get();
    for (std::uint16_t lock : lockVariants()) {
        xcb_ungrab_key(c, xcb_keycode_t(hotKey.systemKey), connection_->root(),
                       std::uint16_t(hotKey.systemModifiers | lock));
    }
    // Given back by the time this returns, not whenever the server reads on.
    connection_->sync();
}

void X11HotKeys::handle(const xcb_generic_event_t& event) {
    // Key events another client made up and sent are no key presses.
    if (event.response_type & 0x80) return;
    switch (x11EventType(event)) {
        case XCB_KEY_PRESS: {
            const auto& key = reinterpret_cast<const xcb_key_press_event_t&>(event);
            if (key.event != connection_->root()) return;
            keyPressed(key.detail, significantModifiers(key.state));
            break;
        }
        case XCB_KEY_RELEASE: {
            const auto& key = reinterpret_cast<const xcb_key_release_event_t&>(event);
            if (key.event != connection_->root()) return;
            keyReleased(key.detail);
            break;
        }
        default:
            break;
    }
}
