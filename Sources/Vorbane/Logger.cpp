#include "Logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "DateFormatter.h"
#include "FileManager.h"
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

bool appendLine(const std::string& path, const std::string& line) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n <= 0) break;
        done += std::size_t(n);
    }
    ::close(fd);
    return done == line.size();
}

void deleteLogsLocked(double olderThan) {
    if (!gDirectory) return;
    auto& fm = FileManager::defaultManager();
    std::vector<URL> entries;
    try {
        entries = fm.contentsOfDirectory(*gDirectory, true);
    } catch (const FileError&) {
        return;
    }
    Date now = Date::now();
    for (const URL& entry : entries) {
        auto attrs = fm.attributesOfItem(entry.path());
        if (!attrs) continue;
        Date created = attrs->creationDate.value_or(attrs->modificationDate);
        if (created.timeIntervalSince(now) < -olderThan) {
            try {
                fm.removeItem(entry);
            } catch (const FileError&) {
            }
        }
    }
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
}

void FileErrorLogger::setLogDirectory(const URL& directory) {
    std::lock_guard lock(gMutex);
    gDirectory = directory;
    try {
        createDirectoryIfNeeded(directory);
    } catch (const FileError&) {
    }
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
    appendLine(file.path(), now.description() + ": " + text + "\n");
}
