/*
 * Answers with today's sunrise or sunset at the current location. perform() stores the completion,
 * arms a timeout on the main loop and asks the resolver for one location. Whichever reports first
 * goes through answer(), which takes the completion, so the later one finds nothing to call. Both
 * callbacks hold the intent weakly and the destructor cancels a pending timeout. chooseDate
 * returns the distant past for no answer, which answer() turns into the date error.
 */
#include "SunSetRiseIntent.h"

#include <utility>

#include "RunLoop.h"
#include "StringExtensions.h"
#include "SunCalculator.h"
#include "SunObserver.h"

// A shared_ptr owner is required, because perform() takes weak_from_this(); without one the weak
// pointer is empty and neither callback can reach answer().
std::shared_ptr<SunSetRiseIntent> SunSetRiseIntent::make() {
    return std::shared_ptr<SunSetRiseIntent>(new SunSetRiseIntent());
}

SunSetRiseIntent::SunSetRiseIntent() : locationResolver_(std::make_shared<LocationResolver>()) {}

SunSetRiseIntent::~SunSetRiseIntent() {
    if (wait_) RunLoop::main().cancel(wait_);
}

void SunSetRiseIntent::perform(IntentCompletion<Date> completion) {
    if (!completion) return;
    if (!mode) {
        completion(NeedsValueError{localized(modeDialog)});
        return;
    }
    completion_ = std::move(completion);
    std::weak_ptr<SunSetRiseIntent> weak = weak_from_this();
    wait_ = RunLoop::main().postAfter(locationWaitLimit, [weak] {
        if (auto self = weak.lock()) self->answer(std::nullopt);
    });
    locationResolver_->resolveLocation([weak](const std::optional<CLLocation>& location) {
        auto self = weak.lock();
        if (!self) return;
        if (!location) {
            self->answer(std::nullopt);
            return;
        }
        self->answer(std::pair(location->coordinate().latitude, location->coordinate().longitude));
    });
}

void SunSetRiseIntent::answer(const std::optional<std::pair<double, double>>& coordinate) {
    // Taking the completion out first makes the second report a no-op, whether the timeout comes
    // after the location or the location after the timeout.
    IntentCompletion<Date> completion = std::exchange(completion_, nullptr);
    if (!completion) return;
    RunLoop::main().cancel(std::exchange(wait_, 0));
    const Date now = Date::now();
    Date date = chooseDate(coordinate, *mode, now);
    // The distant past lies far below this limit, so a missing location, a failed calculator or a
    // day without the event all end in the error text.
    if (date.timeIntervalSince(now) < oldestAnswer) {
        completion(IntentError{localized(dateError)});
        return;
    }
    completion(date);
}

Date SunSetRiseIntent::chooseDate(const std::optional<std::pair<double, double>>& coordinate, const std::string& mode,
                                  Date now) {
    if (!coordinate) return Date::distantPast();
    auto calculator = SunCalculator::make(now, coordinate->first, coordinate->second);
    if (!calculator) return Date::distantPast();
    std::optional<Date> event = mode == sunrise ? calculator->sunrise() : calculator->sunset();
    return event.value_or(Date::distantPast());
}
