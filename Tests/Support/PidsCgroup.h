#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AgentProcess.h"
#include "ThreadStart.h"

// A pids cgroup made for one test: the processes moved into it can make no
// more threads or processes than its limit, as at a user's process limit
// (`ulimit -u`) or a session's TasksMax; the kernel answers a thread or
// process start beyond it with EAGAIN. Uses the cgroup v2 hierarchy where
// it offers the pids controller, else the v1 pids hierarchy. When it goes,
// what still runs in it goes back to the test's own cgroup and the cgroup
// is removed. Test thread only.
class PidsCgroup {
public:
    // Null where this machine lets the test make none (no pids controller,
    // no permission, a hierarchy that refuses a child), with the reason.
    static std::unique_ptr<PidsCgroup> make(std::string& whyNot);
    ~PidsCgroup();
    PidsCgroup(const PidsCgroup&) = delete;
    PidsCgroup& operator=(const PidsCgroup&) = delete;

    // Moves the process, with all its threads, into the cgroup.
    bool add(pid_t pid);
    // No more tasks than `tasks` in the cgroup; absent: no limit.
    bool limit(std::optional<int> tasks);
    // The tasks in it now.
    int current() const;
    // How often a task could not be made for the limit so far.
    int refusals() const;
    const std::string& path() const { return path_; }

private:
    PidsCgroup(std::string path, std::string home) : path_(std::move(path)), home_(std::move(home)) {}

    std::string path_;
    // The cgroup the test runs in, where the processes go back.
    std::string home_;
};

// The test process at the limit on processes and threads while it lives:
// in a pids cgroup with no room left (the real limit), or, where the
// machine allows no cgroup, with every start refused through
// ScopedStartRefusal (the same failure, injected). Test thread only.
class ProcessAtLimit {
public:
    enum class Kind { pidsCgroup, injected };

    // Null where the kind cannot be had here, with the reason.
    static std::unique_ptr<ProcessAtLimit> make(Kind kind, std::string& whyNot);
    // Room again.
    ~ProcessAtLimit() = default;
    ProcessAtLimit(const ProcessAtLimit&) = delete;
    ProcessAtLimit& operator=(const ProcessAtLimit&) = delete;

private:
    ProcessAtLimit() = default;

    std::unique_ptr<PidsCgroup> cgroup_;
    std::unique_ptr<ScopedStartRefusal> refusal_;
};

// Starts `program` as AgentProcess does, but inside `cgroup` from its first
// instruction on, limited to `room` threads or processes beside its own
// first one: a shell holds it at a named pipe in `folder` (with builtins
// only, so it makes no process itself) until it is moved in. Null, with the
// reason, when it cannot be moved in.
std::unique_ptr<AgentProcess> startInside(PidsCgroup& cgroup, int room, const std::string& folder,
                                          const std::string& program, const std::vector<std::string>& environment,
                                          const std::vector<std::string>& arguments, std::string& whyNot);

// For parametrized tests: "pidsCgroup" or "injected".
std::string kindName(ProcessAtLimit::Kind kind);
