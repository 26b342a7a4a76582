/*
 * Implements the power-assertion calls over one backend slot for the whole process, guarded by a
 * mutex. Creating checks its arguments, draws an id from the current backend's nextID and asks
 * that same backend to create the assertion. Releasing goes to whichever backend is current at
 * release time. The simulated backend records assertions in a map under its own mutex and can be
 * told to refuse creation.
 */
#include "IOPMAssertion.h"

#include <utility>

#include "LogindPowerAssertions.h"

namespace {

std::mutex gBackendMutex;

std::shared_ptr<IOPMAssertionBackend>& backendSlot() {
    static std::shared_ptr<IOPMAssertionBackend> backend = std::make_shared<SimulatedPowerAssertions>();
    return backend;
}

}  // namespace

IOReturn IOPMAssertionCreateWithName(const std::string& assertionType, IOPMAssertionLevel assertionLevel,
                                     const std::string& assertionName, IOPMAssertionID& assertionID) {
    assertionID = kIOPMNullAssertionID;
    if (assertionType != kIOPMAssertionTypePreventUserIdleSystemSleep || assertionLevel != kIOPMAssertionLevelOn ||
        assertionName.empty())
        return kIOReturnBadArgument;
    // The backend is fetched once, so the id and the create both go to the same backend even if
    // another thread installs a new one in between.
    auto backend = currentPowerAssertionBackend();
    IOPMAssertionID id = backend->nextID();
    IOReturn result = backend->create(id, assertionType, assertionName);
    // On failure assertionID keeps the 0 set above.
    if (result == kIOReturnSuccess) assertionID = id;
    return result;
}

IOReturn IOPMAssertionRelease(IOPMAssertionID assertionID) {
    if (assertionID == kIOPMNullAssertionID) return kIOReturnNotFound;
    return currentPowerAssertionBackend()->release(assertionID);
}

IOPMAssertionID IOPMAssertionBackend::nextID() {
    std::lock_guard lock(idMutex_);
    // With lastID_ at 0xFFFFFFFF the increment wraps to 0, which is skipped, giving 1; if 1 is
    // held, 2 is tried next.
    do {
        ++lastID_;  // wraps; 0 and held ids are skipped
    } while (lastID_ == kIOPMNullAssertionID || holds(lastID_));
    return lastID_;
}

IOReturn SimulatedPowerAssertions::create(IOPMAssertionID id, const std::string& type, const std::string& name) {
    std::lock_guard lock(mutex_);
    // A refused create leaves held_ unchanged.
    if (createResult_ != kIOReturnSuccess) return createResult_;
    held_[id] = Assertion{type, name};
    return kIOReturnSuccess;
}

IOReturn SimulatedPowerAssertions::release(IOPMAssertionID id) {
    std::lock_guard lock(mutex_);
    // erase returns the count removed, so an unknown or repeated id is NotFound.
    return held_.erase(id) ? kIOReturnSuccess : kIOReturnNotFound;
}

bool SimulatedPowerAssertions::holds(IOPMAssertionID id) const {
    std::lock_guard lock(mutex_);
    return held_.count(id) != 0;
}

void SimulatedPowerAssertions::setCreateResult(IOReturn result) {
    std::lock_guard lock(mutex_);
    createResult_ = result;
}

std::map<IOPMAssertionID, SimulatedPowerAssertions::Assertion> SimulatedPowerAssertions::heldAssertions() const {
    std::lock_guard lock(mutex_);
    return held_;
}

std::shared_ptr<IOPMAssertionBackend> currentPowerAssertionBackend() {
    std::lock_guard lock(gBackendMutex);
    return backendSlot();
}

std::shared_ptr<IOPMAssertionBackend> installPowerAssertionBackend(std::shared_ptr<IOPMAssertionBackend> backend) {
    // The fresh simulation is built before the lock is taken, so the slot is never left null.
    if (!backend) backend = std::make_shared<SimulatedPowerAssertions>();
    std::lock_guard lock(gBackendMutex);
    return std::exchange(backendSlot(), std::move(backend));
}

std::shared_ptr<IOPMAssertionBackend> makeSystemPowerAssertionBackend() {
    if (auto bus = dbus::Bus::shared(dbus::BusKind::system)) {
        if (auto assertions = LogindPowerAssertions::connect(bus)) return assertions;
    }
    // Without a system bus, a simulation whose unavailableReason gives the cause.
    return std::make_shared<SimulatedPowerAssertions>("there is no system bus");
}
