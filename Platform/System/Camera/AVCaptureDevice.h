#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Camera access in the shape of the capture framework: whether the user lets
// this program use the cameras, and the question that asks.

using AVMediaType = std::string;
inline const AVMediaType AVMediaTypeVideo = "vide";

enum class AVAuthorizationStatus { notDetermined, restricted, denied, authorized };

// Where the answers come from. Thread-safe.
class AVCaptureAuthorizationBackend {
public:
    virtual ~AVCaptureAuthorizationBackend() = default;
    virtual AVAuthorizationStatus authorizationStatus(const AVMediaType& mediaType) = 0;
    // Calls `completion` with whether access is granted, on a thread of the
    // system's choosing.
    virtual void requestAccess(const AVMediaType& mediaType, std::function<void(bool granted)> completion) = 0;
};

class AVCaptureDevice {
public:
    static AVAuthorizationStatus authorizationStatusForMediaType(const AVMediaType& mediaType);
    // Asks the user when nothing is determined, else answers with what was
    // decided before.
    static void requestAccessForMediaType(const AVMediaType& mediaType, std::function<void(bool granted)> completion);
};

// This desktop asks no consent before a program watches its cameras.
class SystemCaptureAuthorization : public AVCaptureAuthorizationBackend {
public:
    AVAuthorizationStatus authorizationStatus(const AVMediaType&) override { return AVAuthorizationStatus::authorized; }
    void requestAccess(const AVMediaType&, std::function<void(bool)> completion) override { completion(true); }
};

// Camera access as a test decides it: one status for every media type,
// not determined at first; requests made then wait for the answer the test
// gives. Thread-safe.
class SimulatedCaptureAuthorization : public AVCaptureAuthorizationBackend {
public:
    AVAuthorizationStatus authorizationStatus(const AVMediaType& mediaType) override;
    void requestAccess(const AVMediaType& mediaType, std::function<void(bool)> completion) override;

    void setAuthorizationStatus(AVAuthorizationStatus status);
    std::size_t pendingRequests() const;
    // The user's answer: the status becomes authorized or denied and the
    // waiting requests hear it on a thread of their own, as from the system.
    void answerRequests(bool granted);

private:
    mutable std::mutex mutex_;
    AVAuthorizationStatus status_ = AVAuthorizationStatus::notDetermined;
    std::vector<std::function<void(bool)>> waiting_;
};

// The process's camera access; SystemCaptureAuthorization until another is
// installed.
std::shared_ptr<AVCaptureAuthorizationBackend> currentCaptureAuthorizationBackend();
// Returns the backend it replaces.
std::shared_ptr<AVCaptureAuthorizationBackend> installCaptureAuthorizationBackend(
    std::shared_ptr<AVCaptureAuthorizationBackend> backend);

// Installs a camera access backend for its lifetime.
class ScopedCaptureAuthorizationBackend {
public:
    explicit ScopedCaptureAuthorizationBackend(std::shared_ptr<AVCaptureAuthorizationBackend> backend)
        : previous_(installCaptureAuthorizationBackend(std::move(backend))) {}
    ~ScopedCaptureAuthorizationBackend() { installCaptureAuthorizationBackend(std::move(previous_)); }
    ScopedCaptureAuthorizationBackend(const ScopedCaptureAuthorizationBackend&) = delete;
    ScopedCaptureAuthorizationBackend& operator=(const ScopedCaptureAuthorizationBackend&) = delete;

private:
    std::shared_ptr<AVCaptureAuthorizationBackend> previous_;
};
