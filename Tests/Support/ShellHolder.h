#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

extern char** environ;

// A shell holding a file open for reading and writing (`exec 3<>`, as a
// lock idiom or a tool keeping a handle does) until it is released or
// ended; it may write the file through its handle meanwhile.
class ShellHolder {
public:
    explicit ShellHolder(const std::string& path) {
        // `exec cat`: the shell waited for is the last holder, so the file
        // is let go once it has ended.
        const std::string script = R"(exec 3<>"$1"; echo held; read line; exec cat >&3)";
        int toShell[2];
        int fromShell[2];
        if (::pipe2(toShell, O_CLOEXEC) != 0 || ::pipe2(fromShell, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toShell[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromShell[1], STDOUT_FILENO);
        const std::vector<std::string> argv = {"sh", "-c", script, "sh", path};
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (::posix_spawnp(&pid_, "sh", &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(toShell[0]);
        ::close(fromShell[1]);
        input_ = toShell[1];
        char line[16] = {};
        held_ = pid_ > 0 && ::read(fromShell[0], line, sizeof line - 1) > 0 && std::string(line) == "held\n";
        ::close(fromShell[0]);
    }
    ~ShellHolder() { end(); }
    ShellHolder(const ShellHolder&) = delete;
    ShellHolder& operator=(const ShellHolder&) = delete;

    bool held() const { return held_; }
    pid_t pid() const { return pid_; }
    // Writes `text` through its handle, after what it wrote before (at the
    // start of the file the first time), and goes on holding the file. The
    // text is in the file a moment later, once the shell has passed it on.
    void write(const std::string& text) {
        if (input_ < 0) return;
        const std::string all = (std::exchange(writing_, true) ? "" : "go\n") + text;
        EXPECT_EQ(::write(input_, all.data(), all.size()), ssize_t(all.size()));
    }
    // Writes `text` as write() does and ends.
    void writeAndEnd(const std::string& text) {
        if (input_ < 0) return;
        write(text);
        ::close(input_);
        input_ = -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    // Ends it as a session's end does.
    void end() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    bool held_ = false;
    bool writing_ = false;
};
