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
    // Switching off (every time, even when already off) removes every entry
    // of the log directory.
    static void setIsEnabled(bool enabled);

    static std::optional<URL> logDirectory();
    // Plain storage, no side effects.
    static void setLogDirectoryValue(std::optional<URL> directory);
    // Sets the directory, creates it when missing and removes entries older
    // than 7 days.
    static void setLogDirectory(const URL& directory);

    // Removes the entries of the log directory created more than `age`
    // seconds ago. Where the file system keeps no creation time the
    // modification time stands in for it.
    static void deleteLogs(double olderThan);

    // Appends one line (date, ": ", text) to today's file.
    static void write(const std::string& text);
};
