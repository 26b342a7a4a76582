/*
 * Keeps one process-wide location backend behind a mutex and implements the manager and the
 * simulated service declared in the header. A manager sends each one-shot request to the backend
 * installed at that moment and keeps that backend with the request id, so cancelling reaches the
 * same backend after another is installed. SimulatedLocationService records every request, decides
 * its answer from the current behaviour, and posts delivery to the main loop. Each request stays
 * in waiting_ until delivered, so a cancel before then suppresses it. makeSystemLocationBackend
 * picks GeoClue when a system bus exists, else a simulated service that fails.
 */
#include "CLLocationManager.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "GeoClueLocation.h"
#include "RunLoop.h"

namespace {

std::mutex gBackendMutex;

std::shared_ptr<CLLocationBackend>& backendSlot() {
    // Built on first use. The slot starts as a NoAnswer simulated service and is never empty,
    // because install replaces null with a new simulated service.
    static std::shared_ptr<CLLocationBackend> backend = std::make_shared<SimulatedLocationService>();
    return backend;
}

}  // namespace

bool CLLocationCoordinate2DIsValid(CLLocationCoordinate2D coordinate) {
    // NaN fails isfinite; (91, 0) fails on latitude, while (0, -180) is valid.
    return std::isfinite(coordinate.latitude) && std::isfinite(coordinate.longitude) &&
           std::fabs(coordinate.latitude) <= 90 && std::fabs(coordinate.longitude) <= 180;
}

std::shared_ptr<CLLocationBackend> currentLocationBackend() {
    std::lock_guard lock(gBackendMutex);
    // Returns a copy, so the caller keeps the backend alive even if it is replaced right after.
    return backendSlot();
}

std::shared_ptr<CLLocationBackend> installLocationBackend(std::shared_ptr<CLLocationBackend> backend) {
    if (!backend) backend = std::make_shared<SimulatedLocationService>();
    std::lock_guard lock(gBackendMutex);
    // The previous backend is returned so ScopedLocationBackend can put it back.
    return std::exchange(backendSlot(), std::move(backend));
}

// CLLocationManager

std::shared_ptr<CLLocationManager> CLLocationManager::make() {
    // Plain new because the constructor is private to make_shared.
    return std::shared_ptr<CLLocationManager>(new CLLocationManager());
}

CLLocationManager::~CLLocationManager() { stopUpdatingLocation(); }

CLAuthorizationStatus CLLocationManager::authorizationStatus() const {
    return currentLocationBackend()->authorizationStatus();
}

void CLLocationManager::requestLocation() {
    // Only one request at a time: the earlier one is cancelled, so its answer never reaches the
    // delegate.
    stopUpdatingLocation();
    requestBackend_ = currentLocationBackend();
    std::weak_ptr<CLLocationManager> weak = weak_from_this();
    // request_ is set once this returns; completions never run inside the call, so answered()
    // cannot run before request_ is set. The callback holds the manager weakly and drops the
    // answer if it is gone.
    request_ = requestBackend_->requestLocation(desiredAccuracy_, [weak](const CLLocationResult& result) {
        if (auto self = weak.lock()) self->answered(result);
    });
}

void CLLocationManager::stopUpdatingLocation() {
    if (request_ && requestBackend_) requestBackend_->cancelRequest(*request_);
    request_.reset();
    requestBackend_.reset();
}

void CLLocationManager::answered(const CLLocationResult& result) {
    // Cleared before the delegate runs, so a new request made from the delegate is not wiped
    // afterwards.
    request_.reset();
    requestBackend_.reset();
    auto delegate = delegate_.lock();
    if (!delegate) return;
    if (const auto* location = std::get_if<CLLocation>(&result)) {
        delegate->locationManager(*this, std::vector<CLLocation>{*location});
    } else {
        delegate->locationManager(*this, std::get<CLError>(result));
    }
}

// SimulatedLocationService

SimulatedLocationService::SimulatedLocationService(Behavior behavior) : behavior_(std::move(behavior)) {}

void SimulatedLocationService::setBehavior(Behavior behavior) {
    std::lock_guard lock(mutex_);
    behavior_ = std::move(behavior);
}

std::vector<CLLocationAccuracy> SimulatedLocationService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t SimulatedLocationService::waitingRequestCount() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

CLAuthorizationStatus SimulatedLocationService::authorizationStatus() {
    std::lock_guard lock(mutex_);
    // Answer means authorizedAlways and Denied means denied; Failure and NoAnswer report
    // notDetermined.
    if (std::holds_alternative<Denied>(behavior_)) return CLAuthorizationStatus::denied;
    if (std::holds_alternative<Answer>(behavior_)) return CLAuthorizationStatus::authorizedAlways;
    return CLAuthorizationStatus::notDetermined;
}

CLLocationBackend::RequestID SimulatedLocationService::requestLocation(CLLocationAccuracy desiredAccuracy,
                                                                         Completion completion) {
    RequestID id;
    std::optional<CLLocationResult> result;
    {
        std::lock_guard lock(mutex_);
        id = nextRequest_++;
        requests_.push_back(desiredAccuracy);
        // Every request waits here, answered ones too, until its posted delivery removes it; under
        // NoAnswer it stays until answerWaitingRequests or a cancel.
        waiting_.emplace(id, std::move(completion));
        if (const auto* answer = std::get_if<Answer>(&behavior_)) {
            // Echoes the requested accuracy: 1000 gives horizontalAccuracy 1000, while
            // kCLLocationAccuracyBest gives -1, meaning unknown.
            result = CLLocation(answer->coordinate, desiredAccuracy);
        } else if (const auto* failure = std::get_if<Failure>(&behavior_)) {
            result = CLError{CLError::Code::locationUnknown, failure->description};
        } else if (std::holds_alternative<Denied>(behavior_)) {
            result = CLError{CLError::Code::denied, "location access denied"};
        }
    }
    // Delivery is posted outside the lock, since deliver() takes the lock again inside its task.
    if (result) deliver(id, std::move(*result));
    return id;
}

void SimulatedLocationService::cancelRequest(RequestID request) {
    std::lock_guard lock(mutex_);
    waiting_.erase(request);
}

void SimulatedLocationService::answerWaitingRequests(const CLLocationResult& result) {
    // Ids are copied under the lock; a request cancelled before its posted task runs still gets
    // nothing.
    std::vector<RequestID> ids;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, completion] : waiting_) ids.push_back(id);
    }
    for (RequestID id : ids) deliver(id, result);
}

void SimulatedLocationService::deliver(RequestID request, CLLocationResult result) {
    // As a real service answers: later, on the main loop, unless cancelled by then.
    std::weak_ptr<SimulatedLocationService> weak = weak_from_this();
    RunLoop::main().post([weak, request, result = std::move(result)] {
        auto self = weak.lock();
        if (!self) return;
        Completion completion;
        {
            std::lock_guard lock(self->mutex_);
            auto it = self->waiting_.find(request);
            // Already answered or cancelled: skipping here keeps each completion to at most one
            // call.
            if (it == self->waiting_.end()) return;
            completion = std::move(it->second);
            self->waiting_.erase(it);
        }
        // Runs without the lock held, so the completion may request or cancel again.
        completion(result);
    });
}

std::shared_ptr<CLLocationBackend> makeSystemLocationBackend(std::string* label) {
    std::string error;
    if (auto bus = dbus::Bus::shared(dbus::BusKind::system, &error)) {
        auto service = GeoClueLocationService::make(bus);
        // Not waited for: GeoClue's absence is logged once the bus answers.
        if (label) *label = "location: GeoClue2, else stored coordinates";
        service->checkService([](bool available) {
            if (!available) std::fprintf(stderr, "location: no GeoClue2 on the system bus (stored coordinates)\n");
        });
        // Returned without waiting for the check; if GeoClue is missing, requests fail on their
        // own.
        return service;
    }
    if (label) *label = "location: none (no system bus; stored coordinates)";
    // With no bus, every request fails with locationUnknown and the bus error text.
    return std::make_shared<SimulatedLocationService>(
        SimulatedLocationService::Failure{"no location service: " + error});
}
