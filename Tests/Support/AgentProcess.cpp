/*
 * Starts a program with posix_spawn, its standard error on a non-blocking pipe and its standard
 * output sent to /dev/null, then offers polling waits, each bounded, for its end and for text on
 * its standard error. waitForExit and hasExited reap the process with waitpid and keep its status
 * in status_, which the destructor checks before killing and reaping; waitUntilEnded only looks,
 * with WNOWAIT. Each wait that has not yet found what it waits for records a Moment in lastMiss_:
 * the wall time plus the main thread's running and ready seconds from schedstat. heldUpSince and
 * runningSince measure from a caller's Moment up to that last miss.
 */
#include "AgentProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(10);

}  // namespace

AgentProcess::AgentProcess(const std::string& program, const std::vector<std::string>& environment,
                           const std::vector<std::string>& arguments) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // argv[0] is the program path, then the arguments and a closing null; the pointers borrow from
    // strings that outlive the spawn.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // envp is the whole environment of the agent: nothing from environ reaches it unless the
    // caller put it in `environment`.
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    // Taken while pid_ is still -1, so now() reads no schedstat and running and ready stay zero, a
    // baseline for the agent's own counts.
    started_ = now();
    int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    stderr_ = pipeFds[0];
    // Read only what is there: a failed wait must not hang on a live agent.
    ::fcntl(stderr_, F_SETFL, O_NONBLOCK);
    // The read end is closed here because a constructor that throws gets no destructor call.
    if (rc != 0) {
        ::close(stderr_);
        throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
    }
}

AgentProcess::~AgentProcess() {
    // Only an unreaped process is killed; once status_ is set, waitpid has already collected it.
    if (!status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::close(stderr_);
}

std::optional<int> AgentProcess::waitForExit(std::chrono::milliseconds patience) {
    auto deadline = Clock::now() + patience;
    // With zero patience and no stored status it returns empty without looking; a stored status is
    // returned at once on every later call.
    while (!status_ && Clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
        } else {
            std::this_thread::sleep_for(kPollInterval);
        }
    }
    return status_;
}

bool AgentProcess::waitUntilEnded(std::chrono::milliseconds patience) {
    auto deadline = Clock::now() + patience;
    // Cleared so heldUpSince and runningSince refer only to this wait's misses.
    lastMiss_.reset();
    while (!status_) {
        // Taken before the look: while it finds nothing, the agent still ran then.
        const Moment look = now();
        siginfo_t info{};
        // WNOWAIT leaves the process unreaped, so a later waitForExit or hasExited still gets its
        // status; with WNOHANG and nothing ended, waitid returns 0 with si_pid still zero from the
        // initialiser.
        if (::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) return true;
        lastMiss_ = look;
        // The deadline is checked after the look, so even zero patience looks once.
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

namespace {

// The main thread's seconds on a processor and ready for one (the
// kernel's schedstat: nanoseconds running, nanoseconds on a run queue).
std::optional<std::pair<double, double>> schedulerSeconds(pid_t pid) {
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    double running = 0, ready = 0;
    // Example: a line "1500000000 250000000 7" gives (1.5, 0.25); a missing file gives empty.
    if (!(schedstat >> running >> ready)) return std::nullopt;
    return std::make_pair(running / 1e9, ready / 1e9);
}

// Whether the kernel keeps a thread's scheduler times (schedstat).
bool schedulerTells() { return schedulerSeconds(::getpid()).has_value(); }

}  // namespace

AgentProcess::Moment AgentProcess::now() const {
    Moment moment{Clock::now()};
    // Before the spawn (pid_ -1) or when schedstat cannot be read, both counts stay zero.
    if (auto seconds = pid_ > 0 ? schedulerSeconds(pid_) : std::nullopt) {
        moment.running = seconds->first;
        moment.ready = seconds->second;
    }
    return moment;
}

std::optional<double> AgentProcess::heldUpSince(const Moment& from) const {
    // The looks were taken while the process ran: it may be gone since.
    if (!schedulerTells()) return std::nullopt;
    // No miss, or a miss older than `from`, counts as nothing held up.
    if (!lastMiss_ || lastMiss_->at < from.at) return 0.0;
    const double elapsed = std::chrono::duration<double>(lastMiss_->at - from.at).count();
    // Example: 2.0 s between the looks, running up 0.3 and ready up 0.2, gives 1.5 s; a sum above
    // the elapsed time gives 0, not a negative.
    return std::max(0.0, elapsed - (lastMiss_->running - from.running) - (lastMiss_->ready - from.ready));
}

std::optional<double> AgentProcess::runningSince(const Moment& from) const {
    if (!schedulerTells()) return std::nullopt;
    if (!lastMiss_ || lastMiss_->at < from.at) return 0.0;
    return lastMiss_->running - from.running;
}

bool AgentProcess::hasExited() {
    int status = 0;
    if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_.has_value();
}

std::string AgentProcess::errorOutputContaining(const std::string& text) {
    auto deadline = Clock::now() + std::chrono::seconds(30);
    lastMiss_.reset();
    // errorSeen_ grows across calls, so text found earlier returns at once.
    while (errorSeen_.find(text) == std::string::npos && Clock::now() < deadline) {
        // What an ended process wrote is all there: nothing more can come.
        const Moment look = now();
        const bool ended = hasExited();
        errorSeen_ += errorOutput();
        // An ended process stops the loop with or without the text; the caller checks what came
        // back.
        if (ended || errorSeen_.find(text) != std::string::npos) break;
        lastMiss_ = look;
        std::this_thread::sleep_for(kPollInterval);
    }
    return errorSeen_;
}

std::string AgentProcess::errorOutput() const {
    std::string text;
    char buffer[4096];
    // The pipe is non-blocking: an empty pipe gives -1 (EAGAIN) and a closed one 0, and either
    // ends the loop.
    for (ssize_t n; (n = ::read(stderr_, buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
    return text;
}

// Example: environ PATH=/bin and HOME=/h with own {HOME, /t} gives PATH=/bin then HOME=/t; own
// entries always come last, in their given order.
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& own) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [key, value] : own) replaced |= key == name;
        if (!replaced) environment.push_back(text);
    }
    for (const auto& [key, value] : own) environment.push_back(key + "=" + value);
    return environment;
}
