#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CalendarStore.h"
#include "DelayedAction.h"
#include "ObserverBase.h"
#include "Timer.h"

// Calendar triggers: the start and end of the events of one calendar, moved
// by the trigger's offsets, optionally only for events whose title holds the
// trigger's title text. Looks two hours ahead: plans one-shot actions for
// the edges that lie in the future, and plans anew every hour, 5 s after a
// burst of calendar changes, when its list changes and when the engine
// refreshes after wake or unlock. A firing hands on which edge it was and
// the event's title.
//
// Each planned edge is one action per trigger, event, occurrence and edge,
// so two triggers on one event, and two occurrences of a repeating event,
// all fire. A planning plans at most maximumPlannedEdges edges of a
// trigger, the soonest; when it had to leave later ones out, it plans anew
// as the last one planned comes due, going on from the first one left out. An event that repeats every second
// thus costs a bounded plan, not thousands of actions and log lines. At most one change subscription is live. Only the newest
// planning's answers plan, in whatever order answers come; they cover every
// edge since the plan they replace was dropped, and an edge fires once.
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
    // Passes the events whose title holds the trigger's filter text on to
    // processEvents.
    void eventsFetched(const ShortcutData& trigger, const std::vector<std::shared_ptr<EKEvent>>& events);
    static std::string edgeKey(const ShortcutData& trigger, const EKEvent& event, Edge edge);
    void plan(const ShortcutData& trigger, const std::shared_ptr<EKEvent>& event, Edge edge, Date date);
    void fireEdge(const ShortcutData& trigger, const std::shared_ptr<EKEvent>& event, Edge edge, Date date);
    // Plans anew at `date` (or sooner, when asked for an earlier one).
    void continuePlanningAt(Date date);

    std::map<std::string, std::unique_ptr<DelayedAction>> triggerTimers_;
    std::shared_ptr<Timer> refreshTimer_;
    // The planning that takes over where a plan left edges out.
    std::unique_ptr<DelayedAction> continuation_;
    Date continuationDate_;
    std::shared_ptr<CalendarStore> calendarStore_;
    // Counts plannings: answers to a fetch of an earlier planning, and to
    // an access request for an earlier list, are dropped.
    std::uint64_t planning_ = 0;
    std::uint64_t listChanges_ = 0;
    // By trigger id: since when its edges have no plan in place (a planning
    // dropped them and no answer has replaced them yet). The next answer
    // plans from there, so edges due while plannings overlap still fire.
    std::map<std::string, Date> unplannedSince_;
    // Edges fired, with their dates: an edge due just as a planning runs is
    // planned again by it only when it has not fired.
    std::map<std::string, Date> firedEdges_;
    // A wall date and the uptime at which its action is due.
    struct Due {
        Date date;
        double uptime;
    };
    // By edge key: the trigger id and due time of planned edges that have
    // not fired. An action due but not run yet (the loop is late) leaves its
    // edge to the next planning when that planning drops it.
    std::map<std::string, std::pair<std::string, Due>> unfiredEdges_;
    // By trigger id: the soonest edge a planning left out. The planning that
    // takes over goes on from there, however late it comes.
    std::map<std::string, Due> leftOut_;
    // Since when each trigger's edges lack a plan, once the plan in place is
    // dropped: at the latest now, earlier for what a late loop left due.
    std::map<std::string, Date> uncoveredSince(Date now) const;
};
