#include "LastWork.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "RunLoop.h"

namespace {

enum class State { idle, underWay, done };

struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    State state = State::idle;
    // Whose main loop does the work; none until there is work.
    RunLoop* loop = nullptr;
    // Main thread only.
    std::function<void()> work;
};

// Never destroyed: an end may come while the program's statics go.
Shared& shared() {
    static Shared* instance = new Shared;
    return *instance;
}

State stateNow() {
    Shared& s = shared();
    std::lock_guard lock(s.mutex);
    return s.state;
}

// The work an end asked for, unless the program's own ran or runs. Main
// thread.
void doSetWorkIfIdle() {
    Shared& s = shared();
    if (stateNow() == State::idle && s.work) doLastWork(s.work);
}

}  // namespace

void setLastWork(std::function<void()> work) {
    Shared& s = shared();
    s.work = std::move(work);
    std::lock_guard lock(s.mutex);
    if (s.state != State::underWay) s.state = State::idle;
    s.loop = &RunLoop::main();
}

void doLastWork(const std::function<void()>& work) {
    Shared& s = shared();
    {
        std::lock_guard lock(s.mutex);
        if (s.state == State::underWay) return;
        s.state = State::underWay;
    }
    s.changed.notify_all();
    work();
    {
        std::lock_guard lock(s.mutex);
        s.state = State::done;
    }
    s.changed.notify_all();
}

void endAfterLastWork(int status, double patience) {
    Shared& s = shared();
    if (RunLoop::isMainThread()) {
        doSetWorkIfIdle();
        ::_exit(status);
    }
    RunLoop* loop = nullptr;
    {
        std::lock_guard lock(s.mutex);
        loop = s.loop;
    }
    if (loop) {
        // Between two of the loop's events: never in the middle of one.
        loop->post(doSetWorkIfIdle);
        const auto bound = std::chrono::duration<double>(patience);
        std::unique_lock lock(s.mutex);
        if (s.changed.wait_for(lock, bound, [&] { return s.state != State::idle; })) {
            s.changed.wait_for(lock, bound, [&] { return s.state == State::done; });
        }
    }
    ::_exit(status);
}
