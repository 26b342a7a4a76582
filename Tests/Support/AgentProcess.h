#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The cadensor program started by a test as a user would start it: its own
// environment, standard error on a pipe, standard output dropped. Killed and
// reaped when the object goes, if it still runs. Every wait is bounded.
class AgentProcess {
public:
    AgentProcess(const std::string& program, const std::vector<std::string>& environment,
                 const std::vector<std::string>& arguments = {});
    ~AgentProcess();
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The exit status once the process ended within `patience`.
    std::optional<int> waitForExit(std::chrono::milliseconds patience = std::chrono::seconds(30));
    bool hasExited();

    // How long the agent was held up: the real time its main thread spent
    // neither running nor ready to run (asleep on a timer, a reply, a lock).
    // A slow service shows there; a loaded machine does not, where a thread
    // waits ready for a processor.
    struct Moment {
        std::chrono::steady_clock::time_point at;
        // The main thread's seconds on a processor, and ready for one.
        double running = 0, ready = 0;
    };
    Moment now() const;
    Moment started() const { return started_; }
    // From `from` to the last look of the last wait (errorOutputContaining,
    // waitUntilEnded) that did not find yet what it waited for: short of
    // the whole by one look at most, however late a busy machine let the
    // test look. Absent when the kernel does not tell.
    std::optional<double> heldUpSince(const Moment& from) const;
    // The main thread's processor time over the same span: the work it did,
    // which a busy machine stretches in real time but not in amount.
    std::optional<double> runningSince(const Moment& from) const;
    // True once the process has ended within `patience`, without reaping it.
    bool waitUntilEnded(std::chrono::milliseconds patience = std::chrono::seconds(30));
    // Standard error until it holds `text`, the process ended or 30 s passed.
    std::string errorOutputContaining(const std::string& text);
    // What the agent has written to standard error since the last read.
    std::string errorOutput() const;

private:
    pid_t pid_ = -1;
    Moment started_;
    std::optional<Moment> lastMiss_;
    int stderr_ = -1;
    std::optional<int> status_;
    std::string errorSeen_;
};

// This process's environment with the `own` variables in place of its own.
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& own);
