#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "CLLocationManager.h"
#include "DBus.h"
#include "RunLoop.h"

// Locations from GeoClue2 on the system bus. Each request makes a client of
// its own (CreateClient) with our desktop id and the accuracy level the
// request asks for (city level for a kilometre or coarser), starts it, takes
// the first LocationUpdated (only as GeoClue's own bus name sends it), then
// stops and deletes the client. A refusal of Start is a denial; a GeoClue
// that is not on the bus, or no answer within the time limit, is a failure.
//
// Owned by std::shared_ptr (make()); bus replies and timers hold it weakly.
// Main thread (the bus belongs to the main loop); requests still under way
// when it goes are stopped on the bus and never answered.
class GeoClueLocationService : public CLLocationBackend,
                               public std::enable_shared_from_this<GeoClueLocationService> {
public:
    struct Options {
        std::string busName = "org.freedesktop.GeoClue2";
        // The desktop file name of the program, without ".desktop".
        std::string desktopId = "org.cadensor.Cadensor";
        // A request that has no location by then fails.
        double timeoutSeconds = 30;
    };

    // GeoClue's accuracy levels.
    enum AccuracyLevel : std::uint32_t { none = 0, country = 1, city = 4, neighborhood = 5, street = 6, exact = 8 };
    static AccuracyLevel accuracyLevel(CLLocationAccuracy desiredAccuracy);

    static std::shared_ptr<GeoClueLocationService> make(std::shared_ptr<dbus::Bus> bus, Options options);
    static std::shared_ptr<GeoClueLocationService> make(std::shared_ptr<dbus::Bus> bus) { return make(bus, Options{}); }
    ~GeoClueLocationService() override;

    // Whether GeoClue is on the bus now or can be started by it, told to
    // `handler` on the loop (false when the bus does not answer). A newer
    // check replaces one under way.
    void checkService(std::function<void(bool available)> handler);

    // Not determined until GeoClue answers a request: denied after a refused
    // Start, restricted while GeoClue is missing, authorized after a location.
    CLAuthorizationStatus authorizationStatus() override;
    RequestID requestLocation(CLLocationAccuracy desiredAccuracy, Completion completion) override;
    void cancelRequest(RequestID request) override;

private:
    struct Request;

    GeoClueLocationService(std::shared_ptr<dbus::Bus> bus, Options options);
    void createClient(Request& request);
    void configureClient(RequestID id);
    void startClient(RequestID id);
    void locationUpdated(RequestID id, dbus::Message& message);
    void readLocation(RequestID id, const std::string& locationPath);
    void fail(RequestID id, const std::string& error);
    void finish(RequestID id, const CLLocationResult& result);
    // Stops and deletes the request's client on the bus, without waiting.
    void releaseClient(const Request& request);
    Request* find(RequestID id);

    std::shared_ptr<dbus::Bus> bus_;
    Options options_;
    dbus::PendingCall serviceCheck_;
    CLAuthorizationStatus status_ = CLAuthorizationStatus::notDetermined;
    RequestID nextRequest_ = 1;
    std::map<RequestID, std::unique_ptr<Request>> requests_;
};
