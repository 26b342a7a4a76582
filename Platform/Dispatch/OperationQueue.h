#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// One unit of work for an OperationQueue. A synchronous operation is done
// when start() returns; an asynchronous one announces "isFinished" later.
class Operation : public std::enable_shared_from_this<Operation> {
public:
    using Observer = std::function<void(const std::string& key, bool prior)>;
    using ObservationID = std::uint64_t;

    Operation() = default;
    virtual ~Operation() = default;
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    virtual void start();
    virtual void main() {}
    virtual void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_.load(); }
    virtual bool isAsynchronous() const { return false; }
    virtual bool isExecuting() const { return executing_.load(); }
    virtual bool isFinished() const { return finished_.load(); }

    // Key-value observation of the state keys ("isExecuting", "isFinished").
    // The observer runs on the thread that changes the value, once with
    // prior = true before the change and once with prior = false after it.
    ObservationID addObserver(Observer observer);
    void removeObserver(ObservationID id);
    void willChangeValue(const std::string& key);
    void didChangeValue(const std::string& key);

protected:
    void setExecuting(bool value);
    void setFinished(bool value);

private:
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> executing_{false};
    std::atomic<bool> finished_{false};
    std::mutex observersMutex_;
    std::map<ObservationID, std::shared_ptr<Observer>> observers_;
    ObservationID nextObserver_ = 1;
};

class BlockOperation : public Operation {
public:
    explicit BlockOperation(std::function<void()> block) : block_(std::move(block)) {}
    void main() override;

private:
    std::function<void()> block_;
};

// Runs one operation at a time, in submission order, on a thread of its own,
// made with the first operation. At the limit on processes, where no thread
// can be had, the operations wait and the thread is tried again
// startRetryInterval later on the main loop, and with the next operation.
class OperationQueue {
public:
    OperationQueue();
    // Cancels what has not started and waits for the running operation
    // (unless called from inside it: then the worker ends on its own).
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    // What its thread is for, as the user reads it when none can be had.
    void setName(std::string name);

    // Only 1 is supported: the system's queues run one operation at a time.
    void setMaxConcurrentOperationCount(int count);
    int maxConcurrentOperationCount() const { return 1; }

    void addOperation(std::shared_ptr<Operation> operation);
    void addOperation(std::function<void()> block);
    // Marks every operation cancelled; those not yet started never run their
    // work and leave the queue.
    void cancelAllOperations();
    // Operations queued or running.
    std::size_t operationCount();
    void waitUntilAllOperationsAreFinished();

private:
    struct State;
    static void workerLoop(const std::shared_ptr<State>& state);
    // Caller holds the state's mutex.
    static void startWorker(const std::shared_ptr<State>& state);

    // Shared with the worker thread, which may outlive the queue object when
    // the queue is released from inside one of its own operations.
    std::shared_ptr<State> state_;
};
