#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// One-shot location requests in the shape the system code calls: a location
// manager with a desired accuracy and a delegate that hears the answer.

struct CLLocationCoordinate2D {
    double latitude = 0;   // degrees, north positive
    double longitude = 0;  // degrees, east positive
    bool operator==(const CLLocationCoordinate2D&) const = default;
};

// Whether the coordinate is a place on Earth (finite, |lat| <= 90, |lon| <= 180).
bool CLLocationCoordinate2DIsValid(CLLocationCoordinate2D coordinate);

class CLLocation {
public:
    explicit CLLocation(CLLocationCoordinate2D coordinate, double horizontalAccuracy = -1)
        : coordinate_(coordinate), horizontalAccuracy_(horizontalAccuracy) {}
    CLLocationCoordinate2D coordinate() const { return coordinate_; }
    // Metres; negative when unknown.
    double horizontalAccuracy() const { return horizontalAccuracy_; }

private:
    CLLocationCoordinate2D coordinate_;
    double horizontalAccuracy_;
};

// Metres.
using CLLocationAccuracy = double;
inline constexpr CLLocationAccuracy kCLLocationAccuracyBest = -1;
inline constexpr CLLocationAccuracy kCLLocationAccuracyKilometer = 1000;
inline constexpr CLLocationAccuracy kCLLocationAccuracyThreeKilometers = 3000;

enum class CLAuthorizationStatus { notDetermined, restricted, denied, authorizedAlways, authorizedWhenInUse };

// Why a request gave no location.
struct CLError {
    enum class Code { locationUnknown = 0, denied = 1 };
    Code code = Code::locationUnknown;
    std::string localizedDescription;
};

// What a backend answers to one request.
using CLLocationResult = std::variant<CLLocation, CLError>;

// Where locations come from.
class CLLocationBackend {
public:
    using RequestID = std::uint64_t;
    using Completion = std::function<void(const CLLocationResult& result)>;

    virtual ~CLLocationBackend() = default;
    virtual CLAuthorizationStatus authorizationStatus() = 0;
    // Starts one request. `completion` runs later on the main loop, at most
    // once, unless the request is cancelled first; never from inside this call.
    virtual RequestID requestLocation(CLLocationAccuracy desiredAccuracy, Completion completion) = 0;
    // Forgets the request; its completion is not called. Unknown ids are ignored.
    virtual void cancelRequest(RequestID request) = 0;
};

class CLLocationManager;

// Hears the answers of a location manager, on the main thread.
class CLLocationManagerDelegate {
public:
    virtual ~CLLocationManagerDelegate() = default;
    virtual void locationManager(CLLocationManager& manager, const std::vector<CLLocation>& didUpdateLocations) = 0;
    virtual void locationManager(CLLocationManager& manager, const CLError& didFailWithError) = 0;
};

// One request at a time: a new request or stopUpdatingLocation() forgets the
// one under way. The request goes to the backend installed at that moment.
//
// Owned by std::shared_ptr (make()); the answer holds it weakly and the
// delegate is held weakly. Main thread; a request under way is cancelled
// when the manager goes.
class CLLocationManager : public std::enable_shared_from_this<CLLocationManager> {
public:
    static std::shared_ptr<CLLocationManager> make();
    ~CLLocationManager();
    CLLocationManager(const CLLocationManager&) = delete;
    CLLocationManager& operator=(const CLLocationManager&) = delete;

    CLLocationAccuracy desiredAccuracy() const { return desiredAccuracy_; }
    void setDesiredAccuracy(CLLocationAccuracy accuracy) { desiredAccuracy_ = accuracy; }
    std::shared_ptr<CLLocationManagerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<CLLocationManagerDelegate> delegate) { delegate_ = std::move(delegate); }

    CLAuthorizationStatus authorizationStatus() const;

    // Asks for one location; the delegate hears it or the failure.
    void requestLocation();
    void stopUpdatingLocation();

private:
    CLLocationManager() = default;
    void answered(const CLLocationResult& result);

    CLLocationAccuracy desiredAccuracy_ = kCLLocationAccuracyBest;
    std::weak_ptr<CLLocationManagerDelegate> delegate_;
    std::shared_ptr<CLLocationBackend> requestBackend_;
    std::optional<CLLocationBackend::RequestID> request_;
};

// A location service as a test sets it up. Each request is answered on the
// main loop as the behaviour set at that moment says, or waits (noAnswer)
// until the test answers the waiting requests. Owned by std::shared_ptr;
// thread-safe.
class SimulatedLocationService : public CLLocationBackend,
                                 public std::enable_shared_from_this<SimulatedLocationService> {
public:
    struct Answer {
        CLLocationCoordinate2D coordinate;
    };
    struct Failure {
        std::string description;
    };
    struct NoAnswer {};
    // Refused: authorization denied and every request fails with a denial.
    struct Denied {};
    using Behavior = std::variant<Answer, Failure, NoAnswer, Denied>;

    explicit SimulatedLocationService(Behavior behavior = NoAnswer{});

    void setBehavior(Behavior behavior);
    // Answers every waiting request (on the main loop) with `result`.
    void answerWaitingRequests(const CLLocationResult& result);

    // Requests made so far, with the accuracy each asked for.
    std::vector<CLLocationAccuracy> requests() const;
    std::size_t waitingRequestCount() const;

    CLAuthorizationStatus authorizationStatus() override;
    RequestID requestLocation(CLLocationAccuracy desiredAccuracy, Completion completion) override;
    void cancelRequest(RequestID request) override;

private:
    void deliver(RequestID request, CLLocationResult result);

    mutable std::mutex mutex_;
    Behavior behavior_;
    RequestID nextRequest_ = 1;
    std::vector<CLLocationAccuracy> requests_;
    std::map<RequestID, Completion> waiting_;
};

// The process's location backend; a SimulatedLocationService that never
// answers until one is installed.
std::shared_ptr<CLLocationBackend> currentLocationBackend();
// Returns the backend it replaces.
std::shared_ptr<CLLocationBackend> installLocationBackend(std::shared_ptr<CLLocationBackend> backend);

// GeoClue2 on the system bus when there is a system bus (GeoClue itself may
// still be missing or refuse: requests then fail); otherwise a service that
// fails every request. `label` gets a short text for the start-up line.
std::shared_ptr<CLLocationBackend> makeSystemLocationBackend(std::string* label = nullptr);

// Installs a location backend for its lifetime.
class ScopedLocationBackend {
public:
    explicit ScopedLocationBackend(std::shared_ptr<CLLocationBackend> backend)
        : previous_(installLocationBackend(std::move(backend))) {}
    ~ScopedLocationBackend() { installLocationBackend(std::move(previous_)); }
    ScopedLocationBackend(const ScopedLocationBackend&) = delete;
    ScopedLocationBackend& operator=(const ScopedLocationBackend&) = delete;

private:
    std::shared_ptr<CLLocationBackend> previous_;
};
