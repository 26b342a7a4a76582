#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "DelayedAction.h"
#include "NotificationCenter.h"

// One change subscription of the calendar and reminder stores:
// EKEventStoreChangedNotification of any event store, gathered on the main
// loop, the handler then submitted to the main queue. A burst of
// notifications calls the handler once, the debounce interval after the
// first one; one that goes on (a sync tool writing every few seconds) calls
// it at least that often, so no change waits longer.
//
// Ends when cancelled or destroyed: a debounce still running calls nothing;
// a handler already submitted to the main queue still runs once.
// Main thread; notifications posted elsewhere are handed to the main loop.
class EventStoreChangeSubscription {
public:
    EventStoreChangeSubscription(double debounce, std::function<void()> handler);
    ~EventStoreChangeSubscription();
    EventStoreChangeSubscription(const EventStoreChangeSubscription&) = delete;
    EventStoreChangeSubscription& operator=(const EventStoreChangeSubscription&) = delete;

    void cancel();

private:
    NotificationCenter::ObserverToken token_;
    std::shared_ptr<DelayedAction> debounce_;
    // Read by notifications handed over from other threads.
    std::shared_ptr<std::atomic<bool>> active_ = std::make_shared<std::atomic<bool>>(true);
};
