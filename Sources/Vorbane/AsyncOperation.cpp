/*
 * Keeps an operation's finish handler and its executing and finished flags behind a concurrent
 * queue, reading with plain sync tasks and writing with barrier tasks. start sets the flags and
 * calls main, which runs execute. The subclass later calls finish, which runs the handler and then
 * flips both flags.
 */
#include "AsyncOperation.h"

AsyncOperation::AsyncOperation()
    : lockQueue_("com.cadensor.vorbane.AsyncOperation.lockQueue", DispatchQueue::Attributes::concurrent) {}

AsyncOperation::FinishHandler AsyncOperation::finishHandler() const {
    FinishHandler handler;
    lockQueue_.sync([&] { handler = finishHandler_; });
    return handler;
}

void AsyncOperation::setFinishHandler(FinishHandler handler) {
    lockQueue_.sync([&] { finishHandler_ = std::move(handler); }, DispatchQueue::Flags::barrier);
}

bool AsyncOperation::isExecuting() const {
    bool value = false;
    lockQueue_.sync([&] { value = isExecuting_; });
    return value;
}

bool AsyncOperation::isFinished() const {
    bool value = false;
    lockQueue_.sync([&] { value = isFinished_; });
    return value;
}

void AsyncOperation::setIsExecuting(bool value) {
    // The will and did notices wrap the stored write, so observers read the new value once
    // notified.
    willChangeValue("isExecuting");
    lockQueue_.sync([&] { isExecuting_ = value; }, DispatchQueue::Flags::barrier);
    didChangeValue("isExecuting");
}

void AsyncOperation::setIsFinished(bool value) {
    willChangeValue("isFinished");
    lockQueue_.sync([&] { isFinished_ = value; }, DispatchQueue::Flags::barrier);
    didChangeValue("isFinished");
}

void AsyncOperation::start() {
    if (isCancelled()) {
        finish();
        return;
    }
    setIsFinished(false);
    setIsExecuting(true);
    main();
}

void AsyncOperation::main() {
    if (!isCancelled()) execute();
}

void AsyncOperation::finish() {
    // The handler is copied out under the queue and called outside it, so a handler that sets a
    // new handler does not wait on itself.
    if (auto handler = finishHandler()) handler();
    setIsExecuting(false);
    setIsFinished(true);
}
