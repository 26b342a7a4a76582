// What a program started through the child-process helper holds when the
// kernel cannot close a range of descriptors in one call (before 5.9, or a
// host whose filter answers ENOSYS): still only 0-2, or no start at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "RequiredTool.h"
#include "TempDir.h"

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kArchitecture = 0;
#endif

// Exit statuses of the process that plays the agent.
enum Outcome { started = 0, noFilter = 90, stillCloses = 91, notStarted = 92, noNamespace = 93, startedAnyway = 94 };

// From here on close_range fails with ENOSYS in this process and every
// process it starts, as on a kernel without it.
bool filterCloseRange() {
    if (kArchitecture == 0) return false;
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

// Whether close_range answers as on an old kernel.
bool closeRangeIsMissing() {
    errno = 0;
    return ::syscall(__NR_close_range, 4000u, 4000u, 0u) == -1 && errno == ENOSYS;
}

// Descriptors an agent holds without close-on-exec: one beside the standard
// ones and one far above them.
void holdDescriptors() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    ::dup(STDERR_FILENO);
    ::fcntl(STDERR_FILENO, F_DUPFD, int(std::min<rlim_t>(limit.rlim_cur - 1, 1000)));
}

// Every descriptor the limit allows held, but the two the start needs for
// itself: the child has none left to list its descriptors with.
void holdEveryDescriptor() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 64);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    int last = -1, beforeLast = -1;
    for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;) {
        beforeLast = last;
        last = fd;
    }
    ::close(last);
    ::close(beforeLast);
}

struct AgentRun {
    int outcome = -1;
    std::string output;
};

// Runs `agent` in a process of its own, whose standard output is read
// here; its exit status is the outcome.
template <typename Agent>
AgentRun inAgentProcess(Agent agent) {
    AgentRun run;
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) return run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(output[0]);
        ::_exit(agent(output[1]));
    }
    ::close(output[1]);
    char chunk[256];
    ssize_t n;
    while ((n = ::read(output[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) run.output.append(chunk, std::size_t(n));
    }
    ::close(output[0]);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.outcome = WEXITSTATUS(status);
    return run;
}

// A program started with `out` as its standard output; waits for it.
int startAndWait(const std::vector<std::string>& arguments, int out) {
    ChildSetup setup;
    setup.arguments = arguments;
    setup.standardOutput = out;
    pid_t pid = -1;
    if (const int error = spawnChild(setup, pid)) {
        const std::string text = std::to_string(error) + "\n";
        ::write(out, text.data(), text.size());
        return notStarted;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return started;
}

void requireFilter(int outcome) {
    if (outcome != noFilter) return;
    if (cadensorToolsRequired()) FAIL() << "a seccomp filter cannot be installed here";
    GTEST_SKIP() << "a seccomp filter cannot be installed here, so close_range cannot be taken away";
}

TEST(ChildProcessWithoutCloseRange, TheProgramHoldsOnlyTheStandardDescriptors) {
    struct Case {
        const char* held;
        void (*hold)();
    };
    for (const Case& c : {Case{"a few", holdDescriptors}, Case{"every one", holdEveryDescriptor}}) {
        SCOPED_TRACE(c.held);
        const AgentRun run = inAgentProcess([&c](int out) {
            c.hold();
            if (!filterCloseRange() || !closeRangeIsMissing()) return int(noFilter);
            // ls's own descriptor on the folder is the one above 2.
            return startAndWait({"/bin/ls", "/proc/self/fd"}, out);
        });
        requireFilter(run.outcome);
        if (IsSkipped() || HasFatalFailure()) return;
        EXPECT_EQ(run.outcome, started) << run.output;
        EXPECT_EQ(run.output, "0\n1\n2\n3\n");
    }
}

// The descriptor that reports a failed start is kept through the closing.
TEST(ChildProcessWithoutCloseRange, AProgramThatCannotRunIsStillReported) {
    const AgentRun run = inAgentProcess([](int out) {
        holdDescriptors();
        if (!filterCloseRange() || !closeRangeIsMissing()) return int(noFilter);
        return startAndWait({"/nonexistent/program"}, out);
    });
    requireFilter(run.outcome);
    if (IsSkipped() || HasFatalFailure()) return;
    EXPECT_EQ(run.outcome, notStarted);
    EXPECT_EQ(run.output, std::to_string(ENOENT) + "\n");
}

// Without close_range and without /proc to list the open descriptors, the
// program is not started: it would get every descriptor of ours.
TEST(ChildProcessWithoutCloseRange, WithoutAListOfDescriptorsTheStartFails) {
    if (::geteuid() != 0) GTEST_SKIP() << "hiding /proc in a mount namespace of its own needs root";
    TempDir dir;
    const std::string ran = dir.file("ran");
    const AgentRun run = inAgentProcess([&ran](int out) {
        holdDescriptors();
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
            return int(noNamespace);
        if (!filterCloseRange() || !closeRangeIsMissing()) return int(noFilter);
        const int outcome = startAndWait({"/bin/touch", ran}, out);
        return outcome == started ? int(startedAnyway) : outcome;
    });
    if (run.outcome == noNamespace) GTEST_SKIP() << "no mount namespace of its own can be made here";
    requireFilter(run.outcome);
    if (IsSkipped() || HasFatalFailure()) return;
    EXPECT_EQ(run.outcome, notStarted);
    EXPECT_EQ(run.output, std::to_string(ENOSYS) + "\n") << "the start fails with close_range's error";
    EXPECT_NE(::access(ran.c_str(), F_OK), 0) << "the program ran";
}

}  // namespace
