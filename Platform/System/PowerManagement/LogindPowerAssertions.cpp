/*
 * Holds idle-sleep assertions as logind inhibitor requests sent asynchronously on the bus. create
 * sends the request and parks its pending call in asking_ under the id. The answer either moves
 * the assertion to held_ as the returned descriptor or drops it with a log line. release removes
 * the id from whichever map has it. Callbacks capture the object weakly, so answers after it is
 * gone do nothing. A name-owner check started at connect sets the unavailable reason when logind
 * has no owner, and the first granted lock clears it.
 */
#include "LogindPowerAssertions.h"

#include <cstdio>

#include "RunLoop.h"

std::shared_ptr<LogindPowerAssertions> LogindPowerAssertions::connect(std::shared_ptr<dbus::Bus> bus,
                                                                      const std::string& logindName,
                                                                      std::string* error) {
    if (!bus) {
        if (error) *error = "no bus";
        return nullptr;
    }
    std::shared_ptr<LogindPowerAssertions> assertions(new LogindPowerAssertions(bus, logindName));
    // Not waited for: without logind each request is refused and logged;
    // its absence is told once here.
    std::weak_ptr<LogindPowerAssertions> weak = assertions;
    assertions->logindCheck_ =
        bus->nameOwnerAsync(logindName, [weak](std::optional<std::string> owner, const std::string& failure) {
            if (owner) return;
            std::fprintf(stderr, "Cadensor: idle sleep is not held off: %s\n", failure.c_str());
            auto self = weak.lock();
            if (!self) return;
            std::lock_guard lock(self->mutex_);
            self->unavailable_ = "systemd-logind is not running";
        });
    return assertions;
}

IOReturn LogindPowerAssertions::create(IOPMAssertionID id, const std::string& type, const std::string& name) {
    if (type != kIOPMAssertionTypePreventUserIdleSystemSleep) return kIOReturnUnsupported;
    // Requests are sent only from the main thread, which owns the bus connection.
    if (!RunLoop::isMainThread()) return kIOReturnError;
    // Not waited for: the lock counts from logind's answer; a refusal is
    // logged and ends the assertion.
    std::weak_ptr<LogindPowerAssertions> weak = weak_from_this();
    std::string error;
    auto call = dbus::login1::inhibit(
        *bus_, logindName_, "idle", inhibitorWho, name, "block",
        [weak, id](std::optional<dbus::UnixFd> fd, const std::string& error) {
            if (auto self = weak.lock()) self->answered(id, std::move(fd), error);
        },
        &error);
    if (!call) {
        std::fprintf(stderr, "Cadensor: cannot hold off idle sleep: %s\n", error.c_str());
        return kIOReturnError;
    }
    std::lock_guard lock(mutex_);
    // The pending call is kept under the id, so its callback stays registered and release can
    // cancel the request by dropping it.
    asking_[id] = std::move(call);
    return kIOReturnSuccess;
}

void LogindPowerAssertions::answered(IOPMAssertionID id, std::optional<dbus::UnixFd> fd, const std::string& error) {
    std::lock_guard lock(mutex_);
    // Released meanwhile: the descriptor closes here.
    if (asking_.erase(id) == 0) return;
    if (!fd) {
        std::fprintf(stderr, "Cadensor: cannot hold off idle sleep: %s\n", error.c_str());
        return;
    }
    // The descriptor is moved into held_; keeping it there is what keeps the inhibitor in force.
    held_[id] = std::move(*fd);
    unavailable_.reset();
}

IOReturn LogindPowerAssertions::release(IOPMAssertionID id) {
    // Closing the descriptor ends the inhibitor; a request under way is
    // forgotten. Dropped outside the lock: it may be another thread's.
    dbus::PendingCall call;
    // call is declared before the lock guard, so a call moved into it is destroyed only after the
    // mutex is released.
    std::lock_guard lock(mutex_);
    auto asking = asking_.find(id);
    if (asking != asking_.end()) {
        // Off the main thread the pending call is erased in place, without being moved out.
        if (RunLoop::isMainThread()) call = std::move(asking->second);
        asking_.erase(asking);
        return kIOReturnSuccess;
    }
    return held_.erase(id) ? kIOReturnSuccess : kIOReturnNotFound;
}

std::optional<std::string> LogindPowerAssertions::unavailableReason() const {
    std::lock_guard lock(mutex_);
    return unavailable_;
}

bool LogindPowerAssertions::holds(IOPMAssertionID id) const {
    std::lock_guard lock(mutex_);
    // A request still awaiting logind counts as held, so nextID does not give its id out again.
    return held_.count(id) != 0 || asking_.count(id) != 0;
}
