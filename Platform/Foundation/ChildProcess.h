#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// Starting other programs (shortcuts, xdg-open, the application from its
// launcher) as the session would: they get the session's descriptor limit,
// not the one this program raised for itself; default handling of every
// signal and an empty signal mask, whatever this program or the calling
// thread set; none of this program's descriptors beyond 0-2.

// Raises this program's soft descriptor limit to the hard one and keeps the
// soft limit it was given for the programs it starts. Error text on
// standard error when it cannot.
void raiseDescriptorLimit();

// The soft descriptor limit a started program gets: the one this program
// was given, or its current one when it never raised it.
rlim_t childDescriptorLimit();

struct ChildSetup {
    std::vector<std::string> arguments;  // [0] is the program
    // The environment; `environ` when absent.
    const std::vector<std::string>* environment = nullptr;
    // Looked up in PATH when the program has no slash.
    bool searchPath = false;
    // Descriptors that become 0, 1 and 2; -1 keeps ours.
    int standardInput = -1;
    int standardOutput = -1;
    int standardError = -1;
    // Where it starts; ours when empty.
    std::string workingDirectory;
    // In a session of its own.
    bool newSession = false;
};

// Starts the program; 0 and its process id in `pid`, or the error number
// (as posix_spawn reports it: the program could not be run) with nothing
// left running. Where the kernel cannot close a range of descriptors, the
// child closes those /proc/self/fd lists; without that list the start fails
// with ENOSYS. Callable from any thread.
int spawnChild(const ChildSetup& setup, pid_t& pid);

// Starts the program and collects its exit on a thread of its own, which
// then hands the wait status to `exited` (when given). The thread comes
// first: a program started with nothing to collect it would stay a zombie.
// 0, or the error number as spawnChild gives it; EAGAIN also when no thread
// could be made (the limit on processes), with nothing started. Callable
// from any thread; the calling thread's ChildStartWatch does not see it.
int spawnCollectedChild(const ChildSetup& setup, std::function<void(int status)> exited);

// While it lives, every child that spawnChild starts on the constructing
// thread is told to `started` on that thread, before spawnChild returns
// (the child cannot have been reaped yet), so whoever waits for the work
// can end what it started. One per thread at a time.
class ChildStartWatch {
public:
    explicit ChildStartWatch(std::function<void(pid_t pid)> started);
    ~ChildStartWatch();
    ChildStartWatch(const ChildStartWatch&) = delete;
    ChildStartWatch& operator=(const ChildStartWatch&) = delete;

private:
    friend int spawnChild(const ChildSetup& setup, pid_t& pid);
    std::function<void(pid_t pid)> started_;
    ChildStartWatch* previous_;
};
