#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Logger.h"
#include "ObserverBase.h"
#include "RunLoop.h"
#include "ShortcutData.h"
#include "TempDir.h"
#include "URL.h"

namespace observertest {

using SD = ShortcutData;

inline ShortcutData trigger(std::string id, ShortcutType type) {
    std::string name = "Trigger " + id;
    return ShortcutData{.id = std::move(id),
                        .name = std::move(name),
                        .shortcutID = "Home/Lamp",
                        .lastRun = {},
                        .enabled = true,
                        .type = std::move(type),
                        .runWhenLocked = {}};
}

// What an observer fired, in order, and whether each firing came on the
// main thread.
class Firings {
public:
    template <typename Observer>
    void attach(Observer& observer) {
        observer.setTriggerHandler([this](const ShortcutData& shortcut) {
            std::lock_guard lock(mutex_);
            ids_.push_back(shortcut.id);
            if (!RunLoop::isMainThread()) offMainThread_ = true;
        });
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(ids_, {});
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return ids_.size();
    }
    bool offMainThread() const { return offMainThread_; }

private:
    std::mutex mutex_;
    std::vector<std::string> ids_;
    std::atomic<bool> offMainThread_{false};
};

using Ids = std::vector<std::string>;

// Debug logging into a folder of the test's own, and the messages written.
class LogCapture {
public:
    LogCapture() {
        FileErrorLogger::setLogDirectory(URL::fileURLWithPath(dir_.path(), true));
        FileErrorLogger::setIsEnabled(true);
    }
    ~LogCapture() {
        FileErrorLogger::setLogDirectoryValue(std::nullopt);
        FileErrorLogger::setIsEnabled(false);
    }
    // "<message>" of every line written by `function` (any when empty).
    std::vector<std::string> messages(const std::string& function = "") const {
        std::vector<std::string> out;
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
                out.push_back(line.substr(messageStart + 2));
            }
        }
        return out;
    }

private:
    TempDir dir_;
};

// Waits in real time for a real backend's events while the test clock moves
// in steps, so delays on the test clock run too.
inline bool waitAdvancing(TestRunLoop& loop, const std::function<bool()>& condition, double step = 0.1,
                          double realTimeout = 10.0) {
    return loop->runUntil(
        [&] {
            if (condition()) return true;
            loop->advance(step);
            return condition();
        },
        realTimeout);
}

}  // namespace observertest
