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
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }

private:
    std::mutex mutex_;
    Work work_;
    std::atomic<bool> cancelled_{false};
};

// Serial and concurrent work queues, and the main queue on the main run loop.
class DispatchQueue {
public:
    using Work = std::function<void()>;
    enum class Attributes { serial, concurrent };
    enum class Flags { none, barrier };

    explicit DispatchQueue(std::string label, Attributes attributes = Attributes::serial);
    // Runs the work already queued, then ends the worker threads.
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
    // Runs the work on the queue and waits for it. On the main queue from
    // the main thread the work runs at once.
    void sync(Work work, Flags flags = Flags::none);

    // True while the calling thread runs work of this queue.
    bool isCurrent() const;

private:
    struct Item {
        Work work;
        bool barrier;
    };
    struct MainTag {};
    explicit DispatchQueue(MainTag);

    void workerLoop();
    void startWorkersIfNeeded();

    std::string label_;
    Attributes attributes_;
    bool isMain_ = false;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Item> items_;
    std::vector<std::thread> workers_;
    int running_ = 0;
    bool barrierRunning_ = false;
    bool stopping_ = false;
};
