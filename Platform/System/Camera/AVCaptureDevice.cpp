/*
 * Keeps a process-wide camera access backend in one slot guarded by a mutex. The slot starts as
 * SystemCaptureAuthorization, and the AVCaptureDevice static methods forward to whichever backend
 * is current. SimulatedCaptureAuthorization holds requests made while undetermined until
 * answerRequests settles the status and answers them on a separate thread.
 */
#include "AVCaptureDevice.h"

#include <thread>
#include <utility>

#include "ThreadStart.h"

namespace {

std::mutex captureAuthorizationMutex;

std::shared_ptr<AVCaptureAuthorizationBackend>& captureAuthorizationSlot() {
    // Created on the first call and read or replaced only under captureAuthorizationMutex.
    static std::shared_ptr<AVCaptureAuthorizationBackend> backend = std::make_shared<SystemCaptureAuthorization>();
    return backend;
}

}  // namespace

std::shared_ptr<AVCaptureAuthorizationBackend> currentCaptureAuthorizationBackend() {
    std::lock_guard lock(captureAuthorizationMutex);
    // The returned copy keeps the backend alive for the caller even if another is installed
    // meanwhile.
    return captureAuthorizationSlot();
}

std::shared_ptr<AVCaptureAuthorizationBackend> installCaptureAuthorizationBackend(
    std::shared_ptr<AVCaptureAuthorizationBackend> backend) {
    // A null backend installs the system one, so the slot is never empty.
    if (!backend) backend = std::make_shared<SystemCaptureAuthorization>();
    std::lock_guard lock(captureAuthorizationMutex);
    return std::exchange(captureAuthorizationSlot(), std::move(backend));
}

AVAuthorizationStatus AVCaptureDevice::authorizationStatusForMediaType(const AVMediaType& mediaType) {
    return currentCaptureAuthorizationBackend()->authorizationStatus(mediaType);
}

void AVCaptureDevice::requestAccessForMediaType(const AVMediaType& mediaType, std::function<void(bool)> completion) {
    // An empty completion is dropped before any backend sees the request.
    if (!completion) return;
    currentCaptureAuthorizationBackend()->requestAccess(mediaType, std::move(completion));
}

AVAuthorizationStatus SimulatedCaptureAuthorization::authorizationStatus(const AVMediaType&) {
    std::lock_guard lock(mutex_);
    return status_;
}

void SimulatedCaptureAuthorization::requestAccess(const AVMediaType&, std::function<void(bool)> completion) {
    bool granted;
    {
        std::lock_guard lock(mutex_);
        if (status_ == AVAuthorizationStatus::notDetermined) {
            waiting_.push_back(std::move(completion));
            return;
        }
        granted = status_ == AVAuthorizationStatus::authorized;
    }
    // Called outside the lock, so the completion may call back into this object.
    completion(granted);
}

void SimulatedCaptureAuthorization::setAuthorizationStatus(AVAuthorizationStatus status) {
    std::lock_guard lock(mutex_);
    status_ = status;
}

std::size_t SimulatedCaptureAuthorization::pendingRequests() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

void SimulatedCaptureAuthorization::answerRequests(bool granted) {
    std::vector<std::function<void(bool)>> waiting;
    {
        std::lock_guard lock(mutex_);
        status_ = granted ? AVAuthorizationStatus::authorized : AVAuthorizationStatus::denied;
        // Requests that arrive after the swap see the new status and are answered at once.
        waiting.swap(waiting_);
    }
    auto answer = [&] {
        for (auto& completion : waiting) completion(granted);
    };
    // On another thread, as the system answers; on this one when none can
    // be had (the limit on processes).
    std::thread answering;
    if (!startThread(answering, "answering camera access requests", answer)) return answer();
    // Returns only after every waiting completion has run.
    answering.join();
}
