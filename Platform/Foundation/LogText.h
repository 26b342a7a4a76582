#pragma once

#include <string>

// `text` as one line of a log or of standard error, whatever it holds: bytes
// that are not UTF-8 become U+FFFD, and line breaks, tabs and other control
// characters (C0, DEL, C1, U+2028, U+2029) become visible escapes ("\n",
// "\r", "\t", "\u001B"), so nothing read from a file can start a line that
// reads like the program's own or drive a terminal.
std::string oneLogLine(const std::string& text);
