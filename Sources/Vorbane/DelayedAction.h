#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "DispatchQueue.h"

// Runs one piece of work on the main queue a fixed time after it was asked
// for: a one-shot timer, a debouncer that waits for quiet, or one that
// gathers a burst of requests (Mode). The delay runs on the uptime clock, so
// time asleep does not count. perform() and cancel() may be called from any
// thread.
//
// Pending work outlives the DelayedAction itself; work that touches an owner
// must hold it weakly (the owner overload of perform does so).
class DelayedAction {
public:
    // What a request does to one that has not run yet.
    enum class Mode {
        // Replaces it and waits the whole delay again: a one-shot timer, or
        // a debouncer that runs once things have been quiet for the delay.
        restart,
        // Joins it: the pending run keeps its time and runs the latest
        // request's action. No request waits longer than the delay, however
        // long a burst lasts, and a burst shorter than the delay runs once.
        // A request made while the action runs asks for the next run.
        gather,
    };

    explicit DelayedAction(double delay, Mode mode = Mode::restart);
    ~DelayedAction() = default;
    DelayedAction(const DelayedAction&) = delete;
    DelayedAction& operator=(const DelayedAction&) = delete;

    void cancel();
    void perform(std::function<void()> action);

    // Runs `action` with the owner only if the owner still exists then.
    template <typename Owner, typename Action>
    void perform(const std::shared_ptr<Owner>& owner, Action action) {
        std::weak_ptr<Owner> weak = owner;
        perform([weak, action = std::move(action)]() mutable {
            if (auto strong = weak.lock()) action(*strong);
        });
    }

    double delay() const { return delay_; }
    bool isPending() const;

private:
    struct State {
        std::mutex mutex;
        std::shared_ptr<DispatchWorkItem> waitWorkItem;
        // Gathering: the action the pending run will run, shared with it.
        std::shared_ptr<std::function<void()>> gathered;
    };

    void gather(std::function<void()> action);

    std::shared_ptr<State> state_ = std::make_shared<State>();
    double delay_;
    Mode mode_;
};
