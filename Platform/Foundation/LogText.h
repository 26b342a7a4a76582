#pragma once

#include <string>

// `text` as one line of a log or of standard error, whatever it holds: bytes
// that are not UTF-8 become U+FFFD, and line breaks, tabs and other control
// characters (C0, DEL, C1, U+2028, U+2029, and the bidirectional controls
// U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069) become visible
// escapes ("\n", "\r", "\t", "\u001B", "\u202E"), so nothing read from a
// file can start a line that reads like the program's own, drive a terminal
// or show a line's text in another order.
std::string oneLogLine(const std::string& text);
