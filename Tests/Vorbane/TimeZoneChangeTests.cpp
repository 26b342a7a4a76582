/*
 * Runs the logger, the system time-zone watcher and the shared calendar together. They work
 * against a temporary etc directory holding a localtime link, and a test run loop whose wall clock
 * is set by hand. The test logs under one zone, repoints the link, waits until the watcher has
 * posted the change notification once, and logs again. Day-file names and calendar components must
 * then follow the new zone. Every global setting it touches is undone at the end so later tests
 * start clean.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DateExtensions.h"
#include "Logger.h"
#include "NotificationCenter.h"
#include "RunLoop.h"
#include "SystemTimeZoneWatcher.h"
#include "TempDir.h"
#include "TimeZone.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> linesOf(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void pointLink(const std::string& etc, const std::string& zone) {
    // The link is made under a new name and renamed over localtime, which replaces it in one step.
    // The watcher therefore never sees localtime missing, and create_symlink alone would fail once
    // localtime exists.
    fs::create_symlink("/usr/share/zoneinfo/" + zone, etc + "/localtime.new");
    fs::rename(etc + "/localtime.new", etc + "/localtime");
}

}  // namespace

// The day files and the shared calendar follow a change of the system's zone
// made while the program runs.
TEST(TimeZoneChangeTest, DayFilesAndTheSharedCalendarFollowTheSystemZone) {
    TestRunLoop loop;
    TempDir dir;
    std::string etc = dir.file("etc");
    fs::create_directories(etc);
    pointLink(etc, "Europe/Berlin");
    // Clearing any override makes the current zone come from the watched system setting.
    TimeZone::setCurrent(std::nullopt);
    auto watcher = SystemTimeZoneWatcher::start(loop.loop(), etc,
                                                [etc] { return TimeZone::readSystemTimeZone(std::nullopt, etc); });
    int posts = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(NSSystemTimeZoneDidChangeNotification,
                                                                 [&](const Notification&) { ++posts; });

    // 2026-01-05 23:30 UTC: already the 6th in Berlin, still the 5th in New York.
    loop->setWallTime(TestRunLoop::defaultWallStart + 14.5 * 3600);
    std::string logs = dir.file("logs");
    FileErrorLogger::setLogDirectory(URL::fileURLWithPath(logs, true));
    FileErrorLogger::setIsEnabled(true);

    Logger::log("in Berlin", "F.cpp", "f", 1, true);
    EXPECT_EQ(dateComponents(Date::now()).day, 6);

    pointLink(etc, "America/New_York");
    // The run loop is driven until the observer has counted one post, with a 30-second cap; ASSERT
    // stops the test if the change is never noticed.
    ASSERT_TRUE(loop->runUntil([&] { return posts == 1; }, 30.0));
    Logger::log("in New York", "F.cpp", "f", 2, true);

    // Both entries carry the same UTC timestamp and differ only in the day file chosen by the
    // local zone: the Berlin entry lands in the later day's file, the New York entry in the
    // earlier one.
    EXPECT_EQ(linesOf(logs + "/2026-01-06.log"),
              (std::vector<std::string>{"2026-01-05 23:30:00 +0000: F.f:1: in Berlin"}));
    EXPECT_EQ(linesOf(logs + "/2026-01-05.log"),
              (std::vector<std::string>{"2026-01-05 23:30:00 +0000: F.f:2: in New York"}));
    EXPECT_EQ(sharedCalendar().timeZone().identifier(), "America/New_York");
    EXPECT_EQ(dateComponents(Date::now()).day, 5);
    // New York is five hours behind UTC, so 23:30 UTC reads as hour 18.
    EXPECT_EQ(dateComponents(Date::now()).hour, 18);

    // The cleanup runs in this order so that no observer, log directory or watcher outlives the
    // test.
    NotificationCenter::defaultCenter().removeObserver(token);
    FileErrorLogger::setLogDirectoryValue(std::nullopt);
    FileErrorLogger::setIsEnabled(false);
    watcher.reset();
    TimeZone::resetSystemTimeZone();
}
