#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>

// Runs `work` in a child process and reports whether it returned within
// `seconds` of real time. For calls that block forever or read without end
// when they are broken: the child is killed at the deadline and, outside the
// sanitizer build, cannot map more than 1 GB beyond what it starts with, so a
// broken call fails the test instead of hanging it or eating the machine's
// memory. The child shares nothing back; use it as a gate before making the
// same call in the test itself.
inline bool returnsInChildProcess(const std::function<void()>& work, int seconds = 10) {
    long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
#if !defined(__SANITIZE_ADDRESS__)
        rlim_t bytes = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t(1) << 30);
        rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_AS, &limit);
#endif
        work();
        ::_exit(0);
    }
    int exitFd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (exitFd >= 0) {
        pollfd fd{exitFd, POLLIN, 0};
        int ready;
        while ((ready = ::poll(&fd, 1, seconds * 1000)) < 0 && errno == EINTR) {
        }
        if (ready == 0) ::kill(pid, SIGKILL);
        ::close(exitFd);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
