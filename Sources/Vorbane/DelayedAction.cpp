#include "DelayedAction.h"

DelayedAction::DelayedAction(double delay) : delay_(delay) {}

void DelayedAction::cancel() {
    std::shared_ptr<DispatchWorkItem> item;
    {
        std::lock_guard lock(state_->mutex);
        item = std::move(state_->waitWorkItem);
        state_->waitWorkItem.reset();
    }
    // Last, as in perform(): releasing the action may destroy `this`.
    if (item) item->cancel();
}

void DelayedAction::perform(std::function<void()> action) {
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

bool DelayedAction::isPending() const {
    std::lock_guard lock(state_->mutex);
    return state_->waitWorkItem != nullptr;
}
