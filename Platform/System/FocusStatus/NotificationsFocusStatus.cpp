/*
 * Tracks the notification server's Inhibited property without blocking. connect subscribes to
 * PropertiesChanged and to owner changes of the name, and each of them calls refresh. refresh
 * first asks who owns the name, and only when someone does, readInhibited fetches the property. At
 * most one such call is pending in reading_; a refresh that arrives meanwhile sets readAgain_, so
 * exactly one more round follows when the call ends. Results land in the atomics absent_ and
 * last_, which isFocused reads, handing off to the fallback while absent_ is set.
 */
#include "NotificationsFocusStatus.h"

#include <utility>

#include "RunLoop.h"

namespace {
constexpr const char* kInhibited = "Inhibited";
}

NotificationsFocusStatus::NotificationsFocusStatus(std::shared_ptr<dbus::Bus> bus, std::string name,
                                                   std::shared_ptr<INFocusStatusBackend> fallback)
    : bus_(std::move(bus)), name_(std::move(name)), fallback_(std::move(fallback)) {}

std::shared_ptr<NotificationsFocusStatus> NotificationsFocusStatus::connect(
    std::shared_ptr<dbus::Bus> bus, const std::string& name, std::string* error,
    std::shared_ptr<INFocusStatusBackend> fallback) {
    if (!bus) {
        if (error) *error = "no bus";
        return nullptr;
    }
    std::shared_ptr<NotificationsFocusStatus> status(
        new NotificationsFocusStatus(std::move(bus), name, std::move(fallback)));
    // The callbacks hold only a weak pointer, so the bus keeping them does not keep this object
    // alive; once the object is gone they do nothing.
    std::weak_ptr<NotificationsFocusStatus> weak = status;
    status->match_ = status->bus_->addSignalMatch(
        {name, objectPath, "org.freedesktop.DBus.Properties", "PropertiesChanged"}, [weak](dbus::Message&) {
            if (auto self = weak.lock()) self->refresh();
        });
    status->ownerMatch_ = status->bus_->watchNameOwner(name, [weak](const std::string&) {
        if (auto self = weak.lock()) self->refresh();
    });
    // Until this first reading completes, absent_ is false and last_ is -1, so isFocused answers
    // unknown.
    status->refresh();
    return status;
}

void NotificationsFocusStatus::refresh() {
    // Coalesces bursts: three signals during one pending call lead to just one further refresh
    // after it ends.
    if (reading_) {
        readAgain_ = true;
        return;
    }
    // Only a running server counts: asking a name nobody owns could start
    // one through bus activation just to read a setting.
    std::weak_ptr<NotificationsFocusStatus> weak = weak_from_this();
    // The pending call is kept in reading_; while it is set, isReading is true and refresh only
    // marks readAgain_.
    reading_ = bus_->nameOwnerAsync(name_, [weak](std::optional<std::string> owner, const std::string&) {
        auto self = weak.lock();
        if (!self) return;
        // With no owner, the fallback answers. last_ becomes unknown, so a server that appears
        // later is not judged by a stale value.
        if (!owner) {
            self->absent_ = true;
            self->last_ = -1;
            self->reading_.reset();
            // std::exchange clears the flag before the new round starts, so that round can set it
            // again.
            if (std::exchange(self->readAgain_, false)) self->refresh();
            return;
        }
        // reading_ still holds the owner call here, and readInhibited replaces it, so no refresh
        // can slip in between the two calls.
        self->readInhibited();
    });
}

void NotificationsFocusStatus::readInhibited() {
    std::weak_ptr<NotificationsFocusStatus> weak = weak_from_this();
    reading_ = bus_->getPropertyAsync(name_, objectPath, interfaceName, kInhibited,
                                      [weak](std::optional<dbus::Value> value, const std::string& error) {
                                          auto self = weak.lock();
                                          if (!self) return;
                                          const bool* inhibited = value ? std::get_if<bool>(&*value) : nullptr;
                                          // A Boolean is taken as the answer. A non-Boolean value,
                                          // or an error naming UnknownProperty or InvalidArgs,
                                          // marks the server absent and leaves last_ as it was.
                                          // Any other error keeps absent_ and makes last_ unknown.
                                          if (inhibited) {
                                              self->absent_ = false;
                                              self->last_ = *inhibited ? 1 : 0;
                                          } else if (value || error.find("UnknownProperty") != std::string::npos ||
                                                     error.find("InvalidArgs") != std::string::npos) {
                                              // A server without the property cannot tell a focus.
                                              self->absent_ = true;
                                          } else {
                                              // A failed reading is unknown.
                                              self->last_ = -1;
                                          }
                                          // reading_ is reset before the repeated refresh;
                                          // otherwise that refresh would only set readAgain_
                                          // again.
                                          self->reading_.reset();
                                          if (std::exchange(self->readAgain_, false)) self->refresh();
                                      });
}

std::optional<bool> NotificationsFocusStatus::isFocused() {
    // Only the main thread starts readings, because reading_ and readAgain_ are plain members;
    // other threads see just the atomics.
    if (RunLoop::isMainThread()) refresh();
    if (absent_ && fallback_) return fallback_->isFocused();
    // Read once, so the check and the answer come from the same value.
    int last = last_;
    if (last < 0) return std::nullopt;
    return last == 1;
}
