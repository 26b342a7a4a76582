/*
 * Debounced handling of event-store changes: each notification is handed to the main loop if
 * needed, gathered by a DelayedAction, and then submitted to the main queue.
 */
#include "EventStoreChanges.h"

#include "EventKit.h"
#include "RunLoop.h"

EventStoreChangeSubscription::EventStoreChangeSubscription(double debounce, std::function<void()> handler)
    : debounce_(std::make_shared<DelayedAction>(debounce, DelayedAction::Mode::gather)) {
    auto shared = std::make_shared<std::function<void()>>(std::move(handler));
    std::weak_ptr<DelayedAction> weakDebounce = debounce_;
    // active_ is captured as a shared flag, so a notification posted from another thread before
    // cancel still sees false when it runs later.
    auto changed = [weakDebounce, shared, active = active_] {
        auto debounce = weakDebounce.lock();
        if (!debounce || !*active) return;
        // The handler runs on a later turn of the main queue, not inside the debounce's callback.
        debounce->perform([shared] { DispatchQueue::main().async([shared] { (*shared)(); }); });
    };
    token_ = NotificationCenter::defaultCenter().addObserver(EKEventStoreChangedNotification,
                                                             [changed](const Notification&) {
                                                                 if (RunLoop::isMainThread()) {
                                                                     changed();
                                                                 } else {
                                                                     RunLoop::main().post(changed);
                                                                 }
                                                             });
}

EventStoreChangeSubscription::~EventStoreChangeSubscription() {
    cancel();
}

void EventStoreChangeSubscription::cancel() {
    *active_ = false;
    NotificationCenter::defaultCenter().removeObserver(token_);
    token_.reset();
    debounce_->cancel();
}
