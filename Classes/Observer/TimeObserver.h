#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Calendar.h"
#include "ClockSet.h"
#include "DateFormatter.h"
#include "NotificationCenter.h"
#include "ObserverBase.h"
#include "RunLoop.h"
#include "Timer.h"

// Time triggers: each trigger's repeat rule becomes a short plan of one-shot
// wall-clock timers (8 hours, 7 days, 7 days of a week or 30 minutes ahead),
// filtered by weekdays and a daily window, rebuilt every 600 s, whenever the
// list changes and when the system's time zone changes. Hourly and minute
// steps are real time (the hour repeated in autumn has both passes planned);
// days keep their wall time. Around sleep it drops its timers; at wake it
// fires once each trigger whose planned time passed during sleep and that
// asks for it, then plans again. Times that pass while the process is
// stopped, or that a late loop runs together, run a trigger once. A set of
// the wall clock goes by ClockSet's rule: a trigger whose planned times a
// near set forward passed runs once; after one back, a rule of every N
// minutes or hours goes on at its next times, while a time of day or week
// that ran does not run again (while its rule is unchanged); a far set
// forward is a wake, one far back a new time.
//
// Keeps the base list setter; the engine restarts it when its list changed.
// Owned by std::shared_ptr; its timers hold it weakly, its registrations end
// with it. Main thread.
class TimeObserver : public ObserverBase {
public:
    static constexpr double refreshInterval = 600.0;

    // One planned timer.
    struct PendingTrigger {
        // The trigger as it was when planned.
        ShortcutData data;
        std::shared_ptr<Timer> timer;
        Date fireDate;
        bool fireIfMissed = false;
        // Its timer fired: it is never fired again as missed.
        bool fired = false;
    };

    TimeObserver();
    ~TimeObserver() override;

    // Plans the timers of the current list anew.
    virtual void updateTimers();
    // Plans one candidate time of `trigger`, or skips it (past, weekday,
    // window).
    virtual void scheduleTimer(const DateComponents& components, const ShortcutData& trigger, bool fireIfMissed);
    // Drops the refresh timer and every planned timer.
    virtual void invalidateTimers();
    virtual void willStartSleeping(const Notification& notif);
    virtual void didWakeFromSleep(const Notification& notif);

    // The plan, in trigger order and then time order; fired entries stay
    // until the next rebuild.
    const std::vector<PendingTrigger>& pendingTriggers() const { return pendingTriggers_; }
    const std::shared_ptr<Timer>& refreshTimer() const { return refreshTimer_; }
    // "EEE yyyyMMdd HH:mm" as the locale orders it; for log texts and the
    // time form.
    const DateFormatter& timeFormatter() const { return timeFormatter_; }

private:
    void plan(const ShortcutData& trigger, const ShortcutData::Timed& timed);
    void timerFired(const Timer& timer);
    // Runs `trigger` once for all its planned times that have passed and
    // not run.
    void runOnce(ShortcutData trigger);
    // Fires once each trigger asking for it whose planned time has passed
    // unfired: after a wake or a far set forward.
    void fireMissed();
    // Takes a set of the wall clock that nobody has taken yet.
    void catchUpWithClockSet();
    void clockWasSet();

    std::shared_ptr<Timer> refreshTimer_;
    std::vector<PendingTrigger> pendingTriggers_;
    DateFormatter timeFormatter_;
    NotificationCenter::ObserverToken sleepObserver_;
    NotificationCenter::ObserverToken wakeObserver_;
    NotificationCenter::ObserverToken timeZoneObserver_;
    // Between a sleep and the wake that follows it.
    bool asleep_ = false;
    // By trigger id, for rules of a time of day or week: how far it ran
    // under the rule it had then.
    struct Ran {
        ShortcutData::Timed rule;
        FiredMark mark;
    };
    std::map<std::string, Ran> ran_;
    ClockSetWatch clockWatch_{[this] { clockWasSet(); }};
};
