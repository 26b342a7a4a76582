#pragma once

#include <optional>
#include <string>

#include "URL.h"

// The one logging entry point. A line is written only when the caller asks
// for file output and debug logging is on; there is no console output.
struct Logger {
    // `file` is the calling source file's path, `function` the calling
    // function (an argument list in parentheses is cut off).
    static void log(const std::string& message, const std::string& file, const std::string& function, int line,
                    bool toFile);
};

// Logs with the caller's own file, function and line.
#define CADENSOR_LOG(message, toFile) ::Logger::log((message), __FILE__, __func__, __LINE__, (toFile))

// Appends log lines to one file per local day ("yyyy-MM-dd.log") in the log
// directory. Safe to call from any thread: appends never interleave.
class FileErrorLogger {
public:
    FileErrorLogger() = delete;

    static bool isEnabled();
    // Switching off (every time, even when already off) removes every day
    // file of the log directory.
    static void setIsEnabled(bool enabled);

    static std::optional<URL> logDirectory();
    // Plain storage, no side effects.
    static void setLogDirectoryValue(std::optional<URL> directory);
    // Sets the directory, creates it when missing (only its owner may enter
    // it) and removes day files older than 7 days.
    static void setLogDirectory(const URL& directory);

    // Removes the day files ("yyyy-MM-dd.log", regular files only) of the
    // log directory created more than `age` seconds ago (every one for 0 or
    // less, whatever its time); nothing else in it
    // is touched, and a log directory that is a link is not pruned. Where the
    // file system keeps no creation time the modification time stands in.
    static void deleteLogs(double olderThan);

    // Appends one line (date, ": ", text) to today's file, created for its
    // owner only. Bytes that are not UTF-8 become U+FFFD; line breaks, tabs
    // and other control characters (C0, DEL, C1, U+2028, U+2029) are written
    // as visible escapes ("\n", "\r", "\t", "\u001B"). When something
    // other than a regular file (a FIFO, a link) has the day file's name the
    // line is dropped, with one line on standard error.
    static void write(const std::string& text);
};
