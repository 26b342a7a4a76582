#pragma once

#include <functional>

#include "DispatchQueue.h"
#include "OperationQueue.h"

// Base for operations whose work ends after start() returns. A subclass puts
// its work in execute() and calls finish() when done, from any thread; the
// queue waits for that. The state flags may be read and written from any
// thread, and every write is announced to key-value observers, even when the
// value does not change.
class AsyncOperation : public Operation {
public:
    using FinishHandler = std::function<void()>;

    AsyncOperation();

    // Called on the finishing thread before the flags change.
    virtual FinishHandler finishHandler() const;
    virtual void setFinishHandler(FinishHandler handler);

    bool isAsynchronous() const override { return true; }
    bool isExecuting() const override;
    bool isFinished() const override;
    virtual void setIsExecuting(bool value);
    virtual void setIsFinished(bool value);

    // A cancelled operation finishes at once without executing.
    void start() override;
    void main() override;

    virtual void execute() {}
    virtual void finish();

protected:
    // The platform's own setters would write flags nobody reads here.
    void setExecuting(bool value) { setIsExecuting(value); }
    void setFinished(bool value) { setIsFinished(value); }

private:
    FinishHandler finishHandler_;
    // Reads are plain tasks, writes barrier tasks: a write waits for the
    // reads under way and no read overlaps it. Both are sync calls, which run
    // on the calling thread, so an operation costs no thread of its own.
    mutable DispatchQueue lockQueue_;
    bool isExecuting_ = false;
    bool isFinished_ = false;
};
