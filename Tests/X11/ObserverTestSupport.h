/*
 * Helpers shared by the observer tests. One builds enabled triggers named after their id. The
 * other points the file logger at a temporary folder for as long as it lives and reads back
 * everything written there.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Logger.h"
#include "ShortcutData.h"
#include "TempDir.h"
#include "URL.h"

namespace observertest {

inline ShortcutData trigger(std::string id, ShortcutType type) {
    // Log lines mention this name, so tests search for "Trigger " followed by the id.
    std::string name = "Trigger " + id;
    return ShortcutData{.id = std::move(id),
                        .name = std::move(name),
                        .shortcutID = "Home/Lamp",
                        .lastRun = {},
                        .enabled = true,
                        .type = std::move(type),
                        .runWhenLocked = {}};
}

// Debug logging into a folder of the test's own while it lives.
class LogCapture {
public:
    LogCapture() {
        FileErrorLogger::setLogDirectory(URL::fileURLWithPath(folder_.path(), true));
        FileErrorLogger::setIsEnabled(true);
    }
    // The logger is disabled and its folder cleared in the destructor body, which runs before the
    // temporary folder member is destroyed.
    ~LogCapture() {
        FileErrorLogger::setLogDirectoryValue(std::nullopt);
        FileErrorLogger::setIsEnabled(false);
    }
    std::string text() const {
        std::string all;
        // All files in the folder are joined in directory order. contains can find a message, but
        // it cannot tell the order of messages across files.
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
            std::ifstream in(entry.path());
            std::stringstream contents;
            contents << in.rdbuf();
            all += contents.str();
        }
        return all;
    }
    bool contains(const std::string& message) const { return text().find(message) != std::string::npos; }

private:
    TempDir folder_;
};

}  // namespace observertest
