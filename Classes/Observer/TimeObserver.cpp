#include "TimeObserver.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "DateExtensions.h"
#include "Logger.h"
#include "NSWorkspace.h"
#include "TimeZone.h"

namespace {

using Timed = ShortcutData::Timed;

// start + (count - 1) * step, the last value a plan reaches; absent when
// it does not fit.
std::optional<std::int64_t> lastStep(std::int64_t start, std::int64_t step, std::int64_t count) {
    std::int64_t span = 0, last = 0;
    if (__builtin_mul_overflow(step, count - 1, &span) || __builtin_add_overflow(start, span, &last)) {
        return std::nullopt;
    }
    return last;
}

// (now - start) / step, to the nearest whole number, halves away from zero,
// times step: where the plan of a multiplied rule starts.
std::optional<std::int64_t> alignedStart(std::int64_t start, std::int64_t now, std::int64_t step) {
    std::int64_t difference = 0, offset = 0, aligned = 0;
    if (__builtin_sub_overflow(now, start, &difference)) return std::nullopt;
    double steps = std::round(double(difference) / double(step));
    if (!(std::fabs(steps) < 9.0e18)) return std::nullopt;
    if (__builtin_mul_overflow(std::int64_t(steps), step, &offset) || __builtin_add_overflow(start, offset, &aligned)) {
        return std::nullopt;
    }
    return aligned;
}

// Runs at a time of day or of a week, as against every N minutes or
// hours. After a near set back only such a time that ran is kept from running
// again; a repeating rule goes on at its next times, as cron does.
bool isFixedTime(const Timed& timed) {
    return timed.type == Timed::RepeatType::day || timed.type == Timed::RepeatType::week;
}

std::string weekdaySet(const std::set<std::int64_t>& weekdays) {
    std::string text = "[";
    for (auto it = weekdays.begin(); it != weekdays.end(); ++it) {
        if (it != weekdays.begin()) text += ", ";
        text += std::to_string(*it);
    }
    return text + "]";
}

}  // namespace

TimeObserver::TimeObserver() {
    timeFormatter_.setDateFormat(
        DateFormatter::dateFormat("EEE yyyyMMdd HH:mm", 0, std::nullopt).value_or("EEE yyyy-MM-dd HH:mm"));
    // For the observer's whole life; the tokens end with it.
    auto& workspace = NSWorkspace::shared().notificationCenter();
    sleepObserver_ = workspace.addObserver(NSWorkspaceWillSleepNotification,
                                           [this](const Notification& n) { willStartSleeping(n); });
    wakeObserver_ =
        workspace.addObserver(NSWorkspaceDidWakeNotification, [this](const Notification& n) { didWakeFromSleep(n); });
    // The plan holds wall-clock dates of the old zone's days and hours.
    timeZoneObserver_ = NotificationCenter::defaultCenter().addObserver(
        NSSystemTimeZoneDidChangeNotification, [this](const Notification&) {
            if (!triggers().empty()) updateTimers();
        });
}

TimeObserver::~TimeObserver() { invalidateTimers(); }

void TimeObserver::updateTimers() {
    // What a set of the clock passed runs before the plan that drops it.
    catchUpWithClockSet();
    CADENSOR_LOG(std::to_string(triggers().size()), true);
    invalidateTimers();

    const std::vector<ShortcutData> list = triggers();
    std::erase_if(ran_, [&list](const auto& entry) {
        return std::none_of(list.begin(), list.end(), [&](const ShortcutData& t) { return t.id == entry.first; });
    });
    for (const auto& trigger : list) {
        if (const auto* timed = trigger.type.as<Timed>()) plan(trigger, *timed);
    }

    // Scheduled after the plan: a planned time that falls on a refresh
    // fires before the refresh drops it from the next plan.
    std::weak_ptr<ObserverBase> weak = weak_from_this();
    refreshTimer_ = Timer::make(Date::now().addingTimeInterval(refreshInterval), refreshInterval, true, [weak](Timer&) {
        if (auto self = std::static_pointer_cast<TimeObserver>(weak.lock())) self->updateTimers();
    });
    refreshTimer_->addTo(RunLoop::main(), RunLoop::Mode::common);
}

void TimeObserver::plan(const ShortcutData& trigger, const Timed& timed) {
    const std::int64_t m = timed.multiplier && *timed.multiplier > 1 ? *timed.multiplier : 1;
    const bool missed = timed.fireIfMissed.value_or(false);
    const DateComponents n = dateComponents(Date::now());
    DateComponents s = dateComponents(timed.fireDate);
    if (!n.year || !n.month || !n.day || !n.hour || !n.minute || !s.hour || !s.minute) {
        CADENSOR_LOG(trigger.name + " unplannable. reason: fire date " + timed.fireDate.description(), true);
        return;
    }
    // Today at the fire date's hour and minute.
    s.year = n.year;
    s.month = n.month;
    s.day = n.day;
    s.second = 0;

    // Each candidate is s with one field at start + i * step.
    std::optional<std::int64_t> DateComponents::*field = &DateComponents::hour;
    std::optional<std::int64_t> start;
    std::int64_t step = m, count = 0;
    switch (timed.type) {
    case Timed::RepeatType::hour:
        start = alignedStart(*s.hour, *n.hour, m);
        count = 8;
        break;
    case Timed::RepeatType::day:
        field = &DateComponents::day;
        start = *s.day;
        count = 7;
        break;
    case Timed::RepeatType::week:
        // The weekdays pick the days; the multiplier takes no part.
        field = &DateComponents::day;
        start = *s.day;
        step = 1;
        count = 7;
        break;
    case Timed::RepeatType::minute:
        s.hour = n.hour;
        field = &DateComponents::minute;
        start = alignedStart(*s.minute, *n.minute, m);
        count = 30;
        break;
    }
    if (field != &DateComponents::day) {
        // Hours and minutes count on in the offset in force now, so they are
        // real ones: the hour repeated in autumn runs twice and the one
        // skipped in spring is not waited for.
        s.timeZone = TimeZone::withSecondsFromGMT(sharedCalendar().timeZone().secondsFromGMT(Date::now()));
    }
    if (!start || !lastStep(*start, step, count)) {
        CADENSOR_LOG(trigger.name + " unplannable. reason: multiplier " + std::to_string(m), true);
        return;
    }
    for (std::int64_t i = 0; i < count; ++i) {
        DateComponents candidate = s;
        candidate.*field = *start + i * step;
        scheduleTimer(candidate, trigger, missed);
    }
}

void TimeObserver::scheduleTimer(const DateComponents& components, const ShortcutData& trigger, bool fireIfMissed) {
    std::optional<Date> date = Calendar::current().date(components);
    if (!date || !(date->timeIntervalSinceNow() > 0)) return;
    // A wall time that does not exist (the hour skipped in spring) comes
    // out as the next one, which may be planned already: once is enough.
    // A trigger's entries are the last ones of the plan so far.
    for (auto it = pendingTriggers_.rbegin(); it != pendingTriggers_.rend() && it->data.id == trigger.id; ++it) {
        if (it->fireDate == *date) return;
    }
    const DateComponents p = dateComponents(*date);
    // Plans hold thousands of times: texts only for a log that is written.
    const bool logging = FileErrorLogger::isEnabled();
    const std::string text = logging ? timeFormatter_.string(*date) : std::string();

    if (const auto* timed = trigger.type.as<Timed>()) {
        // The clock was set back over times that ran.
        if (auto ran = ran_.find(trigger.id);
            ran != ran_.end() && ran->second.rule == *timed && ran->second.mark.covers(*date)) {
            if (logging) {
                CADENSOR_LOG(trigger.name + " " + text + " skipped. reason: ran before the clock was set back", true);
            }
            return;
        }
        if (timed->weekdays) {
            std::int64_t weekday = p.weekday.value_or(1);
            if (!timed->weekdays->count(weekday)) {
                if (logging)
                    CADENSOR_LOG(trigger.name + " " + text + " skipped. reason: weekday " + std::to_string(weekday) +
                                 " !IN " + weekdaySet(*timed->weekdays),
                             true);
                return;
            }
        }
        if (timed->fromTime && timed->toTime && p.year && p.month && p.day) {
            // A time of the repeated hour's second pass goes by its wall
            // time, as the window's ends do.
            const Date onTheClock = sharedCalendar().date(p).value_or(*date);
            auto onThatDay = [&](Date time) -> std::optional<Date> {
                DateComponents c = dateComponents(time);
                if (!c.hour || !c.minute) return std::nullopt;
                c.year = p.year;
                c.month = p.month;
                c.day = p.day;
                c.second = 0;
                return sharedCalendar().date(c);
            };
            auto from = onThatDay(*timed->fromTime);
            auto to = onThatDay(*timed->toTime);
            if (from && to && (onTheClock < *from || onTheClock > *to)) {
                if (logging)
                    CADENSOR_LOG(trigger.name + " " + text + " skipped. reason: time " + timeFormatter_.string(*from) +
                                 " - " + timeFormatter_.string(*to),
                             true);
                return;
            }
        }
    }

    if (logging) CADENSOR_LOG(trigger.name + " " + text + " scheduled", true);
    // The entry holds the trigger as planned; an invalidated timer never fires.
    std::weak_ptr<ObserverBase> weak = weak_from_this();
    auto timer = Timer::make(*date, 0, false, [weak](Timer& fired) {
        if (auto self = std::static_pointer_cast<TimeObserver>(weak.lock())) self->timerFired(fired);
    });
    timer->addTo(RunLoop::main(), RunLoop::Mode::common);
    pendingTriggers_.push_back(PendingTrigger{trigger, timer, *date, fireIfMissed, false});
}

void TimeObserver::timerFired(const Timer& timer) {
    auto found = std::find_if(pendingTriggers_.begin(), pendingTriggers_.end(),
                              [&](const PendingTrigger& entry) { return entry.timer.get() == &timer; });
    if (found != pendingTriggers_.end()) runOnce(found->data);
}

// A copy of the trigger: firing may lead to a new plan.
void TimeObserver::runOnce(ShortcutData trigger) {
    // Its other times that have passed as well (the process was stopped, the
    // loop ran late, the clock was set forward) are covered by this one run.
    const Date now = Date::now();
    std::optional<Date> last;
    for (auto& entry : pendingTriggers_) {
        if (entry.data.id != trigger.id || entry.fired || entry.fireDate > now) continue;
        entry.fired = true;
        if (entry.timer) entry.timer->invalidate();
        last = last ? std::max(*last, entry.fireDate) : entry.fireDate;
    }
    if (const auto* timed = trigger.type.as<Timed>(); timed && last && isFixedTime(*timed)) {
        auto [ran, added] = ran_.try_emplace(trigger.id, Ran{*timed, {}});
        if (!added && !(ran->second.rule == *timed)) ran->second = Ran{*timed, {}};
        ran->second.mark.fired(*last);
    }
    fire(trigger);
}

void TimeObserver::invalidateTimers() {
    if (refreshTimer_) refreshTimer_->invalidate();
    refreshTimer_.reset();
    for (auto& entry : pendingTriggers_) {
        if (entry.timer) entry.timer->invalidate();
    }
    pendingTriggers_.clear();
}

// Sleep and wake are handled whatever the stored preventSleep says: it only
// keeps the machine from idle sleep, and timers left armed over a real sleep
// would all fire at wake, fireIfMissed or not.
void TimeObserver::willStartSleeping(const Notification&) {
    CADENSOR_LOG(std::to_string(triggers().size()), true);
    asleep_ = true;
    for (auto& entry : pendingTriggers_) {
        if (entry.timer) entry.timer->invalidate();
    }
    if (refreshTimer_) refreshTimer_->invalidate();
    refreshTimer_.reset();
}

void TimeObserver::didWakeFromSleep(const Notification&) {
    asleep_ = false;
    fireMissed();
    updateTimers();
}

void TimeObserver::fireMissed() {
    const Date now = Date::now();
    std::set<std::string> firedIDs;
    // Taken out first: a fired trigger may lead to a new plan.
    const std::vector<PendingTrigger> entries = pendingTriggers_;
    for (const auto& entry : entries) {
        if (!(entry.fireDate < now) || !entry.fireIfMissed || entry.fired || firedIDs.count(entry.data.id)) continue;
        // Under the wake handler's name, where its readers look for it.
        Logger::log("firing missed timer: " + entry.fireDate.description(), __FILE__, "didWakeFromSleep", __LINE__,
                    true);
        firedIDs.insert(entry.data.id);
        runOnce(entry.data);
    }
}

void TimeObserver::catchUpWithClockSet() {
    const ClockSet set = clockWatch_.take();
    switch (set.kind()) {
    case ClockSet::Kind::none:
    case ClockSet::Kind::back:  // the marks keep fixed times that ran from running again
        return;
    case ClockSet::Kind::farBack:
        ran_.clear();
        return;
    case ClockSet::Kind::forward: {
        // What would have fired by itself; times dropped at sleep are the
        // wake's.
        const Date now = Date::now();
        for (std::size_t i = 0; i < pendingTriggers_.size(); ++i) {
            const auto& entry = pendingTriggers_[i];
            if (!entry.fired && entry.fireDate <= now && entry.timer && entry.timer->isValid()) runOnce(entry.data);
        }
        return;
    }
    case ClockSet::Kind::farForward:
        if (!asleep_) fireMissed();
        return;
    }
}

void TimeObserver::clockWasSet() {
    if (clockWatch_.peek().kind() == ClockSet::Kind::none) return;
    // Asleep, the wake plans; with nothing to plan, nothing is due.
    if (asleep_ || (triggers().empty() && pendingTriggers_.empty())) {
        catchUpWithClockSet();
        return;
    }
    updateTimers();
}
