/*
 * Resolves locations for callers and plans sunrise and sunset triggers as one-shot main-loop
 * timers. updateLocation arms the midnight timer, asks LocationResolver and, on the answer, stores
 * the coordinate, replans through rescheduleTimers and decides on a retry. rescheduleTimers
 * computes each of the planned days at noon and hands each event time to scheduleTimer, which
 * skips past times and events already fired. timerFired records the day and event in lastFirings_
 * before firing. The midnight timer replans from what is known and then asks for the location
 * again.
 */
#include "SunObserver.h"

#include <algorithm>
#include <utility>

#include "DateExtensions.h"
#include "Logger.h"
#include "RunLoop.h"
#include "SunCalculator.h"

// LocationResolver

LocationResolver::LocationResolver() : locationManager_(CLLocationManager::make()) {}

// Stops any request still running.
LocationResolver::~LocationResolver() { locationManager_->stopUpdatingLocation(); }

void LocationResolver::resolveLocation(Completion completion) {
    // Replaces any waiting completion, which is then never called.
    completionHandler_ = std::move(completion);
    locationManager_->stopUpdatingLocation();
    locationManager_->setDesiredAccuracy(kCLLocationAccuracyKilometer);
    // The delegate is held weakly, so the resolver must be owned by a shared_ptr for
    // weak_from_this to work.
    locationManager_->setDelegate(weak_from_this());
    locationManager_->requestLocation();
}

void LocationResolver::locationManager(CLLocationManager&, const std::vector<CLLocation>& didUpdateLocations) {
    // Taken out before the call: the completion may start the next request.
    Completion completion = std::exchange(completionHandler_, nullptr);
    if (!completion) return;
    if (didUpdateLocations.empty()) {
        completion(std::nullopt);
    } else {
        // The last element is the most recent location.
        completion(didUpdateLocations.back());
    }
}

void LocationResolver::locationManager(CLLocationManager&, const CLError& didFailWithError) {
    Completion completion = std::exchange(completionHandler_, nullptr);
    // The completion gets nothing before the failure is logged.
    if (completion) completion(std::nullopt);
    Logger::log(didFailWithError.localizedDescription, __FILE__, "locationManager(_:didFailWithError:)", __LINE__,
                true);
}

// SunObserver

SunObserver::SunObserver() : locationResolver_(std::make_shared<LocationResolver>()) {}

SunObserver::~SunObserver() {
    invalidateTimers();
    if (dailyTimer_) dailyTimer_->invalidate();
    if (retry_) RunLoop::main().cancel(retry_);
}

void SunObserver::invalidateTimers() {
    for (const auto& timer : timers_) timer->invalidate();
    timers_.clear();
}

void SunObserver::updateLocation() {
    // With no triggers every timer is dropped; retryWithoutPlace then finds no placeless trigger,
    // cancels any pending retry and resets the delay.
    if (triggers().empty()) {
        invalidateTimers();
        if (dailyTimer_) dailyTimer_->invalidate();
        dailyTimer_.reset();
        retryWithoutPlace();
        return;
    }
    // Planned before the answer: an answer that never comes must not keep
    // the triggers unplanned for good.
    scheduleDailyPlanning();
    std::weak_ptr<SunObserver> weak = weakSelf<SunObserver>();
    locationResolver_->resolveLocation([weak](const std::optional<CLLocation>& location) {
        auto self = weak.lock();
        if (!self) return;
        // A failed answer clears the last location, so triggers fall back on their stored
        // coordinates.
        self->lastLocation_ = location ? std::optional(location->coordinate()) : std::nullopt;
        self->rescheduleTimers();
        // Decided after each answer: still no location and a trigger without a stored coordinate
        // means another request later.
        self->retryWithoutPlace();
    });
}

void SunObserver::retryWithoutPlace() {
    RunLoop& loop = RunLoop::main();
    // At most one retry is pending.
    if (retry_) loop.cancel(retry_);
    retry_ = 0;
    // Placeless: no location answer and at least one sun trigger missing latitude or longitude.
    const bool placeless = !lastLocation_ && std::any_of(triggers().begin(), triggers().end(), [](const ShortcutData& t) {
        const auto* sun = t.type.as<ShortcutData::SunState>();
        return sun && !(sun->latitude && sun->longitude);
    });
    if (!placeless) {
        retryDelay_ = firstRetryDelay;
        return;
    }
    std::weak_ptr<SunObserver> weak = weakSelf<SunObserver>();
    // Successive waits run 60, 120, 240, 480, 900, 900 seconds.
    retry_ = loop.postAfter(retryDelay_, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->retry_ = 0;
        self->updateLocation();
    });
    retryDelay_ = std::min(retryDelay_ * 2, longestRetryDelay);
}

void SunObserver::rescheduleTimers() {
    invalidateTimers();
    // Marks of triggers no longer listed are dropped, keeping lastFirings_ to the list.
    std::erase_if(lastFirings_, [this](const auto& entry) {
        return std::none_of(triggers().begin(), triggers().end(),
                            [&](const ShortcutData& trigger) { return trigger.id == entry.first; });
    });
    // An empty list leaves the timers cleared and asks for no new ones.
    if (triggers().empty()) return;
    scheduleDailyPlanning();

    const Calendar calendar = Calendar::current();
    const DateComponents today = dateComponents(Date::now());
    if (!today.day) return;
    for (const ShortcutData& trigger : triggers()) {
        const auto* sun = trigger.type.as<ShortcutData::SunState>();
        if (!sun) continue;
        std::optional<CLLocationCoordinate2D> coordinate = lastLocation_;
        // The location answer wins over the trigger's stored coordinate.
        if (!coordinate && sun->latitude && sun->longitude) coordinate = {*sun->latitude, *sun->longitude};
        if (!coordinate) continue;

        // What fires: the trigger as planned, carrying the coordinate used.
        ShortcutData copy{.id = trigger.id,
                          .name = trigger.name,
                          .shortcutID = trigger.shortcutID,
                          .lastRun = std::nullopt,
                          .enabled = trigger.enabled,
                          .type = ShortcutData::SunState{.event = sun->event,
                                                         .offset = sun->offset,
                                                         .latitude = coordinate->latitude,
                                                         .longitude = coordinate->longitude},
                          .runWhenLocked = trigger.runWhenLocked};

        // Each day's own sunrise or sunset: they move by minutes a day, and
        // a day may have none.
        for (int day = 0; day < plannedDays; ++day) {
            // Noon of today plus `day`: day 2 gives the day after tomorrow at 12:00:00, away from
            // midnight.
            DateComponents noon = today;
            noon.day = *today.day + day;
            noon.hour = 12;
            noon.minute = 0;
            noon.second = 0;
            std::optional<Date> noonDate = calendar.date(noon);
            if (!noonDate) continue;
            auto calculator = SunCalculator::make(*noonDate, coordinate->latitude, coordinate->longitude, calendar);
            if (!calculator) break;  // no place on Earth: no day will do
            std::optional<Date> event = sun->event == ShortcutData::SunState::Event::sunrise ? calculator->sunrise()
                                                                                              : calculator->sunset();
            // A day without this event (polar day or night) is skipped; later days are still
            // tried.
            if (!event) continue;
            // The offset moves the time: a sunset at 18:40 with offset -600 is planned at 18:30.
            scheduleTimer(dateComponents(event->addingTimeInterval(sun->offset.value_or(0))), copy);
        }
    }
}

void SunObserver::scheduleTimer(const DateComponents& components, const ShortcutData& trigger) {
    std::optional<Date> date = Calendar::current().date(components);
    // Past and present dates are never planned.
    if (!date || !(date->timeIntervalSinceNow() > 0)) return;
    auto last = lastFirings_.find(trigger.id);
    // A time whose day and event match the last firing is left out: a sunset fired at 18:40:00,
    // replanned at 18:40:01, gives the same day and is skipped.
    if (last != lastFirings_.end() && firing(trigger, *date) == last->second) return;
    Logger::log(date->description(), __FILE__, "scheduleTimer(components:trigger:)", __LINE__, true);
    std::weak_ptr<SunObserver> weak = weakSelf<SunObserver>();
    auto timer = Timer::make(*date, 0, false, [weak, trigger](Timer& timer) {
        if (auto self = weak.lock()) self->timerFired(timer, trigger);
    });
    timer->addTo(RunLoop::main(), RunLoop::Mode::common);
    timers_.push_back(std::move(timer));
}

std::optional<SunObserver::Firing> SunObserver::firing(const ShortcutData& trigger, Date date) {
    const auto* sun = trigger.type.as<ShortcutData::SunState>();
    if (!sun) return std::nullopt;
    // Subtracting the offset maps back to the event's day: a sunset at 23:50 with offset +1200
    // fires at 00:10, but counts for the day of 23:50.
    return Firing{Calendar::current().startOfDay(date.addingTimeInterval(-sun->offset.value_or(0))), sun->event};
}

void SunObserver::timerFired(const Timer& timer, const ShortcutData& trigger) {
    // Its planned date: a timer that fires late still fired for its own day.
    if (auto fired = firing(trigger, timer.fireDate())) lastFirings_[trigger.id] = *fired;
    fire(trigger);
}

std::optional<Date> SunObserver::nextDailyPlanning() const {
    if (!dailyTimer_ || !dailyTimer_->isValid()) return std::nullopt;
    return dailyTimer_->fireDate();
}

void SunObserver::scheduleDailyPlanning() {
    const Calendar calendar = Calendar::current();
    // Midnight is the start of tomorrow.
    std::optional<Date> midnight = calendar.date(Calendar::Component::day, 1, calendar.startOfDay(Date::now()));
    if (!midnight) return;
    // An armed timer at the same midnight is kept, so repeated plannings do not recreate it.
    if (dailyTimer_ && dailyTimer_->isValid() && dailyTimer_->fireDate() == *midnight) return;
    if (dailyTimer_) dailyTimer_->invalidate();
    std::weak_ptr<SunObserver> weak = weakSelf<SunObserver>();
    dailyTimer_ = Timer::make(*midnight, 0, false, [weak](Timer&) {
        if (auto self = weak.lock()) self->dailyPlanning();
    });
    dailyTimer_->addTo(RunLoop::main(), RunLoop::Mode::common);
}

void SunObserver::dailyPlanning() {
    // The new day's times at once from what is known, then again once the
    // location has answered (it may have changed, or may never answer).
    rescheduleTimers();
    // Replanned once more after the location answers.
    updateLocation();
}
