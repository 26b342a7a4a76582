/*
 * Turns a virtual key code and a Carbon modifier mask into display text. Names come from
 * kKeyTexts, and for keys the table lacks, the current keyboard layout is asked through
 * UCKeyTranslate. Modifier names are themselves looked up in the table by key code, so each
 * modifier and its key share one spelling.
 */
#include "HotkeyFormatter.h"

#include <array>
#include <utility>
#include <vector>

#include <unicode/uchar.h>

#include "KeyboardLayout.h"
#include "TextInputSources.h"

namespace {

// Searched in order, first match. Several codes share one name, so the text alone does not tell
// which key was pressed.
constexpr std::array<std::pair<long, const char*>, 46> kKeyTexts{{
    {36, "Return"},     {48, "Tab"},          {49, "Space"},     {51, "Backspace"},  {53, "Esc"},
    {55, "Super"},      {56, "Shift"},        {57, "Caps Lock"}, {58, "Alt"},        {59, "Ctrl"},
    {60, "Shift"},      {61, "Alt"},          {62, "Ctrl"},      {72, "Volume Up"},  {73, "Volume Down"},
    {74, "Mute"},       {63, "Fn"},           {122, "F1"},       {120, "F2"},        {99, "F3"},
    {118, "F4"},        {96, "F5"},           {97, "F6"},        {98, "F7"},         {100, "F8"},
    {101, "F9"},        {109, "F10"},         {103, "F11"},      {111, "F12"},       {105, "F13"},
    {107, "F14"},       {113, "F15"},         {106, "F16"},      {64, "F17"},        {79, "F18"},
    {80, "F19"},        {90, "F20"},          {117, "Delete"},   {115, "Home"},      {119, "End"},
    {116, "Page Up"},   {121, "Page Down"},   {123, "Left"},     {124, "Right"},     {125, "Down"},
    {126, "Up"},
}};

constexpr const char* kUnknownKey = "???";

// Encodes one code point as 1 to 4 bytes: é (0xE9) has 0xE9 >> 6 = 3, giving 0xC3, and 0xE9 & 0x3F
// = 0x29, giving 0xA9.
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
    // When the current input source has no Unicode layout data, the ASCII-capable layout is asked
    // instead.
    auto layout = TISGetInputSourceProperty(TISCopyCurrentKeyboardInputSource(), kTISPropertyUnicodeKeyLayoutData);
    if (!layout) {
        layout = TISGetInputSourceProperty(TISCopyCurrentASCIICapableKeyboardLayoutInputSource(),
                                           kTISPropertyUnicodeKeyLayoutData);
    }
    // Stored data may hold any number; a code beyond 16 bits names no key.
    if (!layout || keyCode > 0xFFFF) return kUnknownKey;
    // Dead keys are masked off and the modifier state is 0, so the key yields its own character in
    // one call; the four-unit buffer covers a surrogate pair.
    std::uint32_t deadKeyState = 0;
    std::size_t length = 0;
    char16_t units[4] = {};
    OSStatus status = UCKeyTranslate(layout.get(), static_cast<std::uint32_t>(keyCode), kUCKeyActionDisplay, 0,
                                     LMGetKbdType(), kUCKeyTranslateNoDeadKeysMask, &deadKeyState, 4, &length, units);
    if (status != kUCKeyTranslateNoErr || length == 0) return kUnknownKey;
    // The first character; a surrogate pair is one character, never half.
    char32_t c = units[0];
    // A high surrogate needs a low one next: 0xD83D then 0xDE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600. A lone low surrogate gives the unknown text.
    if (c >= 0xD800 && c < 0xDC00) {
        if (length < 2 || units[1] < 0xDC00 || units[1] >= 0xE000) return kUnknownKey;
        c = 0x10000 + ((c - 0xD800) << 10) + (units[1] - 0xDC00);
    } else if (c >= 0xDC00 && c < 0xE000) {
        return kUnknownKey;
    }
    // Keys are labelled in capitals; one character stays one (no "SS" for ß).
    std::string text;
    appendUTF8(text, static_cast<char32_t>(u_toupper(static_cast<UChar32>(c))));
    return text;
}

}  // namespace

// Empty, not the unknown text, so string() can tell that the layout must be asked.
std::string HotkeyFormatter::tableText(long keyCode) {
    for (const auto& [code, text] : kKeyTexts) {
        if (code == keyCode) return text;
    }
    return {};
}

std::string HotkeyFormatter::string(long keyCode, long modifier) {
    using namespace KeyboardLayout;
    std::vector<std::string> parts;
    // A negative mask skips every modifier; a negative key code skips the key, so both at -1 give
    // an empty string.
    if (modifier >= 0) {
        for (const auto& [mask, code] : {std::pair{shiftKey, 56L}, std::pair{controlKey, 59L},
                                         std::pair{optionKey, 58L}, std::pair{cmdKey, 55L}}) {
            if (modifier & mask) parts.push_back(tableText(code));
        }
    }
    if (keyCode >= 0) {
        std::string key = tableText(keyCode);
        parts.push_back(key.empty() ? layoutText(keyCode) : key);
    }
    std::string text;
    // The first part has no leading "+": Shift with key code 36 gives "Shift+Return".
    for (const auto& part : parts) text += (text.empty() ? "" : "+") + part;
    return text;
}
