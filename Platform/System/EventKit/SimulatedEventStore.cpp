/*
 * Keeps a whole event store in memory for tests: authorization per entity type, the answer given
 * to access requests, accounts, calendars, events and reminders, plus records of commits, removed
 * calendars and the threads fetches ran on. Every member is guarded by mutex_. The setup methods
 * (add…, set…) and the inspection methods (commits, storedEvents and the like) share that state
 * with the backend overrides that the code under test calls. Sources and calendars are kept as
 * plain records and built into new EKSource and EKCalendar objects on every read. Changes made
 * through commit, saveCalendar and removeCalendar are followed by a change notification queued on
 * the main loop.
 */
#include "SimulatedEventStore.h"

#include <algorithm>

#include "NotificationCenter.h"
#include "RunLoop.h"

void SimulatedEventStore::setAuthorizationStatus(EKEntityType entityType, EKAuthorizationStatus status) {
    std::lock_guard lock(mutex_);
    status_[entityType] = status;
}

void SimulatedEventStore::setAccessAnswer(bool granted) {
    std::lock_guard lock(mutex_);
    accessAnswer_ = granted;
}

std::size_t SimulatedEventStore::accessRequestCount() const {
    std::lock_guard lock(mutex_);
    return accessRequests_;
}

std::shared_ptr<EKSource> SimulatedEventStore::addSource(const std::string& sourceIdentifier,
                                                         const std::string& title) {
    {
        std::lock_guard lock(mutex_);
        sources_.emplace_back(sourceIdentifier, title);
    }
    // Built after the lock is released, since makeSource locks mutex_ itself and std::mutex is not
    // recursive.
    return makeSource(sourceIdentifier);
}

std::shared_ptr<EKCalendar> SimulatedEventStore::addCalendar(const std::string& sourceIdentifier,
                                                             const std::string& calendarIdentifier,
                                                             const std::string& title, EKEntityType entityType) {
    // The mask holds exactly the one type given, so calendars(event) never lists a reminder
    // calendar made here, and the other way round.
    StoredCalendar stored{
        .sourceIdentifier = sourceIdentifier,
        .identifier = calendarIdentifier,
        .title = title,
        .color = NSColor::systemBlue(),
        .entities = {.events = entityType == EKEntityType::event, .reminders = entityType == EKEntityType::reminder}};
    {
        std::lock_guard lock(mutex_);
        calendars_.push_back(stored);
    }
    // Built outside the lock, because makeCalendar goes through makeSource, which locks mutex_.
    return makeCalendar(stored);
}

void SimulatedEventStore::addEvent(const EKEvent& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
}

void SimulatedEventStore::addReminder(const EKReminder& reminder) {
    std::lock_guard lock(mutex_);
    reminders_.push_back(reminder);
}

void SimulatedEventStore::postChange() {
    // Queued rather than posted at once, so observers run on the main loop whichever thread
    // changed the store; the lambda captures nothing and does not keep the store alive.
    RunLoop::main().post([] { NotificationCenter::defaultCenter().post(EKEventStoreChangedNotification); });
}

std::vector<std::vector<EKChange>> SimulatedEventStore::commits() const {
    std::lock_guard lock(mutex_);
    return commits_;
}

std::vector<EKEvent> SimulatedEventStore::storedEvents() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> SimulatedEventStore::removedCalendars() const {
    std::lock_guard lock(mutex_);
    return removedCalendars_;
}

std::vector<std::thread::id> SimulatedEventStore::fetchThreads() const {
    std::lock_guard lock(mutex_);
    return fetchThreads_;
}

EKAuthorizationStatus SimulatedEventStore::authorizationStatus(EKEntityType entityType) {
    std::lock_guard lock(mutex_);
    auto found = status_.find(entityType);
    // A type never set reads as notDetermined, which is what makes the first requestFullAccess use
    // accessAnswer_.
    return found == status_.end() ? EKAuthorizationStatus::notDetermined : found->second;
}

void SimulatedEventStore::requestFullAccess(EKEntityType entityType, AccessCompletion completion) {
    bool granted;
    {
        std::lock_guard lock(mutex_);
        // Counted even when the status is already settled, so tests can see repeated requests.
        ++accessRequests_;
        auto found = status_.find(entityType);
        EKAuthorizationStatus status = found == status_.end() ? EKAuthorizationStatus::notDetermined : found->second;
        // Only an undetermined status asks the user; otherwise the answer
        // is the one given before.
        if (status == EKAuthorizationStatus::notDetermined) {
            status = accessAnswer_ ? EKAuthorizationStatus::fullAccess : EKAuthorizationStatus::denied;
            status_[entityType] = status;
        }
        granted = status == EKAuthorizationStatus::fullAccess;
    }
    // Called after the lock is released, so a completion that calls back into the store does not
    // deadlock; it runs on the calling thread and never gets an error.
    completion(granted, std::nullopt);
}

std::shared_ptr<EKSource> SimulatedEventStore::makeSource(const std::string& identifier) const {
    std::string title;
    {
        std::lock_guard lock(mutex_);
        // The whole list is scanned, so with duplicate identifiers the last title added wins; an
        // unknown identifier gives an empty title.
        for (const auto& [id, name] : sources_) {
            if (id == identifier) title = name;
        }
    }
    // The source points back to this store through weak_from_this(), which is empty unless a
    // shared_ptr owns the store.
    return std::make_shared<EKSource>(identifier, title,
                                      std::const_pointer_cast<SimulatedEventStore>(weak_from_this().lock()));
}

std::shared_ptr<EKCalendar> SimulatedEventStore::makeCalendar(const StoredCalendar& stored) const {
    return std::make_shared<EKCalendar>(stored.identifier, stored.title, stored.color,
                                        makeSource(stored.sourceIdentifier), stored.entities, true);
}

std::vector<std::shared_ptr<EKSource>> SimulatedEventStore::sources() {
    std::vector<std::string> identifiers;
    {
        std::lock_guard lock(mutex_);
        // Identifiers are copied under the lock and the sources built after it, since makeSource
        // locks mutex_ again.
        for (const auto& [id, title] : sources_) identifiers.push_back(id);
    }
    std::vector<std::shared_ptr<EKSource>> list;
    for (const auto& id : identifiers) list.push_back(makeSource(id));
    return list;
}

std::vector<std::shared_ptr<EKCalendar>> SimulatedEventStore::calendars(
    EKEntityType entityType, const std::optional<std::string>& sourceIdentifier) {
    std::vector<StoredCalendar> matching;
    {
        std::lock_guard lock(mutex_);
        for (const auto& stored : calendars_) {
            if (!stored.entities.contains(entityType)) continue;
            // With no sourceIdentifier every account matches; with one it must match exactly.
            if (sourceIdentifier && stored.sourceIdentifier != *sourceIdentifier) continue;
            matching.push_back(stored);
        }
    }
    std::vector<std::shared_ptr<EKCalendar>> list;
    for (const auto& stored : matching) list.push_back(makeCalendar(stored));
    return list;
}

bool SimulatedEventStore::inCalendars(const EKCalendarItem& item,
                                      const std::vector<std::shared_ptr<EKCalendar>>& calendars) {
    // Matched by calendar identifier, not by object, because makeCalendar hands out a new
    // EKCalendar on every call; an item with no calendar never matches.
    if (!item.calendar) return false;
    return std::any_of(calendars.begin(), calendars.end(), [&](const std::shared_ptr<EKCalendar>& calendar) {
        return calendar && calendar->calendarIdentifier() == item.calendar->calendarIdentifier();
    });
}

std::vector<std::shared_ptr<EKEvent>> SimulatedEventStore::events(
    Date startDate, Date endDate, const std::vector<std::shared_ptr<EKCalendar>>& calendars) {
    std::vector<std::shared_ptr<EKEvent>> list;
    std::lock_guard lock(mutex_);
    // Recorded before filtering, so every call counts even when it returns nothing.
    fetchThreads_.push_back(std::this_thread::get_id());
    for (const auto& event : events_) {
        if (!inCalendars(event, calendars) || event.status == EKEventStatus::canceled) continue;
        // An event overlaps when it starts before endDate and ends after startDate; a zero-length
        // event counts when it starts at or after startDate. With a window from 10 to 20, an event
        // from 5 to 10 is left out, one from 15 to 15 is kept and one from 20 to 25 is left out.
        bool overlaps =
            event.startDate < endDate &&
            (event.endDate > startDate || (event.endDate == event.startDate && event.startDate >= startDate));
        // Copies, so changes to the returned events leave events_ as it is.
        if (overlaps) list.push_back(std::make_shared<EKEvent>(event));
    }
    // Stable, so events with the same start keep the order they were added in.
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a->startDate < b->startDate; });
    return list;
}

std::vector<std::shared_ptr<EKReminder>> SimulatedEventStore::incompleteReminders(
    const std::optional<Date>& startDate, const std::optional<Date>& endDate,
    const std::vector<std::shared_ptr<EKCalendar>>& calendars) {
    std::vector<std::shared_ptr<EKReminder>> list;
    std::lock_guard lock(mutex_);
    fetchThreads_.push_back(std::this_thread::get_id());
    for (const auto& reminder : reminders_) {
        if (!inCalendars(reminder, calendars) || reminder.completed) continue;
        // Without bounds, a reminder with no due date is kept; with any bound it is dropped. Both
        // bounds are inclusive.
        if (startDate || endDate) {
            auto due = reminder.dueDate();
            if (!due) continue;
            if (startDate && *due < *startDate) continue;
            if (endDate && *due > *endDate) continue;
        }
        list.push_back(std::make_shared<EKReminder>(reminder));
    }
    return list;
}

bool SimulatedEventStore::commit(const std::vector<EKChange>& changes, EKError*) {
    {
        std::lock_guard lock(mutex_);
        // Each commit is recorded whole, reminder changes included, but only changes carrying an
        // event alter events_.
        commits_.push_back(changes);
        for (const auto& change : changes) {
            if (!change.event) continue;
            const std::string& id = change.event->calendarItemIdentifier();
            // A stored event with the same identifier goes first, so a save replaces it rather
            // than adding a duplicate, and a remove deletes it.
            std::erase_if(events_, [&](const EKEvent& e) { return e.calendarItemIdentifier() == id; });
            if (change.kind == EKChange::Kind::saveEvent) events_.push_back(*change.event);
        }
    }
    // Posted after the lock is released; observers run later on the main loop.
    postChange();
    return true;
}

std::optional<std::string> SimulatedEventStore::saveCalendar(const EKCalendar& calendar, EKError*) {
    // The stored calendar gets a fresh UUID identifier; the identifier of the calendar passed in
    // is not used, and the caller gets the new one back.
    StoredCalendar stored{.sourceIdentifier = calendar.source->sourceIdentifier(),
                          .identifier = EKMakeUUIDString(),
                          .title = calendar.title,
                          .color = calendar.color,
                          .entities = calendar.allowedEntityTypes};
    {
        std::lock_guard lock(mutex_);
        calendars_.push_back(stored);
    }
    postChange();
    return stored.identifier;
}

bool SimulatedEventStore::removeCalendar(const EKCalendar& calendar, EKError* error) {
    {
        std::lock_guard lock(mutex_);
        auto removed = std::erase_if(calendars_, [&](const StoredCalendar& stored) {
            return stored.identifier == calendar.calendarIdentifier();
        });
        // Nothing matched: the error is set if a pointer was given, and no notification is posted.
        if (removed == 0) {
            if (error) *error = EKError{"The calendar does not exist."};
            return false;
        }
        removedCalendars_.push_back(calendar.calendarIdentifier());
    }
    postChange();
    return true;
}
