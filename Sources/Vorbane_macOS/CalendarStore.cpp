/*
 * Wraps one event store for the calendar features. Lookups, listings and calendar creation run on
 * the caller's thread. Fetches and writes are barrier blocks on accessQueue_, so they run one at a
 * time even though the queue is concurrent, and fetch results are sent to the main queue. Each
 * block captures the event store that was current when it was submitted, so a store replaced by
 * requestAccess still gets its pending work. Every write sets hasWritten_ and re-arms the shared
 * DelayedAction, so one commit follows commitDelay after the last write; the destructor and
 * requestAccess queue a final commit for a store they let go.
 */
#include "CalendarStore.h"

#include "Logger.h"

namespace {

// Logs as an error with this file's name and the given function label.
void logError(const std::string& message, const char* function, int line) {
    Logger::log(message, __FILE__, function, line, true);
}

using Flags = DispatchQueue::Flags;

}  // namespace

std::shared_ptr<EKCalendar> CalendarStore::CalendarSource::asCalendar() const {
    // get_if gives null when the variant holds the other case.
    auto* calendar = std::get_if<std::shared_ptr<EKCalendar>>(&value_);
    return calendar ? *calendar : nullptr;
}

std::shared_ptr<EKSource> CalendarStore::CalendarSource::asSource() const {
    auto* source = std::get_if<std::shared_ptr<EKSource>>(&value_);
    return source ? *source : nullptr;
}

CalendarStore::CalendarStore() = default;

CalendarStore::~CalendarStore() {
    stopObserving();
    // Saves still queued or waiting for their delayed commit would be lost
    // with the store: the last block commits them (nothing to do when none).
    delayedAction_->cancel();
    if (eventStore_ && hasWritten_) {
        accessQueue_.async(
            [eventStore = eventStore_] {
                EKError error;
                if (!eventStore->commit(&error))
                    logError("Error saving: " + error.description, "saveDelayed()", __LINE__);
            },
            Flags::barrier);
    }
}

void CalendarStore::stopObserving() {
    // Cancels each subscription before dropping it.
    for (auto& subscription : cancellables_) subscription->cancel();
    cancellables_.clear();
}

void CalendarStore::observeChanges(double debounce, std::function<void()> handler) {
    // Each call adds another subscription; existing ones are not replaced.
    cancellables_.push_back(std::make_unique<EventStoreChangeSubscription>(debounce, std::move(handler)));
}

void CalendarStore::refreshSources() {
    std::weak_ptr<CalendarStore> weak = weak_from_this();
    accessQueue_.async(
        [weak, eventStore = eventStore_] {
            // Only checked, never locked: the store must not end on its own queue.
            if (weak.expired() || !eventStore) return;
            eventStore->refreshSourcesIfNecessary();
        },
        Flags::barrier);
}

bool CalendarStore::isAccessUndetermined() const {
    // Reads the process-wide authorization status, not anything held by the current store.
    return EKEventStore::authorizationStatusForEntityType(EKEntityType::event) == EKAuthorizationStatus::notDetermined;
}

bool CalendarStore::hasFullAccess() const {
    return EKEventStore::authorizationStatusForEntityType(EKEntityType::event) == EKAuthorizationStatus::fullAccess;
}

void CalendarStore::requestAccess(AccessCompletion completion) {
    // Changes the old store holds, or is about to get from blocks still
    // queued, are committed after them, not dropped with it.
    if (eventStore_ && hasWritten_) {
        // The barrier runs after the blocks already queued, so their writes are part of this
        // commit.
        accessQueue_.async(
            [old = eventStore_] {
                EKError error;
                if (!old->commit(&error)) logError("Error saving: " + error.description, "saveDelayed()", __LINE__);
            },
            Flags::barrier);
    }
    eventStore_ = std::make_shared<EKEventStore>();
    // Kept in a shared_ptr so the copyable callbacks below can carry it to the main queue; the
    // error is ignored.
    auto shared = std::make_shared<AccessCompletion>(std::move(completion));
    eventStore_->requestFullAccessToEvents([shared](bool granted, std::optional<EKError>) {
        DispatchQueue::main().async([shared, granted] { (*shared)(granted); });
    });
}

void CalendarStore::eventsFor(const std::string& calendarIdentifier, Date startDate, Date endDate,
                              EventsCompletion completion) {
    if (!eventStore_) {
        completion({});
        return;
    }
    // The calendar is looked up now, on the caller's thread, but the fetch runs on the queue.
    auto found = calendar(calendarIdentifier);
    if (!found) {
        completion({});
        return;
    }
    accessQueue_.async(
        [eventStore = eventStore_, found, startDate, endDate, completion = std::move(completion)]() mutable {
            auto predicate = eventStore->predicateForEventsWithStartDate(
                startDate, endDate, std::vector<std::shared_ptr<EKCalendar>>{found});
            auto events = eventStore->eventsMatchingPredicate(predicate);
            DispatchQueue::main().async(
                [completion = std::move(completion), events = std::move(events)] { completion(events); });
        },
        Flags::barrier);
}

std::shared_ptr<EKCalendar> CalendarStore::calendar(const std::string& identifier) const {
    if (!eventStore_) return nullptr;
    for (auto& candidate : eventStore_->calendarsForEntityType(EKEntityType::event)) {
        // Returns the first calendar whose identifier matches.
        if (candidate->calendarIdentifier() == identifier) return candidate;
    }
    return nullptr;
}

std::shared_ptr<EKEvent> CalendarStore::newEvent(const std::string& calendarIdentifier) const {
    if (!eventStore_) return nullptr;
    auto found = calendar(calendarIdentifier);
    if (!found) return nullptr;
    // Belongs to the current store with the calendar set, but is not saved until saveEvent is
    // called.
    auto event = EKEvent::eventWithEventStore(*eventStore_);
    event->calendar = found;
    return event;
}

void CalendarStore::requestCommit(const std::weak_ptr<CalendarStore>& weak,
                                  const std::shared_ptr<DelayedAction>& delay) {
    // Once the store is gone, nothing is scheduled.
    if (weak.expired()) return;
    // Cancel and then perform, so each write restarts the wait. Writes at 0 s and 0.5 s give a
    // single commit at about 1.5 s.
    delay->cancel();
    delay->perform([weak] {
        if (auto store = weak.lock()) store->saveDelayed();
    });
}

void CalendarStore::saveEvent(std::shared_ptr<EKEvent> event) {
    if (!eventStore_ || !event) return;
    hasWritten_ = true;
    std::weak_ptr<CalendarStore> weak = weak_from_this();
    // The event as it is now: the caller may go on changing its own copy.
    auto snapshot = std::make_shared<EKEvent>(*event);
    accessQueue_.async(
        [weak, delay = delayedAction_, eventStore = eventStore_, snapshot] {
            EKError error;
            // False asks for no commit here; the delayed commit handles that.
            if (!eventStore->saveEvent(snapshot, EKSpan::thisEvent, false, &error)) {
                logError("Error saving Event: " + error.description, "saveEvent(event:)", __LINE__);
            }
            requestCommit(weak, delay);
        },
        Flags::barrier);
}

void CalendarStore::deleteCalendarEvent(std::shared_ptr<EKEvent> event) {
    if (!eventStore_ || !event) return;
    hasWritten_ = true;
    std::weak_ptr<CalendarStore> weak = weak_from_this();
    auto snapshot = std::make_shared<EKEvent>(*event);
    accessQueue_.async(
        [weak, delay = delayedAction_, eventStore = eventStore_, snapshot] {
            EKError error;
            if (!eventStore->removeEvent(snapshot, EKSpan::thisEvent, false, &error)) {
                logError("Error deleting Event: " + error.description, "deleteCalendarEvent(event:)", __LINE__);
            }
            requestCommit(weak, delay);
        },
        Flags::barrier);
}

void CalendarStore::saveDelayed() {
    std::weak_ptr<CalendarStore> weak = weak_from_this();
    accessQueue_.async(
        [weak, eventStore = eventStore_] {
            // Skips the commit if the store ended before the block ran, or if there was no event
            // store when it was queued.
            if (weak.expired() || !eventStore) return;
            EKError error;
            if (!eventStore->commit(&error)) logError("Error saving: " + error.description, "saveDelayed()", __LINE__);
        },
        Flags::barrier);
}

void CalendarStore::deleteCalendar(const std::string& identifier) {
    if (!eventStore_) return;
    auto found = calendar(identifier);
    if (!found) return;
    accessQueue_.async(
        [eventStore = eventStore_, found] {
            EKError error;
            // The deletion is queued without setting hasWritten_ and without arming the delayed
            // commit.
            if (!eventStore->removeCalendar(found, true, &error)) {
                logError("Error deleting Calendar: " + error.description, "deleteCalendar(identifier:)", __LINE__);
            }
        },
        Flags::barrier);
}

std::vector<CalendarStore::CalendarSource> CalendarStore::calendarSources() const {
    // A flat list: each account row is followed by its event calendars.
    std::vector<CalendarSource> rows;
    if (!eventStore_) return rows;
    for (auto& source : eventStore_->sources()) {
        rows.push_back(CalendarSource::source(source));
        for (auto& calendar : source->calendarsForEntityType(EKEntityType::event)) {
            rows.push_back(CalendarSource::calendar(calendar));
        }
    }
    return rows;
}

std::shared_ptr<EKCalendar> CalendarStore::createCalendar(std::shared_ptr<EKSource> source, const std::string& title,
                                                          const NSColor& color) {
    if (!eventStore_) return nullptr;
    auto created = EKCalendar::calendarForEntityType(EKEntityType::event, *eventStore_);
    created->title = title;
    created->color = color;
    created->source = std::move(source);
    EKError error;
    // Saved at once on the caller's thread, not on the queue; null when saving fails.
    if (!eventStore_->saveCalendar(created, true, &error)) {
        logError("Error saving Calendar: " + error.description, "createCalendar(source:title:color:)", __LINE__);
        return nullptr;
    }
    return created;
}
