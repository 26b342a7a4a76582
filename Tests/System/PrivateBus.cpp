/*
 * Starts child processes with posix_spawn and reads one of their descriptors through a pipe, line
 * by line. It also keeps one dbus-daemon per test program for the bus tests. PrivateBus::shared()
 * starts the daemon on its first call, reads the address the daemon prints, and keeps that result,
 * null or not, for every later call. The daemon is stopped when the static object is destroyed at
 * program exit.
 */
#include "PrivateBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

extern char** environ;

namespace {

// Tries each PATH entry in order, or /usr/bin:/bin when PATH is unset. Empty entries such as the
// middle one in "/a::/b" have end equal to start and are skipped.
std::optional<std::string> findInPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                           int outputFd, bool quiet) {
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the child; the dup2 below gives it a copy at
    // outputFd without that flag.
    if (argv.empty() || ::pipe2(pipeFds, O_CLOEXEC) != 0) return;

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const auto& extra : extraEnv) {
            // An inherited entry is dropped when it starts with the same NAME= as an extra one, so
            // the extra value replaces it instead of appearing twice.
            if (entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0) replaced = true;
        }
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());

    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], outputFd);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn takes args[0] as a path and does no PATH search.
    int r = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // With the parent's write end closed above, reads see end of output once the child closes its
    // copy.
    if (r != 0) {
        ::close(pipeFds[0]);
        return;
    }
    pid_ = pid;
    output_ = pipeFds[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        wait();
    }
    if (output_ >= 0) ::close(output_);
}

// Whole lines already buffered are returned first, even after the pipe closed. A poll that times
// out or is interrupted loops back to the deadline check. A read of zero or an error closes the
// pipe, so a final piece with no newline is never returned.
std::optional<std::string> ChildProcess::readLine(double timeoutSeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (;;) {
        std::size_t newline = buffered_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            return line;
        }
        if (output_ < 0) return std::nullopt;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd pfd{output_, POLLIN, 0};
        if (::poll(&pfd, 1, int(left.count())) <= 0) continue;
        char chunk[512];
        ssize_t n = ::read(output_, chunk, sizeof chunk);
        if (n <= 0) {
            ::close(output_);
            output_ = -1;
            continue;
        }
        buffered_.append(chunk, std::size_t(n));
    }
}

int ChildProcess::wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    pid_ = -1;
    return r > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool PrivateBus::available() { return findInPath("dbus-daemon").has_value(); }

PrivateBus* PrivateBus::shared() {
    static std::unique_ptr<PrivateBus> bus = []() -> std::unique_ptr<PrivateBus> {
        auto daemon = findInPath("dbus-daemon");
        if (!daemon) return nullptr;
        std::unique_ptr<PrivateBus> started(new PrivateBus());
        // The daemon writes its address to descriptor 3, the pipe's write
        // end; its complaints about resource limits it may not raise here
        // go to /dev/null.
        started->daemon_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{*daemon, "--session", "--nofork", "--nopidfile", "--print-address=3"},
            std::vector<std::string>{}, 3, true);
        if (!started->daemon_->running()) return nullptr;
        // Bounded, and long: a busy machine may start it slowly.
        auto address = started->daemon_->readLine(30.0);
        if (!address || address->empty()) return nullptr;
        started->address_ = *address;
        return started;
    }();
    return bus.get();
}

PrivateBus::~PrivateBus() = default;
