#include "DelayedAction.h"

#include <utility>

DelayedAction::DelayedAction(double delay, Mode mode) : delay_(delay), mode_(mode) {}

void DelayedAction::cancel() {
    std::shared_ptr<DispatchWorkItem> item;
    std::shared_ptr<std::function<void()>> gathered;
    {
        std::lock_guard lock(state_->mutex);
        item = std::move(state_->waitWorkItem);
        state_->waitWorkItem.reset();
        gathered = std::move(state_->gathered);
        state_->gathered.reset();
    }
    // Last, as in perform(): releasing the action may destroy `this`.
    if (item) item->cancel();
}

void DelayedAction::perform(std::function<void()> action) {
    if (mode_ == Mode::gather) {
        gather(std::move(action));
        return;
    }
    std::weak_ptr<State> weakState = state_;
    auto self = std::make_shared<std::weak_ptr<DispatchWorkItem>>();
    auto item = std::make_shared<DispatchWorkItem>([action = std::move(action), weakState, self]() {
        action();
        // Empty the slot only if it still holds this item: a request made
        // meanwhile from another thread must stay pending.
        if (auto state = weakState.lock()) {
            std::lock_guard lock(state->mutex);
            if (state->waitWorkItem && state->waitWorkItem == self->lock()) state->waitWorkItem.reset();
        }
    });
    *self = item;
    std::shared_ptr<DispatchWorkItem> previous;
    {
        std::lock_guard lock(state_->mutex);
        previous = std::move(state_->waitWorkItem);
        state_->waitWorkItem = item;
        // Scheduled under the lock so two racing requests cannot leave the
        // slot holding the one that was scheduled first.
        DispatchQueue::main().asyncAfter(delay_, item);
    }
    // Cancelled after the lock and last: the replaced action may hold the
    // last reference to whoever owns this DelayedAction, so `this` may be
    // gone once it is released.
    if (previous) previous->cancel();
}

void DelayedAction::gather(std::function<void()> action) {
    std::function<void()> replaced;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->waitWorkItem && state_->gathered) {
            replaced = std::exchange(*state_->gathered, std::move(action));
        } else {
            auto gathered = std::make_shared<std::function<void()>>(std::move(action));
            std::weak_ptr<State> weakState = state_;
            auto self = std::make_shared<std::weak_ptr<DispatchWorkItem>>();
            auto item = std::make_shared<DispatchWorkItem>([weakState, self, gathered] {
                std::function<void()> run;
                if (auto state = weakState.lock()) {
                    std::lock_guard lock(state->mutex);
                    // Cancelled from another thread as it started.
                    if (!state->waitWorkItem || state->waitWorkItem != self->lock()) return;
                    // Emptied before the action runs: a request it makes
                    // asks for the next run, not for this one.
                    state->waitWorkItem.reset();
                    state->gathered.reset();
                    run = std::move(*gathered);
                } else {
                    // Its DelayedAction is gone, and nobody else can reach
                    // the slot: the pending run outlives it, as a
                    // restarting one does.
                    run = std::move(*gathered);
                }
                if (run) run();
            });
            *self = item;
            state_->waitWorkItem = item;
            state_->gathered = std::move(gathered);
            DispatchQueue::main().asyncAfter(delay_, item);
        }
    }
    // `replaced` goes last, outside the lock: it may hold the last
    // reference to whoever owns this DelayedAction.
}

bool DelayedAction::isPending() const {
    std::lock_guard lock(state_->mutex);
    return state_->waitWorkItem != nullptr;
}
