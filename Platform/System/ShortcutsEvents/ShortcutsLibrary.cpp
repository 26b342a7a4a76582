#include "ShortcutsLibrary.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "Bundle.h"
#include "ChildProcess.h"
#include "FileManager.h"
#include "JSON.h"

extern char** environ;

namespace {

constexpr std::size_t maximumErrorSize = 4096;

std::string errnoText(int error) {
    char buffer[256];
    // The GNU strerror_r returns the text, which need not be in the buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::optional<std::string> realPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string result = resolved;
    std::free(resolved);
    return result;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Visible entries of a folder, in byte order of their names.
std::vector<std::string> visibleEntries(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return names;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> components(const std::string& id) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto slash = id.find('/', start);
        parts.push_back(id.substr(start, slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

// Moves a descriptor to 3 or above so dup2 onto 0, 1 and 2 in the child
// always makes a fresh, inheritable copy.
int aboveStandardStreams(int fd) {
    if (fd > 2) return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

struct Pipe {
    int read = -1;
    int write = -1;
    bool open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read = aboveStandardStreams(fds[0]);
        write = aboveStandardStreams(fds[1]);
        return read >= 0 && write >= 0;
    }
};

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void setNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// The start of one output stream, and how many bytes after it were read
// away unkept.
struct KeptOutput {
    std::string text;
    std::size_t leftOut = 0;

    // The kept text, ending on a whole UTF-8 character, with how much more
    // there was; trailing line breaks go only when the end is the real end.
    std::string described() {
        if (leftOut == 0) {
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            return sanitizedUTF8(text);
        }
        std::size_t cut = text.size();
        std::size_t back = 0;
        while (back < 3 && back < cut && (static_cast<unsigned char>(text[cut - 1 - back]) & 0xC0) == 0x80) ++back;
        if (back < cut) {
            unsigned char lead = static_cast<unsigned char>(text[cut - 1 - back]);
            std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            // An incomplete character at the cut belongs to what was left out.
            if (length > back + 1) cut -= back + 1;
        }
        std::size_t more = leftOut + (text.size() - cut);
        text.resize(cut);
        return sanitizedUTF8(text) + "\u2026 (" + std::to_string(more) + " bytes more left out)";
    }
};

// Reads what is available, keeping at most `limit` bytes; closes the
// descriptor at end of file.
void readAvailable(int& fd, KeptOutput& into, std::size_t limit) {
    char buffer[65536];
    while (fd >= 0) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            std::size_t room = into.text.size() < limit ? limit - into.text.size() : 0;
            std::size_t keep = std::min(room, std::size_t(n));
            into.text.append(buffer, keep);
            into.leftOut += std::size_t(n) - keep;
        } else if (n == 0) {
            closeFd(fd);
        } else if (errno == EINTR) {
            continue;
        } else {
            if (errno != EAGAIN) closeFd(fd);
            return;
        }
    }
}

// Blocks SIGPIPE on this thread while a run writes to the shortcut's
// standard input: a shortcut that exits without reading must end the write
// with EPIPE, not the whole program. A SIGPIPE raised meanwhile is consumed.
class PipeSignalGuard {
public:
    PipeSignalGuard() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &set_, &previous_);
    }
    ~PipeSignalGuard() {
        if (!wasPending_) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                timespec zero{0, 0};
                while (sigtimedwait(&set_, nullptr, &zero) == -1 && errno == EINTR) {
                }
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    PipeSignalGuard(const PipeSignalGuard&) = delete;
    PipeSignalGuard& operator=(const PipeSignalGuard&) = delete;

private:
    sigset_t set_;
    sigset_t previous_;
    bool wasPending_ = false;
};

// The account's home folder from the password database.
std::optional<std::string> accountHome() {
    passwd entry {};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return std::nullopt;
    return std::string(found->pw_dir);
}

// The environment a shortcut runs in: this program's, with the program's
// own folder last on PATH, so a shortcut can call `cadensor` without the
// user's own commands being shadowed by anything beside it.
std::vector<std::string> shortcutEnvironment(const std::string& programFolder) {
    std::vector<std::string> entries;
    std::optional<std::string> path;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        if (text.rfind("PATH=", 0) == 0) {
            if (!path) path = std::string(text.substr(5));
            continue;
        }
        entries.emplace_back(text);
    }
    if (!path) {
        // What a shell searches without PATH.
        std::string standard(::confstr(_CS_PATH, nullptr, 0), '\0');
        ::confstr(_CS_PATH, standard.data(), standard.size());
        if (!standard.empty()) standard.pop_back();
        path = standard;
    }
    bool listed = false;
    std::size_t start = 0;
    for (;;) {
        auto colon = path->find(':', start);
        if (path->compare(start, colon == std::string::npos ? std::string::npos : colon - start, programFolder) == 0)
            listed = true;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (!listed && !programFolder.empty()) *path = path->empty() ? programFolder : *path + ":" + programFolder;
    entries.push_back("PATH=" + *path);
    return entries;
}

std::string oneLine(std::string text) {
    text = sanitizedUTF8(text);
    for (char& c : text) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
    auto end = text.find_last_not_of(' ');
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

}  // namespace

ShortcutsLibrary::ShortcutsLibrary()
    : ShortcutsLibrary(defaultDirectory(), FileManager::defaultManager().homeDirectory().path()) {}

ShortcutsLibrary::ShortcutsLibrary(std::string directory, std::string workingDirectory)
    : directory_(withoutTrailingSlashes(std::move(directory))),
      workingDirectory_(std::move(workingDirectory)),
      programFolder_(withoutTrailingSlashes(Bundle::main().bundleURL().path())) {}

std::string ShortcutsLibrary::defaultDirectory() {
    const char* custom = std::getenv("CADENSOR_SHORTCUTS_DIR");
    if (custom && *custom) return withoutTrailingSlashes(custom);
    return FileManager::defaultManager().applicationSupportDirectory().appendingPathComponent("Shortcuts", true).path();
}

bool ShortcutsLibrary::isAvailable() const {
    return isDirectory(directory_);
}

ShortcutsEventsShortcut ShortcutsLibrary::describe(const std::string& id) {
    ShortcutsEventsShortcut shortcut;
    shortcut.id = id;
    auto slash = id.find('/');
    std::string file = slash == std::string::npos ? id : id.substr(slash + 1);
    if (slash != std::string::npos) shortcut.folder = id.substr(0, slash);
    auto dot = file.rfind('.');
    shortcut.name = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
    return shortcut;
}

std::optional<std::string> ShortcutsLibrary::resolve(const std::string& id, std::string& reason) const {
    // Only the form the listing produces is accepted: one or two plain
    // components, nothing hidden, no "." or "..", no absolute path.
    auto parts = components(id);
    bool wellFormed = !id.empty() && id.find('\0') == std::string::npos && id.front() != '/' && parts.size() <= 2;
    for (const auto& part : parts) {
        if (part.empty() || part == "." || part == ".." || part.front() == '.') wellFormed = false;
    }
    if (!wellFormed) {
        reason = "not a path inside the library";
        return std::nullopt;
    }
    auto root = realPath(directory_);
    if (!root) {
        reason = "the library folder " + directory_ + " is missing";
        return std::nullopt;
    }
    auto resolved = realPath(directory_ + "/" + id);
    if (!resolved) {
        reason = "no such file";
        return std::nullopt;
    }
    std::string prefix = *root == "/" ? "/" : *root + "/";
    if (resolved->compare(0, prefix.size(), prefix) != 0) {
        reason = "it leads outside the library";
        return std::nullopt;
    }
    struct stat st {};
    if (::stat(resolved->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(resolved->c_str(), X_OK) != 0) {
        reason = "not an executable file";
        return std::nullopt;
    }
    return resolved;
}

std::vector<ShortcutsEventsShortcut> ShortcutsLibrary::shortcuts() const {
    std::vector<ShortcutsEventsShortcut> list;
    if (!isAvailable()) return list;
    auto consider = [&](const std::string& id) {
        // A name that is not UTF-8 could not be stored as a trigger's
        // shortcut id; such files are not offered.
        if (sanitizedUTF8(id) != id) return;
        std::string reason;
        if (resolve(id, reason)) list.push_back(describe(id));
    };
    for (const auto& name : visibleEntries(directory_)) {
        std::string path = directory_ + "/" + name;
        if (isDirectory(path)) {
            for (const auto& inner : visibleEntries(path)) {
                if (!isDirectory(path + "/" + inner)) consider(name + "/" + inner);
            }
        } else {
            consider(name);
        }
    }
    return list;
}

std::optional<ShortcutsEventsShortcut> ShortcutsLibrary::shortcut(const std::string& id) const {
    std::string reason;
    if (!resolve(id, reason)) {
        log("Refused shortcut \"" + sanitizedUTF8(id) + "\": " + reason);
        return std::nullopt;
    }
    return describe(id);
}

ShortcutRunResult ShortcutsLibrary::run(const std::string& id, const std::optional<std::string>& input) {
    std::string reason;
    auto path = resolve(id, reason);
    if (!path) {
        log("Refused shortcut \"" + sanitizedUTF8(id) + "\": " + reason);
        return ShortcutRunResult{std::nullopt, "no such shortcut"};
    }
    return spawn(*path, input);
}

std::string ShortcutsLibrary::startingFolder() const {
    if (isDirectory(workingDirectory_)) return workingDirectory_;
    // Without its folder a run could not start at all.
    std::string fallback = "/";
    if (auto home = accountHome(); home && isDirectory(*home)) fallback = *home;
    if (!toldMissingFolder_->exchange(true)) {
        std::string message = oneLine("the home folder " + workingDirectory_ + " is missing; shortcuts start in " + fallback);
        log(message);
        std::fprintf(stderr, "cadensor: %s\n", message.c_str());
    }
    return fallback;
}

void ShortcutsLibrary::launch() {
    try {
        FileManager::defaultManager().createDirectory(URL::fileURLWithPath(directory_, true), true);
    } catch (const FileError& error) {
        log(std::string("Could not create the shortcuts library: ") + error.what());
    }
}

ShortcutRunResult ShortcutsLibrary::spawn(const std::string& path, const std::optional<std::string>& input) const {
    Pipe in, out, err;
    auto closeAll = [&] {
        for (int* fd : {&in.read, &in.write, &out.read, &out.write, &err.read, &err.write}) closeFd(*fd);
    };
    if (!in.open() || !out.open() || !err.open()) {
        int error = errno;
        closeAll();
        return ShortcutRunResult{std::nullopt, "could not start: " + errnoText(error)};
    }

    // The shortcut starts as the session would start it: the session's
    // descriptor limit, default signal handling and an empty mask, none of
    // our other descriptors.
    std::vector<std::string> environment = shortcutEnvironment(programFolder_);
    ChildSetup setup;
    setup.arguments = {path};
    setup.environment = &environment;
    setup.standardInput = in.read;
    setup.standardOutput = out.write;
    setup.standardError = err.write;
    setup.workingDirectory = startingFolder();
    pid_t pid = -1;
    int spawnError = spawnChild(setup, pid);
    closeFd(in.read);
    closeFd(out.write);
    closeFd(err.write);
    if (spawnError != 0) {
        closeAll();
        return ShortcutRunResult{std::nullopt, "could not start: " + errnoText(spawnError), spawnError == EAGAIN};
    }

    // Writing the input, reading both outputs and noticing the exit happen
    // in one poll loop, so neither a shortcut that ignores its input nor a
    // large input or output can deadlock the run.
    const std::string text = input.value_or("");
    std::size_t written = 0;
    if (text.empty()) {
        closeFd(in.write);
    } else {
        setNonBlocking(in.write);
    }
    setNonBlocking(out.read);
    setNonBlocking(err.read);
    // Reports the exit even when a child of the shortcut keeps the outputs open.
    int exitFd = int(::syscall(SYS_pidfd_open, pid, 0));

    KeptOutput output;
    KeptOutput errors;
    {
        PipeSignalGuard guard;
        for (;;) {
            pollfd fds[4];
            int count = 0;
            int inIndex = -1, outIndex = -1, errIndex = -1, exitIndex = -1;
            if (in.write >= 0) fds[inIndex = count++] = pollfd{in.write, POLLOUT, 0};
            if (out.read >= 0) fds[outIndex = count++] = pollfd{out.read, POLLIN, 0};
            if (err.read >= 0) fds[errIndex = count++] = pollfd{err.read, POLLIN, 0};
            if (exitFd >= 0) fds[exitIndex = count++] = pollfd{exitFd, POLLIN, 0};
            if (count == 0) break;
            if (exitFd < 0 && out.read < 0 && err.read < 0) break;  // nothing left to hear from
            if (::poll(fds, nfds_t(count), -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (inIndex >= 0 && fds[inIndex].revents != 0) {
                ssize_t n = ::write(in.write, text.data() + written, text.size() - written);
                if (n > 0) written += std::size_t(n);
                // EPIPE: the shortcut stopped reading; the rest is not wanted.
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == text.size()) closeFd(in.write);
            }
            if (outIndex >= 0 && fds[outIndex].revents != 0) readAvailable(out.read, output, maximumOutputSize);
            if (errIndex >= 0 && fds[errIndex].revents != 0) readAvailable(err.read, errors, maximumErrorSize);
            if (exitIndex >= 0 && fds[exitIndex].revents != 0) {
                // Take what is already written, then stop listening.
                readAvailable(out.read, output, maximumOutputSize);
                readAvailable(err.read, errors, maximumErrorSize);
                break;
            }
        }
        closeAll();
    }
    if (exitFd >= 0) ::close(exitFd);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    ShortcutRunResult result;
    // Trailing line breaks are the end of the script's output, not its result.
    result.output = output.described();
    std::string failure;
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        failure = "exited with status " + std::to_string(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        failure = "terminated by signal " + std::to_string(WTERMSIG(status));
    }
    if (!failure.empty()) {
        std::string detail = oneLine(errors.described());
        result.error = detail.empty() ? failure : failure + ": " + detail;
    }
    return result;
}
