#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// A child process this test started, with its standard output on a pipe.
// Killed and reaped when the object goes, if it still runs.
class ChildProcess {
public:
    // Runs `argv[0]` (a path) with the test's environment plus `extraEnv`
    // ("NAME=value"), its `outputFd` on the pipe and, when `quiet`, its
    // standard error on /dev/null; check running() for success.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
                 int outputFd = 1, bool quiet = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The next line of its output, waiting up to `timeoutSeconds` in real
    // time; absent on timeout or end of output.
    std::optional<std::string> readLine(double timeoutSeconds = 10.0);
    // Waits for it to end; its exit status, or -1 when it did not exit normally.
    int wait();

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string buffered_;
};

// A message bus of the test's own (dbus-daemon with the session
// configuration), started once per test program and stopped at its end.
class PrivateBus {
public:
    static bool available();
    // Absent when the daemon could not be started.
    static PrivateBus* shared();

    const std::string& address() const { return address_; }
    ~PrivateBus();

private:
    PrivateBus() = default;
    std::unique_ptr<ChildProcess> daemon_;
    std::string address_;
};
