#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "DateSupport.h"
#include "EventKit.h"
#include "FileManager.h"
#include "Logger.h"
#include "SourceDir.h"
#include "TempDir.h"

namespace calendartest {

// The checked-in calendars folder: accounts "empty", "home" (calendar
// "family") and "work" (calendar "team").
inline std::string fixtureFolder() {
    return sourceDir() + "/Tests/Calendar/Fixtures/Calendars";
}

// A copy of the fixture in `dir`, so tests can write to it.
inline std::string copyFixture(const TempDir& dir, const std::string& name = "Calendars") {
    std::string target = dir.file(name);
    std::filesystem::copy(fixtureFolder(), target, std::filesystem::copy_options::recursive);
    return target;
}

// "20260402T080000Z"
inline std::string icsTime(Date date) {
    time_t seconds = time_t(date.timeIntervalSince1970());
    tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

// One event in universal time, as a file of its own.
inline std::string eventFile(const std::string& uid, const std::string& title, Date start, Date end,
                             const std::string& extra = "") {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example//Test//EN\r\nBEGIN:VEVENT\r\nUID:" + uid +
           "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:" + icsTime(start) + "\r\nDTEND:" + icsTime(end) +
           "\r\nSUMMARY:" + title + "\r\n" + extra + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Writes a file the way sync tools do: a hidden temporary file renamed into
// place, so a watcher sees the whole file appear at once.
inline void writeAtomically(const std::string& path, const std::string& contents) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    FileManager::defaultManager().writeAtomically(dataFromString(contents), URL::fileURLWithPath(path));
}

// What a backend complained about.
struct BackendLog {
    std::mutex mutex;
    std::vector<std::string> lines;

    EKEventStoreBackend::LogHandler handler() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }
};

// Debug logging into a folder of its own for the object's lifetime.
class ScopedLog {
public:
    ScopedLog() {
        FileErrorLogger::setLogDirectory(URL::fileURLWithPath(dir_.path(), true));
        FileErrorLogger::setIsEnabled(true);
    }
    ~ScopedLog() {
        FileErrorLogger::setLogDirectoryValue(std::nullopt);
        FileErrorLogger::setIsEnabled(false);
    }
    ScopedLog(const ScopedLog&) = delete;
    ScopedLog& operator=(const ScopedLog&) = delete;

    // The messages written so far by `function` (all when empty), oldest first.
    std::vector<std::string> messages(const std::string& function = "") const {
        std::vector<std::string> list;
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            std::ifstream in(file);
            for (std::string line; std::getline(in, line);) {
                // "<date> <time> <zone>: <file>.<function>:<line>: <message>"
                auto sourceStart = line.find(": ");
                if (sourceStart == std::string::npos) continue;
                sourceStart += 2;
                auto lineNumber = line.find(':', sourceStart);
                auto messageStart = line.find(": ", lineNumber);
                if (lineNumber == std::string::npos || messageStart == std::string::npos) continue;
                std::string source = line.substr(sourceStart, lineNumber - sourceStart);
                if (!function.empty() && source.find("." + function) == std::string::npos) continue;
                list.push_back(line.substr(messageStart + 2));
            }
        }
        return list;
    }

private:
    TempDir dir_;
};

}  // namespace calendartest
