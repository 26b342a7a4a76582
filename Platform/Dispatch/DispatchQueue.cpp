#include "DispatchQueue.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "RunLoop.h"
#include "ThreadStart.h"

namespace {
int concurrentWidth() {
    unsigned n = std::thread::hardware_concurrency();
    return int(std::clamp(n, 2u, 8u));
}
}  // namespace

// Everything the worker threads touch. They hold it by shared_ptr, so a queue
// released from inside its own work leaves them nothing freed to touch.
struct DispatchQueue::State {
    State(bool serial, std::string purpose) : serial(serial), purpose(std::move(purpose)) {}

    struct Item {
        Work work;
        bool barrier;
        // Nonzero for a sync call: its caller runs the work itself.
        std::uint64_t ticket;
    };

    const bool serial;
    // What its workers are for, as the user reads it when none can be had.
    const std::string purpose;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Item> items;
    std::vector<std::thread> workers;
    int busyWorkers = 0;
    int running = 0;  // work under way, on workers and on sync callers
    bool exclusiveRunning = false;
    bool stopping = false;
    // No worker could be had: a retry waits on the main loop.
    bool retryAsked = false;
    std::uint64_t nextTicket = 1;

    // Caller holds the mutex.
    bool canStart(const Item& item) const {
        if (exclusiveRunning) return false;
        if (item.barrier || serial) return running == 0;
        return true;
    }
    void begin(const Item& item) {
        ++running;
        if (item.barrier || serial) exclusiveRunning = true;
    }
    void end(bool exclusive) {
        --running;
        if (exclusive) exclusiveRunning = false;
        cv.notify_all();
    }
};

namespace {
thread_local const void* tCurrentQueue = nullptr;

// Marks the calling thread as running work of a queue, for isCurrent().
class CurrentQueueScope {
public:
    explicit CurrentQueueScope(const void* queue) : previous_(tCurrentQueue) { tCurrentQueue = queue; }
    ~CurrentQueueScope() { tCurrentQueue = previous_; }
    CurrentQueueScope(const CurrentQueueScope&) = delete;
    CurrentQueueScope& operator=(const CurrentQueueScope&) = delete;

private:
    const void* previous_;
};
}  // namespace

void DispatchWorkItem::perform() {
    Work work;
    std::function<void()> handler;  // the timer that brought it here is done
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        work = std::move(work_);
        work_ = nullptr;
        handler = std::move(cancelHandler_);
        cancelHandler_ = nullptr;
    }
    if (work) work();
}

void DispatchWorkItem::cancel() {
    Work released;
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        released = std::move(work_);
        work_ = nullptr;
        handler = std::move(cancelHandler_);
        cancelHandler_ = nullptr;
    }
    if (handler) handler();
    // `released` goes out of scope outside the lock: its captures may run
    // destructors that touch this item again.
}

void DispatchWorkItem::addCancelHandler(std::function<void()> handler) {
    {
        std::lock_guard lock(mutex_);
        if (!cancelled_) {
            if (!work_) return;  // already ran
            if (cancelHandler_) {
                cancelHandler_ = [first = std::move(cancelHandler_), second = std::move(handler)] {
                    first();
                    second();
                };
            } else {
                cancelHandler_ = std::move(handler);
            }
            return;
        }
    }
    handler();  // cancelled while it was being scheduled
}

DispatchQueue::DispatchQueue(std::string label, Attributes attributes)
    : label_(std::move(label)),
      attributes_(attributes),
      state_(std::make_shared<State>(attributes == Attributes::serial, "the work queue " + label_)) {}

DispatchQueue::DispatchQueue(MainTag)
    : label_("com.apple.main-thread"),
      attributes_(Attributes::serial),
      isMain_(true),
      state_(std::make_shared<State>(true, std::string())) {}

DispatchQueue::~DispatchQueue() {
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        workers.swap(state_->workers);
    }
    state_->cv.notify_all();
    // Released from inside its own work (on a worker or in a sync call): the
    // work under way is this very call, so waiting would never end.
    bool inside = tCurrentQueue == state_.get();
    for (auto& t : workers) {
        if (inside) {
            t.detach();
        } else if (t.joinable()) {
            t.join();
        }
    }
    // No worker could ever be had (the limit on processes): the work
    // queued runs here, as the end promises.
    if (workers.empty() && !inside) workerLoop(state_);
}

DispatchQueue& DispatchQueue::main() {
    static DispatchQueue queue{MainTag{}};
    return queue;
}

bool DispatchQueue::isCurrent() const {
    if (isMain_) return RunLoop::isMainThread();
    return tCurrentQueue == state_.get();
}

void DispatchQueue::async(Work work, Flags flags) {
    if (isMain_) {
        RunLoop::main().post(std::move(work));
        return;
    }
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        s.items.push_back(State::Item{std::move(work), flags == Flags::barrier, 0});
        // Grow one thread at a time as work waits, up to the width.
        int width = s.serial ? 1 : concurrentWidth();
        int idle = int(s.workers.size()) - s.busyWorkers;
        if (int(s.workers.size()) < width && int(s.items.size()) > idle) addWorker(state_);
    }
    s.cv.notify_all();
}

void DispatchQueue::async(const std::shared_ptr<DispatchWorkItem>& item, Flags flags) {
    async([item] { item->perform(); }, flags);
}

void DispatchQueue::asyncAfter(double seconds, Work work) {
    if (isMain_) {
        RunLoop::main().postAfter(seconds, std::move(work));
        return;
    }
    // Only the main queue keeps time; other queues get delayed work through it.
    std::abort();
}

void DispatchQueue::asyncAfter(double seconds, const std::shared_ptr<DispatchWorkItem>& item) {
    if (!isMain_) std::abort();
    RunLoop& loop = RunLoop::main();
    RunLoop::TimerID timer = loop.postAfter(seconds, [item] { item->perform(); });
    item->addCancelHandler(loop.canceller(timer));
}

void DispatchQueue::sync(Work work, Flags flags) {
    if (isMain_) {
        if (RunLoop::isMainThread()) {
            work();
            return;
        }
        std::mutex m;
        std::condition_variable done;
        bool finished = false;
        RunLoop::main().post([&] {
            work();
            std::lock_guard lock(m);
            finished = true;
            done.notify_all();
        });
        std::unique_lock lock(m);
        done.wait(lock, [&] { return finished; });
        return;
    }
    if (isCurrent() && attributes_ == Attributes::concurrent && flags == Flags::none) {
        work();  // a plain read from inside the same concurrent queue
        return;
    }
    // Wait in line like any other work, then run it here: the caller's
    // thread is blocked anyway, and a queue used as a lock needs no thread.
    std::shared_ptr<State> state = state_;
    bool exclusive = flags == Flags::barrier || state->serial;
    {
        std::unique_lock lock(state->mutex);
        std::uint64_t ticket = state->nextTicket++;
        state->items.push_back(State::Item{nullptr, flags == Flags::barrier, ticket});
        state->cv.wait(lock, [&] {
            const auto& front = state->items.front();
            return front.ticket == ticket && state->canStart(front);
        });
        state->begin(state->items.front());
        state->items.pop_front();
    }
    // Work behind it may start now when it does not need the queue alone.
    state->cv.notify_all();
    {
        CurrentQueueScope scope(state.get());
        work();
    }
    std::lock_guard lock(state->mutex);
    state->end(exclusive);
}

void DispatchQueue::addWorker(const std::shared_ptr<State>& state) {
    State& s = *state;
    std::thread worker;
    if (startThread(worker, s.purpose, [state] { workerLoop(state); })) {
        s.workers.push_back(std::move(worker));
        return;
    }
    // The workers there take the work; without one it waits for the retry.
    if (!s.workers.empty() || std::exchange(s.retryAsked, true)) return;
    RunLoop::main().postAfter(startRetryInterval, [weak = std::weak_ptr<State>(state)] {
        auto state = weak.lock();
        if (!state) return;
        std::lock_guard lock(state->mutex);
        state->retryAsked = false;
        if (state->workers.empty() && !state->items.empty() && !state->stopping) addWorker(state);
    });
}

void DispatchQueue::workerLoop(const std::shared_ptr<State>& state) {
    CurrentQueueScope scope(state.get());
    State& s = *state;
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.cv.wait(lock, [&] {
            if (s.items.empty()) return s.stopping;
            // A sync caller runs its own turn; nobody overtakes it.
            const auto& front = s.items.front();
            return front.ticket == 0 && s.canStart(front);
        });
        if (s.items.empty()) return;  // stopping and drained
        State::Item item = std::move(s.items.front());
        s.items.pop_front();
        s.begin(item);
        ++s.busyWorkers;
        bool exclusive = item.barrier || s.serial;
        lock.unlock();
        s.cv.notify_all();
        if (item.work) item.work();
        item.work = nullptr;
        lock.lock();
        --s.busyWorkers;
        s.end(exclusive);
    }
}
