#include "ChildProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "ThreadStart.h"

extern char** environ;

namespace {

// RLIM_INFINITY until this program raises its own limit.
std::atomic<rlim_t> givenSoftLimit{RLIM_INFINITY};

// Closes every descriptor of the child above 2 but `keep` from the listing
// in /proc/self/fd, read with plain system calls: readdir allocates, which
// a child sharing our memory must not. False, with errno set, when there is
// no listing to read.
bool closeListedDescriptors(int keep) {
    int directory = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0 && (errno == EMFILE || errno == ENFILE)) {
        // Every descriptor is taken: one of those to close makes room.
        ::close(keep == 3 ? 4 : 3);
        directory = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (directory < 0) return false;
    alignas(dirent64) char buffer[1024];
    for (;;) {
        const ssize_t length = ::getdents64(directory, buffer, sizeof buffer);
        if (length < 0) {
            const int error = errno;
            ::close(directory);
            errno = error;
            return false;
        }
        if (length == 0) break;
        bool closedAny = false;
        for (ssize_t at = 0; at < length;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            int fd = 0;
            const char* digit = entry->d_name;
            for (; *digit >= '0' && *digit <= '9' && fd < (INT_MAX - 9) / 10; ++digit) fd = fd * 10 + (*digit - '0');
            if (*digit != '\0' || digit == entry->d_name) continue;
            if (fd <= 2 || fd == keep || fd == directory) continue;
            ::close(fd);
            closedAny = true;
        }
        // The listing changed under the reader: read it again from the start.
        if (closedAny && ::lseek(directory, 0, SEEK_SET) < 0) {
            const int error = errno;
            ::close(directory);
            errno = error;
            return false;
        }
    }
    ::close(directory);
    return true;
}

// Closes every descriptor of the child above 2 but `keep` (which is above
// 2). Kernels before 5.9, and hosts whose filters refuse the call, answer
// close_range with ENOSYS: the open ones are listed then. Without a listing
// the start fails with close_range's error, as the program would otherwise
// get every descriptor of ours.
bool closeInheritedDescriptors(int keep) {
    bool closed = keep == 3 || ::close_range(3, unsigned(keep) - 1, 0) == 0;
    if (closed) closed = ::close_range(unsigned(keep) + 1, ~0U, 0) == 0;
    if (closed) return true;
    const int error = errno;
    if (closeListedDescriptors(keep)) return true;
    errno = error;
    return false;
}

// Tells the parent why the child cannot run, and ends it.
[[noreturn]] void failChild(int errorPipe) {
    int error = errno;
    while (::write(errorPipe, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// The child's half, between vfork and exec: only async-signal-safe calls
// that touch nothing of the parent's (its own descriptors, dispositions,
// mask and limits are its own already).
[[noreturn]] void becomeChild(const ChildSetup& setup, char* const* argv, char* const* envp, int errorPipe,
                              rlim_t softLimit) {
    auto fail = [errorPipe] { failChild(errorPipe); };
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    // Ignored signals would stay ignored across exec.
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &standard, nullptr);

    if (setup.newSession && ::setsid() < 0) fail();
    const int wanted[3] = {setup.standardInput, setup.standardOutput, setup.standardError};
    for (int target = 0; target < 3; ++target) {
        // dup2 clears close-on-exec; onto itself it would not.
        if (wanted[target] == target) {
            if (::fcntl(target, F_SETFD, 0) < 0) fail();
        } else if (wanted[target] >= 0 && ::dup2(wanted[target], target) < 0) {
            fail();
        }
    }
    if (!setup.workingDirectory.empty() && ::chdir(setup.workingDirectory.c_str()) < 0) fail();
    // All but the error pipe, which is close-on-exec: it closes itself
    // when exec succeeds. Before the limit is lowered, so listing them
    // still finds a free descriptor under it.
    if (!closeInheritedDescriptors(errorPipe)) fail();
    if (softLimit != RLIM_INFINITY) {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && softLimit < limit.rlim_cur) {
            limit.rlim_cur = softLimit;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    }

    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (setup.searchPath) {
        ::execvpe(argv[0], argv, envp);
    } else {
        ::execve(argv[0], argv, envp);
    }
    failChild(errorPipe);
}

struct ChildArguments {
    const ChildSetup* setup;
    char* const* argv;
    char* const* envp;
    int errorPipe;
    rlim_t softLimit;
};

// The child borrows this thread's memory until it has exec'd (no copy of
// the program's memory, which made every start several times slower), so
// this frame holds nothing the child's calls could overwrite.
__attribute__((noinline)) pid_t startChild(const ChildArguments& arguments) {
    pid_t pid = ::vfork();
    if (pid == 0) {
        becomeChild(*arguments.setup, arguments.argv, arguments.envp, arguments.errorPipe, arguments.softLimit);
    }
    return pid;
}

thread_local ChildStartWatch* tChildStartWatch = nullptr;

}  // namespace

ChildStartWatch::ChildStartWatch(std::function<void(pid_t pid)> started)
    : started_(std::move(started)), previous_(std::exchange(tChildStartWatch, this)) {}

ChildStartWatch::~ChildStartWatch() { tChildStartWatch = previous_; }

void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    rlim_t expected = RLIM_INFINITY;
    // Only the first call knows what the session gave.
    givenSoftLimit.compare_exchange_strong(expected, limit.rlim_cur);
    if (limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::perror("cadensor: cannot raise the descriptor limit");
}

rlim_t childDescriptorLimit() {
    rlim_t given = givenSoftLimit.load();
    if (given != RLIM_INFINITY) return given;
    rlimit limit{};
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
}

int spawnChild(const ChildSetup& setup, pid_t& pid) {
    if (setup.arguments.empty()) return EINVAL;
    // A test stands in for the limit on processes.
    if (threadstart::refusedForTests()) return EAGAIN;
    // Everything the child needs is made before the fork.
    std::vector<char*> argv;
    for (const auto& argument : setup.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (setup.environment) {
        for (const auto& entry : *setup.environment) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
    }
    char* const* environment = setup.environment ? envp.data() : environ;
    const rlim_t softLimit = givenSoftLimit.load();

    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) return errno;
    // Above 0-2, so placing the standard streams cannot overwrite it.
    if (errorPipe[1] < 3) {
        int moved = ::fcntl(errorPipe[1], F_DUPFD_CLOEXEC, 3);
        int error = errno;
        ::close(errorPipe[1]);
        if (moved < 0) {
            ::close(errorPipe[0]);
            return error;
        }
        errorPipe[1] = moved;
    }
    // No handler of ours may run in the child while it shares our memory;
    // it empties its own mask just before exec.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t child = startChild(ChildArguments{&setup, argv.data(), environment, errorPipe[1], softLimit});
    const int startError = errno;  // only meaningful when no child ran
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(errorPipe[1]);
    if (child < 0) {
        ::close(errorPipe[0]);
        return startError;
    }
    int childError = 0;
    ssize_t n;
    while ((n = ::read(errorPipe[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
    }
    ::close(errorPipe[0]);
    if (n == ssize_t(sizeof childError)) {
        // It never ran: collected here, so it leaves no zombie.
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        return childError != 0 ? childError : ECHILD;
    }
    pid = child;
    if (tChildStartWatch) tChildStartWatch->started_(child);
    return 0;
}

int spawnCollectedChild(const ChildSetup& setup, std::function<void(int status)> exited) {
    struct Start {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<int> error;
    };
    auto start = std::make_shared<Start>();
    // The caller waits here until the child has started, so the setup it
    // lent is still there. Its caller says what failed.
    const bool collecting = startDetachedThread({}, [start, &setup, exited = std::move(exited)] {
        pid_t pid = -1;
        const int error = spawnChild(setup, pid);
        {
            std::lock_guard lock(start->mutex);
            start->error = error;
        }
        start->done.notify_all();
        if (error != 0) return;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (exited) exited(status);
    });
    if (!collecting) return EAGAIN;
    std::unique_lock lock(start->mutex);
    start->done.wait(lock, [&] { return start->error.has_value(); });
    return *start->error;
}
