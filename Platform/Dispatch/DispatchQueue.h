#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A unit of work that can be cancelled before it runs. Thread-safe.
class DispatchWorkItem {
public:
    using Work = std::function<void()>;
    explicit DispatchWorkItem(Work work) : work_(std::move(work)) {}

    // Runs the work unless the item was cancelled. The work is released after
    // it ran, so captured owners do not outlive their turn.
    void perform();
    // Releases the work; an item waiting on a timer also leaves the timer
    // queue, so cancelled items hold no memory until their deadline.
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }

private:
    friend class DispatchQueue;
    // Set by the queue that put the item on a timer: takes it off again.
    void addCancelHandler(std::function<void()> handler);

    std::mutex mutex_;
    Work work_;
    std::function<void()> cancelHandler_;
    std::atomic<bool> cancelled_{false};
};

// Serial and concurrent work queues, and the main queue on the main run loop.
class DispatchQueue {
public:
    using Work = std::function<void()>;
    enum class Attributes { serial, concurrent };
    enum class Flags { none, barrier };

    explicit DispatchQueue(std::string label, Attributes attributes = Attributes::serial);
    // Runs the work already queued, then ends the worker threads. Released
    // from inside its own work, it cannot wait for itself: the workers keep
    // the queue's state alive, finish the queued work and end on their own.
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    // The queue whose work runs on the main run loop.
    static DispatchQueue& main();

    const std::string& label() const { return label_; }

    void async(Work work, Flags flags = Flags::none);
    void async(const std::shared_ptr<DispatchWorkItem>& item, Flags flags = Flags::none);
    // Main queue only: runs after `seconds` of uptime (the clock that stands
    // still in sleep).
    void asyncAfter(double seconds, Work work);
    void asyncAfter(double seconds, const std::shared_ptr<DispatchWorkItem>& item);
    // Runs the work on the calling thread once the queue gives it its turn
    // (after the work queued before it; alone when serial or a barrier), and
    // waits for it. A queue used only this way, as a lock, needs no thread.
    // On the main queue from the main thread the work runs at once.
    void sync(Work work, Flags flags = Flags::none);

    // True while the calling thread runs work of this queue.
    bool isCurrent() const;

private:
    struct State;
    struct MainTag {};
    explicit DispatchQueue(MainTag);

    static void workerLoop(const std::shared_ptr<State>& state);
    // Caller holds the state's mutex. Without a thread to give (the limit
    // on processes) the workers there take the work; a queue with none
    // tries again startRetryInterval later on the main loop, and with the
    // next work.
    static void addWorker(const std::shared_ptr<State>& state);

    std::string label_;
    Attributes attributes_;
    bool isMain_ = false;
    // Shared with the worker threads, which may outlive the queue object.
    std::shared_ptr<State> state_;
};
