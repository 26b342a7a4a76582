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
    // Standard error until it holds `text`, the process ended or 30 s passed.
    std::string errorOutputContaining(const std::string& text);
    // What the agent has written to standard error since the last read.
    std::string errorOutput() const;

private:
    pid_t pid_ = -1;
    int stderr_ = -1;
    std::optional<int> status_;
    std::string errorSeen_;
};

// This process's environment with the `own` variables in place of its own.
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& own);
