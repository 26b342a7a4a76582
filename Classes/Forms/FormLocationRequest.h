#pragma once

#include <memory>
#include <optional>

#include "RunLoop.h"
#include "SunObserver.h"

// The one-shot location request of a trigger form, through a resolver of
// the form's own, waited for at most `waitLimit`: a location service that
// holds the request (GeoClue waits for its own limit, or for the user to
// answer the desktop's question) must not leave the form's text empty.
// At the limit the completion hears nothing; an answer that comes later
// still reaches it. A new request replaces the one under way.
//
// Owned by its form; the completion must hold the form weakly. Main thread;
// the wait ends, and the request is cancelled, when it goes.
class FormLocationRequest {
public:
    static constexpr double waitLimit = 10;

    FormLocationRequest();
    ~FormLocationRequest();
    FormLocationRequest(const FormLocationRequest&) = delete;
    FormLocationRequest& operator=(const FormLocationRequest&) = delete;

    void request(LocationResolver::Completion completion);
    // Location access is denied or restricted.
    bool accessRefused() const;

    const std::shared_ptr<LocationResolver>& locationResolver() const { return locationResolver_; }

private:
    const std::shared_ptr<LocationResolver> locationResolver_;
    RunLoop::TimerID wait_ = 0;
};
