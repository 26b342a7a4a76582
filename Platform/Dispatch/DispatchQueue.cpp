#include "DispatchQueue.h"

#include <algorithm>
#include <cstdlib>

#include "RunLoop.h"

namespace {
thread_local const DispatchQueue* tCurrentQueue = nullptr;

int concurrentWidth() {
    unsigned n = std::thread::hardware_concurrency();
    return int(std::clamp(n, 2u, 8u));
}
}  // namespace

void DispatchWorkItem::perform() {
    Work work;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        work = std::move(work_);
        work_ = nullptr;
    }
    if (work) work();
}

void DispatchWorkItem::cancel() {
    Work released;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        released = std::move(work_);
        work_ = nullptr;
    }
    // `released` goes out of scope outside the lock: its captures may run
    // destructors that touch this item again.
}

DispatchQueue::DispatchQueue(std::string label, Attributes attributes)
    : label_(std::move(label)), attributes_(attributes) {}

DispatchQueue::DispatchQueue(MainTag) : label_("com.apple.main-thread"), attributes_(Attributes::serial), isMain_(true) {}

DispatchQueue::~DispatchQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers_) {
        if (t.get_id() == std::this_thread::get_id()) {
            t.detach();  // the last owner let go from inside its own work
        } else if (t.joinable()) {
            t.join();
        }
    }
}

DispatchQueue& DispatchQueue::main() {
    static DispatchQueue queue{MainTag{}};
    return queue;
}

bool DispatchQueue::isCurrent() const {
    if (isMain_) return RunLoop::isMainThread();
    return tCurrentQueue == this;
}

void DispatchQueue::startWorkersIfNeeded() {
    int width = attributes_ == Attributes::serial ? 1 : concurrentWidth();
    if (int(workers_.size()) >= width) return;
    // Grow one thread at a time as work waits, up to the width.
    int idle = int(workers_.size()) - running_;
    if (idle > 0 && int(items_.size()) <= idle) return;
    workers_.emplace_back([this] { workerLoop(); });
}

void DispatchQueue::async(Work work, Flags flags) {
    if (isMain_) {
        RunLoop::main().post(std::move(work));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        items_.push_back(Item{std::move(work), flags == Flags::barrier});
        startWorkersIfNeeded();
    }
    cv_.notify_all();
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
    asyncAfter(seconds, [item] { item->perform(); });
}

void DispatchQueue::sync(Work work, Flags flags) {
    if (isMain_ && RunLoop::isMainThread()) {
        work();
        return;
    }
    if (!isMain_ && isCurrent() && attributes_ == Attributes::concurrent && flags == Flags::none) {
        work();  // a plain read from inside the same concurrent queue
        return;
    }
    std::mutex m;
    std::condition_variable done;
    bool finished = false;
    async(
        [&] {
            work();
            std::lock_guard lock(m);
            finished = true;
            done.notify_all();
        },
        flags);
    std::unique_lock lock(m);
    done.wait(lock, [&] { return finished; });
}

void DispatchQueue::workerLoop() {
    tCurrentQueue = this;
    std::unique_lock lock(mutex_);
    for (;;) {
        cv_.wait(lock, [&] {
            if (items_.empty()) return stopping_;
            if (barrierRunning_) return false;
            if (items_.front().barrier) return running_ == 0;
            return true;
        });
        if (items_.empty()) return;  // stopping and drained
        Item item = std::move(items_.front());
        items_.pop_front();
        ++running_;
        if (item.barrier) barrierRunning_ = true;
        lock.unlock();
        if (item.work) item.work();
        item.work = nullptr;
        lock.lock();
        --running_;
        if (item.barrier) barrierRunning_ = false;
        cv_.notify_all();
    }
}
