/*
 * Keeps the single installed keyboard input sources backend in a function-local static, which
 * starts as an empty simulation. The TIS-style query functions forward to that backend.
 * UCKeyTranslate copies the plain characters of a key from a compiled layout.
 */
#include "TextInputSources.h"

#include <algorithm>

namespace {

// A function-local static is built on first use, so it exists for any caller whatever the order of
// static initialization.
std::shared_ptr<KeyboardInputSourcesBackend>& installed() {
    static std::shared_ptr<KeyboardInputSourcesBackend> backend = std::make_shared<SimulatedKeyboardInputSources>();
    return backend;
}

}  // namespace

std::shared_ptr<KeyboardInputSourcesBackend> KeyboardInputSources::backend() { return installed(); }

std::shared_ptr<KeyboardInputSourcesBackend> KeyboardInputSources::setBackend(
    std::shared_ptr<KeyboardInputSourcesBackend> backend) {
    // Installing null puts in a fresh, empty simulation instead, so installed() is never null and
    // the forwarding calls below can dereference it.
    if (!backend) backend = std::make_shared<SimulatedKeyboardInputSources>();
    // After the swap the parameter holds the old backend, which is returned.
    // ScopedKeyboardInputSourcesBackend depends on this to restore it.
    std::swap(installed(), backend);
    return backend;
}

TISInputSourceRef SimulatedKeyboardInputSources::layoutSource(const std::string& layout, const std::string& variant) {
    auto source = std::make_shared<TISInputSource>();
    source->inputSourceID = "xkb:" + layout + (variant.empty() ? "" : ":" + variant);
    source->unicodeKeyLayoutData = UCKeyboardLayout::fromNames(layout, variant);
    return source;
}

TISInputSourceRef TISCopyCurrentKeyboardInputSource() { return installed()->currentKeyboardInputSource(); }

TISInputSourceRef TISCopyCurrentASCIICapableKeyboardLayoutInputSource() {
    return installed()->currentASCIICapableKeyboardLayoutInputSource();
}

std::shared_ptr<const UCKeyboardLayout> TISGetInputSourceProperty(const TISInputSourceRef& source, TISPropertyKey key) {
    if (!source || key != kTISPropertyUnicodeKeyLayoutData) return nullptr;
    return source->unicodeKeyLayoutData;
}

// Gives 0 for every call; UCKeyTranslate ignores the keyboard type anyway.
std::uint8_t LMGetKbdType() { return 0; }

OSStatus UCKeyTranslate(const UCKeyboardLayout* keyLayoutPtr, std::uint32_t virtualKeyCode, UCKeyAction,
                        std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t* deadKeyState,
                        std::size_t maxStringLength, std::size_t* actualStringLength, char16_t* unicodeString) {
    if (!keyLayoutPtr || virtualKeyCode > 0xFFFF || !actualStringLength || !unicodeString || !deadKeyState)
        return kUCKeyTranslateParamErr;
    std::u16string units = keyLayoutPtr->characters(static_cast<std::uint16_t>(virtualKeyCode));
    // Truncates without error. If the key gives two units and maxStringLength is 1, one unit is
    // written and the count is 1. The dead-key state is always reset to 0.
    std::size_t count = std::min(units.size(), maxStringLength);
    std::copy_n(units.begin(), count, unicodeString);
    *actualStringLength = count;
    *deadKeyState = 0;
    return kUCKeyTranslateNoErr;
}
