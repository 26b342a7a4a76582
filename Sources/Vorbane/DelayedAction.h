#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "DispatchQueue.h"

// Runs one piece of work on the main queue a fixed time after it was asked
// for, replacing any earlier request that has not run yet: a debouncer for
// bursts and a one-shot timer. The delay runs on the uptime clock, so time
// asleep does not count. perform() and cancel() may be called from any thread.
//
// Pending work outlives the DelayedAction itself; work that touches an owner
// must hold it weakly (the owner overload of perform does so).
class DelayedAction {
public:
    explicit DelayedAction(double delay);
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
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    double delay_;
};
