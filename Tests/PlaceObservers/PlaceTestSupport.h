#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DaemonTestSupport.h"
#include "DateSupport.h"
#include "Logger.h"
#include "TempDir.h"

// Debug logging into a folder of the test's own, read back by source
// ("SunObserver.scheduleTimer").
class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override {
        FileErrorLogger::setLogDirectory(URL::fileURLWithPath(logs, true));
        FileErrorLogger::setIsEnabled(true);
    }
    void TearDown() override {
        FileErrorLogger::setLogDirectoryValue(std::nullopt);
        FileErrorLogger::setIsEnabled(false);
    }

    std::vector<std::string> messages(const std::string& source) const {
        std::vector<std::string> out;
        for (const auto& line : daemontest::logLines(logs)) {
            if (line.source == source) out.push_back(line.message);
        }
        return out;
    }

    TempDir logDir;
    std::string logs = logDir.file("logs");
};

// A fired trigger and when it fired.
struct Firing {
    Date at;
    ShortcutData shortcut;
};
