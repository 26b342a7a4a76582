/*
 * Races the resolver's answer against a timer on the main run loop. After waitLimit seconds the
 * timer hands the completion no location; the resolver's answer cancels that timer and hands over
 * what it found.
 */
#include "FormLocationRequest.h"

#include <utility>

FormLocationRequest::FormLocationRequest() : locationResolver_(std::make_shared<LocationResolver>()) {}

FormLocationRequest::~FormLocationRequest() {
    if (wait_) RunLoop::main().cancel(wait_);
}

void FormLocationRequest::request(LocationResolver::Completion completion) {
    RunLoop& loop = RunLoop::main();
    if (wait_) loop.cancel(wait_);
    auto shared = std::make_shared<LocationResolver::Completion>(std::move(completion));
    RunLoop::TimerID wait = loop.postAfter(waitLimit, [shared] { (*shared)(std::nullopt); });
    wait_ = wait;
    // Captures this request's own timer id, so a late answer cancels only its own wait, never one
    // posted by a newer request.
    locationResolver_->resolveLocation([shared, wait](const std::optional<CLLocation>& location) {
        RunLoop::main().cancel(wait);
        (*shared)(location);
    });
}

bool FormLocationRequest::accessRefused() const {
    CLAuthorizationStatus status = locationResolver_->locationManager()->authorizationStatus();
    return status == CLAuthorizationStatus::denied || status == CLAuthorizationStatus::restricted;
}
