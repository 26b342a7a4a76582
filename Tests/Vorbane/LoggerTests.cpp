/*
 * Exercises the file logger: the exact line format, when a line is written at all, which day file
 * gets it, pruning and removal of day files, folder and file permissions, escaping of control and
 * invalid bytes, paths under today's name that are not regular files, and concurrent writers.
 * Every test runs in the LoggerTest fixture, which pins the time zone to UTC, points `logs` at a
 * folder inside a temporary directory that does not yet exist, and resets the logger afterwards.
 * The clock comes from the fixture's TestRunLoop, whose default start time is the one the expected
 * lines show, so day file names are fixed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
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

// Uses lstat so a symbolic link reports its own mode, not its target's; returns the permission and
// special bits (mask 07777), or -1 when nothing exists at the path.
int modeOf(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

class LoggerTest : public ::testing::Test {
protected:
    // UTC makes the "+0000" offset and the day file names in the expected lines agree; `logs` is
    // only a path here, and no folder is created.
    void SetUp() override {
        savedZone = TimeZone::current();
        TimeZone::setCurrent(*TimeZone::withIdentifier("UTC"));
        logs = URL::fileURLWithPath(dir.file("logs"), true);
    }
    // Clearing the directory, disabling logging and restoring the zone keeps the logger's static
    // settings from carrying into the next test.
    void TearDown() override {
        FileErrorLogger::setLogDirectoryValue(std::nullopt);
        FileErrorLogger::setIsEnabled(false);
        TimeZone::setCurrent(savedZone);
    }
    // Gives no lines when the file is missing, because the failed stream ends the loop at once.
    std::vector<std::string> linesOf(const std::string& name) {
        std::vector<std::string> lines;
        std::ifstream in(logs.appendingPathComponent(name).path());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Lists only top-level names, sorted so that comparisons do not depend on directory order; a
    // missing folder gives an empty list.
    std::vector<std::string> entries() {
        std::vector<std::string> names;
        if (!fs::exists(logs.path())) return names;
        for (auto& e : fs::directory_iterator(logs.path())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The tests move the clock through this loop with setWallTime and advance.
    TestRunLoop loop;
    TempDir dir;
    URL logs;
    // Initialised here as well, so the member already holds a zone before SetUp assigns it.
    TimeZone savedZone = TimeZone::current();
};

}  // namespace

TEST_F(LoggerTest, WritesTheExactLineFormat) {
    FileErrorLogger::setLogDirectory(logs);
    FileErrorLogger::setIsEnabled(true);
    // The expected line joins the file's last path component without its extension, the function
    // name before its parenthesis, the line number and the message, each piece separated by a
    // colon.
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
    // The expected texts show the function name losing everything from its first "(" to its last
    // ")" and keeping what follows; a ")" before any "(" leaves the name whole. The file part is
    // the last path component with its final extension removed.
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
    // One line per case shows that no call was dropped and that none wrote more than one line.
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], std::string("2026-01-05 09:00:00 +0000: ") + cases[i].expected) << cases[i].function;
    }
}

TEST_F(LoggerTest, NothingIsWrittenUnlessAskedAndEnabledWithADirectory) {
    // Each of the first three calls lacks one condition (a directory, the asked flag, or
    // enablement), and none of them may write.
    FileErrorLogger::setIsEnabled(true);
    Logger::log("no directory", "F.cpp", "f", 1, true);  // enabled but no directory
    FileErrorLogger::setLogDirectoryValue(logs);
    Logger::log("not asked", "F.cpp", "f", 1, false);
    EXPECT_FALSE(fs::exists(logs.path()));  // plain storage does not create the folder
    // Creating the folder by hand lets the check below show that the disabled call wrote no file,
    // not merely that no folder exists.
    fs::create_directories(logs.path());
    FileErrorLogger::setIsEnabled(false);
    Logger::log("disabled", "F.cpp", "f", 1, true);
    EXPECT_TRUE(entries().empty());
    FileErrorLogger::setIsEnabled(true);
    // The macro supplies the file and function itself; inside a gtest body the function is
    // TestBody and the file is this one, hence "LoggerTests.TestBody".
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
    // The line keeps the UTC time, while the file name uses the Berlin date one day later.
    EXPECT_EQ(linesOf("2026-01-06.log"), (std::vector<std::string>{"2026-01-05 23:30:00 +0000: F.f:3: late"}));
    // Appends go after the existing content.
    loop->advance(60);
    Logger::log("later", "F.cpp", "f", 4, true);
    EXPECT_EQ(linesOf("2026-01-06.log").size(), 2u);
}

TEST_F(LoggerTest, SettingTheDirectoryCreatesItAndPrunesDayFilesOlderThanSevenDays) {
    URL nested = URL::fileURLWithPath(dir.file("a/b/logs"), true);
    // Setting a directory that does not exist creates it together with its missing parents, with
    // owner-only permissions.
    FileErrorLogger::setLogDirectory(nested);
    EXPECT_TRUE(fs::is_directory(nested.path()));
    EXPECT_EQ(modeOf(nested.path()), 0700);

    fs::create_directories(logs.path());
    // Setting 0755 first lets the later check show that setLogDirectory tightens an existing
    // folder to 0700.
    fs::permissions(logs.path(), fs::perms(0755));
    std::ofstream(logs.appendingPathComponent("2026-01-01.log").path()) << "x";
    // Not day files: whatever else lives in the folder stays.
    std::string outside = dir.write("outside.log", "keep");
    // Each name misses the day-file pattern in one way: extension, case, digit padding, prefix or
    // suffix.
    for (const char* name : {"old.log", "notes.txt", "2026-01-02.log.bak", "2026-1-02.log", "2026-01-02.LOG",
                             ".2026-01-02.log", "x2026-01-02.log"}) {
        std::ofstream(logs.appendingPathComponent(name).path()) << "x";
    }
    // A folder and a symlink carry exact day-file names, so pruning has to check the entry type,
    // and the link's target outside the folder must survive.
    fs::create_directories(logs.appendingPathComponent("2026-01-03.log").path());
    std::ofstream(logs.appendingPathComponent("2026-01-03.log/inner.txt").path()) << "x";
    fs::create_symlink(outside, logs.appendingPathComponent("2026-01-04.log").path());
    auto created =
        FileManager::defaultManager().attributesOfItem(logs.appendingPathComponent("2026-01-01.log").path());
    ASSERT_TRUE(created);
    // Age is measured from the file's creation date where the file system reports one, otherwise
    // from its modification date.
    Date born = created->creationDate.value_or(created->modificationDate);
    // Listed in the same order entries() sorts into, so the two can be compared directly.
    const std::vector<std::string> foreign{".2026-01-02.log", "2026-01-02.LOG", "2026-01-02.log.bak",
                                           "2026-01-03.log",  "2026-01-04.log", "2026-1-02.log",
                                           "notes.txt",       "old.log",        "x2026-01-02.log"};

    // Seven days old (to the clock's precision): kept.
    loop->setWallTime(born.timeIntervalSinceReferenceDate() + 604800 - 0.001);
    // 604800 seconds is seven days; one millisecond short of that age the day file is still kept.
    FileErrorLogger::setLogDirectory(logs);
    auto withDayFile = foreign;
    // Index 1 is the day file's place in sorted order, right after the dot-prefixed name.
    withDayFile.insert(withDayFile.begin() + 1, "2026-01-01.log");
    EXPECT_EQ(entries(), withDayFile);
    // An existing folder is closed to others too.
    EXPECT_EQ(modeOf(logs.path()), 0700);

    // A little older: the day file goes, nothing else does.
    loop->setWallTime(born.timeIntervalSinceReferenceDate() + 604800 + 0.01);
    // Pruning runs on every setLogDirectory call, not only on the one that creates the folder.
    FileErrorLogger::setLogDirectory(logs);
    EXPECT_EQ(entries(), foreign);
    // The folder under a day-file name is not emptied either, and the link's target keeps its
    // content.
    EXPECT_TRUE(fs::exists(logs.appendingPathComponent("2026-01-03.log/inner.txt").path()));
    EXPECT_EQ(TempDir::read(outside), "keep");
}

TEST_F(LoggerTest, SwitchingOffRemovesAllDayFilesEveryTime) {
    FileErrorLogger::setLogDirectory(logs);
    FileErrorLogger::setIsEnabled(true);
    // Logs once to create today's file, then reads its birth time so the clock can be placed just
    // after it.
    auto born = [&] {
        Logger::log("x", "F.cpp", "f", 1, true);
        auto a = FileManager::defaultManager().attributesOfItem(logs.appendingPathComponent("2026-01-05.log").path());
        return a->creationDate.value_or(a->modificationDate);
    }();
    // Day files are created readable and writable by the owner only.
    EXPECT_EQ(modeOf(logs.appendingPathComponent("2026-01-05.log").path()), 0600);
    loop->setWallTime(born.timeIntervalSinceReferenceDate() + 1);
    FileErrorLogger::setIsEnabled(false);
    // Switching off removes the day file although it is only one second old, so removal does not
    // depend on age.
    EXPECT_TRUE(entries().empty());
    std::ofstream(logs.appendingPathComponent("2026-01-04.log").path()) << "x";
    std::ofstream(logs.appendingPathComponent("other.txt").path()) << "x";
    loop->setWallTime(loop->wallNow() + 10);
    // A day file written by hand after the first switch-off goes on this second call, while the
    // non-day file is left.
    FileErrorLogger::setIsEnabled(false);  // already off: removes again
    EXPECT_EQ(entries(), (std::vector<std::string>{"other.txt"}));
}

TEST_F(LoggerTest, ALogFolderThatIsALinkIsNotPrunedThrough) {
    std::string target = dir.file("elsewhere");
    fs::create_directories(target);
    std::ofstream(target + "/2026-01-01.log") << "x";
    std::ofstream(target + "/notes.txt") << "x";
    fs::permissions(target, fs::perms(0755));
    // `logs` itself becomes a link to the target folder, whose day file is thirty days old by the
    // clock set below.
    fs::create_symlink(target, logs.path());
    auto created = FileManager::defaultManager().attributesOfItem(target + "/2026-01-01.log");
    ASSERT_TRUE(created);
    Date born = created->creationDate.value_or(created->modificationDate);
    loop->setWallTime(born.timeIntervalSinceReferenceDate() + 30 * 86400.0);
    FileErrorLogger::setLogDirectory(logs);
    // Neither pruning on setLogDirectory nor removal on switch-off may reach through the link: the
    // target's files and its 0755 mode stay.
    FileErrorLogger::setIsEnabled(false);
    std::vector<std::string> kept;
    for (auto& e : fs::directory_iterator(target)) kept.push_back(e.path().filename().string());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"2026-01-01.log", "notes.txt"}));
    EXPECT_TRUE(fs::is_symlink(logs.path()));
    EXPECT_EQ(modeOf(target), 0755);
}

TEST_F(LoggerTest, InvalidUTF8BecomesTheReplacementCharacter) {
    FileErrorLogger::setLogDirectory(logs);
    FileErrorLogger::setIsEnabled(true);
    // Both the message and the file name are cleaned. The expected line shows how many replacement
    // characters each bad sequence yields, while valid multibyte characters pass through
    // unchanged.
    Logger::log("a\xFF" "b \xC3( \xED\xA0\x80 \xC0\xAF ok \xC3\xA9\xF0\x9F\x98\x80 cut \xE2\x82", "B\xFE" "d.cpp", "f", 1,
                true);
    EXPECT_EQ(linesOf("2026-01-05.log"),
              (std::vector<std::string>{"2026-01-05 09:00:00 +0000: B\uFFFDd.f:1: a\uFFFDb \uFFFD( \uFFFD\uFFFD\uFFFD "
                                        "\uFFFD\uFFFD ok \u00E9\U0001F600 cut \uFFFD\uFFFD"}));
}

// Text from outside (a trigger's name, a shortcut id, a calendar title) can
// never start a line of its own that reads like a real one.
TEST_F(LoggerTest, ControlCharactersAreWrittenAsVisibleEscapes) {
    FileErrorLogger::setLogDirectory(logs);
    FileErrorLogger::setIsEnabled(true);
    struct Case {
        std::string message;
        std::string written;
    };
    // Line breaks, tabs, NUL, escape, delete, other C0 and C1 controls, line and paragraph
    // separators and bidirectional controls become backslash escapes. Other format characters,
    // text that already holds a backslash and ordinary non-ASCII are written as they are; an
    // invalid byte is replaced before the newline after it is escaped.
    const std::vector<Case> cases{
        {"run: lock > Lamp\n2026-01-05 09:00:00 +0000: ShortcutDaemon.run:1: run: forged",
         "run: lock > Lamp\\n2026-01-05 09:00:00 +0000: ShortcutDaemon.run:1: run: forged"},
        {"a\rb\tc\r\n", "a\\rb\\tc\\r\\n"},
        {std::string("nul\0x", 5) + "\x1B[2J\x7F", "nul\\u0000x\\u001B[2J\\u007F"},
        {"next\xC2\x85line \xE2\x80\xA8sep\xE2\x80\xA9par \xC2\x9B", "next\\u0085line \\u2028sep\\u2029par \\u009B"},
        // Bidirectional controls would show the line's text in another order.
        {"txt.\xE2\x80\xAE" "exe \xD8\x9C \xE2\x80\x8E\xE2\x80\x8F \xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD "
         "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
         "txt.\\u202Eexe \\u061C \\u200E\\u200F \\u202A\\u202B\\u202C\\u202D \\u2066\\u2067\\u2068\\u2069"},
        {"kept: \xE2\x80\x8D \xE2\x80\xAF \xE2\x81\xA5 \xE2\x81\xAA \xD8\x9B", "kept: \xE2\x80\x8D \xE2\x80\xAF \xE2\x81\xA5 \xE2\x81\xAA \xD8\x9B"},
        {"bad\xFF\n", "bad\uFFFD\\n"},
        {"kept: \\n \xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80", "kept: \\n \xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) Logger::log(c.message, "F.cpp", "f", 1, true);
    // write skips the file and function prefix but still escapes, as the last line shows.
    FileErrorLogger::write("direct\nline");
    auto lines = linesOf("2026-01-05.log");
    ASSERT_EQ(lines.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(lines[i], "2026-01-05 09:00:00 +0000: F.f:1: " + cases[i].written);
    }
    EXPECT_EQ(lines.back(), "2026-01-05 09:00:00 +0000: direct\\nline");
}

// Something other than a regular file under today's name: the log call
// comes back at once, writes nowhere else and says so once on stderr.
TEST_F(LoggerTest, ADayFileThatIsNotARegularFileIsSkipped) {
    // Each case puts a different kind of non-regular entry at today's path.
    const std::string today = logs.appendingPathComponent("2026-01-05.log").path();
    std::string outside = dir.write("outside.txt", "keep");
    struct Case {
        const char* what;
        std::function<void()> make;
        bool reader;
    } cases[] = {
        {"FIFO without reader", [&] { ASSERT_EQ(::mkfifo(today.c_str(), 0600), 0); }, false},
        {"FIFO with a reader", [&] { ASSERT_EQ(::mkfifo(today.c_str(), 0600), 0); }, true},
        {"link to a file elsewhere", [&] { fs::create_symlink(outside, today); }, false},
        {"folder", [&] { fs::create_directories(today); }, false},
    };
    for (auto& c : cases) {
        fs::create_directories(logs.path());
        FileErrorLogger::setLogDirectory(logs);
        FileErrorLogger::setIsEnabled(true);
        c.make();
        // A non-blocking reader opened before logging lets a FIFO write go through and lets the
        // test read back any bytes written.
        int reader = c.reader ? ::open(today.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;

        testing::internal::CaptureStderr();
        // Logging runs on another thread, so a call blocked on the FIFO shows up as a timeout
        // instead of hanging the test.
        auto done = std::async(std::launch::async, [] {
            Logger::log("one", "F.cpp", "f", 1, true);
            Logger::log("two", "F.cpp", "f", 2, true);
        });
        bool returned = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        if (!returned) {
            // A writer stuck on the FIFO: a reader lets it go so the test ends.
            int unblock = ::open(today.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            done.wait();
            if (unblock >= 0) ::close(unblock);
        }
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(returned) << c.what;
        if (reader >= 0) {
            char buffer[64];
            // Zero or an error from read means the logger sent nothing into the FIFO.
            EXPECT_LE(::read(reader, buffer, sizeof buffer), 0) << c.what;
            ::close(reader);
        }
        EXPECT_EQ(TempDir::read(outside), "keep") << c.what;
        // Two log calls give exactly one stderr line, and it names the path.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what << ": " << err;
        EXPECT_NE(err.find(today), std::string::npos) << c.what << ": " << err;

        // Reset before the next case so each case starts from an empty folder.
        FileErrorLogger::setLogDirectoryValue(std::nullopt);
        fs::remove_all(logs.path());
    }
}

TEST_F(LoggerTest, RemovedDirectoryLosesLinesSilently) {
    FileErrorLogger::setLogDirectory(logs);
    FileErrorLogger::setIsEnabled(true);
    // Deleting the folder after setLogDirectory checks that logging does not create it again.
    fs::remove_all(logs.path());
    Logger::log("lost", "F.cpp", "f", 1, true);
    EXPECT_FALSE(fs::exists(logs.path()));
}

TEST_F(LoggerTest, ConcurrentWritersNeverInterleave) {
    FileErrorLogger::setLogDirectory(logs);
    FileErrorLogger::setIsEnabled(true);
    std::vector<std::thread> threads;
    // Each line is over 300 bytes; any interleaving would change the line count or break a line's
    // 300-'p' tail.
    std::string payload(300, 'p');
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) Logger::log(std::to_string(t) + payload, "F.cpp", "f", i, true);
        });
    }
    for (auto& th : threads) th.join();
    auto lines = linesOf("2026-01-05.log");
    // 4 threads × 200 calls give 800 lines.
    ASSERT_EQ(lines.size(), 800u);
    for (const auto& line : lines) EXPECT_EQ(line.substr(line.size() - 300), payload);
}
