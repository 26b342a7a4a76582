#pragma once

#include <map>
#include <mutex>

#include "EventKit.h"

// The event store as tests set it up: authorization per entity type and the
// user's answer to an access request, accounts, calendars, events and
// reminders in memory, the commits it received, and change notifications
// posted the way the platform posts them (on the main loop). Thread-safe.
//
// At first nothing is determined and a request is granted; a request that
// is answered settles the status (full access or denied) as the user's
// answer would.
class SimulatedEventStore : public EKEventStoreBackend, public std::enable_shared_from_this<SimulatedEventStore> {
public:
    void setAuthorizationStatus(EKEntityType entityType, EKAuthorizationStatus status);
    // What the user answers to the next requests.
    void setAccessAnswer(bool granted);
    std::size_t accessRequestCount() const;

    std::shared_ptr<EKSource> addSource(const std::string& sourceIdentifier, const std::string& title);
    // For an account added before; `entityType` is what the calendar holds.
    std::shared_ptr<EKCalendar> addCalendar(const std::string& sourceIdentifier, const std::string& calendarIdentifier,
                                            const std::string& title, EKEntityType entityType = EKEntityType::event);
    // Stored as given, in the calendar the event names.
    void addEvent(const EKEvent& event);
    void addReminder(const EKReminder& reminder);

    // Posts EKEventStoreChangedNotification on the main loop, as the
    // platform does when another program changed the calendars.
    void postChange();

    // The commits received, oldest first, each with its changes.
    std::vector<std::vector<EKChange>> commits() const;
    // The events stored now (saved ones included), in no particular order.
    std::vector<EKEvent> storedEvents() const;
    std::vector<std::string> removedCalendars() const;
    // Every fetch, each with the thread it ran on.
    std::vector<std::thread::id> fetchThreads() const;

    EKAuthorizationStatus authorizationStatus(EKEntityType entityType) override;
    void requestFullAccess(EKEntityType entityType, AccessCompletion completion) override;
    std::vector<std::shared_ptr<EKSource>> sources() override;
    std::vector<std::shared_ptr<EKCalendar>> calendars(EKEntityType entityType,
                                                       const std::optional<std::string>& sourceIdentifier) override;
    std::vector<std::shared_ptr<EKEvent>> events(Date startDate, Date endDate,
                                                 const std::vector<std::shared_ptr<EKCalendar>>& calendars) override;
    std::vector<std::shared_ptr<EKReminder>> incompleteReminders(
        const std::optional<Date>& startDate, const std::optional<Date>& endDate,
        const std::vector<std::shared_ptr<EKCalendar>>& calendars) override;
    bool commit(const std::vector<EKChange>& changes, EKError* error) override;
    std::optional<std::string> saveCalendar(const EKCalendar& calendar, EKError* error) override;
    bool removeCalendar(const EKCalendar& calendar, EKError* error) override;

private:
    struct StoredCalendar {
        std::string sourceIdentifier;
        std::string identifier;
        std::string title;
        NSColor color;
        EKCalendar::EntityMask entities;
    };
    std::shared_ptr<EKSource> makeSource(const std::string& identifier) const;
    std::shared_ptr<EKCalendar> makeCalendar(const StoredCalendar& stored) const;
    static bool inCalendars(const EKCalendarItem& item, const std::vector<std::shared_ptr<EKCalendar>>& calendars);

    mutable std::mutex mutex_;
    std::map<EKEntityType, EKAuthorizationStatus> status_;
    bool accessAnswer_ = true;
    std::size_t accessRequests_ = 0;
    std::vector<std::pair<std::string, std::string>> sources_;
    std::vector<StoredCalendar> calendars_;
    std::vector<EKEvent> events_;
    std::vector<EKReminder> reminders_;
    std::vector<std::vector<EKChange>> commits_;
    std::vector<std::string> removedCalendars_;
    std::vector<std::thread::id> fetchThreads_;
};
