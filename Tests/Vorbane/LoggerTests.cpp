#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "Date.h"
#include "FileManager.h"
#include "Logger.h"
#include "RunLoop.h"
#include "TempDir.h"
#include "TimeZone.h"

namespace fs = std::filesystem;

namespace {

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedZone = TimeZone::current();
        TimeZone::setCurrent(*TimeZone::withIdentifier("UTC"));
        logs = URL::fileURLWithPath(dir.file("logs"), true);
    }
    void TearDown() override {
        FileErrorLogger::setLogDirectoryValue(std::nullopt);
        FileErrorLogger::setIsEnabled(false);
        TimeZone::setCurrent(savedZone);
    }
    std::vector<std::string> linesOf(const std::string& name) {
        std::vector<std::string> lines;
        std::ifstream in(logs.appendingPathComponent(name).path());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::vector<std::string> entries() {
        std::vector<std::string> names;
        if (!fs::exists(logs.path())) return names;
        for (auto& e : fs::directory_iterator(logs.path())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TestRunLoop loop;
    TempDir dir;
    URL logs;
    TimeZone savedZone = TimeZone::current();
};

}  // namespace

TEST_F(LoggerTest, WritesTheExactLineFormat) {
    FileErrorLogger::setLogDirectory(logs);
    FileErrorLogger::setIsEnabled(true);
    Logger::log("Run Morning", "/src/Classes/Daemon/ShortcutDaemon.cpp", "run(shortcut:)", 42, true);
    Logger::log("second", "/src/Classes/Observer/TimeObserver.cpp", "scheduleTimer(components:trigger:fireIfMissed:)",
                7, true);
    EXPECT_EQ(linesOf("2026-01-05.log"),
              (std::vector<std::string>{"2026-01-05 09:00:00 +0000: ShortcutDaemon.run:42: Run Morning",
                                        "2026-01-05 09:00:00 +0000: TimeObserver.scheduleTimer:7: second"}));
}

TEST_F(LoggerTest, FunctionAndFilePieces) {
    FileErrorLogger::setLogDirectory(logs);
    FileErrorLogger::setIsEnabled(true);
    struct Case {
        const char* file;
        const char* function;
        const char* expected;
    } cases[] = {
        {"a/deinit.cpp", "deinit", "deinit.deinit:1: m"},
        {"x/Two.cpp", "f(a:)(b:)", "Two.f:1: m"},
        {"x/Two.cpp", "g(a:) tail (b:) end", "Two.g end:1: m"},
        {"Cppfile.cpp", "f()", "Cppfile.f:1: m"},  // only the final extension goes
        {"NoExtension", "h", "NoExtension.h:1: m"},
        {"x/Unbalanced.cpp", ")odd(", "Unbalanced.)odd(:1: m"},
    };
    for (const auto& c : cases) Logger::log("m", c.file, c.function, 1, true);
    auto lines = linesOf("2026-01-05.log");
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], std::string("2026-01-05 09:00:00 +0000: ") + cases[i].expected) << cases[i].function;
    }
}

TEST_F(LoggerTest, NothingIsWrittenUnlessAskedAndEnabledWithADirectory) {
    FileErrorLogger::setIsEnabled(true);
    Logger::log("no directory", "F.cpp", "f", 1, true);  // enabled but no directory
    FileErrorLogger::setLogDirectoryValue(logs);
    Logger::log("not asked", "F.cpp", "f", 1, false);
    EXPECT_FALSE(fs::exists(logs.path()));  // plain storage does not create the folder
    fs::create_directories(logs.path());
    FileErrorLogger::setIsEnabled(false);
    Logger::log("disabled", "F.cpp", "f", 1, true);
    EXPECT_TRUE(entries().empty());
    FileErrorLogger::setIsEnabled(true);
    CADENSOR_LOG("asked", true);
    auto lines = linesOf("2026-01-05.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(": LoggerTests.TestBody:"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(": asked"), std::string::npos);
}

TEST_F(LoggerTest, DayFileFollowsTheLocalDateWhileTheLineTimeIsUTC) {
    TimeZone::setCurrent(*TimeZone::withIdentifier("Europe/Berlin"));
    // 2026-01-05 23:30 UTC is already 2026-01-06 00:30 in Berlin.
    loop->setWallTime(TestRunLoop::defaultWallStart + 14.5 * 3600);
    FileErrorLogger::setLogDirectory(logs);
    FileErrorLogger::setIsEnabled(true);
    Logger::log("late", "F.cpp", "f", 3, true);
    EXPECT_EQ(linesOf("2026-01-06.log"), (std::vector<std::string>{"2026-01-05 23:30:00 +0000: F.f:3: late"}));
    // Appends go after the existing content.
    loop->advance(60);
    Logger::log("later", "F.cpp", "f", 4, true);
    EXPECT_EQ(linesOf("2026-01-06.log").size(), 2u);
}

TEST_F(LoggerTest, SettingTheDirectoryCreatesItAndPrunesEntriesOlderThanSevenDays) {
    URL nested = URL::fileURLWithPath(dir.file("a/b/logs"), true);
    FileErrorLogger::setLogDirectory(nested);
    EXPECT_TRUE(fs::is_directory(nested.path()));

    fs::create_directories(logs.path());
    std::ofstream(logs.appendingPathComponent("old.log").path()) << "x";
    fs::create_directories(logs.appendingPathComponent("sub").path());
    std::ofstream(logs.appendingPathComponent(".hidden").path()) << "x";
    auto created = FileManager::defaultManager().attributesOfItem(logs.appendingPathComponent("old.log").path());
    ASSERT_TRUE(created);
    Date born = created->creationDate.value_or(created->modificationDate);

    // Seven days old (to the clock's precision): kept.
    loop->setWallTime(born.timeIntervalSinceReferenceDate() + 604800 - 0.001);
    FileErrorLogger::setLogDirectory(logs);
    EXPECT_EQ(entries(), (std::vector<std::string>{".hidden", "old.log", "sub"}));

    // A little older: every visible entry goes, folders included; hidden ones stay.
    loop->setWallTime(born.timeIntervalSinceReferenceDate() + 604800 + 0.01);
    FileErrorLogger::setLogDirectory(logs);
    EXPECT_EQ(entries(), (std::vector<std::string>{".hidden"}));
}

TEST_F(LoggerTest, SwitchingOffRemovesAllLogsEveryTime) {
    FileErrorLogger::setLogDirectory(logs);
    FileErrorLogger::setIsEnabled(true);
    auto born = [&] {
        Logger::log("x", "F.cpp", "f", 1, true);
        auto a = FileManager::defaultManager().attributesOfItem(logs.appendingPathComponent("2026-01-05.log").path());
        return a->creationDate.value_or(a->modificationDate);
    }();
    loop->setWallTime(born.timeIntervalSinceReferenceDate() + 1);
    FileErrorLogger::setIsEnabled(false);
    EXPECT_TRUE(entries().empty());
    std::ofstream(logs.appendingPathComponent("other.txt").path()) << "x";
    loop->setWallTime(loop->wallNow() + 10);
    FileErrorLogger::setIsEnabled(false);  // already off: removes again
    EXPECT_TRUE(entries().empty());
}

TEST_F(LoggerTest, RemovedDirectoryLosesLinesSilently) {
    FileErrorLogger::setLogDirectory(logs);
    FileErrorLogger::setIsEnabled(true);
    fs::remove_all(logs.path());
    Logger::log("lost", "F.cpp", "f", 1, true);
    EXPECT_FALSE(fs::exists(logs.path()));
}

TEST_F(LoggerTest, ConcurrentWritersNeverInterleave) {
    FileErrorLogger::setLogDirectory(logs);
    FileErrorLogger::setIsEnabled(true);
    std::vector<std::thread> threads;
    std::string payload(300, 'p');
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) Logger::log(std::to_string(t) + payload, "F.cpp", "f", i, true);
        });
    }
    for (auto& th : threads) th.join();
    auto lines = linesOf("2026-01-05.log");
    ASSERT_EQ(lines.size(), 800u);
    for (const auto& line : lines) EXPECT_EQ(line.substr(line.size() - 300), payload);
}
