#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class X11Connection;

// The keyboard input sources: which keyboard layout the user types with, and
// what character each key gives in it. Keys are the platform's virtual key
// codes (through the physical-key table of KeyboardLayout.h); layouts are
// XKB keymaps compiled by libxkbcommon.
//
// The current source comes from the installed backend: the simulation that
// tests set, or the system's (the X server's keyboard, else the system
// keyboard configuration). Main thread only.

// A compiled keyboard layout. Immutable; shared by the sources that use it.
class UCKeyboardLayout {
public:
    // Compiles the layout that the XKB rule names give ("de", "fr",
    // "us" with variant "dvorak", ...); null when xkbcommon cannot.
    static std::shared_ptr<const UCKeyboardLayout> fromNames(const std::string& layout,
                                                             const std::string& variant = "",
                                                             const std::string& model = "");
    // The keymap of the X server's core keyboard; null without one.
    static std::shared_ptr<const UCKeyboardLayout> fromX11(X11Connection& connection);
    ~UCKeyboardLayout();
    UCKeyboardLayout(const UCKeyboardLayout&) = delete;
    UCKeyboardLayout& operator=(const UCKeyboardLayout&) = delete;

    // The UTF-16 units the key at `virtualKeyCode` shows without modifier
    // keys in the first group (a dead key shows its spacing accent); empty
    // for keys the layout has no character for.
    std::u16string characters(std::uint16_t virtualKeyCode) const;

    struct Keymap;
    explicit UCKeyboardLayout(std::unique_ptr<Keymap> keymap);

private:
    std::unique_ptr<Keymap> keymap_;
};

struct TISInputSource {
    std::string inputSourceID;
    bool asciiCapable = true;
    // None for sources that are no keyboard layout (input methods).
    std::shared_ptr<const UCKeyboardLayout> unicodeKeyLayoutData;
};
using TISInputSourceRef = std::shared_ptr<const TISInputSource>;

enum class TISPropertyKey { unicodeKeyLayoutData };
inline constexpr TISPropertyKey kTISPropertyUnicodeKeyLayoutData = TISPropertyKey::unicodeKeyLayoutData;

// Null when there is none.
TISInputSourceRef TISCopyCurrentKeyboardInputSource();
TISInputSourceRef TISCopyCurrentASCIICapableKeyboardLayoutInputSource();
std::shared_ptr<const UCKeyboardLayout> TISGetInputSourceProperty(const TISInputSourceRef& source,
                                                                  TISPropertyKey key);

// What the key translation takes; only the display action is offered.
enum class UCKeyAction { down = 0, up = 1, autoKey = 2, display = 3 };
inline constexpr UCKeyAction kUCKeyActionDisplay = UCKeyAction::display;
inline constexpr std::uint32_t kUCKeyTranslateNoDeadKeysMask = 1;
using OSStatus = std::int32_t;
inline constexpr OSStatus kUCKeyTranslateNoErr = 0;
inline constexpr OSStatus kUCKeyTranslateParamErr = -50;

// The keyboard type the translation asks for (one kind on Linux).
std::uint8_t LMGetKbdType();

// Writes up to `maxStringLength` UTF-16 units of the key's characters to
// `unicodeString` and their count to `actualStringLength`. Modifier keys,
// the keyboard type and the dead-key state are accepted and not used: the
// display action shows the plain key. A null layout, a key code above
// 0xFFFF or null outputs give kUCKeyTranslateParamErr.
OSStatus UCKeyTranslate(const UCKeyboardLayout* keyLayoutPtr, std::uint32_t virtualKeyCode, UCKeyAction keyAction,
                        std::uint32_t modifierKeyState, std::uint32_t keyboardType,
                        std::uint32_t keyTranslateOptions, std::uint32_t* deadKeyState, std::size_t maxStringLength,
                        std::size_t* actualStringLength, char16_t* unicodeString);

// Where the current sources come from.
class KeyboardInputSourcesBackend {
public:
    virtual ~KeyboardInputSourcesBackend() = default;
    virtual TISInputSourceRef currentKeyboardInputSource() = 0;
    virtual TISInputSourceRef currentASCIICapableKeyboardLayoutInputSource() = 0;
};

// The sources a test sets; none at first.
class SimulatedKeyboardInputSources : public KeyboardInputSourcesBackend {
public:
    // A keyboard-layout source compiled from XKB names, for tests.
    static TISInputSourceRef layoutSource(const std::string& layout, const std::string& variant = "");

    void setCurrentKeyboardInputSource(TISInputSourceRef source) { current_ = std::move(source); }
    void setCurrentASCIICapableKeyboardLayoutInputSource(TISInputSourceRef source) { ascii_ = std::move(source); }
    TISInputSourceRef currentKeyboardInputSource() override { return current_; }
    TISInputSourceRef currentASCIICapableKeyboardLayoutInputSource() override { return ascii_; }

private:
    TISInputSourceRef current_;
    TISInputSourceRef ascii_;
};

struct KeyboardInputSources {
    // The simulation until a backend is installed.
    static std::shared_ptr<KeyboardInputSourcesBackend> backend();
    // Returns the backend it replaces.
    static std::shared_ptr<KeyboardInputSourcesBackend> setBackend(std::shared_ptr<KeyboardInputSourcesBackend> backend);
    // The X server's keyboard when there is a display; else the system
    // keyboard configuration at `configPath` (XKBLAYOUT, XKBVARIANT,
    // XKBMODEL); null when neither is there. `label` names the source.
    static std::shared_ptr<KeyboardInputSourcesBackend> makeSystemBackend(
        const std::shared_ptr<X11Connection>& display, const std::string& configPath = "/etc/default/keyboard",
        std::string* label = nullptr);
};

// Installs a backend for its lifetime.
class ScopedKeyboardInputSourcesBackend {
public:
    explicit ScopedKeyboardInputSourcesBackend(std::shared_ptr<KeyboardInputSourcesBackend> backend)
        : previous_(KeyboardInputSources::setBackend(std::move(backend))) {}
    ~ScopedKeyboardInputSourcesBackend() { KeyboardInputSources::setBackend(std::move(previous_)); }
    ScopedKeyboardInputSourcesBackend(const ScopedKeyboardInputSourcesBackend&) = delete;
    ScopedKeyboardInputSourcesBackend& operator=(const ScopedKeyboardInputSourcesBackend&) = delete;

private:
    std::shared_ptr<KeyboardInputSourcesBackend> previous_;
};
