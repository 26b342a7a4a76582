/*
 * Reminder access and queries over an EKEventStore that requestAccess creates. Until that store
 * exists, reminderCalendars and remindersFor return nothing. Change subscriptions are kept in
 * cancellables_ and cancelled together, and platform callbacks are forwarded to the main queue
 * before they reach the caller.
 */
#include "ReminderStore.h"

ReminderStore::ReminderStore() = default;

ReminderStore::~ReminderStore() {
    stopObserving();
}

void ReminderStore::stopObserving() {
    // Each subscription is cancelled explicitly before it is destroyed.
    for (auto& subscription : cancellables_) subscription->cancel();
    cancellables_.clear();
}

void ReminderStore::observeChanges(double debounce, std::function<void()> handler) {
    // Every call adds a subscription, so observing twice calls two handlers per change.
    cancellables_.push_back(std::make_unique<EventStoreChangeSubscription>(debounce, std::move(handler)));
}

void ReminderStore::refreshSources() {
    std::weak_ptr<ReminderStore> weak = weak_from_this();
    // As a barrier the refresh runs alone on the concurrent queue. It captures the store current
    // at call time, even if requestAccess replaces it meanwhile.
    accessQueue_.async(
        [weak, eventStore = eventStore_] {
            // Only checked, never locked: the store must not end on its own queue.
            if (weak.expired() || !eventStore) return;
            eventStore->refreshSourcesIfNecessary();
        },
        DispatchQueue::Flags::barrier);
}

bool ReminderStore::isAccessUndetermined() const {
    return EKEventStore::authorizationStatusForEntityType(EKEntityType::reminder) ==
           EKAuthorizationStatus::notDetermined;
}

bool ReminderStore::hasFullAccess() const {
    return EKEventStore::authorizationStatusForEntityType(EKEntityType::reminder) == EKAuthorizationStatus::fullAccess;
}

void ReminderStore::requestAccess(AccessCompletion completion) {
    // Any previous store is dropped here, so calendars and fetches afterwards use the new one.
    eventStore_ = std::make_shared<EKEventStore>();
    auto shared = std::make_shared<AccessCompletion>(std::move(completion));
    // The error is ignored; only `granted` reaches the caller.
    eventStore_->requestFullAccessToReminders([shared](bool granted, std::optional<EKError>) {
        DispatchQueue::main().async([shared, granted] { (*shared)(granted); });
    });
}

std::vector<std::shared_ptr<EKCalendar>> ReminderStore::reminderCalendars() const {
    std::vector<std::shared_ptr<EKCalendar>> lists;
    // Before requestAccess there is no store and the list is empty.
    if (!eventStore_) return lists;
    for (auto& source : eventStore_->sources()) {
        for (auto& list : source->calendarsForEntityType(EKEntityType::reminder)) lists.push_back(list);
    }
    return lists;
}

void ReminderStore::remindersFor(std::optional<Date> startDate, std::optional<Date> endDate,
                                 std::optional<std::vector<std::shared_ptr<EKCalendar>>> calendars,
                                 RemindersCompletion completion) {
    if (!eventStore_) {
        // This early answer is synchronous, unlike the fetched one.
        completion({});
        return;
    }
    auto predicate =
        eventStore_->predicateForIncompleteRemindersWithDueDateStarting(startDate, endDate, std::move(calendars));
    auto shared = std::make_shared<RemindersCompletion>(std::move(completion));
    // The platform answers on a thread of its own; the answer is handed to
    // the main queue like every other answer of the store.
    eventStore_->fetchRemindersMatchingPredicate(
        predicate, [shared](std::optional<std::vector<std::shared_ptr<EKReminder>>> reminders) {
            // A missing result is passed on as an empty list.
            DispatchQueue::main().async(
                [shared, list = reminders.value_or(std::vector<std::shared_ptr<EKReminder>>{})] { (*shared)(list); });
        });
}
