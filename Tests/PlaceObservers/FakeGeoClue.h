#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeService.h"

// A stand-in for GeoClue2 on a private bus, on a thread of its own. It owns
// the service name and serves the manager (CreateClient, DeleteClient), the
// clients it makes (DesktopId, RequestedAccuracyLevel, Start, Stop,
// LocationUpdated) and the locations it hands out (Latitude, Longitude,
// Accuracy).
class FakeGeoClue : public FakeService {
public:
    enum class Mode {
        answer,    // a started client gets LocationUpdated at once
        noAnswer,  // started clients wait for answerStartedClients()
        deny,      // Start is refused with AccessDenied
    };
    struct Options {
        std::string busName = "org.freedesktop.GeoClue2";
        Mode mode = Mode::answer;
        double latitude = 48.8566;
        double longitude = 2.3522;
    };

    // What one client saw.
    struct Client {
        std::string path;
        std::string desktopId;            // as set when Start came
        std::uint32_t accuracyLevel = 0;  // as set when Start came
        int starts = 0;
        int stops = 0;
        bool deleted = false;
    };

    FakeGeoClue(const std::string& address, Options options);
    ~FakeGeoClue() override;

    void setMode(Mode mode);
    void setLocation(double latitude, double longitude);
    // Sends LocationUpdated to every started client that has not been
    // answered yet.
    void answerStartedClients();

    std::vector<Client> clients() const;

    // sd-bus callbacks.
    struct ClientState;
    static int createClient(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int deleteClient(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int start(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int stop(sd_bus_message* m, void* userdata, sd_bus_error* error);

private:
    bool setUp(sd_bus* bus, std::vector<sd_bus_slot*>& slots) override;
    // On the service's thread.
    void answer(sd_bus* bus, ClientState& client);

    Options options_;
    // The fake's own state; FakeService's lock guards only its work queue.
    mutable std::mutex mutex_;
    int nextClient_ = 1;
    int nextLocation_ = 1;
    std::map<std::string, std::unique_ptr<ClientState>> clients_;
    std::vector<sd_bus_slot*> locationSlots_;
    std::vector<std::unique_ptr<std::pair<double, double>>> locations_;
};
