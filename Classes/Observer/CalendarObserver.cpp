#include "CalendarObserver.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>

#include "Logger.h"
#include "RunLoop.h"

namespace {

using SD = ShortcutData;

// Lower case by the Unicode default mapping, whatever the user's locale.
std::string lowercased(const std::string& text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    unicode.toLower(icu::Locale::getRoot());
    std::string result;
    unicode.toUTF8String(result);
    return result;
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

}  // namespace

CalendarObserver::CalendarObserver() : calendarStore_(std::make_shared<CalendarStore>()) {}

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
}

void CalendarObserver::observeEvents() {
    stopTimers();
    std::uint64_t planning = ++planning_;
    if (triggers().empty()) return;

    std::weak_ptr<CalendarObserver> weak = weakSelf<CalendarObserver>();
    refreshTimer_ = Timer::scheduledTimer(refreshInterval, true, [weak](Timer&) {
        if (auto observer = weak.lock()) observer->observeEvents();
    });
    refreshTimer_->addTo(RunLoop::main(), RunLoop::Mode::common);

    Date now = Date::now();
    plannedFrom_ = now;
    for (const auto& trigger : triggers()) {
        const auto* calendar = trigger.type.as<SD::Calendar>();
        if (!calendar) continue;
        calendarStore_->eventsFor(calendar->calendarID, now, now + lookAhead,
                                  [weak, planning, trigger](const std::vector<std::shared_ptr<EKEvent>>& events) {
                                      auto self = weak.lock();
                                      // A fetch of an earlier planning must not plan beside this one.
                                      if (self && planning == self->planning_) self->eventsFetched(trigger, events);
                                  });
    }
}

void CalendarObserver::eventsFetched(const ShortcutData& trigger, const std::vector<std::shared_ptr<EKEvent>>& events) {
    const auto* payload = trigger.type.as<SD::Calendar>();
    if (payload->title.empty()) {
        processEvents(trigger, events);
        return;
    }
    std::string filter = lowercased(payload->title);
    std::vector<std::shared_ptr<EKEvent>> matching;
    for (const auto& event : events) {
        if (lowercased(event->title.value_or("")).find(filter) != std::string::npos) matching.push_back(event);
    }
    processEvents(trigger, matching);
}

void CalendarObserver::processEvents(const ShortcutData& trigger, const std::vector<std::shared_ptr<EKEvent>>& events) {
    const auto* calendar = trigger.type.as<SD::Calendar>();
    if (!calendar || events.empty()) return;
    // Future as seen when the planning began: an edge that passed while the
    // fetch ran fires at once instead of falling between two plans.
    Date from = std::min(plannedFrom_.value_or(Date::now()), Date::now());
    for (const auto& event : events) {
        Date start = event->startDate + calendar->startOffset;
        Date end = event->endDate + calendar->endOffset;
        if (start > from) plan(trigger, event, Edge::start, start);
        if (end > from) plan(trigger, event, Edge::end, end);
    }
}

void CalendarObserver::plan(const ShortcutData& trigger, const std::shared_ptr<EKEvent>& event, Edge edge, Date date) {
    const char* label = edge == Edge::start ? "scheduled start: " : "scheduled end: ";
    Logger::log(label + event->title.value_or("") + ". " + date.description(), __FILE__,
                "processEvents(trigger:events:)", __LINE__, true);

    auto action = std::make_unique<DelayedAction>(std::max(date.timeIntervalSinceNow(), 0.0));
    std::weak_ptr<CalendarObserver> weak = weakSelf<CalendarObserver>();
    action->perform([weak, trigger, event, edge] {
        if (auto observer = weak.lock()) observer->fireEdge(trigger, event, edge);
    });

    std::string key = trigger.id + "_" + event->calendarItemIdentifier() + "_" +
                      number(event->occurrenceDate().timeIntervalSinceReferenceDate()) +
                      (edge == Edge::start ? "_start" : "_end");
    auto found = triggerTimers_.find(key);
    if (found != triggerTimers_.end()) found->second->cancel();
    triggerTimers_[key] = std::move(action);
}

void CalendarObserver::fireEdge(const ShortcutData& trigger, const std::shared_ptr<EKEvent>& event, Edge edge) {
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
