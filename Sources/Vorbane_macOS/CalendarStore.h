#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "DelayedAction.h"
#include "DispatchQueue.h"
#include "EventKit.h"
#include "EventStoreChanges.h"

// Calendar access for the calendar features: asking for access, watching
// the calendar data for changes, fetching the events of one calendar in a
// range, listing calendars by account, and writing events and calendars.
//
// Fetches and writes run on the store's queue "CalendarQueue", one block at
// a time in submission order; access answers, fetch results and change
// handlers reach the caller on the main queue. The calendar list and
// lookups run on the caller's thread.
//
// Owned by std::shared_ptr: queued blocks and the delayed commit hold it
// weakly (and never keep it alive), so a store that goes away is never
// called back. Every member is called on the main thread.
class CalendarStore : public std::enable_shared_from_this<CalendarStore> {
public:
    // One row of the calendar list: an account heading or one of its calendars.
    class CalendarSource {
    public:
        enum class Case { calendar, source };
        static CalendarSource calendar(std::shared_ptr<EKCalendar> calendar) {
            return CalendarSource(std::move(calendar));
        }
        static CalendarSource source(std::shared_ptr<EKSource> source) { return CalendarSource(std::move(source)); }

        Case kind() const { return Case(value_.index()); }
        // Null unless the row is of that case.
        std::shared_ptr<EKCalendar> asCalendar() const;
        std::shared_ptr<EKSource> asSource() const;

    private:
        explicit CalendarSource(std::shared_ptr<EKCalendar> calendar) : value_(std::move(calendar)) {}
        explicit CalendarSource(std::shared_ptr<EKSource> source) : value_(std::move(source)) {}
        std::variant<std::shared_ptr<EKCalendar>, std::shared_ptr<EKSource>> value_;
    };

    using AccessCompletion = std::function<void(bool granted)>;
    using EventsCompletion = std::function<void(const std::vector<std::shared_ptr<EKEvent>>& events)>;

    // How long after the last save or deletion the changes are committed.
    static constexpr double commitDelay = 1.0;

    // Neither asks for access nor observes anything.
    CalendarStore();
    // Ends the change subscriptions; changes waiting for their delayed
    // commit are committed first.
    virtual ~CalendarStore();
    CalendarStore(const CalendarStore&) = delete;
    CalendarStore& operator=(const CalendarStore&) = delete;

    // Ends every change subscription.
    virtual void stopObserving();
    // Adds a subscription: after calendar changes (by any event store of the
    // process or another program), `handler` runs on the main queue
    // `debounce` seconds after the first one; the changes meanwhile are
    // gathered into that call, so none waits longer.
    virtual void observeChanges(double debounce, std::function<void()> handler);
    virtual void refreshSources();

    virtual bool isAccessUndetermined() const;
    virtual bool hasFullAccess() const;
    // Replaces the event store with a new one and asks it for full access to
    // events; `completion` gets the answer on the main queue.
    virtual void requestAccess(AccessCompletion completion);

    // The events of one calendar that overlap the range, on the main queue.
    // Without event store, or for an identifier no calendar has, the empty
    // list at once, before this returns.
    virtual void eventsFor(const std::string& calendarIdentifier, Date startDate, Date endDate,
                           EventsCompletion completion);

    virtual std::shared_ptr<EKCalendar> calendar(const std::string& identifier) const;
    virtual std::shared_ptr<EKEvent> newEvent(const std::string& calendarIdentifier) const;
    // Saved (this occurrence only) on the queue, committed commitDelay
    // seconds after the last save or deletion.
    virtual void saveEvent(std::shared_ptr<EKEvent> event);
    virtual void deleteCalendarEvent(std::shared_ptr<EKEvent> event);
    virtual void deleteCalendar(const std::string& identifier);
    // Each account followed by its event calendars.
    virtual std::vector<CalendarSource> calendarSources() const;
    virtual std::shared_ptr<EKCalendar> createCalendar(std::shared_ptr<EKSource> source, const std::string& title,
                                                       const NSColor& color);

    const std::shared_ptr<EKEventStore>& eventStore() const { return eventStore_; }
    std::size_t subscriptionCount() const { return cancellables_.size(); }
    DispatchQueue& accessQueue() { return accessQueue_; }

private:
    // Submits the commit of the current event store to the queue.
    void saveDelayed();
    // Asks for the commit commitDelay seconds after the last request.
    static void requestCommit(const std::weak_ptr<CalendarStore>& weak, const std::shared_ptr<DelayedAction>& delay);

    std::shared_ptr<EKEventStore> eventStore_;
    std::shared_ptr<DelayedAction> delayedAction_ = std::make_shared<DelayedAction>(commitDelay);
    std::vector<std::unique_ptr<EventStoreChangeSubscription>> cancellables_;
    // Whether a save or deletion was ever queued, so the end commits it.
    bool hasWritten_ = false;
    // Last, so it is destroyed first: the blocks still queued run before the
    // rest of the store goes.
    DispatchQueue accessQueue_{"CalendarQueue", DispatchQueue::Attributes::concurrent};
};
