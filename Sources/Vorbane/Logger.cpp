#include "Logger.h"
#include "LogText.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

#include "DateFormatter.h"
#include "FileManager.h"
#include "OwnWrites.h"
#include "URLExtensions.h"

namespace {

// One lock for the logger's state and its appends, so lines from the main
// thread and the background queues never interleave.
std::mutex gMutex;
std::atomic<bool> gEnabled{false};
std::optional<URL> gDirectory;

DateFormatter& dayFormatter() {
    static DateFormatter* formatter = [] {
        auto* f = new DateFormatter();
        f->setDateFormat("yyyy-MM-dd");
        return f;
    }();
    return *formatter;
}

std::string functionPiece(const std::string& function) {
    // Everything from the first "(" to the last ")" goes.
    auto open = function.find('(');
    auto close = function.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return function;
    return function.substr(0, open) + function.substr(close + 1);
}

std::string filePiece(const std::string& file) {
    // The base name without its final extension; the dot stays, so the
    // function follows it directly ("ShortcutDaemon.run").
    URL url = URL::fileURLWithPath(file);
    std::string name = url.lastPathComponent();
    std::string ext = url.pathExtension();
    if (!ext.empty()) return name.substr(0, name.size() - ext.size());
    return name + ".";
}

// "yyyy-MM-dd.log": the only names the logger ever deletes. The day
// formatter follows the user's locale, whose digits need not be ASCII, so a
// name it gives and reads back counts too.
bool isLogFileName(const std::string& name) {
    static const std::string extension = ".log";
    if (name.size() <= extension.size() ||
        name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
        return false;
    std::string stem = name.substr(0, name.size() - extension.size());
    auto digit = [&](std::size_t i) { return stem[i] >= '0' && stem[i] <= '9'; };
    if (stem.size() == 10 && stem[4] == '-' && stem[7] == '-' && digit(0) && digit(1) && digit(2) && digit(3) &&
        digit(5) && digit(6) && digit(8) && digit(9))
        return true;
    auto date = dayFormatter().date(stem);
    return date && dayFormatter().string(*date) == stem;
}

// The day file last reported as unwritable. Guarded by gMutex; forgotten
// once a line gets through again or the directory changes.
std::string gReportedPath;

// Says once per file why its lines go nowhere: a FIFO, a device or a link
// in place of a day file would otherwise lose them without a trace (or, for
// a FIFO, hang every thread that logs).
void reportUnwritable(const std::string& path) {
    if (gReportedPath == path) return;
    gReportedPath = path;
    std::fprintf(stderr, "cadensor: %s is not a regular file; log lines for it are dropped\n", path.c_str());
}

void appendLine(const std::string& path, const std::string& line) {
    // Never blocks (a FIFO without reader fails at once) and never follows
    // a link planted in place of the day file. Beginning a day file is no
    // change a folder trigger should see.
    OwnWrite own(path);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        struct stat st{};
        if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) reportUnwritable(path);
        return;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        reportUnwritable(path);
        return;
    }
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += std::size_t(n);
    }
    ::close(fd);
    gReportedPath.clear();
}

// The log folder holds what people may not want others to read (shortcut
// inputs, network and event names): only its owner gets in.
void makeLogDirectory(const URL& directory) {
    const std::string path = directory.path();
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
        try {
            createDirectoryIfNeeded(directory.deletingLastPathComponent());
        } catch (const FileError&) {
        }
        OwnWrite own(path);
        ::mkdir(path.c_str(), 0700);
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) ::fchmod(fd, 0700);
    ::close(fd);
}

Date creationDate(const struct statx& sx) {
    const auto& time = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
    return Date::fromTimeIntervalSince1970(double(time.tv_sec) + double(time.tv_nsec) / 1e9);
}

// Removes the day files created more than `olderThan` seconds ago. Works
// inside the folder it opened, without following links: a log folder that
// is a link is left alone, and a link or folder named like a day file is
// never removed or entered.
void deleteLogsLocked(double olderThan) {
    if (!gDirectory) return;
    int dirFd = ::open(gDirectory->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        if (isLogFileName(entry->d_name)) names.emplace_back(entry->d_name);
    }
    Date now = Date::now();
    for (const std::string& name : names) {
        struct statx sx{};
        if (::statx(dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) continue;
        if (!S_ISREG(sx.stx_mode)) continue;
        // No age limit means every day file, even one whose time lies ahead
        // of the clock (a clock set back, a file from another machine).
        if (olderThan <= 0 || creationDate(sx).timeIntervalSince(now) < -olderThan) {
            OwnWrite own(gDirectory->path() + "/" + name);
            ::unlinkat(dirFd, name.c_str(), 0);
        }
    }
    ::closedir(dir);
}

}  // namespace

void Logger::log(const std::string& message, const std::string& file, const std::string& function, int line,
                 bool toFile) {
    if (!toFile) return;
    if (!FileErrorLogger::isEnabled()) return;
    FileErrorLogger::write(filePiece(file) + functionPiece(function) + ":" + std::to_string(line) + ": " + message);
}

bool FileErrorLogger::isEnabled() { return gEnabled.load(); }

void FileErrorLogger::setIsEnabled(bool enabled) {
    std::lock_guard lock(gMutex);
    gEnabled = enabled;
    if (!enabled) deleteLogsLocked(0);
}

std::optional<URL> FileErrorLogger::logDirectory() {
    std::lock_guard lock(gMutex);
    return gDirectory;
}

void FileErrorLogger::setLogDirectoryValue(std::optional<URL> directory) {
    std::lock_guard lock(gMutex);
    gDirectory = std::move(directory);
    gReportedPath.clear();
}

void FileErrorLogger::setLogDirectory(const URL& directory) {
    std::lock_guard lock(gMutex);
    gDirectory = directory;
    gReportedPath.clear();
    makeLogDirectory(directory);
    deleteLogsLocked(604800);
}

void FileErrorLogger::deleteLogs(double olderThan) {
    std::lock_guard lock(gMutex);
    deleteLogsLocked(olderThan);
}

void FileErrorLogger::write(const std::string& text) {
    std::lock_guard lock(gMutex);
    if (!gDirectory) return;
    Date now = Date::now();
    URL file = gDirectory->appendingPathComponent(dayFormatter().string(now) + ".log");
    // The folder is not created here: a removed log folder loses the lines.
    // Every log file stays valid UTF-8 with one line per call, whatever the
    // message carried.
    appendLine(file.path(), oneLogLine(now.description() + ": " + text) + "\n");
}
