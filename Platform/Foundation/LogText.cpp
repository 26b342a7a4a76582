#include "LogText.h"

#include <cstdio>

#include "JSON.h"

namespace {

// The bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E,
// U+2066 to U+2069): raw, they show a line's text in another order than
// it has (a file name ending "exe.txt" reads as "txt.exe").
unsigned bidiControlAt(const std::string& utf8, std::size_t i) {
    auto byte = [&](std::size_t k) { return k < utf8.size() ? static_cast<unsigned char>(utf8[k]) : 0u; };
    if (byte(i) == 0xD8 && byte(i + 1) == 0x9C) return 0x061C;
    if (byte(i) != 0xE2) return 0;
    const unsigned codePoint = 0x2000 | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu);
    if (byte(i + 1) == 0x80 && (codePoint == 0x200E || codePoint == 0x200F || (codePoint >= 0x202A && codePoint <= 0x202E)))
        return codePoint;
    if (byte(i + 1) == 0x81 && codePoint >= 0x2066 && codePoint <= 0x2069) return codePoint;
    return 0;
}

// One log line per call, whatever the text holds: line breaks and other
// controls (C0, DEL, C1, the Unicode line and paragraph separators) would
// start lines that read like the program's own, and bidirectional controls
// reorder what a line shows. Takes valid UTF-8.
std::string escapedControls(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    auto escape = [&out](unsigned codePoint) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04X", codePoint);
        out += buf;
    };
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            escape(c);
        } else if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
            escape(static_cast<unsigned char>(utf8[++i]));  // U+0080 to U+009F
        } else if (utf8.compare(i, 3, "\xE2\x80\xA8") == 0 || utf8.compare(i, 3, "\xE2\x80\xA9") == 0) {
            escape(utf8[i + 2] == '\xA8' ? 0x2028 : 0x2029);
            i += 2;
        } else if (const unsigned bidi = bidiControlAt(utf8, i)) {
            escape(bidi);
            i += bidi == 0x061C ? 1 : 2;
        } else {
            out += char(c);
        }
    }
    return out;
}

}  // namespace

std::string oneLogLine(const std::string& text) { return escapedControls(sanitizedUTF8(text)); }
