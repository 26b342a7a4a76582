#include "HotkeyFormatter.h"

#include <array>
#include <utility>

#include "KeyboardLayout.h"
#include "TextInputSources.h"

namespace {

constexpr std::array<std::pair<long, const char*>, 46> kKeyTexts{{
    {36, "↩"},   {48, "⇥"},   {49, "⎵"},   {51, "⌫"},   {53, "⎋"},   {55, "⌘"},   {56, "⇧"},   {57, "⇪"},
    {58, "⌥"},   {59, "⌃"},   {60, "⇧"},   {61, "⌥"},   {62, "⌃"},   {72, "🔊"},  {73, "🔈"},  {74, "🔇"},
    {63, "fn"},  {122, "F1"}, {120, "F2"}, {99, "F3"},  {118, "F4"}, {96, "F5"},  {97, "F6"},  {98, "F7"},
    {100, "F8"}, {101, "F9"}, {109, "F10"}, {103, "F11"}, {111, "F12"}, {105, "F13"}, {107, "F14"}, {113, "F15"},
    {106, "F16"}, {64, "F17"}, {79, "F18"}, {80, "F19"}, {90, "F20"}, {117, "⌦"}, {115, "↖"}, {119, "↘"},
    {116, "⇞"},  {121, "⇟"},  {123, "←"},  {124, "→"},  {125, "↓"},  {126, "↑"},
}};

constexpr const char* kUnknownKey = "???";

void appendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The key's character in the current layout, without modifiers.
std::string layoutText(long keyCode) {
    auto layout = TISGetInputSourceProperty(TISCopyCurrentKeyboardInputSource(), kTISPropertyUnicodeKeyLayoutData);
    if (!layout) {
        layout = TISGetInputSourceProperty(TISCopyCurrentASCIICapableKeyboardLayoutInputSource(),
                                           kTISPropertyUnicodeKeyLayoutData);
    }
    // Stored data may hold any number; a code beyond 16 bits names no key.
    if (!layout || keyCode > 0xFFFF) return kUnknownKey;
    std::uint32_t deadKeyState = 0;
    std::size_t length = 0;
    char16_t units[4] = {};
    OSStatus status = UCKeyTranslate(layout.get(), static_cast<std::uint32_t>(keyCode), kUCKeyActionDisplay, 0,
                                     LMGetKbdType(), kUCKeyTranslateNoDeadKeysMask, &deadKeyState, 4, &length, units);
    if (status != kUCKeyTranslateNoErr || length == 0) return kUnknownKey;
    // The first character; a surrogate pair is one character, never half.
    char32_t c = units[0];
    if (c >= 0xD800 && c < 0xDC00) {
        if (length < 2 || units[1] < 0xDC00 || units[1] >= 0xE000) return kUnknownKey;
        c = 0x10000 + ((c - 0xD800) << 10) + (units[1] - 0xDC00);
    } else if (c >= 0xDC00 && c < 0xE000) {
        return kUnknownKey;
    }
    std::string text;
    appendUTF8(text, c);
    return text;
}

}  // namespace

std::string HotkeyFormatter::tableText(long keyCode) {
    for (const auto& [code, text] : kKeyTexts) {
        if (code == keyCode) return text;
    }
    return {};
}

std::string HotkeyFormatter::string(long keyCode, long modifier) {
    using namespace KeyboardLayout;
    std::string text;
    if (modifier & controlKey) text += tableText(59);
    if (modifier & optionKey) text += tableText(58);
    if (modifier & shiftKey) text += tableText(56);
    if (modifier & cmdKey) text += tableText(55);
    if (modifier < 0) text.clear();
    if (keyCode < 0) return text;
    std::string key = tableText(keyCode);
    if (key.empty()) key = layoutText(keyCode);
    return text + key;
}
