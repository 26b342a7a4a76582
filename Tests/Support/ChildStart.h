#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "ChildProcess.h"

// What a program started by ours inherits, under a program that raised its
// descriptor limit above the session's, ignores and blocks signals and
// holds a descriptor without close-on-exec. Restores all of it when it goes
// (the limit children get stays the session's for the rest of the process).
class RaisedProgramState {
public:
    static constexpr rlim_t sessionLimit = 256;

    RaisedProgramState() {
        EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &previous_), 0);
        rlimit session = previous_;
        session.rlim_cur = std::min(sessionLimit, previous_.rlim_max);
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &session), 0);
        raiseDescriptorLimit();
        for (std::size_t i = 0; i < std::size(ignored); ++i) previousActions_[i] = ::signal(ignored[i], SIG_IGN);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        ::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask_);
        leaked_ = ::dup(STDERR_FILENO);
    }
    ~RaisedProgramState() {
        if (leaked_ >= 0) ::close(leaked_);
        ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
        for (std::size_t i = 0; i < std::size(ignored); ++i) ::signal(ignored[i], previousActions_[i]);
        ::setrlimit(RLIMIT_NOFILE, &previous_);
    }
    RaisedProgramState(const RaisedProgramState&) = delete;
    RaisedProgramState& operator=(const RaisedProgramState&) = delete;

    // Writes what a program inherited, one fact a line.
    static std::string reportingScript() {
        return "ulimit -Sn\n"
               "grep -E '^Sig(Blk|Ign):' /proc/self/status\n"
               // ls's own descriptor on the folder is the one above 2.
               "ls /proc/self/fd | tr '\\n' ' '\n"
               "echo\n"
               "echo \"$CHILD_START_MARK\"\n";
    }
    // What reportingScript() writes for a program started as the session
    // would start it, under CHILD_START_MARK=inherited.
    static std::string sessionReport() {
        return std::to_string(std::min(sessionLimit, currentHardLimit())) +
               "\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n0 1 2 3 \ninherited";
    }

private:
    static rlim_t currentHardLimit() {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        return limit.rlim_max;
    }
    // What the program itself may ignore; SIGCHLD stays: ignoring it would
    // reap the children before the test can wait for them.
    static constexpr int ignored[] = {SIGPIPE, SIGIO, SIGUSR2, SIGWINCH, SIGHUP};
    sighandler_t previousActions_[std::size(ignored)]{};
    sigset_t previousMask_{};
    rlimit previous_{};
    int leaked_ = -1;
};
