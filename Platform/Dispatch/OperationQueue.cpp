#include "OperationQueue.h"

#include <vector>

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

OperationQueue::OperationQueue() : worker_([this] { workerLoop(); }) {}

OperationQueue::~OperationQueue() {
    cancelAllOperations();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (worker_.get_id() == std::this_thread::get_id()) {
        worker_.detach();
    } else {
        worker_.join();
    }
}

void OperationQueue::setMaxConcurrentOperationCount(int) {}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
    if (!operation) return;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(operation));
    }
    cv_.notify_all();
}

void OperationQueue::addOperation(std::function<void()> block) {
    addOperation(std::make_shared<BlockOperation>(std::move(block)));
}

void OperationQueue::cancelAllOperations() {
    std::deque<std::shared_ptr<Operation>> dropped;
    std::shared_ptr<Operation> running;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(queue_);
        running = current_;
    }
    if (running) running->cancel();
    // A cancelled operation that never started is finished without running.
    for (auto& op : dropped) {
        op->cancel();
        op->start();
    }
    cv_.notify_all();
}

std::size_t OperationQueue::operationCount() {
    std::lock_guard lock(mutex_);
    return queue_.size() + (current_ ? 1 : 0);
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return queue_.empty() && !current_; });
}

void OperationQueue::workerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        current_ = std::move(queue_.front());
        queue_.pop_front();
        auto op = current_;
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
        current_.reset();
        cv_.notify_all();
    }
}
