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
        unplannedSince_.clear();
        firedEdges_.clear();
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
    for (auto& [key, action] : triggerTimers_) action->cancel();
    triggerTimers_.clear();
    if (continuation_) continuation_->cancel();
    continuation_.reset();
    unfiredEdges_.clear();
    leftOut_.clear();
}

std::map<std::string, Date> CalendarObserver::uncoveredSince(Date now) const {
    // Only what is due on its own clock: an edge whose wall date passed while
    // the machine slept is not late, and is not fired by a new plan.
    const double uptime = RunLoop::main().uptimeNow();
    std::map<std::string, Date> since;
    auto note = [&](const std::string& id, const Due& due) {
        if (due.uptime > uptime || !(due.date < now)) return;
        auto [found, added] = since.emplace(id, due.date);
        if (!added) found->second = std::min(found->second, due.date);
    };
    for (const auto& [key, edge] : unfiredEdges_) note(edge.first, edge.second);
    for (const auto& [id, due] : leftOut_) note(id, due);
    return since;
}

void CalendarObserver::observeEvents() {
    Date now = Date::now();
    const std::map<std::string, Date> late = uncoveredSince(now);
    stopTimers();
    std::uint64_t planning = ++planning_;
    if (triggers().empty()) return;

    std::weak_ptr<CalendarObserver> weak = weakSelf<CalendarObserver>();
    refreshTimer_ = Timer::scheduledTimer(refreshInterval, true, [weak](Timer&) {
        if (auto observer = weak.lock()) observer->observeEvents();
    });
    refreshTimer_->addTo(RunLoop::main(), RunLoop::Mode::common);

    // The plan just dropped covered each trigger until now, unless an
    // earlier planning had already dropped it and its answer never came, or
    // it left edges due that the loop has not run yet.
    std::map<std::string, Date> since;
    for (const auto& trigger : triggers()) {
        if (!trigger.type.as<SD::Calendar>()) continue;
        Date from = now;
        if (auto found = unplannedSince_.find(trigger.id); found != unplannedSince_.end()) {
            from = std::min(from, found->second);
        }
        if (auto found = late.find(trigger.id); found != late.end()) from = std::min(from, found->second);
        since.emplace(trigger.id, from);
    }
    unplannedSince_ = since;
    Date earliest = now;
    for (const auto& [id, date] : since) earliest = std::min(earliest, date);
    std::erase_if(firedEdges_, [earliest](const auto& record) { return record.second < earliest; });

    for (const auto& trigger : triggers()) {
        const auto* calendar = trigger.type.as<SD::Calendar>();
        if (!calendar) continue;
        // Events whose edges, moved by the offsets (as far as the window
        // reaches), lie after that moment; a second more, as a fetch leaves
        // out an event ending as it starts.
        double reach = std::clamp(std::max(calendar->startOffset, calendar->endOffset), 0.0, lookAhead) + 1;
        calendarStore_->eventsFor(calendar->calendarID, since.at(trigger.id) - reach, now + lookAhead,
                                  [weak, planning, trigger](const std::vector<std::shared_ptr<EKEvent>>& events) {
                                      auto self = weak.lock();
                                      // Only the newest planning's answer plans: an earlier one's
                                      // is stale whenever it comes, and the newest covers its time.
                                      if (!self || planning != self->planning_) return;
                                      self->eventsFetched(trigger, events);
                                      self->unplannedSince_.erase(trigger.id);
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
    // Everything since the trigger's last plan was dropped: an edge that
    // passed while the fetch ran, or while plannings overlapped, fires at
    // once instead of falling between two plans.
    auto since = unplannedSince_.find(trigger.id);
    Date from = std::min(since == unplannedSince_.end() ? Date::now() : since->second, Date::now());
    struct Candidate {
        Date date;
        const std::shared_ptr<EKEvent>* event;
        Edge edge;
    };
    std::vector<Candidate> candidates;
    auto consider = [&](const std::shared_ptr<EKEvent>& event, Edge edge, Date date) {
        if (date < from) return;
        auto fired = firedEdges_.find(edgeKey(trigger, *event, edge));
        if (fired != firedEdges_.end() && fired->second == date) return;
        candidates.push_back({date, &event, edge});
    };
    for (const auto& event : events) {
        consider(event, Edge::start, event->startDate + calendar->startOffset);
        consider(event, Edge::end, event->endDate + calendar->endOffset);
    }
    // The soonest edges, planned in event order; the rest wait for the
    // planning at the last of them.
    std::vector<std::size_t> soonest(candidates.size());
    for (std::size_t i = 0; i < soonest.size(); ++i) soonest[i] = i;
    std::stable_sort(soonest.begin(), soonest.end(),
                     [&](std::size_t a, std::size_t b) { return candidates[a].date < candidates[b].date; });
    bool leftOut = soonest.size() > maximumPlannedEdges;
    if (leftOut) {
        Date first = candidates[soonest[maximumPlannedEdges]].date;
        leftOut_[trigger.id] = {first, RunLoop::main().uptimeNow() + std::max(first.timeIntervalSinceNow(), 0.0)};
        soonest.resize(maximumPlannedEdges);
    }
    std::sort(soonest.begin(), soonest.end());
    for (std::size_t i : soonest) plan(trigger, *candidates[i].event, candidates[i].edge, candidates[i].date);
    if (!leftOut) return;
    Date last = candidates[soonest.front()].date;
    for (std::size_t i : soonest) last = std::max(last, candidates[i].date);
    continuePlanningAt(last);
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
    std::string key = edgeKey(trigger, *event, edge);
    if (auto fired = firedEdges_.find(key); fired != firedEdges_.end() && fired->second == date) return;
    const char* label = edge == Edge::start ? "scheduled start: " : "scheduled end: ";
    Logger::log(label + event->title.value_or("") + ". " + date.description(), __FILE__,
                "processEvents(trigger:events:)", __LINE__, true);

    const double delay = std::max(date.timeIntervalSinceNow(), 0.0);
    unfiredEdges_[key] = {trigger.id, {date, RunLoop::main().uptimeNow() + delay}};
    auto action = std::make_unique<DelayedAction>(delay);
    std::weak_ptr<CalendarObserver> weak = weakSelf<CalendarObserver>();
    action->perform([weak, trigger, event, edge, date] {
        if (auto observer = weak.lock()) observer->fireEdge(trigger, event, edge, date);
    });

    auto found = triggerTimers_.find(key);
    if (found != triggerTimers_.end()) found->second->cancel();
    triggerTimers_[key] = std::move(action);
}

void CalendarObserver::fireEdge(const ShortcutData& trigger, const std::shared_ptr<EKEvent>& event, Edge edge,
                                Date date) {
    std::string key = edgeKey(trigger, *event, edge);
    firedEdges_[key] = date;
    unfiredEdges_.erase(key);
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
