#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

// Starting threads where the system may have none to give. At the limit
// on processes and threads (a pids cgroup, `ulimit -u`, a session's
// TasksMax) std::thread throws std::system_error (EAGAIN), which, uncaught,
// ends the whole program. Every thread of the program starts through here.

// How long a start the system refused waits before it is tried again, in
// seconds of the main loop's uptime clock.
inline constexpr double startRetryInterval = 2;

namespace threadstart {
// Whether a test refuses starts now (ScopedStartRefusal); spawnChild asks too.
bool refusedForTests();
// Throws as std::thread does at the limit while a test refuses starts.
void throwIfRefusedForTests();
void told(std::string_view purpose, const std::system_error& error);
void started(std::string_view purpose);
}  // namespace threadstart

// Starts `body` on `thread`; false when the system had no thread to give,
// and `body` is gone then (pass a copy to run it some other way). The first
// refusal for `purpose` (what the thread is for, as the user reads it) is
// told through the refusal handler, the next ones only after a thread for
// it started again; an empty purpose tells nothing (the caller says what
// failed). The caller tries again later or does without. Any thread.
// `whenRefused`, when given, runs on a refusal before it is told: what the
// caller must note before anyone can hear of the refusal and act on it.
template <typename Body, typename WhenRefused = void (*)()>
bool startThread(std::thread& thread, std::string_view purpose, Body&& body, WhenRefused&& whenRefused = [] {}) {
    try {
        threadstart::throwIfRefusedForTests();
        thread = std::thread(std::forward<Body>(body));
    } catch (const std::system_error& error) {
        whenRefused();
        threadstart::told(purpose, error);
        return false;
    }
    threadstart::started(purpose);
    return true;
}

// As startThread, for a thread that runs on by itself.
template <typename Body, typename WhenRefused = void (*)()>
bool startDetachedThread(std::string_view purpose, Body&& body, WhenRefused&& whenRefused = [] {}) {
    std::thread thread;
    if (!startThread(thread, purpose, std::forward<Body>(body), std::forward<WhenRefused>(whenRefused))) return false;
    thread.detach();
    return true;
}

// Where refusals are told, as one line: "cadensor: cannot start a thread
// for <purpose> now: <reason>". Standard error until the program hands them
// on (the agent to its log as well). Returns the handler it replaces; null
// restores standard error. Any thread; the handler runs on the refused one.
using ThreadRefusalHandler = std::function<void(const std::string& message)>;
ThreadRefusalHandler setThreadRefusalHandler(ThreadRefusalHandler handler);

// Tests: while one lives, every start through startThread and every
// process start (spawnChild) is refused with EAGAIN, as at the limit.
class ScopedStartRefusal {
public:
    ScopedStartRefusal();
    ~ScopedStartRefusal();
    ScopedStartRefusal(const ScopedStartRefusal&) = delete;
    ScopedStartRefusal& operator=(const ScopedStartRefusal&) = delete;
};
