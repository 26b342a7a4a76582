#pragma once

#include "FakeService.h"

#include <cstdint>
#include <string>
#include <vector>

// A stand-in for systemd-logind on a private bus. It owns a bus name and serves the manager (GetSessionByPID, Inhibit,
// PrepareForSleep, PrepareForShutdown, InhibitDelayMaxUSec) and one session "1" (Id, LockedHint).
class FakeLogind : public FakeService {
public:
    struct Options {
        std::string busName = "org.freedesktop.login1";
        bool sessionByPID = true;  // GetSessionByPID answers
        bool autoSession = true;   // the "auto" session object answers
        bool locked = false;
        // The Manager's InhibitDelayMaxUSec: how long logind waits for a delay lock.
        std::uint64_t inhibitDelayMaxUSec = 5000000;
    };

    struct Inhibitor {
        std::string what, who, why, mode;
    };

    static constexpr const char* sessionPath = "/org/freedesktop/login1/session/_31";

    FakeLogind(const std::string& address, Options options);
    explicit FakeLogind(const std::string& address) : FakeLogind(address, Options{}) {}
    ~FakeLogind() override;

    // Sets LockedHint and announces it with PropertiesChanged, carrying the
    // value or, with `invalidateOnly`, only the name.
    void setLocked(bool locked, bool invalidateOnly = false);
    void prepareForSleep(bool sleeping);
    void prepareForShutdown(bool shuttingDown);
    void setInhibitFails(bool fails);

    std::vector<Inhibitor> inhibitors() const;
    // Whether the holder still has inhibitor `index` open; waits up to
    // `timeoutSeconds` (real time) for it to be let go.
    bool isHeld(std::size_t index, double timeoutSeconds = 0) const;

    // sd-bus callbacks of the exported objects.
    static int getSessionByPID(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int inhibit(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int getId(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                     sd_bus_error* error);
    static int getLocked(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                         sd_bus_error* error);
    static int getInhibitDelayMax(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                                  void* userdata, sd_bus_error* error);

private:
    bool setUp(sd_bus* bus, std::vector<sd_bus_slot*>& slots) override;

    Options options_;
    bool inhibitFails_ = false;
    std::vector<Inhibitor> inhibitors_;
    std::vector<int> inhibitorEnds_;  // read ends; end of file once let go
};
