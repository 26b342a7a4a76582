#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

using IOReturn = std::int32_t;
using IOPMAssertionID = std::uint32_t;
using IOPMAssertionLevel = std::uint32_t;

inline constexpr IOReturn kIOReturnSuccess = 0;
inline constexpr IOReturn kIOReturnError = static_cast<IOReturn>(0xe00002bcu);
inline constexpr IOReturn kIOReturnBadArgument = static_cast<IOReturn>(0xe00002c2u);
inline constexpr IOReturn kIOReturnNotFound = static_cast<IOReturn>(0xe00002f0u);
inline constexpr IOReturn kIOReturnUnsupported = static_cast<IOReturn>(0xe00002c7u);

inline constexpr IOPMAssertionID kIOPMNullAssertionID = 0;
inline constexpr IOPMAssertionLevel kIOPMAssertionLevelOff = 0;
inline constexpr IOPMAssertionLevel kIOPMAssertionLevelOn = 255;
inline constexpr const char* kIOPMAssertionTypePreventUserIdleSystemSleep = "PreventUserIdleSystemSleep";

// Creates a power assertion and stores its id (never 0) in `assertionID`.
// On failure `assertionID` is 0 and the result says why: kIOReturnBadArgument
// for an empty name, an unknown type or a level other than on,
// kIOReturnUnsupported/kIOReturnError when the system side refuses.
IOReturn IOPMAssertionCreateWithName(const std::string& assertionType, IOPMAssertionLevel assertionLevel,
                                     const std::string& assertionName, IOPMAssertionID& assertionID);
// kIOReturnNotFound for an id that is not held (0, released, unknown).
IOReturn IOPMAssertionRelease(IOPMAssertionID assertionID);

// Where the assertions are held. Ids are handed out here, so every backend
// numbers the same way.
class IOPMAssertionBackend {
public:
    virtual ~IOPMAssertionBackend() = default;

    // Arguments are already checked. kIOReturnSuccess or the reason.
    virtual IOReturn create(IOPMAssertionID id, const std::string& type, const std::string& name) = 0;
    virtual IOReturn release(IOPMAssertionID id) = 0;
    virtual bool holds(IOPMAssertionID id) const = 0;
    // Why idle sleep cannot be held off here ("systemd-logind is not
    // running"); none while it can, as far as is known yet.
    virtual std::optional<std::string> unavailableReason() const { return std::nullopt; }

    // A fresh id: not 0 and not held. Thread-safe.
    IOPMAssertionID nextID();

private:
    std::mutex idMutex_;
    IOPMAssertionID lastID_ = 0;
};

// Assertions as tests see them: recorded, and refused on request. Standing
// in for a missing system source, it holds off nothing and says why.
// Thread-safe.
class SimulatedPowerAssertions : public IOPMAssertionBackend {
public:
    SimulatedPowerAssertions() = default;
    explicit SimulatedPowerAssertions(std::string unavailableReason)
        : unavailableReason_(std::move(unavailableReason)) {}

    struct Assertion {
        std::string type;
        std::string name;
        bool operator==(const Assertion&) const = default;
    };

    IOReturn create(IOPMAssertionID id, const std::string& type, const std::string& name) override;
    IOReturn release(IOPMAssertionID id) override;
    bool holds(IOPMAssertionID id) const override;
    std::optional<std::string> unavailableReason() const override { return unavailableReason_; }

    // Every later create fails with `result`; kIOReturnSuccess lets them
    // through again.
    void setCreateResult(IOReturn result);
    std::map<IOPMAssertionID, Assertion> heldAssertions() const;

private:
    mutable std::mutex mutex_;
    IOReturn createResult_ = kIOReturnSuccess;
    std::map<IOPMAssertionID, Assertion> held_;
    const std::optional<std::string> unavailableReason_;
};

// The process's assertion backend; a SimulatedPowerAssertions until one is
// installed.
std::shared_ptr<IOPMAssertionBackend> currentPowerAssertionBackend();
// Returns the backend it replaces.
std::shared_ptr<IOPMAssertionBackend> installPowerAssertionBackend(std::shared_ptr<IOPMAssertionBackend> backend);
// logind's idle inhibitor when the system bus is reachable, otherwise a
// simulation that tells why it holds off nothing.
std::shared_ptr<IOPMAssertionBackend> makeSystemPowerAssertionBackend();

// Installs an assertion backend for its lifetime.
class ScopedPowerAssertionBackend {
public:
    explicit ScopedPowerAssertionBackend(std::shared_ptr<IOPMAssertionBackend> backend)
        : previous_(installPowerAssertionBackend(std::move(backend))) {}
    ~ScopedPowerAssertionBackend() { installPowerAssertionBackend(std::move(previous_)); }
    ScopedPowerAssertionBackend(const ScopedPowerAssertionBackend&) = delete;
    ScopedPowerAssertionBackend& operator=(const ScopedPowerAssertionBackend&) = delete;

private:
    std::shared_ptr<IOPMAssertionBackend> previous_;
};
