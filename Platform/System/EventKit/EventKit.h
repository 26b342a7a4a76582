#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Calendar.h"
#include "Date.h"
#include "DispatchQueue.h"
#include "NSColor.h"
#include "TimeZone.h"

// Calendars, events and reminders: the event store the calendar features
// read and write, with the shape of the platform's EventKit. What the store
// holds comes from a backend: a simulation that tests drive, or iCalendar
// files on disk (VdirEventStore.h). Above this folder nothing knows which
// one runs.

// Posted on the default notification center, on the main loop, whenever the
// calendar data changed (by this process or another one).
inline constexpr const char* EKEventStoreChangedNotification = "EKEventStoreChangedNotification";

enum class EKEntityType { event = 0, reminder = 1 };

enum class EKAuthorizationStatus : int {
    notDetermined = 0,
    restricted = 1,
    denied = 2,
    // Also what "authorized" was before full and write-only access existed.
    fullAccess = 3,
    writeOnly = 4,
};

// What a change of one occurrence of a repeating event applies to.
enum class EKSpan { thisEvent = 0, futureEvents = 1 };

enum class EKEventStatus { none = 0, confirmed = 1, tentative = 2, canceled = 3 };

// The error object of a failed store operation (an NSError of the EventKit
// domain): `description` is what the platform prints for it.
struct EKError {
    std::string description;
};

class EKCalendar;
class EKEventStore;
class EKEventStoreBackend;

// One account: a heading for the calendars it holds.
class EKSource {
public:
    EKSource(std::string sourceIdentifier, std::string title, std::weak_ptr<EKEventStoreBackend> backend);

    const std::string& sourceIdentifier() const { return sourceIdentifier_; }
    const std::string& title() const { return title_; }
    // The account's calendars that hold items of `entityType`, as the
    // backend holds them now; none once the backend is gone.
    std::vector<std::shared_ptr<EKCalendar>> calendarsForEntityType(EKEntityType entityType) const;

private:
    std::string sourceIdentifier_;
    std::string title_;
    std::weak_ptr<EKEventStoreBackend> backend_;
};

// One calendar (or reminder list) of an account.
class EKCalendar {
public:
    // Which entity types a calendar holds.
    struct EntityMask {
        bool events = true;
        bool reminders = true;
        bool contains(EKEntityType type) const { return type == EKEntityType::event ? events : reminders; }
    };

    // A new calendar of `eventStore`, without identifier until it is saved.
    static std::shared_ptr<EKCalendar> calendarForEntityType(EKEntityType entityType, const EKEventStore& eventStore);

    // For backends: a calendar as the backend holds it.
    EKCalendar(std::string calendarIdentifier, std::string title, NSColor color, std::shared_ptr<EKSource> source,
               EntityMask allowedEntityTypes, bool allowsContentModifications);

    // Empty for a calendar that was never saved.
    const std::string& calendarIdentifier() const { return calendarIdentifier_; }

    std::string title;
    NSColor color;
    std::shared_ptr<EKSource> source;
    EntityMask allowedEntityTypes;
    bool allowsContentModifications = true;

private:
    std::string calendarIdentifier_;
    friend class EKEventStore;
};

// What events and reminders share. Items are plain objects: a fetched item
// is a copy of what the backend held at the fetch; nothing is written until
// it is saved through an event store. Not thread-safe: one thread at a time.
class EKCalendarItem {
public:
    virtual ~EKCalendarItem() = default;

    // Stable while the item is stored; a new item has a fresh one.
    const std::string& calendarItemIdentifier() const { return calendarItemIdentifier_; }
    // The item's identifier in the calendar data itself (its UID).
    const std::string& calendarItemExternalIdentifier() const { return calendarItemExternalIdentifier_; }

    std::shared_ptr<EKCalendar> calendar;
    // Absent when the item has none.
    std::optional<std::string> title;

protected:
    // A new item: both identifiers fresh.
    EKCalendarItem();
    EKCalendarItem(std::string calendarItemIdentifier, std::string calendarItemExternalIdentifier);

private:
    std::string calendarItemIdentifier_;
    std::string calendarItemExternalIdentifier_;
};

// One event, or one occurrence of a repeating event.
class EKEvent : public EKCalendarItem {
public:
    // A new event of `eventStore`, not saved.
    static std::shared_ptr<EKEvent> eventWithEventStore(const EKEventStore& eventStore);

    // For backends: a stored event or occurrence.
    EKEvent(std::string calendarItemIdentifier, std::string calendarItemExternalIdentifier, Date occurrenceDate,
            bool hasRecurrenceRules);
    EKEvent() = default;

    Date startDate;
    // Exclusive: an all-day event of one day ends at the next midnight.
    Date endDate;
    bool allDay = false;
    // The zone the event's times are kept in; absent for times that float
    // (all-day events, or times without a zone) and for universal time.
    std::optional<TimeZone> timeZone;
    EKEventStatus status = EKEventStatus::none;

    // The start this occurrence has in its series' plan (moved occurrences
    // keep it); the start date for an event that does not repeat.
    Date occurrenceDate() const { return occurrenceDate_ ? *occurrenceDate_ : startDate; }
    bool hasRecurrenceRules() const { return hasRecurrenceRules_; }

private:
    std::optional<Date> occurrenceDate_;
    bool hasRecurrenceRules_ = false;
};

// One reminder (to-do).
class EKReminder : public EKCalendarItem {
public:
    static std::shared_ptr<EKReminder> reminderWithEventStore(const EKEventStore& eventStore);

    // For backends: a stored reminder.
    EKReminder(std::string calendarItemIdentifier, std::string calendarItemExternalIdentifier);
    EKReminder() = default;

    // Year, month and day, with hour, minute and second for a due time; a
    // time zone when the time is fixed to one.
    std::optional<DateComponents> dueDateComponents;
    bool completed = false;
    std::optional<Date> completionDate;

    // The due moment in the user's current calendar; absent without a due date.
    std::optional<Date> dueDate() const;
};

// What to fetch: events overlapping a range in some calendars, or
// incomplete reminders due in a range.
struct EKPredicate {
    enum class Kind { events, incompleteReminders };
    Kind kind = Kind::events;
    std::optional<Date> startDate;
    std::optional<Date> endDate;
    // Absent: every calendar of the entity type.
    std::optional<std::vector<std::shared_ptr<EKCalendar>>> calendars;
};

// A change waiting for the next commit.
struct EKChange {
    enum class Kind { saveEvent, removeEvent, saveReminder, removeReminder };
    Kind kind = Kind::saveEvent;
    std::shared_ptr<const EKEvent> event{};
    std::shared_ptr<const EKReminder> reminder{};
    EKSpan span = EKSpan::thisEvent;
};

// Where an event store's data lives. Every member may be called from any
// thread; implementations are thread-safe.
class EKEventStoreBackend {
public:
    using AccessCompletion = std::function<void(bool granted, std::optional<EKError> error)>;
    using LogHandler = std::function<void(const std::string& message)>;

    virtual ~EKEventStoreBackend() = default;

    virtual EKAuthorizationStatus authorizationStatus(EKEntityType entityType) = 0;
    // Answers on a thread of the backend's choosing (the calling one included).
    virtual void requestFullAccess(EKEntityType entityType, AccessCompletion completion) = 0;

    virtual std::vector<std::shared_ptr<EKSource>> sources() = 0;
    // `sourceIdentifier` absent: the calendars of every account.
    virtual std::vector<std::shared_ptr<EKCalendar>> calendars(EKEntityType entityType,
                                                               const std::optional<std::string>& sourceIdentifier) = 0;
    // Events and occurrences of `calendars` that overlap start ..< end,
    // ordered by start; cancelled ones are left out.
    virtual std::vector<std::shared_ptr<EKEvent>> events(Date startDate, Date endDate,
                                                         const std::vector<std::shared_ptr<EKCalendar>>& calendars) = 0;
    // Reminders not completed whose due date lies in the range (an absent
    // end is open; with neither end, every incomplete reminder).
    virtual std::vector<std::shared_ptr<EKReminder>> incompleteReminders(
        const std::optional<Date>& startDate, const std::optional<Date>& endDate,
        const std::vector<std::shared_ptr<EKCalendar>>& calendars) = 0;

    // Applies the changes in order; stops at the first that fails.
    virtual bool commit(const std::vector<EKChange>& changes, EKError* error) = 0;
    // The new calendar's identifier; absent (with `error`) when it could not be made.
    virtual std::optional<std::string> saveCalendar(const EKCalendar& calendar, EKError* error) = 0;
    virtual bool removeCalendar(const EKCalendar& calendar, EKError* error) = 0;
    virtual void refreshSourcesIfNecessary() {}

    // Receives the backend's own complaints (a file it could not read).
    void setLogHandler(LogHandler handler) {
        std::lock_guard lock(logMutex_);
        logHandler_ = std::move(handler);
    }

protected:
    void log(const std::string& message) const {
        LogHandler handler;
        {
            std::lock_guard lock(logMutex_);
            handler = logHandler_;
        }
        if (handler) handler(message);
    }

private:
    mutable std::mutex logMutex_;
    LogHandler logHandler_;
};

// The event store: access, the calendar list, fetches and writes. Bound at
// creation to the process's backend of that moment. Saves and removals made
// without commit wait in the store until commit(); a store that goes away
// drops them, as the platform's does. Thread-safe.
class EKEventStore {
public:
    using AccessCompletion = EKEventStoreBackend::AccessCompletion;
    using RemindersCompletion = std::function<void(std::optional<std::vector<std::shared_ptr<EKReminder>>>)>;

    EKEventStore();
    ~EKEventStore();
    EKEventStore(const EKEventStore&) = delete;
    EKEventStore& operator=(const EKEventStore&) = delete;

    static EKAuthorizationStatus authorizationStatusForEntityType(EKEntityType entityType);

    // The answer arrives on a thread of the backend's choosing.
    void requestFullAccessToEvents(AccessCompletion completion);
    void requestFullAccessToReminders(AccessCompletion completion);

    std::vector<std::shared_ptr<EKSource>> sources() const;
    std::vector<std::shared_ptr<EKCalendar>> calendarsForEntityType(EKEntityType entityType) const;
    std::shared_ptr<EKCalendar> calendarWithIdentifier(const std::string& identifier) const;

    EKPredicate predicateForEventsWithStartDate(
        Date startDate, Date endDate, std::optional<std::vector<std::shared_ptr<EKCalendar>>> calendars) const;
    std::vector<std::shared_ptr<EKEvent>> eventsMatchingPredicate(const EKPredicate& predicate) const;

    EKPredicate predicateForIncompleteRemindersWithDueDateStarting(
        std::optional<Date> startDate, std::optional<Date> endDate,
        std::optional<std::vector<std::shared_ptr<EKCalendar>>> calendars) const;
    // Fetches on the store's own thread and answers there. The number
    // identifies the fetch.
    std::uint64_t fetchRemindersMatchingPredicate(const EKPredicate& predicate, RemindersCompletion completion);

    bool saveEvent(const std::shared_ptr<EKEvent>& event, EKSpan span, bool commit, EKError* error);
    bool removeEvent(const std::shared_ptr<EKEvent>& event, EKSpan span, bool commit, EKError* error);
    bool saveReminder(const std::shared_ptr<EKReminder>& reminder, bool commit, EKError* error);
    bool removeReminder(const std::shared_ptr<EKReminder>& reminder, bool commit, EKError* error);
    // Writes the waiting changes; true when there were none.
    bool commit(EKError* error);
    // Drops the waiting changes.
    void reset();
    std::size_t pendingChangeCount() const;

    // Makes the calendar (its identifier is set on success).
    bool saveCalendar(const std::shared_ptr<EKCalendar>& calendar, bool commit, EKError* error);
    bool removeCalendar(const std::shared_ptr<EKCalendar>& calendar, bool commit, EKError* error);

    void refreshSourcesIfNecessary();

    const std::shared_ptr<EKEventStoreBackend>& backend() const { return backend_; }

private:
    bool enqueue(EKChange change, bool commit, EKError* error);

    std::shared_ptr<EKEventStoreBackend> backend_;
    mutable std::mutex mutex_;
    std::vector<EKChange> pending_;
    std::uint64_t nextFetch_ = 1;
    // Last, so it ends first: a running fetch finishes before the rest goes.
    DispatchQueue fetchQueue_{"EKEventStore.fetch"};
};

// The process's event store backend; a SimulatedEventStore until one is
// installed.
std::shared_ptr<EKEventStoreBackend> currentEventStoreBackend();
// Returns the backend it replaces.
std::shared_ptr<EKEventStoreBackend> installEventStoreBackend(std::shared_ptr<EKEventStoreBackend> backend);

// Installs an event store backend for its lifetime.
class ScopedEventStoreBackend {
public:
    explicit ScopedEventStoreBackend(std::shared_ptr<EKEventStoreBackend> backend)
        : previous_(installEventStoreBackend(std::move(backend))) {}
    ~ScopedEventStoreBackend() { installEventStoreBackend(std::move(previous_)); }
    ScopedEventStoreBackend(const ScopedEventStoreBackend&) = delete;
    ScopedEventStoreBackend& operator=(const ScopedEventStoreBackend&) = delete;

private:
    std::shared_ptr<EKEventStoreBackend> previous_;
};

// A fresh random identifier in the canonical 8-4-4-4-12 upper-case form.
std::string EKMakeUUIDString();
