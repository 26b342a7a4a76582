#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "DispatchQueue.h"
#include "EventKit.h"
#include "EventStoreChanges.h"

// Reminders: access, change observation, the reminder lists of all accounts
// and the incomplete reminders due in a range. Writes nothing.
//
// Access answers, fetch results and change handlers reach the caller on the
// main queue. Owned by std::shared_ptr: queued blocks hold it weakly and
// never keep it alive. Every member is called on the main thread.
class ReminderStore : public std::enable_shared_from_this<ReminderStore> {
public:
    using AccessCompletion = std::function<void(bool granted)>;
    using RemindersCompletion = std::function<void(const std::vector<std::shared_ptr<EKReminder>>& reminders)>;

    ReminderStore();
    virtual ~ReminderStore();
    ReminderStore(const ReminderStore&) = delete;
    ReminderStore& operator=(const ReminderStore&) = delete;

    virtual void stopObserving();
    virtual void observeChanges(double debounce, std::function<void()> handler);
    virtual void refreshSources();

    virtual bool isAccessUndetermined() const;
    virtual bool hasFullAccess() const;
    // Replaces the event store with a new one and asks it for full access to
    // reminders; `completion` gets the answer on the main queue.
    virtual void requestAccess(AccessCompletion completion);

    // The reminder lists of every account, one flat list.
    virtual std::vector<std::shared_ptr<EKCalendar>> reminderCalendars() const;
    // Incomplete reminders due from `startDate` to `endDate` in `calendars`
    // (absent: every list), on the main queue. Without event store the
    // empty list at once, before this returns.
    virtual void remindersFor(std::optional<Date> startDate, std::optional<Date> endDate,
                              std::optional<std::vector<std::shared_ptr<EKCalendar>>> calendars,
                              RemindersCompletion completion);

    const std::shared_ptr<EKEventStore>& eventStore() const { return eventStore_; }
    std::size_t subscriptionCount() const { return cancellables_.size(); }

private:
    std::shared_ptr<EKEventStore> eventStore_;
    std::vector<std::unique_ptr<EventStoreChangeSubscription>> cancellables_;
    // Last, so it is destroyed first: queued blocks run before the rest goes.
    DispatchQueue accessQueue_{"ReminderQueue", DispatchQueue::Attributes::concurrent};
};
