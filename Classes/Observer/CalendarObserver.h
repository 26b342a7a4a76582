#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CalendarStore.h"
#include "ClockSet.h"
#include "DelayedAction.h"
#include "ObserverBase.h"
#include "Timer.h"

// Calendar triggers: the start and end of the events of one calendar, moved
// by the trigger's offsets, optionally only for events whose title holds the
// trigger's title text. Looks two hours ahead: plans one-shot actions for
// the edges that lie in the future, and plans anew every hour, at most 5 s
// after calendar changes, when its list changes and when the engine
// refreshes after wake or unlock. A firing hands on which edge it was and
// the event's title.
//
// Each planned edge is one action per trigger, event, occurrence and edge,
// so two triggers on one event, and two occurrences of a repeating event,
// all fire. A planning plans at most maximumPlannedEdges edges of a
// trigger, the soonest; when it had to leave later ones out, it plans anew
// as the last one planned comes due, going on from the first one left out.
// An event that repeats every second thus costs a bounded plan, not
// thousands of actions and log lines. At most one change subscription is
// live. Only the newest planning's answers plan, in whatever order answers
// come; they cover every edge since the plan they replace was dropped, and
// an edge fires once.
//
// The actions wait on the uptime clock, so an edge passed asleep does not
// fire; a set of the wall clock plans anew by ClockSet's rule: after a near
// set forward each edge it passed fires once, at once; after one back no
// edge fires before its wall time, an edge that fired does not fire again
// and one that did not (an event added or moved into the span that comes
// round again) fires; a far set forward is a wake, one far back a new time.
//
// Owned by std::shared_ptr (the engine holds it); every callback it
// registers holds it weakly and the destructor cancels what it planned.
// Main thread: the store hands its answers to the main queue.
class CalendarObserver : public ObserverBase {
public:
    // How far ahead events are fetched, and how often planning is redone.
    static constexpr double lookAhead = 7200;
    static constexpr double refreshInterval = 3600;
    // Quiet time after calendar changes before planning anew.
    static constexpr double changeDebounce = 5;
    // Edges of one trigger planned at a time.
    static constexpr std::size_t maximumPlannedEdges = 64;

    // Asks `calendarStore` for access and events.
    explicit CalendarObserver(std::shared_ptr<CalendarStore> calendarStore = std::make_shared<CalendarStore>());
    ~CalendarObserver() override;

    // Stores the list, then triggersDidChange with the one it replaced.
    void setTriggers(std::vector<ShortcutData> triggers) override;
    // When the list differs from `oldValue`: asks for calendar access and,
    // once granted, subscribes to changes and plans, for a non-empty list;
    // stops everything for an empty one.
    virtual void triggersDidChange(const std::vector<ShortcutData>& oldValue);
    // Drops the plan and plans the coming event edges anew.
    virtual void observeEvents();
    // Drops every planned edge and the refresh timer.
    virtual void stopTimers();
    // Plans the future start and end edges of `events` for `trigger`.
    virtual void processEvents(const ShortcutData& trigger, const std::vector<std::shared_ptr<EKEvent>>& events);

    const std::shared_ptr<CalendarStore>& calendarStore() const { return calendarStore_; }
    // The keys of the planned edges.
    std::vector<std::string> plannedEdges() const;
    bool hasRefreshTimer() const { return refreshTimer_ != nullptr; }

private:
    enum class Edge { start, end };
    // A wall date and the uptime at which its action is due.
    struct Due {
        Date date;
        double uptime;
    };
    struct PlannedEdge {
        std::unique_ptr<DelayedAction> action;
        std::string triggerID;
        Due due;
        bool fired = false;
    };
    // How far one trigger's edges are dealt with.
    struct Progress {
        explicit Progress(Date doneUntil) : doneUntil(doneUntil) {}
        // Edges before it fired or are passed over (asleep, or before the
        // trigger came); a plan goes on from there.
        Date doneUntil;
        // The newest planning's answer planned from doneUntil on. Until it
        // has, doneUntil stays where the next answer is to start.
        bool planned = false;
        // The edges that fired: after a near set back, none of them fires
        // again.
        FiredEdges fired;
        // The soonest edge the plan left out.
        std::optional<Due> leftOut;
    };

    void planAnew(ClockSet set);
    void clockWasSet();
    // Moves each trigger's progress up to what the plan in place has dealt
    // with by `now`, before the plan is dropped.
    void settleProgress(Date now, ClockSet set);
    // Passes the events whose title holds the trigger's filter text on to
    // processEvents.
    void eventsFetched(const ShortcutData& trigger, const std::vector<std::shared_ptr<EKEvent>>& events);
    static std::string edgeKey(const ShortcutData& trigger, const EKEvent& event, Edge edge);
    void plan(const ShortcutData& trigger, const std::shared_ptr<EKEvent>& event, Edge edge, Date date);
    void fireEdge(const ShortcutData& trigger, const std::shared_ptr<EKEvent>& event, Edge edge, Date date);
    // Plans anew at `date` (or sooner, when asked for an earlier one).
    void continuePlanningAt(Date date);

    // By edge key.
    std::map<std::string, PlannedEdge> triggerTimers_;
    std::shared_ptr<Timer> refreshTimer_;
    // The planning that takes over where a plan left edges out.
    std::unique_ptr<DelayedAction> continuation_;
    Date continuationDate_;
    std::shared_ptr<CalendarStore> calendarStore_;
    // Counts plannings: answers to a fetch of an earlier planning, and to
    // an access request for an earlier list, are dropped.
    std::uint64_t planning_ = 0;
    std::uint64_t listChanges_ = 0;
    // By trigger id.
    std::map<std::string, Progress> progress_;
    ClockSetWatch clockWatch_{[this] { clockWasSet(); }};
};
