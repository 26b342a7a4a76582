#include "AgentProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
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
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    stderr_ = pipeFds[0];
    // Read only what is there: a failed wait must not hang on a live agent.
    ::fcntl(stderr_, F_SETFL, O_NONBLOCK);
    if (rc != 0) {
        ::close(stderr_);
        throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
    }
}

AgentProcess::~AgentProcess() {
    if (!status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::close(stderr_);
}

std::optional<int> AgentProcess::waitForExit(std::chrono::milliseconds patience) {
    auto deadline = Clock::now() + patience;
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

bool AgentProcess::hasExited() {
    int status = 0;
    if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_.has_value();
}

std::string AgentProcess::errorOutputContaining(const std::string& text) {
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (errorSeen_.find(text) == std::string::npos && Clock::now() < deadline) {
        // What an ended process wrote is all there: nothing more can come.
        const bool ended = hasExited();
        errorSeen_ += errorOutput();
        if (ended) break;
        std::this_thread::sleep_for(kPollInterval);
    }
    return errorSeen_;
}

std::string AgentProcess::errorOutput() const {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(stderr_, buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
    return text;
}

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
