#include "ApplicationInstance.h"

#include <unistd.h>

#include <cstring>

#include "NSLog.h"
#include "RunLoop.h"

namespace {

constexpr const char* kDriverName = "org.freedesktop.DBus";
constexpr const char* kDriverPath = "/org/freedesktop/DBus";

void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

}  // namespace

ApplicationInstance::ApplicationInstance(std::shared_ptr<dbus::Bus> bus, std::function<void()> reopenHandler)
    : bus_(std::move(bus)), reopenHandler_(std::move(reopenHandler)) {}

std::shared_ptr<ApplicationInstance> ApplicationInstance::publish(std::shared_ptr<dbus::Bus> bus,
                                                                  std::function<void()> reopenHandler,
                                                                  std::string* error) {
    if (!bus) {
        setError(error, "no bus");
        return nullptr;
    }
    std::shared_ptr<ApplicationInstance> instance(new ApplicationInstance(bus, std::move(reopenHandler)));
    int r = sd_bus_add_object_vtable(bus->native(), &instance->slot_, objectPath, interfaceName, vtable(),
                                     instance.get());
    if (r < 0) {
        setError(error, std::string("cannot export ") + objectPath + ": " + std::strerror(-r));
        return nullptr;
    }
    std::weak_ptr<ApplicationInstance> weak = instance;
    instance->nameRequest_ = bus->requestNameAsync(
        busName,
        [weak](bool owned, const std::string& failure) {
            if (auto self = weak.lock()) self->nameAnswered(owned, failure);
        },
        error);
    if (!instance->nameRequest_) return nullptr;
    return instance;
}

ApplicationInstance::~ApplicationInstance() {
    // Callers still waiting would otherwise wait out their timeout.
    for (auto& [id, call] : waiting_) {
        answer(call, SD_BUS_ERROR_FAILED, "the application is ending");
    }
    waiting_.clear();
    // A request still on its way may yet make the name ours; the release
    // comes after it on the same connection.
    if (nameOwned_ || nameRequest_.pending()) releaseName();
    nameRequest_.reset();
    sd_bus_slot_unref(slot_);
}

const sd_bus_vtable* ApplicationInstance::vtable() {
    // Unprivileged: sd-bus's own check would ask the bus for the caller's
    // capabilities while we wait; reopen() checks the user itself.
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Reopen", "", "", &ApplicationInstance::reopen, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    return table;
}

void ApplicationInstance::nameAnswered(bool owned, const std::string& failure) {
    nameOwned_ = owned;
    if (!owned) NSLog("application instance: " + failure + "; a second start cannot reopen this one");
}

int ApplicationInstance::reopen(sd_bus_message* message, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<ApplicationInstance*>(userdata);
    if (!self) return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_OBJECT, "the application is ending");
    dbus::Message call(message);
    const std::string sender = call.sender();
    if (sender.empty()) return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "the caller has no bus name");
    // Another start cannot want more than a few; the rest are refused
    // rather than kept.
    if (self->waiting_.size() >= maxWaitingReopens) {
        return sd_bus_error_set(error, SD_BUS_ERROR_LIMITS_EXCEEDED, "too many reopen requests wait");
    }
    // Asking the bus for the caller's user must not hold up the loop, so the
    // answer to the caller waits for the bus's (unless it named the user
    // before, and the answer goes out at once).
    const std::uint64_t id = self->nextCall_++;
    self->waiting_.emplace(id, std::move(call));
    std::weak_ptr<ApplicationInstance> weak = self->weak_from_this();
    std::string failure;
    bool asked = self->bus_->callerUser(
        sender,
        [weak, id](std::optional<std::uint32_t> user, const std::string& userError) {
            if (auto instance = weak.lock()) instance->userAnswered(id, user, userError);
        },
        &failure);
    if (!asked) {
        self->waiting_.erase(id);
        return sd_bus_error_setf(error, SD_BUS_ERROR_FAILED, "cannot ask for the caller's user: %s", failure.c_str());
    }
    // Handled: the reply goes out once the user is known.
    return 1;
}

void ApplicationInstance::userAnswered(std::uint64_t id, std::optional<std::uint32_t> user,
                                       const std::string& failure) {
    auto it = waiting_.find(id);
    if (it == waiting_.end()) return;
    dbus::Message call = std::move(it->second);
    waiting_.erase(it);
    if (!user) {
        answer(call, SD_BUS_ERROR_ACCESS_DENIED, "cannot tell the caller's user: " + failure);
        return;
    }
    if (*user != ::geteuid()) {
        answer(call, SD_BUS_ERROR_ACCESS_DENIED, "only the user running the application can reopen it");
        return;
    }
    answer(call, nullptr, "");
    // Showing the window may take a while or turn the loop; the caller has
    // its answer first.
    std::weak_ptr<ApplicationInstance> weak = weak_from_this();
    RunLoop::main().post([weak] {
        auto self = weak.lock();
        if (self && self->reopenHandler_) self->reopenHandler_();
    });
}

void ApplicationInstance::answer(const dbus::Message& call, const char* errorName, const std::string& errorText) {
    std::string error;
    if (!bus_->reply(call, errorName, errorText, {}, &error)) {
        NSLog("application instance: cannot answer Reopen: " + error);
    }
}

void ApplicationInstance::releaseName() {
    // Not waited for: the bus handles it in order, and the connection's end
    // would give the name back anyway.
    dbus::Message release = bus_->newMethodCall(kDriverName, kDriverPath, kDriverName, "ReleaseName");
    if (!release || !release.append(busName)) return;
    sd_bus_message_set_expect_reply(release.get(), 0);
    bus_->send(release);
}

bool ApplicationInstance::runsElsewhere(dbus::Bus& bus, double timeoutSeconds) {
    const dbus::NameOwnerCheck owner = bus.checkNameOwner(busName, timeoutSeconds);
    if (owner.result != dbus::NameOwnerCheck::Result::ours) return false;
    // The bus may not yet have noticed that the owner's process ended; a
    // ping it cannot deliver says so. One that is only slow to answer is
    // still there.
    dbus::Message ping = bus.newMethodCall(owner.owner, "/", "org.freedesktop.DBus.Peer", "Ping");
    if (!ping) return true;
    sd_bus_message_set_auto_start(ping.get(), 0);
    std::string failure;
    if (bus.call(ping, timeoutSeconds, &failure)) return true;
    return failure.find(SD_BUS_ERROR_NAME_HAS_NO_OWNER) == std::string::npos &&
           failure.find(SD_BUS_ERROR_SERVICE_UNKNOWN) == std::string::npos;
}

bool ApplicationInstance::requestReopen(std::string* error, double timeoutSeconds) {
    std::string failure;
    auto bus = dbus::Bus::open(dbus::BusKind::session, &failure);
    if (!bus) {
        setError(error, failure);
        return false;
    }
    // The name is anyone's to take on a bus other users share: only our own
    // user's instance is asked, at the connection that was checked.
    const dbus::NameOwnerCheck owner = dbus::checkNameOwner(bus->native(), busName, timeoutSeconds);
    switch (owner.result) {
        case dbus::NameOwnerCheck::Result::ours:
            break;
        case dbus::NameOwnerCheck::Result::nobody:
            setError(error, std::string("no running instance owns ") + busName + " on the session bus");
            return false;
        case dbus::NameOwnerCheck::Result::otherUser:
            setError(error, std::string(busName) + " on the session bus belongs to a process of user " +
                                std::to_string(owner.user) + ", not asked to reopen");
            return false;
        case dbus::NameOwnerCheck::Result::failed:
            setError(error, "cannot tell who runs " + std::string(busName) + ": " + owner.error);
            return false;
    }
    dbus::Message call = bus->newMethodCall(owner.owner, objectPath, interfaceName, reopenMethod, &failure);
    if (!call) {
        setError(error, failure);
        return false;
    }
    // A running instance is asked; none is started for it.
    sd_bus_message_set_auto_start(call.get(), 0);
    if (bus->call(call, timeoutSeconds, &failure)) return true;
    if (failure.find(SD_BUS_ERROR_NAME_HAS_NO_OWNER) != std::string::npos ||
        failure.find(SD_BUS_ERROR_SERVICE_UNKNOWN) != std::string::npos) {
        setError(error, std::string("no running instance owns ") + busName + " on the session bus");
    } else {
        setError(error, "the running instance did not reopen: " + failure);
    }
    return false;
}
