/*
 * Implements the event store over a process-wide backend slot that starts as a
 * SimulatedEventStore. Each EKEventStore copies the slot's backend when it is created and keeps
 * it. Saves and removals are checked, then snapshotted into EKChange records under the store's
 * mutex. The backend receives them as one batch on commit. Event fetches run on the caller's
 * thread and reminder fetches on the store's own queue. New items get random version-4 UUID
 * strings.
 */
#include "EventKit.h"

#include <sys/random.h>

#include <array>
#include <cstdio>
#include <utility>

#include "SimulatedEventStore.h"

namespace {

std::mutex gBackendMutex;

// A function-local static, made on first use; it is read and replaced only under gBackendMutex.
std::shared_ptr<EKEventStoreBackend>& backendSlot() {
    static std::shared_ptr<EKEventStoreBackend> backend = std::make_shared<SimulatedEventStore>();
    return backend;
}

// Returns false so each check can return its result directly; error may be null.
bool fail(EKError* error, std::string description) {
    if (error) *error = EKError{std::move(description)};
    return false;
}

}  // namespace

std::string EKMakeUUIDString() {
    std::array<unsigned char, 16> bytes{};
    std::size_t filled = 0;
    // Loops until all 16 bytes are filled. A short read advances by what arrived, and a return of
    // 0 or less adds nothing and calls again.
    while (filled < bytes.size()) {
        ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n > 0) filled += std::size_t(n);
    }
    // Forces the version nibble to 4 and the variant's top bits to 10: byte 6 of 0xAB becomes
    // 0x4B, and byte 8 of 0xFF becomes 0xBF.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;  // version 4
    bytes[8] = (bytes[8] & 0x3F) | 0x80;  // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

std::shared_ptr<EKEventStoreBackend> currentEventStoreBackend() {
    std::lock_guard lock(gBackendMutex);
    return backendSlot();
}

std::shared_ptr<EKEventStoreBackend> installEventStoreBackend(std::shared_ptr<EKEventStoreBackend> backend) {
    // A null backend becomes a fresh simulation, so the slot, and with it every store's backend_,
    // is never null.
    if (!backend) backend = std::make_shared<SimulatedEventStore>();
    std::lock_guard lock(gBackendMutex);
    return std::exchange(backendSlot(), std::move(backend));
}

// MARK: items

EKSource::EKSource(std::string sourceIdentifier, std::string title, std::weak_ptr<EKEventStoreBackend> backend)
    : sourceIdentifier_(std::move(sourceIdentifier)), title_(std::move(title)), backend_(std::move(backend)) {}

std::vector<std::shared_ptr<EKCalendar>> EKSource::calendarsForEntityType(EKEntityType entityType) const {
    // The source holds its backend weakly; once the backend is gone, it reports no calendars.
    auto backend = backend_.lock();
    if (!backend) return {};
    return backend->calendars(entityType, sourceIdentifier_);
}

EKCalendar::EKCalendar(std::string calendarIdentifier, std::string title, NSColor color,
                       std::shared_ptr<EKSource> source, EntityMask allowedEntityTypes, bool allowsContentModifications)
    : title(std::move(title)),
      color(color),
      source(std::move(source)),
      allowedEntityTypes(allowedEntityTypes),
      allowsContentModifications(allowsContentModifications),
      calendarIdentifier_(std::move(calendarIdentifier)) {}

std::shared_ptr<EKCalendar> EKCalendar::calendarForEntityType(EKEntityType entityType, const EKEventStore&) {
    // The mask allows only the requested type. The calendar has no identifier and no source, so
    // saveCalendar rejects it until a source is set.
    EntityMask mask{.events = entityType == EKEntityType::event, .reminders = entityType == EKEntityType::reminder};
    return std::make_shared<EKCalendar>("", "", NSColor::systemBlue(), nullptr, mask, true);
}

EKCalendarItem::EKCalendarItem() : calendarItemIdentifier_(EKMakeUUIDString()) {
    // A new item starts with its external identifier equal to its own identifier.
    calendarItemExternalIdentifier_ = calendarItemIdentifier_;
}

EKCalendarItem::EKCalendarItem(std::string calendarItemIdentifier, std::string calendarItemExternalIdentifier)
    : calendarItemIdentifier_(std::move(calendarItemIdentifier)),
      calendarItemExternalIdentifier_(std::move(calendarItemExternalIdentifier)) {}

std::shared_ptr<EKEvent> EKEvent::eventWithEventStore(const EKEventStore&) {
    return std::make_shared<EKEvent>();
}

EKEvent::EKEvent(std::string calendarItemIdentifier, std::string calendarItemExternalIdentifier, Date occurrenceDate,
                 bool hasRecurrenceRules)
    : EKCalendarItem(std::move(calendarItemIdentifier), std::move(calendarItemExternalIdentifier)),
      occurrenceDate_(occurrenceDate),
      hasRecurrenceRules_(hasRecurrenceRules) {}

std::shared_ptr<EKReminder> EKReminder::reminderWithEventStore(const EKEventStore&) {
    return std::make_shared<EKReminder>();
}

EKReminder::EKReminder(std::string calendarItemIdentifier, std::string calendarItemExternalIdentifier)
    : EKCalendarItem(std::move(calendarItemIdentifier), std::move(calendarItemExternalIdentifier)) {}

std::optional<Date> EKReminder::dueDate() const {
    if (!dueDateComponents) return std::nullopt;
    DateComponents parts = *dueDateComponents;
    // Year, month and day are all required; if any is missing, there is no due date.
    if (!parts.year || !parts.month || !parts.day) return std::nullopt;
    Calendar calendar = Calendar::current();
    // A time zone in the components overrides the current calendar's. The components' own calendar
    // is dropped so that the one chosen here does the conversion.
    if (parts.timeZone) calendar.setTimeZone(*parts.timeZone);
    parts.calendar.reset();
    // Missing time fields count as zero, so day-only components give midnight at the start of that
    // day.
    parts.hour = parts.hour.value_or(0);
    parts.minute = parts.minute.value_or(0);
    parts.second = parts.second.value_or(0);
    return calendar.date(parts);
}

// MARK: store

EKEventStore::EKEventStore() : backend_(currentEventStoreBackend()) {}

EKEventStore::~EKEventStore() = default;

EKAuthorizationStatus EKEventStore::authorizationStatusForEntityType(EKEntityType entityType) {
    // Static, so it asks the process's current backend, which can differ from the one held by a
    // store created earlier.
    return currentEventStoreBackend()->authorizationStatus(entityType);
}

void EKEventStore::requestFullAccessToEvents(AccessCompletion completion) {
    backend_->requestFullAccess(EKEntityType::event, std::move(completion));
}

void EKEventStore::requestFullAccessToReminders(AccessCompletion completion) {
    backend_->requestFullAccess(EKEntityType::reminder, std::move(completion));
}

std::vector<std::shared_ptr<EKSource>> EKEventStore::sources() const {
    return backend_->sources();
}

std::vector<std::shared_ptr<EKCalendar>> EKEventStore::calendarsForEntityType(EKEntityType entityType) const {
    return backend_->calendars(entityType, std::nullopt);
}

std::shared_ptr<EKCalendar> EKEventStore::calendarWithIdentifier(const std::string& identifier) const {
    // Searches event calendars first, then reminder calendars, and returns the first calendar with
    // that identifier.
    for (auto type : {EKEntityType::event, EKEntityType::reminder}) {
        for (auto& calendar : backend_->calendars(type, std::nullopt)) {
            if (calendar->calendarIdentifier() == identifier) return calendar;
        }
    }
    return nullptr;
}

EKPredicate EKEventStore::predicateForEventsWithStartDate(
    Date startDate, Date endDate, std::optional<std::vector<std::shared_ptr<EKCalendar>>> calendars) const {
    return EKPredicate{.kind = EKPredicate::Kind::events,
                       .startDate = startDate,
                       .endDate = endDate,
                       .calendars = std::move(calendars)};
}

std::vector<std::shared_ptr<EKEvent>> EKEventStore::eventsMatchingPredicate(const EKPredicate& predicate) const {
    // A predicate of the wrong kind, or one missing either end, yields no events rather than an
    // error.
    if (predicate.kind != EKPredicate::Kind::events || !predicate.startDate || !predicate.endDate) return {};
    // Absent calendars means every event calendar. An empty list, whether given or found, returns
    // nothing without asking the backend.
    auto calendars = predicate.calendars ? *predicate.calendars : calendarsForEntityType(EKEntityType::event);
    if (calendars.empty()) return {};
    return backend_->events(*predicate.startDate, *predicate.endDate, calendars);
}

EKPredicate EKEventStore::predicateForIncompleteRemindersWithDueDateStarting(
    std::optional<Date> startDate, std::optional<Date> endDate,
    std::optional<std::vector<std::shared_ptr<EKCalendar>>> calendars) const {
    return EKPredicate{.kind = EKPredicate::Kind::incompleteReminders,
                       .startDate = startDate,
                       .endDate = endDate,
                       .calendars = std::move(calendars)};
}

std::uint64_t EKEventStore::fetchRemindersMatchingPredicate(const EKPredicate& predicate,
                                                            RemindersCompletion completion) {
    std::uint64_t id;
    {
        // Fetch numbers are taken under the lock and start at 1, so concurrent calls get distinct
        // numbers.
        std::lock_guard lock(mutex_);
        id = nextFetch_++;
    }
    // The work holds the backend, never the store: a store released while a
    // fetch runs ends on its owner's thread.
    fetchQueue_.async([backend = backend_, predicate, completion = std::move(completion)] {
        // A predicate of the wrong kind is answered with nullopt rather than a list.
        if (predicate.kind != EKPredicate::Kind::incompleteReminders) {
            completion(std::nullopt);
            return;
        }
        auto calendars =
            predicate.calendars ? *predicate.calendars : backend->calendars(EKEntityType::reminder, std::nullopt);
        completion(backend->incompleteReminders(predicate.startDate, predicate.endDate, calendars));
    });
    return id;
}

bool EKEventStore::enqueue(EKChange change, bool commit, EKError* error) {
    {
        std::lock_guard lock(mutex_);
        // With commit true, the commit sends every queued change, including earlier ones made
        // without commit.
        pending_.push_back(std::move(change));
    }
    return commit ? this->commit(error) : true;
}

bool EKEventStore::saveEvent(const std::shared_ptr<EKEvent>& event, EKSpan span, bool commit, EKError* error) {
    if (!event) return fail(error, "No event was given.");
    if (!event->calendar) return fail(error, "No calendar has been set.");
    // Checks run before anything is queued, and equal start and end dates pass. The event is
    // copied, so later edits to the caller's object do not change the queued save.
    if (event->endDate < event->startDate) return fail(error, "The start date must be before the end date.");
    if (!event->calendar->allowsContentModifications) return fail(error, "This calendar is read-only.");
    return enqueue(
        EKChange{.kind = EKChange::Kind::saveEvent, .event = std::make_shared<const EKEvent>(*event), .span = span},
        commit, error);
}

bool EKEventStore::removeEvent(const std::shared_ptr<EKEvent>& event, EKSpan span, bool commit, EKError* error) {
    if (!event) return fail(error, "No event was given.");
    // A removal needs only a calendar; unlike a save, it does not check whether the calendar
    // allows modifications.
    if (!event->calendar) return fail(error, "The event does not belong to this event store.");
    return enqueue(
        EKChange{.kind = EKChange::Kind::removeEvent, .event = std::make_shared<const EKEvent>(*event), .span = span},
        commit, error);
}

bool EKEventStore::saveReminder(const std::shared_ptr<EKReminder>& reminder, bool commit, EKError* error) {
    if (!reminder) return fail(error, "No reminder was given.");
    if (!reminder->calendar) return fail(error, "No calendar has been set.");
    if (!reminder->calendar->allowsContentModifications) return fail(error, "This calendar is read-only.");
    return enqueue(
        EKChange{.kind = EKChange::Kind::saveReminder, .reminder = std::make_shared<const EKReminder>(*reminder)},
        commit, error);
}

bool EKEventStore::removeReminder(const std::shared_ptr<EKReminder>& reminder, bool commit, EKError* error) {
    if (!reminder) return fail(error, "No reminder was given.");
    if (!reminder->calendar) return fail(error, "The reminder does not belong to this event store.");
    return enqueue(
        EKChange{.kind = EKChange::Kind::removeReminder, .reminder = std::make_shared<const EKReminder>(*reminder)},
        commit, error);
}

bool EKEventStore::commit(EKError* error) {
    std::vector<EKChange> changes;
    {
        std::lock_guard lock(mutex_);
        // The queue is taken whole and emptied under the lock, so the backend call runs unlocked;
        // changes the backend rejects are not put back.
        changes = std::exchange(pending_, {});
    }
    if (changes.empty()) return true;
    return backend_->commit(changes, error);
}

void EKEventStore::reset() {
    std::lock_guard lock(mutex_);
    pending_.clear();
}

std::size_t EKEventStore::pendingChangeCount() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

// The commit flag is unused: the backend writes the calendar at once.
bool EKEventStore::saveCalendar(const std::shared_ptr<EKCalendar>& calendar, bool, EKError* error) {
    if (!calendar) return fail(error, "No calendar was given.");
    if (!calendar->source) return fail(error, "The calendar has no source.");
    // A non-empty identifier marks a calendar saved before. On success, the backend's new
    // identifier is written into the caller's object through friend access.
    if (!calendar->calendarIdentifier().empty()) return fail(error, "The calendar has been saved before.");
    auto identifier = backend_->saveCalendar(*calendar, error);
    if (!identifier) return false;
    calendar->calendarIdentifier_ = *identifier;
    return true;
}

bool EKEventStore::removeCalendar(const std::shared_ptr<EKCalendar>& calendar, bool, EKError* error) {
    // A null calendar, or one with an empty identifier, was never saved, so the call fails before
    // reaching the backend.
    if (!calendar || calendar->calendarIdentifier().empty()) return fail(error, "The calendar was never saved.");
    return backend_->removeCalendar(*calendar, error);
}

void EKEventStore::refreshSourcesIfNecessary() {
    backend_->refreshSourcesIfNecessary();
}
