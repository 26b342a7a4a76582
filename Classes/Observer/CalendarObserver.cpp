#include "CalendarObserver.h"

#include <algorithm>
#include <cstdio>

#include "Logger.h"
#include "RunLoop.h"

namespace {

using SD = ShortcutData;

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

}  // namespace

CalendarObserver::CalendarObserver(std::shared_ptr<CalendarStore> calendarStore)
    : calendarStore_(std::move(calendarStore)) {}

CalendarObserver::~CalendarObserver() {
    stopTimers();
    calendarStore_->stopObserving();
}

void CalendarObserver::setTriggers(std::vector<ShortcutData> triggers) {
    auto oldValue = exchangeTriggers(std::move(triggers));
    triggersDidChange(oldValue);
}

void CalendarObserver::triggersDidChange(const std::vector<ShortcutData>& oldValue) {
    if (triggers() == oldValue) return;
    std::uint64_t change = ++listChanges_;
    if (triggers().empty()) {
        ++planning_;  // a fetch under way plans nothing now
        stopTimers();
        progress_.clear();
        calendarStore_->stopObserving();
        return;
    }
    std::weak_ptr<CalendarObserver> weak = weakSelf<CalendarObserver>();
    calendarStore_->requestAccess([weak, change](bool granted) {
        auto self = weak.lock();
        // Refused access stays quiet. An answer for a list that has changed
        // since is left to the request that change made.
        if (!self || !granted || change != self->listChanges_) return;
        // One subscription, however often the list changes.
        self->calendarStore_->stopObserving();
        self->calendarStore_->observeChanges(changeDebounce, [weak] {
            if (auto observer = weak.lock()) observer->observeEvents();
        });
        self->observeEvents();
    });
}

void CalendarObserver::stopTimers() {
    if (refreshTimer_) {
        refreshTimer_->invalidate();
        refreshTimer_.reset();
    }
    for (auto& [key, edge] : triggerTimers_) edge.action->cancel();
    triggerTimers_.clear();
    if (continuation_) continuation_->cancel();
    continuation_.reset();
}

void CalendarObserver::clockWasSet() {
    // Only a plan in place is made anew; a first one waits for access.
    if (!refreshTimer_) {
        clockWatch_.take();
        return;
    }
    if (clockWatch_.peek().kind() != ClockSet::Kind::none) observeEvents();
}

void CalendarObserver::settleProgress(Date now, ClockSet set) {
    // Late is only what is due on its own clock and has not run (the loop is
    // late): an edge whose wall date passed while the machine slept, or that
    // a set forward passed, is not; one that a set back moved ahead is.
    const double uptime = RunLoop::main().uptimeNow();
    std::map<std::string, Date> late;
    auto note = [&](const std::string& id, const Due& due) {
        if (due.uptime > uptime) return;
        auto [found, added] = late.emplace(id, due.date);
        if (!added) found->second = std::min(found->second, due.date);
    };
    for (const auto& [key, edge] : triggerTimers_) {
        if (!edge.fired) note(edge.triggerID, edge.due);
    }
    for (const auto& [id, progress] : progress_) {
        if (progress.leftOut) note(id, *progress.leftOut);
    }

    // Where the plan in place has got to: the wall time before a near set
    // (with the time since), so that the edges a set forward passed are
    // still to fire.
    const bool near = set.kind() == ClockSet::Kind::forward || set.kind() == ClockSet::Kind::back;
    const Date reached = near ? now - set.seconds : now;
    std::map<std::string, Progress> settled;
    for (const auto& trigger : triggers()) {
        if (!trigger.type.as<SD::Calendar>()) continue;
        auto found = progress_.find(trigger.id);
        // A new trigger starts now; after a far set back, the new time is
        // all there is.
        if (found == progress_.end() || set.kind() == ClockSet::Kind::farBack) {
            settled.emplace(trigger.id, Progress{now});
            continue;
        }
        Progress progress = found->second;
        // Without an answer to the last planning nothing has been covered
        // since it began.
        if (progress.planned) {
            Date covered = reached;
            if (auto l = late.find(trigger.id); l != late.end()) covered = std::min(covered, l->second);
            progress.doneUntil = std::max(progress.doneUntil, covered);
        }
        // A near set back brings the span since the new time round again;
        // the marks keep the edges in it that fired from firing twice.
        if (set.kind() == ClockSet::Kind::back) progress.doneUntil = std::min(progress.doneUntil, now);
        // No later near set back reaches before this.
        progress.fired.forgetBefore(progress.doneUntil - ClockSet::nearLimit);
        progress.planned = false;
        progress.leftOut.reset();
        settled.emplace(trigger.id, std::move(progress));
    }
    progress_ = std::move(settled);
}

void CalendarObserver::observeEvents() { planAnew(clockWatch_.take()); }

void CalendarObserver::planAnew(ClockSet set) {
    const Date now = Date::now();
    settleProgress(now, set);
    stopTimers();
    std::uint64_t planning = ++planning_;
    if (triggers().empty()) return;

    std::weak_ptr<CalendarObserver> weak = weakSelf<CalendarObserver>();
    refreshTimer_ = Timer::scheduledTimer(refreshInterval, true, [weak](Timer&) {
        if (auto observer = weak.lock()) observer->observeEvents();
    });
    refreshTimer_->addTo(RunLoop::main(), RunLoop::Mode::common);

    for (const auto& trigger : triggers()) {
        const auto* calendar = trigger.type.as<SD::Calendar>();
        if (!calendar) continue;
        // Events whose edges, moved by the offsets (as far as the window
        // reaches), lie after where the trigger's edges are done; a second
        // more, as a fetch leaves out an event ending as it starts.
        double reach = std::clamp(std::max(calendar->startOffset, calendar->endOffset), 0.0, lookAhead) + 1;
        const Date from = progress_.at(trigger.id).doneUntil - reach;
        // Set back further than the window reaches: nothing is due before
        // a later planning.
        if (!(from < now + lookAhead)) continue;
        calendarStore_->eventsFor(calendar->calendarID, from, now + lookAhead,
                                  [weak, planning, trigger](const std::vector<std::shared_ptr<EKEvent>>& events) {
                                      auto self = weak.lock();
                                      // Only the newest planning's answer plans: an earlier one's
                                      // is stale whenever it comes, and the newest covers its time.
                                      if (!self || planning != self->planning_) return;
                                      self->eventsFetched(trigger, events);
                                      if (auto progress = self->progress_.find(trigger.id);
                                          progress != self->progress_.end()) {
                                          progress->second.planned = true;
                                      }
                                  });
    }
}

void CalendarObserver::eventsFetched(const ShortcutData& trigger, const std::vector<std::shared_ptr<EKEvent>>& events) {
    const auto* payload = trigger.type.as<SD::Calendar>();
    if (payload->title.empty()) {
        processEvents(trigger, events);
        return;
    }
    std::string filter = lowercasedText(payload->title);
    std::vector<std::shared_ptr<EKEvent>> matching;
    for (const auto& event : events) {
        if (lowercasedText(event->title.value_or("")).find(filter) != std::string::npos) matching.push_back(event);
    }
    processEvents(trigger, matching);
}

void CalendarObserver::processEvents(const ShortcutData& trigger, const std::vector<std::shared_ptr<EKEvent>>& events) {
    const auto* calendar = trigger.type.as<SD::Calendar>();
    if (!calendar || events.empty()) return;
    // Everything since the trigger's edges are done: an edge that passed
    // while the fetch ran, while plannings overlapped, or that a set forward
    // passed fires at once instead of falling between two plans.
    Progress& progress = progress_.try_emplace(trigger.id, Progress{Date::now()}).first->second;
    struct Candidate {
        Date date;
        const std::shared_ptr<EKEvent>* event;
        Edge edge;
    };
    std::vector<Candidate> candidates;
    auto consider = [&](const std::shared_ptr<EKEvent>& event, Edge edge, Date date) {
        if (date < progress.doneUntil || progress.fired.contains(date, edgeKey(trigger, *event, edge))) return;
        candidates.push_back({date, &event, edge});
    };
    for (const auto& event : events) {
        consider(event, Edge::start, event->startDate + calendar->startOffset);
        consider(event, Edge::end, event->endDate + calendar->endOffset);
    }
    // The soonest edges; the rest wait for the planning at the last of them.
    std::vector<std::size_t> soonest(candidates.size());
    for (std::size_t i = 0; i < soonest.size(); ++i) soonest[i] = i;
    std::stable_sort(soonest.begin(), soonest.end(),
                     [&](std::size_t a, std::size_t b) { return candidates[a].date < candidates[b].date; });
    bool leftOut = soonest.size() > maximumPlannedEdges;
    if (leftOut) {
        Date first = candidates[soonest[maximumPlannedEdges]].date;
        progress.leftOut = Due{first, RunLoop::main().uptimeNow() + std::max(first.timeIntervalSinceNow(), 0.0)};
        soonest.resize(maximumPlannedEdges);
    }
    // Logged in event order; planned in date order, so that edges due
    // together (the loop is late, a set passed them) fire in order too.
    std::vector<std::size_t> inEventOrder = soonest;
    std::sort(inEventOrder.begin(), inEventOrder.end());
    for (std::size_t i : inEventOrder) {
        const char* label = candidates[i].edge == Edge::start ? "scheduled start: " : "scheduled end: ";
        Logger::log(label + (*candidates[i].event)->title.value_or("") + ". " + candidates[i].date.description(),
                    __FILE__, "processEvents(trigger:events:)", __LINE__, true);
    }
    for (std::size_t i : soonest) plan(trigger, *candidates[i].event, candidates[i].edge, candidates[i].date);
    if (leftOut) continuePlanningAt(candidates[soonest.back()].date);
}

void CalendarObserver::continuePlanningAt(Date date) {
    if (continuation_ && continuationDate_ <= date) return;
    if (continuation_) continuation_->cancel();
    // Scheduled after the edges due then, so they fire first.
    continuation_ = std::make_unique<DelayedAction>(std::max(date.timeIntervalSinceNow(), 0.0));
    continuationDate_ = date;
    std::weak_ptr<CalendarObserver> weak = weakSelf<CalendarObserver>();
    continuation_->perform([weak] {
        if (auto observer = weak.lock()) observer->observeEvents();
    });
}

std::string CalendarObserver::edgeKey(const ShortcutData& trigger, const EKEvent& event, Edge edge) {
    return trigger.id + "_" + event.calendarItemIdentifier() + "_" +
           number(event.occurrenceDate().timeIntervalSinceReferenceDate()) + (edge == Edge::start ? "_start" : "_end");
}

void CalendarObserver::plan(const ShortcutData& trigger, const std::shared_ptr<EKEvent>& event, Edge edge, Date date) {
    const std::string key = edgeKey(trigger, *event, edge);
    const double delay = std::max(date.timeIntervalSinceNow(), 0.0);
    auto action = std::make_unique<DelayedAction>(delay);
    std::weak_ptr<CalendarObserver> weak = weakSelf<CalendarObserver>();
    action->perform([weak, trigger, event, edge, date] {
        if (auto observer = weak.lock()) observer->fireEdge(trigger, event, edge, date);
    });

    auto found = triggerTimers_.find(key);
    if (found != triggerTimers_.end()) found->second.action->cancel();
    triggerTimers_[key] = PlannedEdge{std::move(action), trigger.id, {date, RunLoop::main().uptimeNow() + delay}};
}

void CalendarObserver::fireEdge(const ShortcutData& trigger, const std::shared_ptr<EKEvent>& event, Edge edge,
                                Date date) {
    const std::string key = edgeKey(trigger, *event, edge);
    if (auto planned = triggerTimers_.find(key); planned != triggerTimers_.end()) planned->second.fired = true;
    if (auto progress = progress_.find(trigger.id); progress != progress_.end()) progress->second.fired.fired(date, key);
    ShortcutData fired = trigger;
    SD::Calendar payload = *trigger.type.as<SD::Calendar>();
    payload.currentEvent = edge == Edge::start ? SD::Calendar::Event::started : SD::Calendar::Event::ended;
    // The title is whatever a calendar file says.
    payload.currentTitle = boundedOutsideText(event->title);
    fired.type = payload;
    fire(fired);
}

std::vector<std::string> CalendarObserver::plannedEdges() const {
    std::vector<std::string> keys;
    for (const auto& [key, action] : triggerTimers_) keys.push_back(key);
    return keys;
}
