#include "OperationQueue.h"

#include <utility>
#include <vector>

#include "RunLoop.h"
#include "ThreadStart.h"

void Operation::start() {
    if (isCancelled()) {
        setFinished(true);
        return;
    }
    setExecuting(true);
    main();
    setExecuting(false);
    setFinished(true);
}

Operation::ObservationID Operation::addObserver(Observer observer) {
    std::lock_guard lock(observersMutex_);
    ObservationID id = nextObserver_++;
    observers_.emplace(id, std::make_shared<Observer>(std::move(observer)));
    return id;
}

void Operation::removeObserver(ObservationID id) {
    std::lock_guard lock(observersMutex_);
    observers_.erase(id);
}

namespace {
template <typename Map>
std::vector<std::shared_ptr<typename Map::mapped_type::element_type>> snapshot(std::mutex& m, const Map& map) {
    std::lock_guard lock(m);
    std::vector<std::shared_ptr<typename Map::mapped_type::element_type>> out;
    for (auto& [id, fn] : map) out.push_back(fn);
    return out;
}
}  // namespace

void Operation::willChangeValue(const std::string& key) {
    for (auto& fn : snapshot(observersMutex_, observers_)) (*fn)(key, true);
}

void Operation::didChangeValue(const std::string& key) {
    for (auto& fn : snapshot(observersMutex_, observers_)) (*fn)(key, false);
}

void Operation::setExecuting(bool value) {
    willChangeValue("isExecuting");
    executing_ = value;
    didChangeValue("isExecuting");
}

void Operation::setFinished(bool value) {
    willChangeValue("isFinished");
    finished_ = value;
    didChangeValue("isFinished");
}

void BlockOperation::main() {
    auto block = std::move(block_);
    block_ = nullptr;
    if (block) block();
}

struct OperationQueue::State {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::shared_ptr<Operation>> queue;
    std::shared_ptr<Operation> current;
    bool stopping = false;
    std::thread worker;
    // A retry of the worker's start waits on the main loop.
    bool retryAsked = false;
    std::string name = "a work queue";
};

namespace {
thread_local const void* tWorkerOf = nullptr;
}  // namespace

OperationQueue::OperationQueue() : state_(std::make_shared<State>()) {}

OperationQueue::~OperationQueue() {
    cancelAllOperations();
    std::thread worker;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        worker = std::move(state_->worker);
    }
    state_->cv.notify_all();
    if (!worker.joinable()) return;
    if (tWorkerOf == state_.get()) {
        worker.detach();  // the last owner let go from inside an operation
    } else {
        worker.join();
    }
}

void OperationQueue::setName(std::string name) {
    std::lock_guard lock(state_->mutex);
    state_->name = std::move(name);
}

void OperationQueue::setMaxConcurrentOperationCount(int) {}

void OperationQueue::startWorker(const std::shared_ptr<State>& state) {
    State& s = *state;
    if (s.worker.joinable() || s.stopping) return;
    if (startThread(s.worker, s.name, [state] { workerLoop(state); })) return;
    if (std::exchange(s.retryAsked, true)) return;
    RunLoop::main().postAfter(startRetryInterval, [weak = std::weak_ptr<State>(state)] {
        auto state = weak.lock();
        if (!state) return;
        std::lock_guard lock(state->mutex);
        state->retryAsked = false;
        if (!state->queue.empty()) startWorker(state);
    });
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
    if (!operation) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->queue.push_back(std::move(operation));
        startWorker(state_);
    }
    state_->cv.notify_all();
}

void OperationQueue::addOperation(std::function<void()> block) {
    addOperation(std::make_shared<BlockOperation>(std::move(block)));
}

void OperationQueue::cancelAllOperations() {
    std::deque<std::shared_ptr<Operation>> dropped;
    std::shared_ptr<Operation> running;
    {
        std::lock_guard lock(state_->mutex);
        dropped.swap(state_->queue);
        running = state_->current;
    }
    if (running) running->cancel();
    // A cancelled operation that never started is finished without running.
    for (auto& op : dropped) {
        op->cancel();
        op->start();
    }
    state_->cv.notify_all();
}

std::size_t OperationQueue::operationCount() {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size() + (state_->current ? 1 : 0);
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->queue.empty() && !state_->current; });
}

void OperationQueue::workerLoop(const std::shared_ptr<State>& state) {
    tWorkerOf = state.get();
    State& s = *state;
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.cv.wait(lock, [&] { return s.stopping || !s.queue.empty(); });
        if (s.queue.empty()) return;
        s.current = std::move(s.queue.front());
        s.queue.pop_front();
        auto op = s.current;
        lock.unlock();

        // An asynchronous operation may announce "isFinished" from any thread
        // after start() returns; the queue waits for that announcement. The
        // wait state is shared so a late announcement never touches a dead frame.
        struct Done {
            std::mutex mutex;
            std::condition_variable cv;
        };
        auto done = std::make_shared<Done>();
        auto observation = op->addObserver([done](const std::string& key, bool prior) {
            if (!prior && key == "isFinished") {
                std::lock_guard l(done->mutex);
                done->cv.notify_all();
            }
        });
        op->start();
        {
            std::unique_lock l(done->mutex);
            done->cv.wait(l, [&] { return op->isFinished(); });
        }
        op->removeObserver(observation);

        lock.lock();
        std::shared_ptr<Operation> finished = std::move(s.current);
        s.cv.notify_all();
        // The operation may go here: its destructor runs outside the lock.
        lock.unlock();
        finished.reset();
        op.reset();
        lock.lock();
    }
}
