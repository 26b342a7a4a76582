#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "NSLog.h"
#include "NSWorkspace.h"

extern char** environ;

int startDetached(const std::vector<std::string>& arguments, bool ownSession, std::function<void(int status)> exited) {
    if (arguments.empty()) return EINVAL;
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (ownSession) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // It and what it starts keep none of our descriptors.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (ownSession) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes, flags);

    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return error;
    // It may run for long; its exit is only collected, so it leaves no
    // zombie behind.
    std::thread([pid, exited = std::move(exited)] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (exited) exited(status);
    }).detach();
    return 0;
}

bool xdgOpen(const URL& url) {
    // The URL is one argument of its own: nothing in it reaches a shell,
    // and with its scheme in front it cannot pass for an option.
    if (url.scheme().empty()) return false;
    if (const int error = startDetached({"xdg-open", url.absoluteString()})) {
        NSLog("Workspace: could not start xdg-open: " + std::string(std::strerror(error)));
        return false;
    }
    return true;
}
