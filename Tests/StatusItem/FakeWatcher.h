/*
 * Declares the fake watcher. setUp overrides FakeService's virtual to install the handler,
 * registerItem is static to fit sd-bus's callback form with the watcher passed as userdata, and
 * registrations() returns a copy so that callers need no lock.
 */
#pragma once

#include <string>
#include <vector>

#include "FakeService.h"

// The tray's StatusNotifierWatcher: owns "org.kde.StatusNotifierWatcher" and
// records each RegisterStatusNotifierItem with its sender.
class FakeWatcher : public FakeService {
public:
    struct Registration {
        std::string sender;
        std::string service;
    };

    explicit FakeWatcher(const std::string& address);
    ~FakeWatcher() override;

    std::vector<Registration> registrations();

    static int registerItem(sd_bus_message* m, void* userdata, sd_bus_error* error);

private:
    bool setUp(sd_bus* bus, std::vector<sd_bus_slot*>& slots) override;
    // Guarded by mutex_, which comes from FakeService.
    std::vector<Registration> registrations_;
};
