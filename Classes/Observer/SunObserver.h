#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CLLocationManager.h"
#include "Calendar.h"
#include "ObserverBase.h"
#include "RunLoop.h"
#include "Timer.h"

// One location at a time, at kilometre accuracy: the sun observer's, and
// what the sun and Wi-Fi forms and the sun action ask for. A new request
// replaces the completion of one still waiting; that one is never called.
//
// Owned by std::shared_ptr (its location manager holds it weakly as its
// delegate). Main thread: completions arrive on the main loop. A request
// still waiting when it goes is cancelled.
class LocationResolver : public CLLocationManagerDelegate, public std::enable_shared_from_this<LocationResolver> {
public:
    using Completion = std::function<void(const std::optional<CLLocation>& location)>;

    LocationResolver();
    ~LocationResolver() override;
    LocationResolver(const LocationResolver&) = delete;
    LocationResolver& operator=(const LocationResolver&) = delete;

    // Calls `completion` once, later, with the location or with nothing
    // (refused, unavailable, failed; the failure is logged).
    void resolveLocation(Completion completion);

    // The forms read its authorizationStatus().
    const std::shared_ptr<CLLocationManager>& locationManager() const { return locationManager_; }

    void locationManager(CLLocationManager& manager, const std::vector<CLLocation>& didUpdateLocations) override;
    void locationManager(CLLocationManager& manager, const CLError& didFailWithError) override;

private:
    std::shared_ptr<CLLocationManager> locationManager_;
    Completion completionHandler_;
};

// Sunrise and sunset triggers. For each trigger it plans one-shot timers at
// the sunrise or sunset (plus the trigger's offset) of today and the next
// two days, each computed for its own day, at the current location or,
// without one, the trigger's stored coordinate. It plans anew whenever the
// engine hands it a changed list (after asking for the location) and once a
// day at midnight, so a day without sunrise or sunset, or a location answer
// that never comes, does not stop a trigger for good. Each trigger fires at
// most once per day and event: a plan made after a firing (with a fix that
// moved the sunset a second later) leaves out what already fired. While a
// trigger has no place at all (no location answer, none stored), it asks
// again after 1 minute, then twice as long each time up to 15 minutes, so
// such a trigger is planned soon after a location service answers.
// Keeps the base list setter; the engine restarts it when its list changed.
//
// Owned by std::shared_ptr; its timers and the location answer hold it
// weakly. Main thread; its timers are invalidated when it goes.
class SunObserver : public ObserverBase {
public:
    // Days planned ahead, today included.
    static constexpr int plannedDays = 3;
    // The waits before asking again while a trigger has no place.
    static constexpr double firstRetryDelay = 60;
    static constexpr double longestRetryDelay = 900;

    SunObserver();
    ~SunObserver() override;

    // Asks for the location and plans the triggers when it arrives. With no
    // triggers, ends every plan instead and asks nothing.
    virtual void updateLocation();
    // Plans every trigger anew from what it knows now.
    virtual void rescheduleTimers();
    // A timer firing `trigger` at the date of `components`, when that lies
    // in the future and the trigger's event of that day has not fired yet
    // (the date is logged).
    virtual void scheduleTimer(const DateComponents& components, const ShortcutData& trigger);

    // Every timer of the last planning, in planning order; fired ones stay
    // until the next planning.
    const std::vector<std::shared_ptr<Timer>>& timers() const { return timers_; }
    const std::shared_ptr<LocationResolver>& locationResolver() const { return locationResolver_; }
    // The last location answer; absent at first and after a failed one.
    const std::optional<CLLocationCoordinate2D>& lastLocation() const { return lastLocation_; }
    // When the next daily planning runs; absent without triggers.
    std::optional<Date> nextDailyPlanning() const;

private:
    // The day and event a trigger last fired for.
    struct Firing {
        Date day;
        ShortcutData::SunState::Event event;
        bool operator==(const Firing&) const = default;
    };
    // The day and event of a firing of `trigger` at `date`: the event's own
    // day, before the offset.
    static std::optional<Firing> firing(const ShortcutData& trigger, Date date);
    void timerFired(const Timer& timer, const ShortcutData& trigger);
    void invalidateTimers();
    void scheduleDailyPlanning();
    void dailyPlanning();
    // Asks again later while a trigger has no place; stops asking otherwise.
    void retryWithoutPlace();

    std::vector<std::shared_ptr<Timer>> timers_;
    std::shared_ptr<LocationResolver> locationResolver_;
    std::optional<CLLocationCoordinate2D> lastLocation_;
    std::shared_ptr<Timer> dailyTimer_;
    RunLoop::TimerID retry_ = 0;
    double retryDelay_ = firstRetryDelay;
    // By trigger id; only for triggers in the list.
    std::map<std::string, Firing> lastFirings_;
};
